#pragma once
// Buffers sized by a count or length that a driver reported. A broken driver
// may report a size no allocation can meet; the query then fails like any
// other failed query instead of aborting the host's process.
#include <new>
#include <stdexcept>
#include <vector>

template <typename T>
bool allocate_reported(std::vector<T>& buffer, size_t count)
{
    try {
        buffer.assign(count, T());
        return true;
    } catch (const std::bad_alloc&) {
    } catch (const std::length_error&) {
    }
    buffer.clear();
    buffer.shrink_to_fit();
    return false;
}
