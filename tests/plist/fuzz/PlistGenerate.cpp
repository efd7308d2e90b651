// Writes the document that a generator program builds, to look at a fuzz finding or to turn a
// program into a seed for plist_fuzz:
//   plist_generate xml|binary PROGRAM > DOCUMENT      (the zone it picks goes to stderr)
#include "PlistGenerator.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>

int main(int argc, char **argv) {
    if (argc != 3 || (std::strcmp(argv[1], "xml") != 0 && std::strcmp(argv[1], "binary") != 0)) {
        std::cerr << "usage: plist_generate xml|binary PROGRAM > DOCUMENT\n";
        return 2;
    }
    std::ifstream in(argv[2], std::ios::binary);
    if (!in) {
        std::cerr << "plist_generate: cannot read " << argv[2] << "\n";
        return 1;
    }
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    PlistFuzz::Program program(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
    std::cerr << "zone " << PlistFuzz::pickZone(program) << "\n";
    const std::string document = std::strcmp(argv[1], "xml") == 0
                                     ? PlistFuzz::XmlGenerator(program).document()
                                     : PlistFuzz::BinaryGenerator(program).document();
    std::cout.write(document.data(), static_cast<std::streamsize>(document.size()));
    return std::cout ? 0 : 1;
}
