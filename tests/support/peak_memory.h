#pragma once
// Memory bounds asserted from the process's peak resident size: a piece of
// work may grow the peak only by what its input can need.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstddef>
#include <functional>

constexpr size_t kMiB = 1024 * 1024;

// The sanitizer's allocator keeps freed blocks in quarantine, so its peak
// says nothing about what the code itself holds.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kMeasuresMemory = false;
#else
constexpr bool kMeasuresMemory = true;
#endif

inline size_t peak_resident_bytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<size_t>(usage.ru_maxrss) * 1024;
}

// Runs the work and fails when the process's peak grew beyond what an input
// of that size can need.
inline void expect_memory_within(size_t inputBytes, const std::function<void()>& work)
{
    size_t before = peak_resident_bytes();
    work();
    size_t growth = peak_resident_bytes() - before;
    if (kMeasuresMemory) {
        EXPECT_LE(growth, 4 * inputBytes + 64 * kMiB) << "peak grew by " << growth / kMiB << " MiB";
    }
}
