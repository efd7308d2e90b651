#include "datafile/DataFile.h"

// Placeholder: the encoders arrive with the data-file work.
const char kDataFileTrailer[8] = "KX20EOF";

void WriteInt32(std::ostream&, int32_t) {}
void WriteUInt64(std::ostream&, uint64_t) {}
void WriteText(std::ostream&, const std::string&) {}
void WriteHeader(std::ostream&, const DataFileHeader&) {}
void WriteTrailer(std::ostream&) {}
