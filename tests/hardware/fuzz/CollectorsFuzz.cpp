// libFuzzer entry: collectors_fuzz [options] CORPUS_DIR...
#include "CollectorsFuzzBody.h"

#include <cstdlib>
#include <unistd.h>

namespace {
std::string scratch, resultDir, outputDir;
}

// One scratch tree per process, in memory where possible; the data files' temporaries go there
// too.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    char pattern[] = "/dev/shm/kx-collectors-fuzz-XXXXXX";
    char fallback[] = "/tmp/kx-collectors-fuzz-XXXXXX";
    const char* made = mkdtemp(pattern);
    scratch = made ? made : mkdtemp(fallback);
    resultDir = scratch + "/result";
    outputDir = scratch + "/data";
    for (const char* sub : {"/result", "/data", "/tmp"})
        boost::filesystem::create_directory(scratch + sub);
    setenv("TMPDIR", (scratch + "/tmp").c_str(), 1);
    std::atexit([] { boost::filesystem::remove_all(scratch); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CollectorsFuzz::run(data, size, resultDir, outputDir);
    return 0;
}
