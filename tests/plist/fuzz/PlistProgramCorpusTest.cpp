// Replays the committed generator programs, the reproductions of past faults among them, as an
// ordinary test: each builds its document, which is read in the zone the program picks and in
// UTC, checked against the read budget and written back in both forms.
#include "../AddressSanitized.h"
#include "PlistFuzzBody.h"
#include "PlistGenerator.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <fstream>
#include <iterator>
#include <sys/resource.h>

// Reads that build without bound (as the reader once did for a million references to one large
// object) end this process, not the machine: under AddressSanitizer through its resident-set
// limit, otherwise through an address-space limit that turns them into std::bad_alloc.
extern "C" const char *__asan_default_options() {
    return "hard_rss_limit_mb=2048";
}

namespace {

void limitAddressSpace() {
    if (kAddressSanitized)
        return;
    const rlim_t limit = rlim_t(3) << 30;
    rlimit current{};
    if (getrlimit(RLIMIT_AS, &current) == 0 && current.rlim_cur > limit) {
        current.rlim_cur = limit;
        setrlimit(RLIMIT_AS, &current);
    }
}

std::string readWhole(const boost::filesystem::path &path) {
    std::ifstream in(path.string(), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class PlistProgramCorpus : public ::testing::TestWithParam<const char *> {};

TEST_P(PlistProgramCorpus, EveryDocumentReadsOrFailsCleanly) {
    const boost::filesystem::path folder =
        boost::filesystem::path(KX_FIXTURE_DIR "/plist/fuzz-programs") / GetParam();
    limitAddressSpace();
    const char *previousZone = getenv("TZ");
    const std::string restore = previousZone ? previousZone : "";
    size_t replayed = 0;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
        const std::string bytes = readWhole(it->path());
        SCOPED_TRACE(it->path().filename().string());
        PlistFuzz::Program program(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
        const char *zone = PlistFuzz::pickZone(program);
        const std::string document = std::string(GetParam()) == "xml"
                                         ? PlistFuzz::XmlGenerator(program).document()
                                         : PlistFuzz::BinaryGenerator(program).document();
        try {
            PlistFuzz::runInZone(document, zone);
        } catch (const std::exception &e) {
            ADD_FAILURE() << e.what();
        }
        ++replayed;
    }
    if (previousZone)
        PlistFuzz::setZone(restore.c_str());
    else {
        unsetenv("TZ");
        tzset();
    }
    EXPECT_GT(replayed, 0u) << "corpus missing";
}

INSTANTIATE_TEST_SUITE_P(Forms, PlistProgramCorpus, ::testing::Values("xml", "binary"));

} // namespace
