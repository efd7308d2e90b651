// Replays the collectors' fuzz corpus (the inputs that once crashed among them) as an ordinary
// test, and pins down how an input is cut into result files.
#include "CollectorsFuzzBody.h"

#include "LinuxTestSupport.h"

#include <gtest/gtest.h>

#include <map>

namespace {

namespace fs = boost::filesystem;
using kxlinuxtest::TempDir;

std::map<std::string, std::string> FilesIn(const std::string& dir) {
    std::map<std::string, std::string> files;
    for (fs::directory_iterator it(dir), end; it != end; ++it)
        files[it->path().filename().string()] = CollectorsFuzz::ReadWhole(it->path().string());
    return files;
}

TEST(CollectorsFuzzInput, CutsIntoKnownResultFilesOnly) {
    const struct {
        const char* input;
        std::map<std::string, std::string> files;
    } cases[] = {
        {"@@cpu\nmodel name : X\n\n@@mem\nMemTotal: 1 kB",
         {{"cpu", "model name : X\n"}, {"mem", "MemTotal: 1 kB"}}},
        {"before the first section\n@@hostname\nh", {{"hostname", "h"}}},
        {"@@nic_eth0\n\n@@ip_eth0\n inet 10.0.0.1/8",
         {{"nic_eth0", ""}, {"ip_eth0", " inet 10.0.0.1/8"}}},
        // Names that would leave the directory or that no collector reads are skipped.
        {"@@../escape\nx\n@@/tmp/x\nx\n@@nic_../x\nx\n@@nic_\nx\n@@cpu\ny", {{"cpu", "y"}}},
        {"@@hardware.xml\n<plist/>\n@@hardware.xml\nagain", {{"hardware.xml", "again"}}},
        {"@@cpu", {{"cpu", ""}}},
        {"", {}},
    };
    for (const auto& c : cases) {
        TempDir dir;
        const std::string result = dir.Sub("result");
        CollectorsFuzz::WriteResultFiles(c.input, result);
        EXPECT_EQ(FilesIn(result), c.files) << c.input;
        EXPECT_EQ(FilesIn(dir.path.string()).size(), 1u) << c.input; // "result" alone
    }
}

// Every seed: both files are written and decode again, and each seed reaches the collectors
// (a corpus that cut nothing would fuzz nothing).
TEST(CollectorsFuzzCorpus, EverySeedCollectsWritesAndDecodesAgain) {
    TempDir dir;
    const std::string result = dir.Sub("result");
    const std::string output = dir.Sub("data");
    size_t replayed = 0;
    for (fs::directory_iterator it(KX_FIXTURE_DIR "/collectors/fuzz-corpus"), end; it != end;
         ++it) {
        const std::string name = it->path().filename().string();
        SCOPED_TRACE(name);
        const std::string bytes = CollectorsFuzz::ReadWhole(it->path().string());
        CollectorsFuzz::Decoded decoded;
        ASSERT_NO_THROW(decoded =
                            CollectorsFuzz::run(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                bytes.size(), result, output));
        EXPECT_TRUE(FilesIn(output).empty()) << "data files left behind";
        ++replayed;
        if (name.compare(0, 5, "crash") == 0)
            continue;
        const DumpValue& body = decoded.hardware["body"];
        EXPECT_FALSE(body["cpus"].items.empty());
        EXPECT_FALSE(body["memoryModules"].items.empty());
        EXPECT_FALSE(body["networkAdapters"].items.empty());
        EXPECT_FALSE(decoded.software["body"]["software"].items.empty());
        EXPECT_FALSE(decoded.software["header"]["hostName"].text.empty());
    }
    EXPECT_GE(replayed, 4u) << "corpus missing";
}

} // namespace
