#pragma once
// A document's text built in the memory it is handed over in: the host
// releases a returned document with delete[], so writing straight into such
// a block saves the copy of a text of many megabytes, and reserving its
// bound up front saves copying it on every growth. Capacity that is reserved
// but never written costs no memory.
#include <cstddef>
#include <string_view>

class DocumentText {
public:
    DocumentText() = default;
    ~DocumentText() { delete[] data_; }
    DocumentText(const DocumentText&) = delete;
    DocumentText& operator=(const DocumentText&) = delete;

    // Room for at least capacity bytes of text.
    void Reserve(size_t capacity);
    void Append(const char* text, size_t length);
    std::string_view View() const { return {data_ != nullptr ? data_ : "", size_}; }
    // The text, NUL-terminated, now the caller's to release with delete[].
    char* Release();

private:
    char* data_ = nullptr;
    size_t size_ = 0;
    size_t capacity_ = 0; // bytes of text; the block has one more for the NUL
};
