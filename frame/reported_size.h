#pragma once
// Buffers sized by a count or length that a driver reported. A broken driver
// may report a size no allocation can meet; the query then fails like any
// other failed query instead of aborting the host's process. The room is left
// unfilled, so a count far beyond what the driver then writes costs address
// space, not memory: only the pages the driver fills are ever touched, and
// only what the filling query says it wrote may be read.
#include <cstddef>
#include <limits>
#include <memory>
#include <new>
#include <type_traits>

template <typename T>
class ReportedArray {
    static_assert(std::is_trivial_v<T>, "the room is left unfilled");

public:
    // Room for count items; false when no allocation can meet it.
    bool Allocate(size_t count)
    {
        items_.reset();
        size_ = 0;
        if (count > std::numeric_limits<size_t>::max() / sizeof(T))
            return false;
        items_.reset(new (std::nothrow) T[count]);
        if (items_ == nullptr)
            return false;
        size_ = count;
        return true;
    }
    T* data() { return items_.get(); }
    size_t size() const { return size_; }
    T& operator[](size_t index) { return items_[index]; }

private:
    std::unique_ptr<T[]> items_;
    size_t size_ = 0;
};
