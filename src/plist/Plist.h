// Property lists (XML and "bplist00" binary) read into and written from boost::any trees.
//
// A value holds exactly one of: std::string, long (64-bit), double, bool, Plist::Date,
// std::vector<char> (data), Plist::array_type, Plist::dictionary_type.
#pragma once

#include "plist/PlistDate.h"

#include <boost/any.hpp>

#include <cstdint>
#include <istream>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace Plist {

typedef std::vector<boost::any> array_type;
typedef std::map<std::string, boost::any> dictionary_type;
typedef std::vector<char> data_type;

class Error : public std::runtime_error {
public:
    explicit Error(const char *message) : std::runtime_error(message) {}
    explicit Error(const std::string &message) : std::runtime_error(message) {}
};

// Each replaces `value` only after the whole document was read; on failure `value` is left as
// it was and a Plist::Error is thrown.
void loadFile(const char *path, boost::any &value);
void loadStream(std::istream &stream, boost::any &value);
void loadBuffer(const char *data, int64_t size, boost::any &value);

void saveXml(const char *path, const boost::any &value);
void saveXml(std::ostream &stream, const boost::any &value);
void saveXml(std::vector<char> &bytes, const boost::any &value);

void saveBinary(const char *path, const boost::any &value);
void saveBinary(std::ostream &stream, const boost::any &value);
void saveBinary(std::vector<char> &bytes, const boost::any &value);

} // namespace Plist
