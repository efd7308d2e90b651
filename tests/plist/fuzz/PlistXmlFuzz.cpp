// libFuzzer entry: plist_xml_fuzz [options] CORPUS_DIR... The input is a program for the XML
// generator (PlistGenerator.h), not a document.
#include "PlistFuzzBody.h"
#include "PlistGenerator.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PlistFuzz::Program program(data, size);
    const char *zone = PlistFuzz::pickZone(program);
    PlistFuzz::runInZone(PlistFuzz::XmlGenerator(program).document(), zone);
    return 0;
}
