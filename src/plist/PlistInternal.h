// Pieces shared by the readers and writers; not part of the public interface.
#pragma once

#include "plist/Plist.h"

#include <cstddef>
#include <string>
#include <vector>

namespace Plist {

// Containers nested deeper than this are rejected by the readers and the writers, so neither a
// hostile document nor a hand-built tree can exhaust the stack.
constexpr int maxNestingDepth = 512;

extern const char *const nestingTooDeepMessage;

boost::any readXmlDocument(const char *data, size_t size);
boost::any readBinaryDocument(const char *data, size_t size);
// Parses the caller's own buffer in place (it is changed), sparing a copy of the document.
boost::any readXmlDocumentInPlace(char *data, size_t size);
// loadBuffer on a buffer the reader may change.
void loadOwnedBuffer(char *data, int64_t size, boost::any &value);

// Lenient: characters outside the alphabet are skipped, the first '=' ends the text and an
// incomplete final group without padding is dropped.
std::vector<char> decodeBase64(const char *text);
// Line feed after every 72 characters, including after the last full line.
std::string encodeBase64(const std::vector<char> &bytes);

// "Plist Error: Can't serialize type " followed by the held type's name.
[[noreturn]] void throwCannotSerialize(const boost::any &value);

} // namespace Plist
