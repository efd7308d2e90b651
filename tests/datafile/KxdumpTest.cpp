// The kxdump executable: JSON on stdout for good files, one error line and status 1 for bad
// ones. Python's json module checks that the output is valid JSON.
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <sys/wait.h>

namespace {

struct RunResult {
    int status = -1;
    std::string out;
    std::string err;
};

RunResult RunKxdump(const kxtest::ScratchDir& dir, const std::string& arguments,
                    const std::string& pipeTo = "") {
    const std::string command = std::string(KX_KXDUMP_BINARY) + " " + arguments + " 2>" +
                                dir.File("err") + (pipeTo.empty() ? "" : " | " + pipeTo) + " >" +
                                dir.File("out");
    const int raw = std::system(command.c_str());
    RunResult result;
    result.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    result.out = kxtest::ReadFile(dir.File("out"));
    result.err = kxtest::ReadFile(dir.File("err"));
    return result;
}

bool HavePython() {
    return std::system("python3 -c '' >/dev/null 2>&1") == 0;
}

class Kxdump : public ::testing::Test {
protected:
    void SetUp() override {
        record.systems.resize(1);
        record.systems[0].hostName = "ホスト";
        record.systems[0].uuid = "U-1";
        record.cpus = {{"CPU 0", 2400, 4}, {"第2CPU", 3000, 8}};
        record.lastLoginTime = 2214129600LL;
        kxtest::TestHWManager hardware(&record);
        hardware.SetAgentVersion("1.0.0.0");
        hardware.WriteDataFile(hardwarePath = dir.File("KX-0-1220260101000000.dat"));
        kxtest::TestSWManager software(&record);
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
    RunResult r = RunKxdump(dir, hardwarePath, check);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "hardware ホスト 第2CPU 2040-02-29T12:00:00Z\n") << r.err;

    const std::string checkBoth = "python3 -c 'import json,sys; d=json.load(sys.stdin); "
                                  "print([f[\"kind\"] for f in d], d[1][\"body\"][\"software\"]"
                                  "[0][\"name\"], d[0][\"file\"].endswith(\"00.dat\"))'";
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
        EXPECT_EQ(r.err.rfind("kxdump: " + path + c.expected, 0), 0u) << c.name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": " << r.err;
    }

    RunResult r = RunKxdump(dir, dir.File("missing.dat"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("missing.dat: cannot read"), std::string::npos) << r.err;
    r = RunKxdump(dir, dir.path);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find(": cannot read"), std::string::npos) << r.err;

    // A bad file among good ones: the good ones are still printed, the status says failure.
    r = RunKxdump(dir, hardwarePath + " " + dir.File("cut"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("\"kind\": \"hardware\""), std::string::npos);
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;

    EXPECT_EQ(RunKxdump(dir, "").status, 2);
}

} // namespace
