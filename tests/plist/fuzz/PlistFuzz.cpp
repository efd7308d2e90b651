// libFuzzer entry: plist_fuzz [options] CORPUS_DIR...
#include "PlistFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    PlistFuzz::run(data, size);
    return 0;
}
