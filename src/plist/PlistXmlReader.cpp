// XML property lists: pugixml parses, this file maps elements to values.
#include "plist/PlistInternal.h"

#include <pugixml.hpp>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace Plist {

namespace {

// Reals always use "." whatever locale the process runs under.
double parseReal(const char *text) {
    static const locale_t posix = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return strtod_l(text, nullptr, posix);
}

// The character data or first CDATA section of an element; empty when its first child is an
// element or when it has none. Character data that comes first is kept in the element itself
// (pugi::parse_embed_pcdata), which saves a node per value; a nested element's own embedded
// text is not the element's text.
const char *textOf(const pugi::xml_node &node) {
    const char *embedded = node.value();
    if (*embedded != 0) {
        return embedded;
    }
    const pugi::xml_node first = node.first_child();
    const pugi::xml_node_type type = first.type();
    return type == pugi::node_pcdata || type == pugi::node_cdata ? first.value() : "";
}

bool isXmlSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Character data standing first inside a container was embedded in it rather than kept as a
// nameless child node; it is refused all the same, unless it is only the whitespace that
// lays the document out (kept when it is an element's only content, for strings and keys).
bool hasLeadingText(const pugi::xml_node &node) {
    for (const char *p = node.value(); *p != 0; ++p) {
        if (!isXmlSpace(*p)) {
            return true;
        }
    }
    return false;
}

// Frees a read member and everything below it. pugixml's own removal recurses once per level,
// and a scalar may hold elements nested to any depth, so the subtree is taken apart from its
// leaves upwards instead.
void removeSubtree(pugi::xml_node parent, pugi::xml_node node) {
    pugi::xml_node current = node;
    while (current != node || current.first_child()) {
        while (pugi::xml_node child = current.first_child()) {
            current = child;
        }
        pugi::xml_node up = current.parent();
        up.remove_child(current);
        current = up;
    }
    parent.remove_child(node);
}

boost::any readXmlNode(pugi::xml_node node, int depth);

dictionary_type readXmlDictionary(const pugi::xml_node &node, int depth) {
    dictionary_type dictionary;
    if (hasLeadingText(node)) {
        throw Error("Plist: XML dictionary key expected but not found");
    }
    for (pugi::xml_node child = node.first_child(); child;) {
        if (std::strcmp(child.name(), "key") != 0) {
            throw Error("Plist: XML dictionary key expected but not found");
        }
        std::string key(textOf(child));
        const pugi::xml_node value = child.next_sibling();
        if (!value) {
            throw Error("Plist: XML dictionary value expected for key " + key + "but not found");
        }
        if (std::strcmp(value.name(), "key") == 0) {
            throw Error("Plist: XML dictionary value expected for key " + key +
                        "but found another key node");
        }
        // Reports list keys in ascending order, so the end is the usual place; a later
        // duplicate replaces the earlier value.
        dictionary.insert_or_assign(dictionary.end(), std::move(key), readXmlNode(value, depth));
        child = value.next_sibling();
    }
    return dictionary;
}

// Array members are removed once read: pugixml gives a page back when all its nodes are gone,
// so the document shrinks while the value tree grows and a long report is never held whole in
// both forms.
array_type readXmlArray(pugi::xml_node node, int depth) {
    array_type array;
    if (hasLeadingText(node)) {
        throw Error("Plist: XML unknown node type ");
    }
    for (pugi::xml_node child = node.first_child(); child;) {
        array.push_back(readXmlNode(child, depth));
        const pugi::xml_node next = child.next_sibling();
        removeSubtree(node, child);
        child = next;
    }
    return array;
}

boost::any readXmlNode(pugi::xml_node node, int depth) {
    const char *name = node.name();
    switch (name[0]) {
    case 'd':
        if (std::strcmp(name, "dict") == 0) {
            if (depth >= maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            return readXmlDictionary(node, depth + 1);
        }
        if (std::strcmp(name, "data") == 0) {
            return decodeBase64(textOf(node));
        }
        if (std::strcmp(name, "date") == 0) {
            Date date;
            date.setIsoText(textOf(node));
            return date;
        }
        break;
    case 'a':
        if (std::strcmp(name, "array") == 0) {
            if (depth >= maxNestingDepth) {
                throw Error(nestingTooDeepMessage);
            }
            return readXmlArray(node, depth + 1);
        }
        break;
    case 's':
        if (std::strcmp(name, "string") == 0) {
            return std::string(textOf(node));
        }
        break;
    case 'i':
        if (std::strcmp(name, "integer") == 0) {
            return static_cast<long>(std::strtoll(textOf(node), nullptr, 10));
        }
        break;
    case 'r':
        if (std::strcmp(name, "real") == 0) {
            return parseReal(textOf(node));
        }
        break;
    case 'f':
        if (std::strcmp(name, "false") == 0) {
            return false;
        }
        break;
    case 't':
        if (std::strcmp(name, "true") == 0) {
            return true;
        }
        break;
    default:
        break;
    }
    throw Error(std::string("Plist: XML unknown node type ") + name);
}

} // namespace

namespace {

boost::any readParsed(const pugi::xml_document &document, const pugi::xml_parse_result &result) {
    if (!result) {
        throw Error(std::string("Plist: XML parsed with error ") + result.description());
    }
    const pugi::xml_node plist = document.child("plist");
    if (hasLeadingText(plist)) {
        throw Error("Plist: XML unknown node type ");
    }
    return readXmlNode(plist.first_child(), 0);
}

// Whitespace-only text is kept only as the sole content of an element, so that a string or
// key of blanks keeps them while the layout between elements leaves nothing; the first
// character data of an element is kept in the element itself.
constexpr unsigned parseFlags =
    pugi::parse_default | pugi::parse_ws_pcdata_single | pugi::parse_embed_pcdata;

} // namespace

boost::any readXmlDocument(const char *data, size_t size) {
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer(data, size, parseFlags, pugi::encoding_auto);
    return readParsed(document, result);
}

boost::any readXmlDocumentInPlace(char *data, size_t size) {
    pugi::xml_document document;
    const pugi::xml_parse_result result =
        document.load_buffer_inplace(data, size, parseFlags, pugi::encoding_auto);
    return readParsed(document, result);
}

std::vector<char> decodeBase64(const char *text) {
    // 0-63 for the alphabet, 64 for '=', 255 for everything that is skipped.
    static const struct Table {
        unsigned char values[256];
        Table() {
            std::memset(values, 255, sizeof values);
            const char *alphabet =
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
            for (int i = 0; i < 64; ++i) {
                values[static_cast<unsigned char>(alphabet[i])] = static_cast<unsigned char>(i);
            }
            values[static_cast<unsigned char>('=')] = 64;
        }
    } table;

    std::vector<char> bytes;
    bytes.reserve(std::strlen(text) / 4 * 3);
    unsigned group[4];
    int filled = 0;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p != 0; ++p) {
        const unsigned value = table.values[*p];
        if (value == 255) {
            continue;
        }
        if (value == 64) {
            if (filled >= 2) {
                bytes.push_back(static_cast<char>(group[0] << 2 | group[1] >> 4));
            }
            if (filled == 3) {
                bytes.push_back(static_cast<char>((group[1] & 15) << 4 | group[2] >> 2));
            }
            break;
        }
        group[filled++] = value;
        if (filled == 4) {
            bytes.push_back(static_cast<char>(group[0] << 2 | group[1] >> 4));
            bytes.push_back(static_cast<char>((group[1] & 15) << 4 | group[2] >> 2));
            bytes.push_back(static_cast<char>((group[2] & 3) << 6 | group[3]));
            filled = 0;
        }
    }
    return bytes;
}

} // namespace Plist
