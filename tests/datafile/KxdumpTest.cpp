// The kxdump executable: JSON on stdout for good files, one error line and status 1 for bad
// ones, the summary, the options, and its memory on a large file. Python's json module checks
// that the output is valid JSON; committed sample files and what kxdump printed for them before
// it wrote while decoding pin the output byte for byte.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <sys/wait.h>

namespace {

// Holds one kxdump run: status is the exit code when the shell exited normally and -1 otherwise,
// while out and err hold the whole captured files.
struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

const std::string kSamples = KX_FIXTURE_DIR "/datafile/samples";
const std::string kExpected = KX_FIXTURE_DIR "/datafile/kxdump-expected";

// Output goes to files in `dir`; `workDir` is where kxdump runs, so that file names in the
// output and the messages stay short.
RunResult RunKxdump(const kxtest::ScratchDir& dir, const std::string& arguments,
                    const std::string& pipeTo = "", const std::string& workDir = ".") {
    // Arguments are pasted in unquoted, so the shell expands globs such as sw-*.dat relative to
    // workDir and an empty string passes no arguments. With pipeTo set, kxdump's stdout feeds that
    // command and the command's stdout lands in out; only kxdump's stderr goes to err.
    const std::string command = "cd '" + workDir + "' && " + std::string(KX_KXDUMP_BINARY) + " " +
                                arguments + " 2>" + dir.File("err") +
                                (pipeTo.empty() ? "" : " | " + pipeTo) + " >" + dir.File("out");
    // With a pipe, this wait status belongs to the shell, whose exit code is that of the last
    // command in the pipeline (the python check), not kxdump's.
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = kxtest::ReadFile(dir.File("out"));
    result.err = kxtest::ReadFile(dir.File("err"));
    return result;
}

// True only when an empty python3 program exits 0, which proves the interpreter can be started.
bool HavePython() {
    return std::system("python3 -c '' >/dev/null 2>&1") == 0;
}

class Kxdump : public ::testing::Test {
protected:
    // Each test gets a fresh scratch directory holding one hardware and one software file, both
    // built from the same record so their headers share the host name and uuid.
    void SetUp() override {
        record.systems.resize(1);
        record.systems[0].hostName = "ホスト";
        record.systems[0].uuid = "U-1";
        // The second CPU has a non-ASCII name, so the JSON check below also covers multi-byte text
        // passing through to Python.
        record.cpus = {{"CPU 0", 2400, 4}, {"第2CPU", 3000, 8}};
        record.lastLoginTime = 2214129600LL;
        kxtest::TestHWManager hardware(&record);
        hardware.SetAgentVersion("1.0.0.0");
        // The assignment inside the call stores the path in the member and passes it on; the
        // KX-0-12 and KX-0-01 prefixes are the names used for hardware and software files.
        hardware.WriteDataFile(hardwarePath = dir.File("KX-0-1220260101000000.dat"));
        kxtest::TestSWManager software(&record);
        // The JSON check in PrintsValidJson reads body.software[0].name as "bash", so the second
        // field is the package name.
        software.List().push_back({0, "bash", "", "5.2", "", 0});
        software.WriteDataFile(softwarePath = dir.File("KX-0-0120260101000000.dat"));
    }

    kxtest::ScratchDir dir;
    HardwareRecord record;
    std::string hardwarePath;
    std::string softwarePath;
};

TEST_F(Kxdump, PrintsValidJson) {
    if (!HavePython())
        GTEST_SKIP() << "python3 is needed to check the JSON";
    const std::string check =
        "python3 -c 'import json,sys; d=json.load(sys.stdin); "
        "print(d[\"kind\"], d[\"header\"][\"hostName\"], d[\"body\"][\"cpus\"][1][\"name\"], "
        "d[\"body\"][\"lastLoginTimeIso\"])'";
    // Python prints kind, host name, second CPU name and lastLoginTimeIso; 2214129600 from SetUp
    // must come out as 2040-02-29T12:00:00Z.
    RunResult r = RunKxdump(dir, hardwarePath, check);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hardware ホスト 第2CPU 2040-02-29T12:00:00Z\n") << r.err;

    const std::string checkBoth = "python3 -c 'import json,sys; d=json.load(sys.stdin); "
                                  "print([f[\"kind\"] for f in d], d[1][\"body\"][\"software\"]"
                                  "[0][\"name\"], d[0][\"file\"].endswith(\"00.dat\"))'";
    // Two files give a JSON array in argument order, and each element carries the file it came
    // from in "file".
    r = RunKxdump(dir, hardwarePath + " " + softwarePath, checkBoth);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "['hardware', 'software'] bash True\n") << r.err;
}

TEST_F(Kxdump, BadFilesGiveOneErrorLineAndStatus1) {
    const std::string good = kxtest::ReadFile(softwarePath);
    const struct {
        const char* name;
        std::string bytes;
        std::string expected;
    } cases[] = {
        {"cut", good.substr(0, 30), ": offset "},
        {"empty", "", ": offset 0: truncated"},
        {"text", "just some text\n", ": offset 0: wrong magic"},
        {"tail", good + "x",
         ": offset " + std::to_string(good.size()) + ": 1 bytes after the trailer"},
    };
    for (const auto& c : cases) {
        const std::string path = dir.File(c.name);
        kxtest::WriteFile(path, c.bytes);
        const RunResult r = RunKxdump(dir, path);
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // rfind with position 0 is a starts-with test: stderr must begin with "kxdump: ", then the
        // path, then the expected text.
        EXPECT_EQ(r.err.rfind("kxdump: " + path + c.expected, 0), 0u) << c.name << ": " << r.err;
        // Exactly one newline means exactly one error line, with nothing else written to stderr.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }

    RunResult r = RunKxdump(dir, dir.File("missing.dat"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.dat: cannot read"), std::string::npos) << r.err;
    // Passing the scratch directory itself must fail the same way as a missing file.
    r = RunKxdump(dir, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": cannot read"), std::string::npos) << r.err;

    // A bad file among good ones: the good ones are still printed, the status says failure.
    r = RunKxdump(dir, hardwarePath + " " + dir.File("cut"));
    // The bad file makes the status 1 even though the good file's JSON is still on stdout.
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"kind\": \"hardware\""), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    // No file at all is a usage error, which is status 2, not the 1 used for unreadable files.
    EXPECT_EQ(RunKxdump(dir, "").status, 2);
}

TEST(KxdumpOutput, SameAsBeforeOnSampleFiles) {
    // Each sample alone, then several at once (one JSON array), good and damaged mixed. A
    // missing expected file stands for empty output.
    std::vector<std::pair<std::string, std::string>> cases; // name of the expected files, arguments
    // Directory order does not matter, since every case is run and compared on its own.
    for (boost::filesystem::directory_iterator it(kSamples), end; it != end; ++it)
        cases.emplace_back(it->path().stem().string(), it->path().filename().string());
    cases.emplace_back("several-good", "hw-server-2socket.dat sw-rpm-centos7.dat hw-full.dat "
                                       "sw-japanese.dat hw-mac-apple-silicon.dat");
    cases.emplace_back("several-mixed",
                       "hw-full.dat bad-cut.dat sw-japanese.dat bad-magic.dat missing.dat");
    cases.emplace_back("several-bad", "bad-cut.dat bad-empty.dat");
    cases.emplace_back("missing", "missing.dat");
    // The four fixed cases plus at least seven sample files are needed to pass 10, so an empty or
    // missing sample directory fails here.
    ASSERT_GT(cases.size(), 10u) << "samples missing";

    kxtest::ScratchDir dir;
    for (const auto& c : cases) {
        // Running inside kSamples keeps file names in the output bare, so the expected files do
        // not depend on where the tree is checked out.
        const RunResult r = RunKxdump(dir, c.second, "", kSamples);
        const std::string expectedErr = kxtest::ReadFile(kExpected + "/" + c.first + ".err");
        EXPECT_EQ(r.out, kxtest::ReadFile(kExpected + "/" + c.first + ".out")) << c.second;
        EXPECT_EQ(r.err, expectedErr) << c.second;
        // Any expected error text means status 1, and none means 0, so the status needs no file of
        // its own.
        EXPECT_EQ(r.status, expectedErr.empty() ? 0 : 1) << c.second;
    }
}

TEST(KxdumpSummary, SampleFiles) {
    kxtest::ScratchDir dir;
    // The globs are expanded by the shell inside kSamples, which gives kxdump every good sample.
    RunResult r = RunKxdump(dir, "--summary sw-*.dat hw-*.dat", "", kSamples);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kxtest::ReadFile(kExpected + "/summary-good.out"));

    // A damaged file: its error line, the others all the same, status 1.
    r = RunKxdump(dir, "--summary sw-rpm-centos7.dat bad-cut.dat hw-debian12-vm.dat", "", kSamples);
    EXPECT_EQ(r.status, 1);
    // The error line for the damaged file is the same in summary mode as in JSON mode, so the same
    // .err file is reused.
    EXPECT_EQ(r.err, kxtest::ReadFile(kExpected + "/bad-cut.err"));
    // The output must start with the hardware file's section even though the software file was
    // given first, and the software section must follow later with its package count.
    EXPECT_EQ(r.out.rfind("Hardware file hw-debian12-vm.dat (516 bytes)\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("\nSoftware file sw-rpm-centos7.dat (359 bytes)\n"
                         "  Packages  7 (7 with an install time)\n"),
              std::string::npos)
        << r.out;
}

TEST(KxdumpOptions, UsualMeanings) {
    kxtest::ScratchDir dir;
    // Files named like options show that after "--" such names are read as files.
    boost::filesystem::copy_file(kSamples + "/sw-rpm-centos7.dat", dir.File("--help"));
    boost::filesystem::copy_file(kSamples + "/sw-rpm-centos7.dat", dir.File("-x"));
    const std::string expectedSummary = "Software file --help (359 bytes)\n";
    const struct {
        std::string arguments;
        int status;
        std::string outStart; // what standard output starts with
        std::string errStart;
    } cases[] = {
        {"--help", 0, "usage: kxdump [--summary] [--] FILE...\n", ""},
        {"--help FILE --bogus", 0, "usage: kxdump", ""},
        {"--version", 0, "kxdump 1.0.0.0\n", ""},
        {"-- --help", 0, "{\n  \"file\": \"--help\",\n  \"kind\": \"software\"", ""},
        {"--summary -- --help", 0, expectedSummary, ""},
        {"-- --help -x", 0, "[\n  {\n    \"file\": \"--help\"", ""},
        {"-x", 2, "", "kxdump: unknown option '-x'\nusage: kxdump"},
        {"--summary --bogus --help", 2, "", "kxdump: unknown option '--bogus'\nusage: kxdump"},
        {"--summary", 2, "", "kxdump: no file given\nusage: kxdump"},
        {"", 2, "", "kxdump: no file given\nusage: kxdump"},
        {"-", 1, "", "kxdump: -: cannot read the file\n"},
    };
    for (const auto& c : cases) {
        const RunResult r = RunKxdump(dir, c.arguments, "", dir.path);
        EXPECT_EQ(r.status, c.status) << c.arguments << ": " << r.err;
        EXPECT_EQ(r.out.substr(0, c.outStart.size()), c.outStart) << c.arguments << ": " << r.out;
        EXPECT_EQ(r.err.substr(0, c.errStart.size()), c.errStart) << c.arguments << ": " << r.err;
        // An empty expected prefix matches anything, so an empty prefix instead means the whole
        // stream must be empty.
        if (c.outStart.empty()) {
            EXPECT_EQ(r.out, "") << c.arguments;
        }
        if (c.errStart.empty()) {
            EXPECT_EQ(r.err, "") << c.arguments;
        }
    }
}

// The limit is 64 MiB plus twice the file size in KiB; a file of 4,000,001 bytes gives 65536 +
// 8000002/1024 = 65536 + 7812 = 73348 KiB.
TEST(KxdumpMemory, PeakStaysNearTheFileSize) {
    // A software file of 4 MB (90,000 packages). Reading it whole is fine; the decoded tree
    // once took 125 bytes per byte of file.
    kxtest::ScratchDir dir;
    HardwareRecord record;
    record.systems.resize(1);
    kxtest::TestSWManager manager(&record);
    for (int i = 0; i < 90000; ++i)
        manager.List().push_back({1700000000 + i, "libpackage-name" + std::to_string(i), "",
                                  "2:1." + std::to_string(i % 97) + ".3-4ubuntu1", "", 0});
    const std::string path = dir.File("large.dat");
    manager.WriteDataFile(path);
    const uintmax_t size = boost::filesystem::file_size(path);
    // Without at least 4 MB of data, the size-dependent part of the limit would be too small to
    // tell a large decoded tree from the fixed 64 MiB allowance.
    ASSERT_GT(size, 4000000u);
    const uintmax_t limitKiB = 64 * 1024 + 2 * size / 1024;

    // The sanitizer build keeps freed blocks in a quarantine (256 MB by default); that is its
    // own bookkeeping, not kxdump's.
    const char* asan = getenv("ASAN_OPTIONS");
    // Any ASAN_OPTIONS already set are kept, and the quarantine size is appended to them.
    const std::string environment =
        "ASAN_OPTIONS='" + std::string(asan ? asan : "") + ":quarantine_size_mb=8' ";
    // Both the JSON mode and the summary mode must stay under the same limit; mode carries its own
    // trailing space.
    for (const std::string mode : {"", "--summary "}) {
        const std::string command = environment + KX_MEASURE_BINARY " 1 -- " KX_KXDUMP_BINARY " " +
                                    mode + path + " >" + dir.File("measured");
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        std::istringstream measured(kxtest::ReadFile(dir.File("measured")));
        int index = -1;
        double wallMs = 0;
        uintmax_t peakKiB = 0;
        // The measurer's output is read as three whitespace-separated fields; index 0 confirms
        // that it describes the first and only run.
        measured >> index >> wallMs >> peakKiB;
        ASSERT_EQ(index, 0) << measured.str();
        EXPECT_LE(peakKiB, limitKiB) << mode << "file of " << size << " bytes";
    }
}

} // namespace
