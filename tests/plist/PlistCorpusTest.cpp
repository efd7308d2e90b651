// Replays the committed fuzz corpus, the inputs that once crashed among them, as an ordinary
// test.
#include "PlistFuzzBody.h"

#include "PlistPeerSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

namespace {

TEST(PlistFuzzCorpus, EveryInputReadsOrFailsCleanly) {
    const boost::filesystem::path folder(KX_FIXTURE_DIR "/plist/fuzz-corpus");
    size_t replayed = 0;
    for (boost::filesystem::directory_iterator it(folder), end; it != end; ++it) {
        const std::string bytes = PlistTest::readWhole(it->path().string());
        SCOPED_TRACE(it->path().filename().string());
        EXPECT_NO_THROW(
            PlistFuzz::run(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size()));
        ++replayed;
    }
    EXPECT_GT(replayed, 0u) << "corpus missing";
}

} // namespace
