// Reading the result directory's files with bounds on what they may cost.
//
// Anything can stand under a result file's name: a FIFO that never gets a writer, a device that
// never ends (/dev/zero), a file of one endless line. The collectors therefore read only regular
// files (a link is followed, but only to a regular file), never open anything else (opening a
// FIFO blocks, opening some devices has side effects), read at most a fixed number of bytes of
// each file and keep at most a fixed number of bytes of each line.
#pragma once

#include <cstdint>
#include <istream>
#include <streambuf>
#include <string>
#include <vector>

// Longest line a collector looks at. A longer line is no value of any command the script runs;
// the line parsers skip it whole, so it changes nothing.
const size_t kMaxLineBytes = 64 * 1024;

// How much of one result file is read: the per-item files (one command's output each) and the
// package lists, which grow with the host.
const uint64_t kMaxItemFileBytes = 16ULL * 1024 * 1024;
const uint64_t kMaxPackageListBytes = 256ULL * 1024 * 1024;

// Largest property-list report that is handed to the property-list reader.
const uint64_t kMaxReportFileBytes = 64ULL * 1024 * 1024;

// True when `path` names a regular file (through links) of at most `maxBytes` bytes. Nothing is
// opened.
bool IsRegularFileWithin(const std::string &path, uint64_t maxBytes);

// Stream buffer over one regular file that delivers at most `maxBytes` of it. When the file is
// longer, the line that the bound cuts is dropped, so a reader never sees half a line. Rewinding
// to the start (seekg(0)) reads the file again from the beginning.
class CBoundedFileBuf : public std::streambuf {
public:
    CBoundedFileBuf() = default;
    ~CBoundedFileBuf() override;
    CBoundedFileBuf(const CBoundedFileBuf &) = delete;
    CBoundedFileBuf &operator=(const CBoundedFileBuf &) = delete;

    // False (and nothing open) when `path` is missing or no regular file, or cannot be opened.
    bool Open(const std::string &path, uint64_t maxBytes);
    bool IsOpen() const { return fd >= 0; }

protected:
    int_type underflow() override;
    pos_type seekoff(off_type offset, std::ios_base::seekdir dir,
                     std::ios_base::openmode which) override;
    pos_type seekpos(pos_type position, std::ios_base::openmode which) override;

private:
    // Reads until the buffer holds at least one whole line, the end of the file or the bound.
    void Fill();
    bool MoreBeyondBound();

    int fd = -1;
    uint64_t limit = 0;
    uint64_t consumed = 0;    // bytes of the file read into the buffer so far
    bool finished = false;    // nothing more will be delivered
    std::vector<char> buffer; // delivered part first, then the start of an unfinished line
    size_t delivered = 0;     // length of the delivered part
    size_t pending = 0;       // bytes of the unfinished line after it
};

// An input stream over one result file, read within the bounds above. A file that cannot be
// read this way gives an empty stream, as a missing file does.
class CResultFile : public std::istream {
public:
    CResultFile(const std::string &path, uint64_t maxBytes = kMaxItemFileBytes);
    bool IsOpen() const { return buf.IsOpen(); }

private:
    CBoundedFileBuf buf;
};

// Reads the next line (without its '\n') keeping at most `maxBytes` of it; the rest of a longer
// line is consumed and `overlong` is set. False at the end of the input.
bool ReadBoundedLine(std::istream &in, std::string &line, bool &overlong,
                     size_t maxBytes = kMaxLineBytes);

// The next line that is not overlong; overlong lines are skipped whole. False at the end.
bool ReadLine(std::istream &in, std::string &line);
