#pragma once
// What both replay drivers share: the capture named by the replay variable,
// read at the first call, and its answers applied to a caller's buffers.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "capture_file.h"

// The answers of the capture; a capture that cannot be read answers nothing
// (gravik has read and checked it before naming it to the loaders).
CaptureAnswers& replay_answers();

// The calls of its own API that each replay driver keeps (defined by each).
bool replay_driver_calls(const std::string& entry);

// Copies a captured answer's bytes into a buffer of size bytes.
inline void replay_bytes(const CallAnswer& answer, void* buffer, uint64_t size)
{
    if (buffer != nullptr && answer.bytes)
        std::memcpy(buffer, answer.bytes->data(), std::min<uint64_t>(size, answer.bytes->size()));
}

// Writes the listed handles into a list of entries slots, objects[i] for
// index i; slots not listed (up to the bound) are null.
template <typename Handle, typename Object>
void replay_list(const CallAnswer& answer, Handle* list, uint64_t entries, Object* objects, int64_t objectCount)
{
    if (list == nullptr)
        return;
    uint64_t slots = std::min<uint64_t>(entries, kCaptureMaxHandles);
    for (uint64_t i = 0; i < slots; ++i) {
        int64_t index = answer.handles && i < answer.handles->size() ? (*answer.handles)[i] : -1;
        list[i] = index >= 0 && index < objectCount ? reinterpret_cast<Handle>(&objects[index]) : nullptr;
    }
}
