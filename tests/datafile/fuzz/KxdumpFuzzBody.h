// One fuzz input, decoded as kxdump does: JSON written while decoding, and the summary. A file
// that decodes must print the same JSON as its decoded tree; one that does not must fail the
// summary too. Shared by the fuzz target and the replay test.
#pragma once

#include "datafile/DataFileReader.h"
#include "datafile/DataFileSummary.h"

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <stdexcept>

namespace KxdumpFuzz {

inline void run(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    DumpValue tree;
    try {
        tree = DecodeDataFile(bytes);
    } catch (const DataFileFormatError&) {
        try {
            SummarizeDataFile(bytes);
        } catch (const DataFileFormatError&) {
            return;
        }
        throw std::logic_error("the summary read a file the decoder refused");
    }
    std::ostringstream json;
    {
        JsonWriter writer(json);
        writer.BeginObject("");
        DecodeDataFile(bytes, writer);
        writer.End();
    }
    if (json.str() != ToJson(tree))
        throw std::logic_error("the JSON written while decoding differs from the tree's");
    FormatSummary("input.dat", SummarizeDataFile(bytes));
}

} // namespace KxdumpFuzz
