// Reading result files of any type and size: only regular files are opened, files are read up
// to their bound without half lines, and lines are kept up to theirs.
#include "util/BoundedFile.h"
#include "util/TextUtil.h"

#include "../software/ScratchDir.h"

#include <boost/filesystem.hpp>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// A file of `size` bytes that takes no space: one endless line of NULs.
std::string Sparse(const ScratchDir &dir, const std::string &name, off_t size) {
    const int fd = open(dir.Path(name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(0, ftruncate(fd, size));
    close(fd);
    return dir.Path(name);
}

std::vector<std::string> Lines(std::istream &in) {
    std::vector<std::string> lines;
    std::string line;
    while (ReadLine(in, line))
        lines.push_back(line);
    return lines;
}

// Whatever stands under the name, the readers return at once and read nothing from it.
TEST(BoundedFile, OnlyRegularFilesAreOpened) {
    ScratchDir scratch;
    ASSERT_EQ(0, mkfifo(scratch.Path("fifo").c_str(), 0600));
    fs::create_symlink("/dev/zero", scratch.Path("zero"));
    fs::create_symlink(scratch.Path("fifo"), scratch.Path("link-to-fifo"));
    fs::create_symlink(scratch.Path("missing"), scratch.Path("dangling"));
    fs::create_directory(scratch.Path("directory"));
    for (const char *name : {"fifo", "zero", "link-to-fifo", "dangling", "directory", "missing"}) {
        const std::string path = scratch.Path(name);
        CResultFile file(path);
        EXPECT_FALSE(file.IsOpen()) << name;
        EXPECT_TRUE(Lines(file).empty()) << name;
        EXPECT_EQ("", ReadFirstLine(path)) << name;
        EXPECT_TRUE(ReadKeyValueFile(path).empty()) << name;
        EXPECT_FALSE(IsRegularFileWithin(path, 1 << 30)) << name;
    }
    // A link to a regular file is read: the result directory is root's own.
    scratch.Write("real", "value\n");
    fs::create_symlink(scratch.Path("real"), scratch.Path("link"));
    EXPECT_EQ("value", ReadFirstLine(scratch.Path("link")));
    EXPECT_TRUE(IsRegularFileWithin(scratch.Path("link"), 6));
    EXPECT_FALSE(IsRegularFileWithin(scratch.Path("link"), 5));
}

TEST(BoundedFile, FileBoundDropsTheLineItCuts) {
    ScratchDir scratch;
    struct Case {
        const char *what;
        std::string content;
        uint64_t bound;
        std::vector<std::string> lines;
    };
    const std::string big(300000, 'b');
    const Case cases[] = {
        {"within the bound", "one\ntwo\n", 100, {"one", "two"}},
        {"last line without newline", "one\ntwo", 100, {"one", "two"}},
        {"bound right after a newline", "one\ntwo\nthree\n", 8, {"one", "two"}},
        {"bound inside a line", "one\ntwo\nthree\n", 10, {"one", "two"}},
        {"bound at the end of a file without newline", "one\ntwo", 7, {"one", "two"}},
        {"bound inside the only line", "abcdef", 3, {}},
        {"lines across buffer refills", big + "\nx\n" + big + "\ny\n", 1000000, {"x", "y"}},
        {"overlong line cut by the bound", "a\n" + big + big, 400000, {"a"}},
        {"zero bound", "a\n", 0, {}},
    };
    for (const Case &c : cases) {
        const std::string path = scratch.Write("file", c.content);
        CResultFile file(path, c.bound);
        ASSERT_TRUE(file.IsOpen()) << c.what;
        EXPECT_EQ(c.lines, Lines(file)) << c.what;
        // A rewind reads the same again (the distribution rules read the file twice).
        file.clear();
        file.seekg(0);
        EXPECT_EQ(c.lines, Lines(file)) << c.what << " after a rewind";
    }
}

TEST(BoundedFile, LineBoundKeepsOrSkipsWholeLines) {
    const std::string atBound(kMaxLineBytes, 'a');
    const std::string overBound(kMaxLineBytes + 1, 'b');
    std::istringstream in("first\n" + atBound + "\n" + overBound + "\nlast");
    std::string line;
    bool overlong = true;
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ("first", line);
    EXPECT_FALSE(overlong);
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ(atBound, line);
    EXPECT_FALSE(overlong);
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ(kMaxLineBytes, line.size()) << "the kept part of an overlong line";
    EXPECT_TRUE(overlong);
    ASSERT_TRUE(ReadBoundedLine(in, line, overlong));
    EXPECT_EQ("last", line);
    EXPECT_FALSE(ReadBoundedLine(in, line, overlong));

    std::istringstream again("first\n" + overBound + "\nlast\n");
    EXPECT_EQ((std::vector<std::string>{"first", "last"}), Lines(again));
}

// One endless line (1 GiB, sparse): the first-line reader keeps nothing of it, and reads only
// up to the file bound.
TEST(BoundedFile, HugeSingleLineReadsAsEmpty) {
    ScratchDir scratch;
    const std::string path = Sparse(scratch, "hostname", off_t(1) << 30);
    EXPECT_EQ("", ReadFirstLine(path));
    EXPECT_TRUE(ReadKeyValueFile(path).empty());
    CResultFile file(path);
    std::string line;
    bool overlong = false;
    ASSERT_TRUE(ReadBoundedLine(file, line, overlong));
    EXPECT_TRUE(overlong);
    EXPECT_EQ(kMaxLineBytes, line.size());
    file.clear();
    EXPECT_EQ(std::streamoff(kMaxItemFileBytes), std::streamoff(file.tellg()))
        << "reading stops at the file bound";
}

} // namespace
