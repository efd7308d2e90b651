// Field encoders and header of the inventory data files ("KX20" ... "KX20EOF").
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
    int64_t startTime = 0;
    int64_t endTime = 0;
    std::string uuid;
    int32_t headerFlag = 0;
};

// The trailer closing every data file, written raw.
extern const char kDataFileTrailer[8]; // "KX20EOF"

void WriteInt32(std::ostream& out, int32_t value);
void WriteUInt64(std::ostream& out, uint64_t value);
// UTF-8 text -> Shift-JIS, cut to 4094 bytes, with its length prefix.
void WriteText(std::ostream& out, const std::string& utf8);
void WriteHeader(std::ostream& out, const DataFileHeader& header);
void WriteTrailer(std::ostream& out);
