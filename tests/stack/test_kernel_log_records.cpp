// The record format of /dev/kmsg: a table of lines in a regular file, and
// the machine's own /dev/kmsg read as the kernel hands it out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "kernel_log_records.h"
#include "temp_dir.h"

namespace {

// Writes the text to a file in a temporary folder and reads it back through read_kernel_records.
// The callback copies each record into the returned vector, while the summary (opened, counts,
// error) leaves through the reference.
std::vector<KernelRecord> read_text(const std::string& text, KernelLogReading& reading)
{
    TempDir dir;
    const std::string path = dir.path + "/kmsg";
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the read below opens it.
    std::ofstream(path, std::ios::binary) << text;
    std::vector<KernelRecord> records;
    reading = read_kernel_records(path, [&](const KernelRecord& record) { records.push_back(record); });
    return records;
}

TEST(KernelLogRecords, LinesAreReadAsTheKernelWritesThem)
{
    // Each row gives the expected counts of records and skipped lines, then the first record's
    // text and device. In "fields missing", three lines each lack a field or the semicolon, so 0
    // records and 3 skipped. The doubled backslash puts a literal \x0a escape in the file: one
    // between words is expected back as a space, one at the end as nothing.
    const struct {
        const char* name;
        std::string text;
        size_t records;
        size_t skipped;
        const char* firstText;
        const char* firstDevice;
    } kCases[] = {
        {"header, text and device", "4,12,3456,-;i915 0000:00:02.0: hello\n SUBSYSTEM=pci\n DEVICE=+pci:0000:00:02.0\n",
         1, 0, "i915 0000:00:02.0: hello", "+pci:0000:00:02.0"},
        {"fields after the flags", "6,1,2,c,caller=T12;text\n", 1, 0, "text", ""},
        {"a message of several lines", "6,1,2,-;first\\x0asecond\\x0a\n", 1, 0, "first second", ""},
        {"a semicolon in the text", "6,1,2,-;a;b\n", 1, 0, "a;b", ""},
        {"a continuation before any record", " DEVICE=+pci:0000:00:02.0\n6,1,2,-;x\n", 1, 1, "x", ""},
        {"fields missing", "6,1;text\n6,1,2;text\n6,1,2,-\n", 0, 3, "", ""},
        {"not a number", "6,x,2,-;text\n", 0, 1, "", ""},
        {"cut at the end", "6,1,2,-;whole\n6,2,3,-;cu", 1, 1, "whole", ""},
        {"overlong UTF-8", "6,1,2,-;\xc0\xaf\n", 0, 1, "", ""},
        {"a surrogate", "6,1,2,-;\xed\xa0\x80\n", 0, 1, "", ""},
        {"a sequence cut short", "6,1,2,-;\xe2\x82\n", 0, 1, "", ""},
        {"UTF-8 that is right", "6,1,2,-;caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\n", 1, 0,
         "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80", ""},
        {"an empty log", "", 0, 0, "", ""},
    };
    for (const auto& row : kCases) {
        SCOPED_TRACE(row.name);
        KernelLogReading reading;
        const std::vector<KernelRecord> records = read_text(row.text, reading);
        EXPECT_TRUE(reading.opened);
        EXPECT_EQ(reading.records, row.records);
        // The count in the summary and the number of callback calls are checked apart, so neither
        // can drift from the other.
        EXPECT_EQ(records.size(), row.records);
        EXPECT_EQ(reading.skipped, row.skipped);
        // Rows that expect no record have no first element to index; their text and device columns
        // go unused.
        if (!records.empty()) {
            EXPECT_EQ(records[0].text, row.firstText);
            EXPECT_EQ(records[0].device, row.firstDevice);
        }
    }
    KernelLogReading reading;
    // The first number packs facility and level as facility * 8 + level: 30 = 3 * 8 + 6.
    const std::vector<KernelRecord> records = read_text("30,7,1500000,-;x\n", reading);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].facility, 3);
    EXPECT_EQ(records[0].level, 6);
    EXPECT_EQ(records[0].sequence, 7u);
    EXPECT_EQ(records[0].microseconds, 1500000u);
}

TEST(KernelLogRecords, AMissingLogSaysWhy)
{
    const KernelLogReading reading = read_kernel_records("/nonexistent/kmsg", [](const KernelRecord&) {});
    EXPECT_FALSE(reading.opened);
    // rfind with position 0 can match only at the start, so the error must begin with the errno
    // name.
    EXPECT_EQ(reading.error.rfind("ENOENT", 0), 0u) << reading.error;
}

// The machine's own log: every record since boot in the format, the line
// this test writes among them with the user facility, and the read never
// waits for more.
TEST(KernelLogRecords, TheMachinesOwnKmsgHoldsTheFormat)
{
    const int writer = open("/dev/kmsg", O_WRONLY | O_CLOEXEC);
    if (writer < 0)
        GTEST_SKIP() << "writing /dev/kmsg needs root";
    // The process id tells this run's line from those that earlier runs left in the kernel's
    // buffer.
    const std::string marker = "kernel-log-records test " + std::to_string(getpid());
    // Priority 14 = 1 * 8 + 6, hence facility 1 and level 6 below.
    const std::string line = "<14>" + marker + "\n";
    // The kernel makes one record of each write, so the line must go out in a single call.
    const bool written = write(writer, line.data(), line.size()) == static_cast<ssize_t>(line.size());
    // Closed before the assertion, which would otherwise return with the descriptor still open.
    close(writer);
    ASSERT_TRUE(written);
    std::vector<KernelRecord> records;
    const KernelLogReading reading =
        read_kernel_records("/dev/kmsg", [&](const KernelRecord& record) { records.push_back(record); });
    ASSERT_TRUE(reading.opened) << reading.error;
    // Reaching the end of the log must not be reported as an error.
    EXPECT_EQ(reading.error, "");
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(reading.records, records.size());
    size_t found = 0;
    for (size_t i = 0; i < records.size(); ++i) {
        if (i > 0) {
            // Sequence numbers must rise strictly, but gaps between them are accepted.
            EXPECT_GT(records[i].sequence, records[i - 1].sequence);
        }
        if (records[i].text == marker) {
            ++found;
            EXPECT_EQ(records[i].facility, 1);
            EXPECT_EQ(records[i].level, 6);
        }
    }
    EXPECT_EQ(found, 1u);
    // Records the kernel overwrote while this ran are the only ones skipped.
    EXPECT_EQ(reading.skipped, 0u);
}

} // namespace
