#include "kernel_log_records.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "system_files.h"
#include "unique_fd.h"

namespace {

// A record of the kernel is at most a few kilobytes even with every byte
// escaped; a read shorter than its record fails with EINVAL.
constexpr size_t kReadSize = 64 * 1024;
// A line longer than this is no record: it is skipped up to its end.
constexpr size_t kLongestLine = 64 * 1024;

bool read_number(const std::string& line, size_t& at, uint64_t& value)
{
    const size_t start = at;
    value = 0;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9' && at - start < 20)
        value = value * 10 + static_cast<uint64_t>(line[at++] - '0');
    return at > start;
}

// The kernel escapes control bytes as \xNN: a new line or tab within a
// message reads best as a space.
std::string unescaped(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "\\x0a") == 0 || text.compare(i, 4, "\\x09") == 0) {
            if (out.empty() || out.back() != ' ')
                out += ' ';
            i += 3;
            continue;
        }
        out += text[i];
    }
    while (!out.empty() && out.back() == ' ')
        out.pop_back();
    return out;
}

bool parse_header(const std::string& line, KernelRecord& record)
{
    const size_t semicolon = line.find(';');
    if (semicolon == std::string::npos)
        return false;
    size_t at = 0;
    uint64_t priority = 0;
    if (!read_number(line, at, priority) || at >= semicolon || line[at++] != ',' ||
        !read_number(line, at, record.sequence) || at >= semicolon || line[at++] != ',' ||
        !read_number(line, at, record.microseconds) || at >= semicolon || line[at++] != ',')
        return false;
    // The flags: "-", "c" or "+"; later kernels may add fields after a comma.
    if (at + 1 > semicolon || (at + 1 < semicolon && line[at + 1] != ','))
        return false;
    record.level = static_cast<int>(priority & 7);
    record.facility = static_cast<int>(priority >> 3);
    record.text = unescaped(line.substr(semicolon + 1));
    record.device.clear();
    return true;
}

// Splits what was read into lines and gathers each record with its
// continuation lines before handing it on.
class RecordAssembler {
public:
    RecordAssembler(const std::function<void(const KernelRecord&)>& visit, KernelLogReading& reading)
        : visit_(visit), reading_(reading)
    {
    }

    void add(const char* data, size_t size)
    {
        for (size_t i = 0; i < size; ++i) {
            if (data[i] != '\n') {
                if (carry_.size() < kLongestLine)
                    carry_ += data[i];
                else
                    tooLong_ = true;
                continue;
            }
            if (tooLong_)
                skip();
            else
                line(carry_);
            carry_.clear();
            tooLong_ = false;
            ++lines_;
        }
    }

    // The end of the log: a line without its end is a record cut short.
    void finish()
    {
        if (!carry_.empty() || tooLong_)
            skip();
        carry_.clear();
        flush();
    }

    size_t lines() const { return lines_; }

private:
    void skip()
    {
        // A record whose continuation is lost still counts; a broken line is skipped.
        ++reading_.skipped;
    }

    void flush()
    {
        if (!pending_)
            return;
        pending_ = false;
        ++reading_.records;
        visit_(record_);
    }

    void line(const std::string& text)
    {
        if (!is_utf8(text)) {
            skip();
            return;
        }
        if (!text.empty() && text[0] == ' ') {
            if (!pending_) {
                skip();
                return;
            }
            if (text.compare(1, 7, "DEVICE=") == 0)
                record_.device = text.substr(8);
            return;
        }
        flush();
        if (parse_header(text, record_))
            pending_ = true;
        else
            skip();
    }

    const std::function<void(const KernelRecord&)>& visit_;
    KernelLogReading& reading_;
    std::string carry_;
    bool tooLong_ = false;
    size_t lines_ = 0;
    KernelRecord record_;
    bool pending_ = false;
};

} // namespace

bool is_utf8(const std::string& text)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const size_t size = text.size();
    for (size_t i = 0; i < size;) {
        const unsigned char first = bytes[i];
        size_t length = 0;
        uint32_t lowest = 0;
        if (first < 0x80) {
            ++i;
            continue;
        }
        if ((first & 0xe0) == 0xc0) {
            length = 2;
            lowest = 0x80;
        } else if ((first & 0xf0) == 0xe0) {
            length = 3;
            lowest = 0x800;
        } else if ((first & 0xf8) == 0xf0) {
            length = 4;
            lowest = 0x10000;
        } else {
            return false;
        }
        if (i + length > size)
            return false;
        uint32_t code = first & (0x7f >> length);
        for (size_t k = 1; k < length; ++k) {
            if ((bytes[i + k] & 0xc0) != 0x80)
                return false;
            code = (code << 6) | (bytes[i + k] & 0x3f);
        }
        if (code < lowest || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff))
            return false;
        i += length;
    }
    return true;
}

KernelLogReading read_kernel_records(const std::string& path, const std::function<void(const KernelRecord&)>& visit,
                                     size_t maxLines)
{
    KernelLogReading reading;
    // Without O_NONBLOCK a read at the end of /dev/kmsg waits for the next record.
    UniqueFd fd(open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (fd.get() < 0) {
        reading.error = errno_text(errno);
        return reading;
    }
    reading.opened = true;
    RecordAssembler assembler(visit, reading);
    std::vector<char> buffer(kReadSize);
    while (assembler.lines() < maxLines) {
        const ssize_t n = read(fd.get(), buffer.data(), buffer.size());
        if (n > 0) {
            assembler.add(buffer.data(), static_cast<size_t>(n));
            continue;
        }
        if (n == 0 || errno == EAGAIN)
            break;
        if (errno == EINTR)
            continue;
        if (errno == EPIPE) {
            // The kernel overwrote records before they were read: the next read goes on after them.
            ++reading.skipped;
            continue;
        }
        reading.error = "reading stopped: " + errno_text(errno);
        break;
    }
    if (assembler.lines() >= maxLines && reading.error.empty())
        reading.error = "reading stopped after " + std::to_string(maxLines) + " lines";
    assembler.finish();
    return reading;
}
