// XML property lists, built as a pugixml document and serialised by pugixml.
#include "plist/PlistInternal.h"

#include <pugixml.hpp>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <locale>
#include <sstream>

namespace Plist {

namespace {

// Integers as a stream prints them, reals as a default stream prints a double (six
// significant digits, %g style); independent of any locale.
std::string integerText(long number) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, number);
    return std::string(buffer, result.ptr);
}

// (A classic-locale stream rather than std::to_chars for doubles, which GCC 10's library lacks.)
std::string realText(double number) {
    std::ostringstream text;
    text.imbue(std::locale::classic());
    text << std::setprecision(6) << number;
    return text.str();
}

void setText(pugi::xml_node element, const char *text) {
    element.append_child(pugi::node_pcdata).set_value(text);
}

// XML 1.0 has no way to hold the control characters other than tab, line feed and carriage
// return, not even as character references (which other readers refuse), so text holding one
// cannot be written faithfully. The text is cut at its first NUL, as it is written.
void setCheckedText(pugi::xml_node element, const char *text) {
    for (const char *p = text; *p != 0; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') {
            char message[80];
            std::snprintf(message, sizeof message,
                          "Plist Error: Can't serialize control character 0x%02x in XML", c);
            throw Error(message);
        }
    }
    setText(element, text);
}

// pugixml writes a carriage return as it is, and every XML reader turns it into a line feed;
// as a character reference it comes back unchanged. Only texts can hold one: the markup that
// pugixml writes around them has none.
class CarriageReturnEscaper : public pugi::xml_writer {
public:
    explicit CarriageReturnEscaper(std::ostream &stream) : stream(stream) {}
    void write(const void *data, size_t size) override {
        const char *at = static_cast<const char *>(data);
        const char *end = at + size;
        while (at < end) {
            const char *cr = static_cast<const char *>(std::memchr(at, '\r', end - at));
            const char *stop = cr != nullptr ? cr : end;
            stream.write(at, stop - at);
            if (cr == nullptr) {
                break;
            }
            stream.write("&#13;", 5);
            at = cr + 1;
        }
    }

private:
    std::ostream &stream;
};

void writeXmlNode(pugi::xml_node parent, const boost::any &value, int depth) {
    const std::type_info &type = value.type();
    if (type == typeid(dictionary_type)) {
        if (depth >= maxNestingDepth) {
            throw Error(nestingTooDeepMessage);
        }
        pugi::xml_node element = parent.append_child("dict");
        for (const auto &entry : boost::any_cast<const dictionary_type &>(value)) {
            setCheckedText(element.append_child("key"), entry.first.c_str());
            writeXmlNode(element, entry.second, depth + 1);
        }
    } else if (type == typeid(array_type)) {
        if (depth >= maxNestingDepth) {
            throw Error(nestingTooDeepMessage);
        }
        pugi::xml_node element = parent.append_child("array");
        for (const boost::any &member : boost::any_cast<const array_type &>(value)) {
            writeXmlNode(element, member, depth + 1);
        }
    } else if (type == typeid(std::string)) {
        setCheckedText(parent.append_child("string"),
                       boost::any_cast<const std::string &>(value).c_str());
    } else if (type == typeid(long)) {
        setText(parent.append_child("integer"), integerText(boost::any_cast<long>(value)).c_str());
    } else if (type == typeid(int)) {
        setText(parent.append_child("integer"), integerText(boost::any_cast<int>(value)).c_str());
    } else if (type == typeid(short)) {
        setText(parent.append_child("integer"), integerText(boost::any_cast<short>(value)).c_str());
    } else if (type == typeid(double)) {
        setText(parent.append_child("real"), realText(boost::any_cast<double>(value)).c_str());
    } else if (type == typeid(float)) {
        setText(parent.append_child("real"), realText(boost::any_cast<float>(value)).c_str());
    } else if (type == typeid(bool)) {
        parent.append_child(boost::any_cast<bool>(value) ? "true" : "false");
    } else if (type == typeid(Date)) {
        setText(parent.append_child("date"),
                boost::any_cast<const Date &>(value).isoText().c_str());
    } else if (type == typeid(data_type)) {
        setText(parent.append_child("data"),
                encodeBase64(boost::any_cast<const data_type &>(value)).c_str());
    } else {
        throwCannotSerialize(value);
    }
}

// The whole document is built before anything is written, so a failure writes nothing.
void buildDocument(pugi::xml_document &document, const boost::any &value) {
    pugi::xml_node declaration = document.append_child(pugi::node_declaration);
    declaration.append_attribute("version") = "1.0";
    declaration.append_attribute("encoding") = "UTF-8";
    document.append_child(pugi::node_doctype)
        .set_value("plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
                   "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\"");
    pugi::xml_node plist = document.append_child("plist");
    plist.append_attribute("version") = "1.0";
    writeXmlNode(plist, value, 0);
}

} // namespace

std::string encodeBase64(const std::vector<char> &bytes) {
    static const char alphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    text.reserve(bytes.size() / 3 * 4 + bytes.size() / 54 + 4);
    const unsigned char *in = reinterpret_cast<const unsigned char *>(bytes.data());
    const size_t groups = bytes.size() / 3;
    for (size_t g = 0; g < groups; ++g, in += 3) {
        text += alphabet[in[0] >> 2];
        text += alphabet[(in[0] & 3) << 4 | in[1] >> 4];
        text += alphabet[(in[1] & 15) << 2 | in[2] >> 6];
        text += alphabet[in[2] & 63];
        if ((g + 1) % 18 == 0) {
            text += '\n';
        }
    }
    switch (bytes.size() % 3) {
    case 1:
        text += alphabet[in[0] >> 2];
        text += alphabet[(in[0] & 3) << 4];
        text += "==";
        break;
    case 2:
        text += alphabet[in[0] >> 2];
        text += alphabet[(in[0] & 3) << 4 | in[1] >> 4];
        text += alphabet[(in[1] & 15) << 2];
        text += '=';
        break;
    default:
        break;
    }
    return text;
}

void saveXml(const char *path, const boost::any &value) {
    std::ofstream stream(path, std::ios::out | std::ios::binary | std::ios::trunc);
    saveXml(stream, value);
}

void saveXml(std::ostream &stream, const boost::any &value) {
    pugi::xml_document document;
    buildDocument(document, value);
    CarriageReturnEscaper writer(stream);
    document.save(writer, "\t", pugi::format_indent, pugi::encoding_auto);
}

void saveXml(std::vector<char> &bytes, const boost::any &value) {
    std::ostringstream stream;
    saveXml(stream, value);
    const std::string text = stream.str();
    bytes.assign(text.begin(), text.end());
}

} // namespace Plist
