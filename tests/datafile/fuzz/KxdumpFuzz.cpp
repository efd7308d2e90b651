// libFuzzer entry: kxdump_fuzz [options] CORPUS_DIR...
#include "KxdumpFuzzBody.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KxdumpFuzz::run(data, size);
    return 0;
}
