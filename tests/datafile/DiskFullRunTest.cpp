// The real agent with a full data directory: both data files fail to publish, yet the run ends
// with "end" and status 0, nothing is offered for upload, and no partial or temporary file is
// left. A control run with room to spare uploads both files through the same setup.
#include "AgentHarness.h"
#include "ScriptedHttpServer.h"
#include "datafile/DataFileReader.h"

#include <gtest/gtest.h>

#include <boost/filesystem.hpp>

#include <cerrno>
#include <fstream>
#include <sched.h>
#include <sys/mount.h>

namespace fs = boost::filesystem;

namespace {

// This test process gets a mount namespace of its own (before any thread exists), so the
// small file systems it mounts are seen by the agents it starts and vanish with it.
bool EnterPrivateMountNamespace() {
    static const bool entered = unshare(CLONE_NEWNS) == 0 &&
                                mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return entered;
}

// A tmpfs of `size` that stands in for the agent's data directory.
class SmallDataDirectory {
public:
    explicit SmallDataDirectory(const char* size) {
        path = (fs::temp_directory_path() / fs::unique_path("kxtest-data-%%%%-%%%%")).string();
        fs::create_directories(path);
        mounted = mount("tmpfs", path.c_str(), "tmpfs", 0,
                        (std::string("mode=0700,size=") + size).c_str()) == 0;
    }
    ~SmallDataDirectory() {
        if (mounted)
            umount2(path.c_str(), MNT_DETACH);
        boost::system::error_code ignored;
        fs::remove_all(path, ignored);
    }

    // Fills every free byte with a file the agent does not care about.
    void Fill() {
        std::ofstream filler(path + "/filler", std::ios::binary);
        const std::string block(4096, 'x');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())))
            ;
    }

    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (fs::directory_iterator it(path), end; it != end; ++it)
            names.push_back(it->path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string path;
    bool mounted = false;
};

std::string Config(int port) {
    return "<kxinventory><Config><Server>127.0.0.1</Server><Port>" + std::to_string(port) +
           "</Port><SSL>0</SSL><Username>u</Username><Password>p</Password></Config>"
           "</kxinventory>";
}

struct Outcome {
    kxtest::AgentRunResult run;
    std::vector<std::string> dataNames;
    size_t temporaryLeft = 0;
    std::vector<RecordedRequest> requests;
    std::string log;
};

Outcome RunAgent(SmallDataDirectory& data, std::vector<ScriptedReply> replies) {
    Outcome outcome;
    ScriptedHttpServer server(std::move(replies), std::chrono::seconds(60));
    kxtest::AgentHarness agent;
    agent.CreateWorkDirs();
    agent.WriteScript("echo diskfull-host > /var/tmp/kxinventory/result/hostname\n");
    agent.WriteConfig(Config(server.Port()));
    const std::string temporary = agent.VarTmpDir() + "/agent-tmp";
    fs::create_directories(temporary);
    agent.SetEnvironment({"TMPDIR=/var/tmp/agent-tmp"});
    agent.AddBind(data.path, "/var/tmp/kxinventory/data");
    outcome.run = agent.Run();
    outcome.dataNames = data.Names();
    for (fs::directory_iterator it(temporary), end; it != end; ++it)
        ++outcome.temporaryLeft;
    outcome.requests = server.Requests();
    outcome.log = agent.LogText();
    return outcome;
}

class DiskFullRun : public ::testing::Test {
protected:
    void SetUp() override {
        KX_REQUIRE_AGENT_HARNESS();
        if (!EnterPrivateMountNamespace())
            GTEST_SKIP() << "no private mount namespace: " << strerror(errno);
    }
};

TEST_F(DiskFullRun, ControlRunWithRoomUploadsBothFiles) {
    SmallDataDirectory data("1m");
    ASSERT_TRUE(data.mounted);
    const Outcome o = RunAgent(
        data, {ScriptedReply::Status(200), ScriptedReply::Status(201), ScriptedReply::Status(201)});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_NE(o.run.out.find("end\n"), std::string::npos) << o.run.out;
    size_t offered = 0;
    for (const auto& line : kxtest::SplitLines(o.run.out))
        offered += line.rfind("KX-", 0) == 0 ? 1 : 0;
    EXPECT_EQ(offered, 2u) << o.run.out;
    ASSERT_EQ(o.requests.size(), 3u) << o.run.out;
    // What the server received decodes as one hardware and one software file of this machine.
    const DumpValue hardware = DecodeDataFile(o.requests[1].body);
    const DumpValue software = DecodeDataFile(o.requests[2].body);
    EXPECT_EQ(o.requests[1].method, "PUT");
    EXPECT_EQ(hardware["kind"].text, "hardware");
    EXPECT_EQ(software["kind"].text, "software");
    EXPECT_EQ(hardware["header"]["agentVersion"].text, "1.0.0.0");
    EXPECT_EQ(software["header"]["hostName"].text, hardware["header"]["hostName"].text);
    EXPECT_EQ(software["header"]["uuid"].text, hardware["header"]["uuid"].text);
    EXPECT_EQ(o.temporaryLeft, 0u);
}

TEST_F(DiskFullRun, NothingPartialIsOfferedAndTheRunStillEnds) {
    SmallDataDirectory data("16k");
    ASSERT_TRUE(data.mounted);
    data.Fill();
    const Outcome o = RunAgent(data, {ScriptedReply::Status(200)});
    EXPECT_EQ(o.run.status, 0) << o.run.err;
    EXPECT_NE(o.run.out.find("end\n"), std::string::npos) << o.run.out;
    // The upload step lists each file it is about to send on a line of its own.
    for (const auto& line : kxtest::SplitLines(o.run.out)) {
        EXPECT_NE(line.rfind("KX-", 0), 0u) << "a data file was offered:\n" << o.run.out;
        EXPECT_EQ(line.find("/SPOOL/agent/decryptdata"), std::string::npos) << o.run.out;
    }
    for (const auto& request : o.requests)
        EXPECT_NE(request.method, "PUT") << request.target;
    EXPECT_EQ(o.dataNames, std::vector<std::string>{"filler"}) << "partial file left";
    EXPECT_EQ(o.temporaryLeft, 0u) << "temporary file left";
    EXPECT_NE(o.log.find("ハードウェア情報作成失敗"), std::string::npos) << o.log;
    EXPECT_NE(o.log.find("ソフトウェア情報作成失敗"), std::string::npos) << o.log;
}

} // namespace
