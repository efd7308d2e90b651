// Small text, path and character-set helpers shared by every subsystem.
#pragma once

#include <cstdarg>
#include <map>
#include <string>

// Leading and trailing white space (space, \t, \n, \v, \f, \r) removed; inner white space kept.
std::string Trim(const std::string& text);

// First line of the file, trimmed; empty when the file is missing, unreadable, empty, no regular
// file, or when its first line is longer than kMaxLineBytes (BoundedFile.h).
std::string ReadFirstLine(const std::string& path);

// "key: value" lines, key and value trimmed, split at the first ':'; the last line of a key
// wins. Lines longer than 511 bytes are cut to their first 511 bytes. Read as ReadFirstLine
// reads: regular files only, at most kMaxItemFileBytes.
std::map<std::string, std::string> ReadKeyValueFile(const std::string& path);

// Appends `second` to `base` with exactly one '/' added where neither side has one.
std::string JoinPath(const std::string& base, const std::string& second);

// printf-style formatting, cut to 511 bytes.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Converts with iconv; returns the input unchanged when the character sets are unknown or the
// input cannot be converted.
std::string ConvertCharset(const std::string& text, const std::string& from, const std::string& to);

// UTF-8 to Shift-JIS, the same bytes whatever the process's locale. A character Shift-JIS
// lacks becomes a close equivalent from a fixed table ("é" -> "e", "—" -> "--", combining
// accents dropped, kanji variants by their JIS form), else '?'; malformed UTF-8 bytes are
// dropped. The result is always
// Shift-JIS (never the UTF-8 input), whatever its length.
std::string ToShiftJis(const std::string& text);

