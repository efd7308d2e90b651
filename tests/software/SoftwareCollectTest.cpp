// The software collect step: which collector runs for which result directory, and the
// collectors reading real files.
#include "software/SWInfoManager.h"

#include "ScratchDir.h"
#include "SoftwareEntryPrinter.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class ProbeManager : public CSWInfoManager {
public:
    using CSWInfoManager::CSWInfoManager;
    const DataFileHeader &Header() const { return header; }
};

std::vector<SoftwareEntry> CollectFrom(const std::string &resultDir) {
    HardwareRecord record;
    ProbeManager manager(resultDir, resultDir, &record);
    manager.Collect();
    return manager.Software();
}

TEST(CollectSoftwareTest, ChoosesTheCollectorByTheFilesPresent) {
    struct Case {
        const char *what;
        std::map<std::string, std::string> files;
        std::vector<SoftwareEntry> expected;
    };
    const Case cases[] = {
        {"no app", {{"app_install", "2024-01-01 00:00:00 install 5\n"}}, {}},
        {"no app, hardware report present", {{"hardware.xml", "x"}}, {}},
        {"app alone: third field is seconds", {{"app", "pkg 1.0 5\n"}}, {Entry("pkg", "1.0", 5)}},
        {"app with install log: third field is a key",
         {{"app", "pkg 1.0 5\n"}, {"app_install", "x install other\n"}},
         {Entry("pkg", "1.0", 0)}},
        {"empty install log still selects the log collector",
         {{"app", "pkg 1.0 5\n"}, {"app_install", ""}},
         {Entry("pkg", "1.0", 0)}},
        // With a hardware report "app" must be a property list; text is not one.
        {"app text beside a hardware report", {{"app", "pkg 1.0 5\n"}, {"hardware.xml", ""}}, {}},
    };
    for (const auto &c : cases) {
        ScratchDir dir;
        for (const auto &file : c.files)
            dir.Write(file.first, file.second);
        EXPECT_EQ(CollectFrom(dir.Path()), c.expected) << c.what;
    }
}

TEST(CollectSoftwareTest, EntriesOfAnyTypeCountAsPresent) {
    // An install log that is a directory still selects the log collector, which reads no dates.
    ScratchDir dir;
    dir.Write("app", "pkg 1.0 5\n");
    boost::filesystem::create_directory(dir.Path("app_install"));
    EXPECT_EQ(CollectFrom(dir.Path()), std::vector<SoftwareEntry>{Entry("pkg", "1.0", 0)});

    ScratchDir appIsDirectory;
    boost::filesystem::create_directory(appIsDirectory.Path("app"));
    EXPECT_TRUE(CollectFrom(appIsDirectory.Path()).empty());
}

TEST(CollectSoftwareTest, StampsTimesAndStartsFromAnEmptyList) {
    ScratchDir dir;
    dir.Write("app", "a 1 1\nb 2 2\n");
    HardwareRecord record;
    ProbeManager manager(dir.Path(), dir.Path(), &record);
    const int64_t before = time(nullptr);
    manager.Collect();
    manager.Collect();
    const int64_t after = time(nullptr);
    EXPECT_EQ(manager.Software().size(), 2u);
    EXPECT_LE(before, manager.Header().startTime);
    EXPECT_LE(manager.Header().startTime, manager.Header().endTime);
    EXPECT_LE(manager.Header().endTime, after);
}

TEST(CollectSoftwareTest, UnreadableAppGivesNothing) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without permission";
    ScratchDir dir;
    boost::filesystem::permissions(dir.Write("app", "pkg 1.0 5\n"), boost::filesystem::no_perms);
    EXPECT_TRUE(CollectFrom(dir.Path()).empty());
}

TEST(CollectSoftwareTest, HugeAppFileWithoutLineFeeds) {
    // 100 MB of NUL bytes in one line (a sparse file, cheap to make), then one package line:
    // the long line is one field and is skipped, the package after it is read.
    ScratchDir dir;
    const std::string path = dir.Path("app");
    {
        std::ofstream out(path, std::ios::binary);
        out.seekp(100 * 1024 * 1024);
        out << "\npkg 1.0 42\n";
    }
    EXPECT_EQ(CollectFrom(dir.Path()), std::vector<SoftwareEntry>{Entry("pkg", "1.0", 42)});
}

// A package list or report that is no regular file (a FIFO would block the read, /dev/zero
// never end it) gives no packages, at once; an install log of that kind gives no dates.
TEST(CollectSoftwareTest, PackageFilesOfAnyTypeNeverBlock) {
    auto plant = [](const std::string &path, const std::string &kind) {
        if (kind == "fifo")
            ASSERT_EQ(0, mkfifo(path.c_str(), 0600));
        else
            boost::filesystem::create_symlink("/dev/zero", path);
    };
    for (const std::string kind : {"fifo", "link to /dev/zero"}) {
        for (const char *beside : {"", "app_install", "hardware.xml"}) {
            ScratchDir dir;
            plant(dir.Path("app"), kind);
            if (*beside != '\0')
                dir.Write(beside, "");
            EXPECT_TRUE(CollectFrom(dir.Path()).empty()) << kind << " beside " << beside;
        }
        ScratchDir dir;
        dir.Write("app", "pkg 1.0 key\n");
        plant(dir.Path("app_install"), kind);
        EXPECT_EQ(CollectFrom(dir.Path()), std::vector<SoftwareEntry>{Entry("pkg", "1.0", 0)})
            << kind;
    }
}

TEST(CollectSoftwareTest, RealRpmPackageList) {
    // rpm's NAME, VERSION-RELEASE and INSTALLTIME, joined by single spaces.
    const std::vector<SoftwareEntry> entries = CollectFrom(KX_FIXTURE_DIR "/software/rpm-centos7");
    ASSERT_EQ(entries.size(), 7u);
    EXPECT_EQ(entries.front(), Entry("centos-release", "7-2.1511.el7.centos.2.10", 1463486612));
    // The two kernels both stay, in file order.
    EXPECT_EQ(entries[5], Entry("kernel", "3.10.0-862.2.3.el7", 1526310781));
    EXPECT_EQ(entries[6], Entry("kernel", "3.10.0-862.el7", 1521745632));
}

} // namespace
