/*
 * Grows one new[] block as text is appended, then gives it away without a copy, which leaves the
 * object empty and ready for reuse.
 */
#include "document_text.h"

#include <algorithm>
#include <cstring>

void DocumentText::Reserve(size_t capacity)
{
    if (data_ != nullptr && capacity <= capacity_)
        return;
    char* grown = new char[capacity + 1];
    if (size_ != 0)
        std::memcpy(grown, data_, size_);
    delete[] data_;
    data_ = grown;
    capacity_ = capacity;
}

void DocumentText::Append(const char* text, size_t length)
{
    if (length == 0)
        return;
    // At least doubling keeps the copying rare: under small appends the capacity goes from 0 to
    // 4096, then 12288.
    if (length > capacity_ - size_)
        Reserve(std::max(size_ + length, 2 * capacity_ + 4096));
    std::memcpy(data_ + size_, text, length);
    size_ += length;
}

char* DocumentText::Release()
{
    Reserve(size_); // a block even for an empty text
    data_[size_] = '\0';
    char* text = data_;
    data_ = nullptr;
    size_ = capacity_ = 0;
    return text;
}
