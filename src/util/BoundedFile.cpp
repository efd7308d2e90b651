#include "util/BoundedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Larger than the longest kept line, so a chunk delivered without its '\n' (a line longer
// than the buffer) is always an overlong line to the line readers.
const size_t kBufferBytes = 2 * kMaxLineBytes;

} // namespace

bool IsRegularFileWithin(const std::string &path, uint64_t maxBytes) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           static_cast<uint64_t>(st.st_size) <= maxBytes;
}

CBoundedFileBuf::~CBoundedFileBuf() {
    if (fd >= 0)
        close(fd);
}

bool CBoundedFileBuf::Open(const std::string &path, uint64_t maxBytes) {
    if (fd >= 0) {
        close(fd);
        fd = -1;
    }
    finished = true;
    delivered = pending = 0;
    setg(nullptr, nullptr, nullptr);
    // The type is checked before opening: opening a FIFO waits for a writer and opening some
    // devices does something. The open itself never blocks, and the descriptor must still be
    // the file that was checked.
    struct stat checked;
    if (stat(path.c_str(), &checked) != 0 || !S_ISREG(checked.st_mode))
        return false;
    const int opened = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (opened < 0)
        return false;
    struct stat st;
    if (fstat(opened, &st) != 0 || !S_ISREG(st.st_mode) || st.st_dev != checked.st_dev ||
        st.st_ino != checked.st_ino) {
        close(opened);
        return false;
    }
    fd = opened;
    limit = maxBytes;
    consumed = 0;
    finished = false;
    buffer.resize(kBufferBytes);
    return true;
}

bool CBoundedFileBuf::MoreBeyondBound() {
    char probe;
    for (;;) {
        const ssize_t n = read(fd, &probe, 1);
        if (n < 0 && errno == EINTR)
            continue;
        return n > 0;
    }
}

void CBoundedFileBuf::Fill() {
    if (pending > 0)
        memmove(buffer.data(), buffer.data() + delivered, pending);
    delivered = 0;
    while (!finished) {
        if (consumed >= limit) {
            // At the bound: an unfinished line is the file's last line only when nothing
            // follows it; otherwise the bound cut it, and half a line is no value.
            finished = true;
            delivered = MoreBeyondBound() ? 0 : pending;
            pending = 0;
            return;
        }
        const size_t want =
            static_cast<size_t>(std::min<uint64_t>(buffer.size() - pending, limit - consumed));
        const ssize_t n = read(fd, buffer.data() + pending, want);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // End of the file (a read error ends it too: what was read stands).
            finished = true;
            delivered = pending;
            pending = 0;
            return;
        }
        consumed += static_cast<uint64_t>(n);
        const size_t total = pending + static_cast<size_t>(n);
        const char *begin = buffer.data() + pending;
        const char *end = buffer.data() + total;
        const char *lastNewline = nullptr;
        for (const char *p = end; p != begin;)
            if (*--p == '\n') {
                lastNewline = p;
                break;
            }
        if (lastNewline != nullptr) {
            delivered = static_cast<size_t>(lastNewline - buffer.data()) + 1;
            pending = total - delivered;
            return;
        }
        if (total == buffer.size()) {
            // One line fills the buffer: it is overlong whatever follows.
            delivered = total;
            pending = 0;
            return;
        }
        pending = total;
    }
}

CBoundedFileBuf::int_type CBoundedFileBuf::underflow() {
    if (gptr() != nullptr && gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    if (fd < 0)
        return traits_type::eof();
    Fill();
    if (delivered == 0) {
        setg(nullptr, nullptr, nullptr);
        return traits_type::eof();
    }
    setg(buffer.data(), buffer.data(), buffer.data() + delivered);
    return traits_type::to_int_type(*gptr());
}

CBoundedFileBuf::pos_type CBoundedFileBuf::seekoff(off_type offset, std::ios_base::seekdir dir,
                                                   std::ios_base::openmode which) {
    if (dir == std::ios_base::beg)
        return seekpos(pos_type(offset), which);
    if (dir == std::ios_base::cur && offset == 0 && fd >= 0) {
        const uint64_t unread = static_cast<uint64_t>(egptr() - gptr()) + pending;
        return pos_type(static_cast<off_type>(consumed - unread));
    }
    return pos_type(off_type(-1));
}

CBoundedFileBuf::pos_type CBoundedFileBuf::seekpos(pos_type position,
                                                   std::ios_base::openmode which) {
    // Only a rewind is needed (the distribution rules read the file again from its start).
    if (fd < 0 || position != pos_type(0) || (which & std::ios_base::in) == 0 ||
        lseek(fd, 0, SEEK_SET) != 0)
        return pos_type(off_type(-1));
    consumed = 0;
    finished = false;
    delivered = pending = 0;
    setg(nullptr, nullptr, nullptr);
    return pos_type(0);
}

CResultFile::CResultFile(const std::string &path, uint64_t maxBytes) : std::istream(nullptr) {
    rdbuf(&buf);
    if (!buf.Open(path, maxBytes))
        setstate(std::ios_base::failbit);
}

bool ReadBoundedLine(std::istream &in, std::string &line, bool &overlong, size_t maxBytes) {
    line.clear();
    overlong = false;
    std::istream::sentry ok(in, true);
    if (!ok)
        return false;
    std::streambuf *source = in.rdbuf();
    using traits = std::char_traits<char>;
    bool any = false;
    for (;;) {
        traits::int_type c;
        try {
            c = source->sbumpc();
        } catch (...) {
            // As std::getline does: a failing buffer (a file stream over a directory) ends the
            // input instead of throwing through the parser.
            in.setstate(std::ios_base::badbit);
            return false;
        }
        if (traits::eq_int_type(c, traits::eof())) {
            in.setstate(any ? std::ios_base::eofbit
                            : std::ios_base::eofbit | std::ios_base::failbit);
            return any;
        }
        any = true;
        const char ch = traits::to_char_type(c);
        if (ch == '\n')
            return true;
        if (line.size() < maxBytes)
            line.push_back(ch);
        else
            overlong = true;
    }
}

bool ReadLine(std::istream &in, std::string &line) {
    bool overlong = false;
    while (ReadBoundedLine(in, line, overlong))
        if (!overlong)
            return true;
    return false;
}
