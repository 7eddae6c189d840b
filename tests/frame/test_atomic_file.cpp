// A file replaced whole or not at all, its text given whole or in pieces.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <new>
#include <sstream>
#include <string>

#include "atomic_file.h"
#include "temp_dir.h"

namespace {

// A file that cannot be opened comes back as an empty string, so a missing file shows up as a
// mismatch with the non-empty text expected, not as an error of its own.
std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The {} stands for the end iterator. Only names directly in the folder are counted, without "."
// and "..".
size_t entries(const std::string& folder)
{
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
}

TEST(AtomicFileTest, PiecesOfAnySizeMakeTheWholeText)
{
    TempDir dir;
    const std::string path = dir.path + "/metrics.prom";
    // Pieces around the size of a write: small ones gathered, large ones on their own.
    const std::string big(200000, 'x');
    std::string expected;
    std::string error;
    ASSERT_TRUE(replace_file(path,
                             [&](const FilePieces& put) {
                                 // The pieces add up to 1 + 200000 + 70000 + 0 + 4 = 270005 bytes.
                                 // The empty one must neither end the text nor disturb the order.
                                 for (const std::string& piece : {std::string("a"), big, std::string(70000, 'y'),
                                                                  std::string(), std::string("end\n")}) {
                                     put(piece);
                                     expected += piece;
                                 }
                             },
                             error))
        << error;
    EXPECT_EQ(read_file(path), expected);
    // The mask drops the set-id and sticky bits, leaving the nine permission bits to compare.
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms(0644));
}

TEST(AtomicFileTest, AFillThatThrowsLeavesTheOldFileAndNoTemporaryOne)
{
    TempDir dir;
    const std::string path = dir.path + "/metrics.prom";
    std::string error;
    ASSERT_TRUE(replace_file(path, "old\n", error)) << error;
    // The exception has to come through replace_file unchanged, not be turned into a false return.
    EXPECT_THROW(replace_file(path,
                              [](const FilePieces& put) {
                                  put(std::string(100000, 'n'));
                                  throw std::bad_alloc();
                              },
                              error),
                 std::bad_alloc);
    EXPECT_EQ(read_file(path), "old\n");
    // The one entry is metrics.prom itself, so a leftover temporary file here would make it two.
    EXPECT_EQ(entries(dir.path), 1u);
}

} // namespace
