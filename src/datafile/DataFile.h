// Field encoders and header of the inventory data files ("KX20" ... "KX20EOF").
//
// Layout: header, body (laid out by the writer of each kind), the raw trailer "KX20EOF".
// Integers are little-endian; texts are Shift-JIS with a 1- or 3-byte length prefix.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

struct DataFileHeader {
    std::string magic;
    int32_t formatVersion = 0;
    int32_t reservedNumber = 0;
    std::string hostName;
    int32_t fileKind = 0;
    std::string agentVersion;
    int32_t contentCode = 0;
    int64_t startTime = 0; // seconds since the epoch; only the low 32 bits reach the file
    int64_t endTime = 0;
    std::string uuid;
    int32_t headerFlag = 0;
};

// The trailer closing every data file, written raw.
extern const char kDataFileTrailer[8]; // "KX20EOF"

// Longest text body a data file holds, in Shift-JIS bytes.
constexpr size_t kMaxTextBytes = 4094;

// Header fields 10 and 11 (headerFlag, uuid) exist only above this format version.
constexpr int32_t kHeaderFlagMinVersion = 10003;

void WriteInt32(std::ostream& out, int32_t value);
void WriteUInt64(std::ostream& out, uint64_t value);
// UTF-8 text -> Shift-JIS, cut to 4094 bytes, with its length prefix.
void WriteText(std::ostream& out, const std::string& utf8);
void WriteHeader(std::ostream& out, const DataFileHeader& header);
void WriteTrailer(std::ostream& out);

// The Shift-JIS bytes WriteText stores for `utf8`: converted, then cut to at most 4094 bytes
// without splitting a two-byte character.
std::string EncodeTextBody(const std::string& utf8);

// Length of the longest prefix of `sjis` of at most `limit` bytes that ends on a character
// boundary.
size_t ShiftJisCutLength(const std::string& sjis, size_t limit);

// Low 32 bits of a time, as stored in the file.
int32_t TimeToFileValue(int64_t seconds);

// Binary output to one data file through its own descriptor. The file is always a new one,
// owner-only: it lies in a temporary directory that others can write to, so neither an entry
// planted there under the same name nor a symbolic link may receive the inventory.
class DataFileStream : public std::ostream {
public:
    DataFileStream();
    ~DataFileStream() override;
    DataFileStream(const DataFileStream&) = delete;
    DataFileStream& operator=(const DataFileStream&) = delete;

    // Creates `path` (mode 0600); false, with errno set, when anything exists there already
    // (a link too) or it cannot be created.
    bool Create(const std::string& path);
    // Writes what is buffered and closes; false when that or any earlier write failed.
    bool Close();
    // errno of the first failed write or close, 0 when none failed.
    int Error() const;

private:
    class Buffer;
    Buffer* buffer;
};

// Creates `path` for the data file; throws boost::filesystem::filesystem_error when it cannot.
void OpenDataFile(DataFileStream& out, const std::string& path);

// Writes the trailer and closes the file. Throws boost::filesystem::filesystem_error when any
// earlier write, the final flush or the close failed, so a short file is never taken for a
// finished one.
void FinishDataFile(DataFileStream& out, const std::string& path);
