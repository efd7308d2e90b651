/*
 * Encodes data-file fields and writes the files. Integers are little-endian. Texts are Shift-JIS
 * behind a 1- or 3-byte length, cut at 4094 bytes without splitting a character, with a shortcut
 * for plain ASCII; the header and the raw trailer follow the same rules. DataFileStream sends
 * everything through a 64 KiB buffer to a descriptor it creates exclusively, remembers the first
 * failed write and writes nothing after it. A file is written by OpenDataFile, the field writers
 * and FinishDataFile in turn, and FinishDataFile turns any failure into an exception.
 */
#include "datafile/DataFile.h"

#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

const char kDataFileTrailer[8] = "KX20EOF";

namespace {

// These are the lead bytes of a two-byte Shift-JIS character. Every other byte counts as a
// one-byte character in ShiftJisCutLength.
bool IsShiftJisLeadByte(unsigned char c) {
    return (c >= 0x81 && c <= 0x9F) || c >= 0xE0;
}

// Plain ASCII is its own Shift-JIS form; skipping the converter for it keeps large software
// lists cheap to write. Returns the length to keep (the converter also stops at an embedded
// NUL), or npos when the text holds non-ASCII bytes and needs the converter.
size_t AsciiLength(const std::string& utf8) {
    for (size_t n = 0; n < utf8.size(); ++n) {
        const unsigned char c = static_cast<unsigned char>(utf8[n]);
        if (c == 0)
            return n;
        if (c >= 0x80)
            return std::string::npos;
    }
    return utf8.size();
}

void WriteTextBytes(std::ostream& out, const char* data, size_t n) {
    // Lengths up to 254 take one byte. 0xFF marks the long form, followed by the length in two
    // little-endian bytes; for example, 4094 is written FF FE 0F.
    if (n < 255) {
        out.put(static_cast<char>(n));
    } else {
        const char prefix[3] = {static_cast<char>(0xFF), static_cast<char>(n & 0xFF),
                                static_cast<char>((n >> 8) & 0xFF)};
        out.write(prefix, sizeof prefix);
    }
    out.write(data, static_cast<std::streamsize>(n));
}

void ThrowWriteError(const std::string& what, const std::string& path, int error) {
    throw boost::filesystem::filesystem_error(
        what, boost::filesystem::path(path),
        boost::system::error_code(error != 0 ? error : EIO, boost::system::generic_category()));
}

} // namespace

void WriteInt32(std::ostream& out, int32_t value) {
    const uint32_t v = static_cast<uint32_t>(value);
    const char bytes[4] = {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF),
                           static_cast<char>((v >> 16) & 0xFF),
                           static_cast<char>((v >> 24) & 0xFF)};
    out.write(bytes, sizeof bytes);
}

void WriteUInt64(std::ostream& out, uint64_t value) {
    char bytes[8];
    for (int i = 0; i < 8; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    out.write(bytes, sizeof bytes);
}

size_t ShiftJisCutLength(const std::string& sjis, size_t limit) {
    // Example: with limit 4094 and a two-byte character starting at byte 4093, the walk stops at
    // 4093 and that character is dropped whole. A text already within the limit is kept as it is,
    // without further checks.
    if (sjis.size() <= limit)
        return sjis.size();
    size_t pos = 0;
    while (pos < limit) {
        const size_t width = IsShiftJisLeadByte(static_cast<unsigned char>(sjis[pos])) ? 2 : 1;
        if (pos + width > limit)
            break;
        pos += width;
    }
    return pos;
}

std::string EncodeTextBody(const std::string& utf8) {
    const size_t ascii = AsciiLength(utf8);
    if (ascii != std::string::npos)
        return utf8.substr(0, std::min(ascii, kMaxTextBytes));
    std::string sjis = ToShiftJis(utf8);
    sjis.resize(ShiftJisCutLength(sjis, kMaxTextBytes));
    return sjis;
}

void WriteText(std::ostream& out, const std::string& utf8) {
    const size_t ascii = AsciiLength(utf8);
    if (ascii != std::string::npos) {
        WriteTextBytes(out, utf8.data(), std::min(ascii, kMaxTextBytes));
        return;
    }
    const std::string body = EncodeTextBody(utf8);
    WriteTextBytes(out, body.data(), body.size());
}

int32_t TimeToFileValue(int64_t seconds) {
    // Only the low 32 bits survive the unsigned casts; for example, 2^32 + 5 becomes 5.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(seconds)));
}

void WriteHeader(std::ostream& out, const DataFileHeader& header) {
    WriteText(out, header.magic);
    WriteInt32(out, header.formatVersion);
    WriteInt32(out, header.reservedNumber);
    WriteText(out, header.hostName);
    WriteInt32(out, header.fileKind);
    WriteText(out, header.agentVersion);
    WriteInt32(out, header.contentCode);
    WriteInt32(out, TimeToFileValue(header.startTime));
    WriteInt32(out, TimeToFileValue(header.endTime));
    // The field order matches the order DecodeHeader reads.
    if (header.formatVersion > kHeaderFlagMinVersion) {
        WriteInt32(out, header.headerFlag);
        WriteText(out, header.uuid);
    }
}

void WriteTrailer(std::ostream& out) {
    // The trailer is seven bytes, with no length prefix and no terminating NUL, unlike texts.
    out.write(kDataFileTrailer, 7);
}

class DataFileStream::Buffer : public std::streambuf {
public:
    Buffer() { setp(space, space + sizeof space); }
    ~Buffer() override { Close(); }

    bool Create(const std::string& path) {
        Close();
        error = 0;
        // Any file still open is drained and closed first, and the remembered error is cleared for
        // the new file.
        fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        return fd >= 0;
    }

    bool Close() {
        if (fd < 0)
            return false;
        Drain();
        if (::close(fd) != 0 && error == 0)
            error = errno;
        fd = -1;
        return error == 0;
    }

    int error = 0;

protected:
    int_type overflow(int_type c) override {
        if (!Drain())
            return traits_type::eof();
        // This is called when the 64 KiB area is full. The area is written out, then c is stored
        // as the first byte of the emptied area. Returning eof makes the ostream set badbit.
        if (!traits_type::eq_int_type(c, traits_type::eof())) {
            *pptr() = traits_type::to_char_type(c);
            pbump(1);
        }
        return traits_type::not_eof(c);
    }

    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes out what is buffered; false once any write has failed.
    bool Drain() {
        const char* next = pbase();
        // Partial writes advance next and loop again. A write of zero bytes is taken as EIO, so
        // the loop cannot spin. Once error is set nothing more is written, and the buffered bytes
        // are discarded by the reset below.
        while (error == 0 && fd >= 0 && next < pptr()) {
            const ssize_t n = ::write(fd, next, static_cast<size_t>(pptr() - next));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                error = n < 0 ? errno : EIO;
            else
                next += n;
        }
        setp(space, space + sizeof space);
        return error == 0 && fd >= 0;
    }

    int fd = -1;
    char space[64 * 1024];
};

// The ostream is built with no buffer, then pointed at the owned Buffer. The destructor deletes
// that Buffer, which drains and closes a file still open.
DataFileStream::DataFileStream() : std::ostream(nullptr), buffer(new Buffer) {
    rdbuf(buffer);
}

DataFileStream::~DataFileStream() {
    delete buffer;
}

bool DataFileStream::Create(const std::string& path) {
    // clear() lets a stream that failed on a previous file start in a good state on the next one.
    clear();
    return buffer->Create(path);
}

bool DataFileStream::Close() {
    flush();
    // Both checks matter: the buffer reports write and close errors, and good() reports a failed
    // flush or any other stream error.
    return buffer->Close() && good();
}

int DataFileStream::Error() const {
    return buffer->error;
}

void OpenDataFile(DataFileStream& out, const std::string& path) {
    if (!out.Create(path))
        ThrowWriteError("cannot create data file", path, errno);
}

void FinishDataFile(DataFileStream& out, const std::string& path) {
    WriteTrailer(out);
    out.flush();
    if (!out) {
        // The error is read before Close. When no errno was recorded, ThrowWriteError reports EIO.
        const int error = out.Error();
        out.Close();
        ThrowWriteError("cannot write data file", path, error);
    }
    if (!out.Close())
        ThrowWriteError("cannot close data file", path, out.Error());
}
