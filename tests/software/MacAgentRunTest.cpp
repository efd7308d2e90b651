// The real agent on the macOS fixture machines (and on Linux package lists): reports in the
// result directory, data files received by a loopback server, decoded with kxdump and compared
// with the expected files.
#include "AgentHarness.h"
#include "ScriptedHttpServer.h"

#include "MacMachines.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>

namespace {

using namespace macfixture;

// Output of one kxdump run. The status stays -1 when popen fails; otherwise it holds what pclose
// returns, which is 0 only when the process exits normally with status 0.
struct Dump {
    std::string json;
    int status = -1;
};

Dump RunKxdump(const std::string &path) {
    Dump dump;
    // The path is wrapped in single quotes for the shell that popen starts.
    const std::string command = std::string(KX_KXDUMP_BINARY) + " '" + path + "'";
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe)
        return dump;
    char buffer[4096];
    size_t n;
    // Reads until fread returns 0 at the end of output, appending exactly n bytes each time.
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        dump.json.append(buffer, n);
    dump.status = pclose(pipe);
    return dump;
}

// When two files of one kind arrive, the later one wins; a kind that never arrives stays empty.
struct Received {
    std::string hardware; // kxdump JSON of each received data file
    std::string software;
};

// Runs the agent on `resultFiles` with an upload server that accepts everything.
Received RunAgent(const std::string &resultFiles,
                  const std::function<void(kxtest::AgentHarness &)> &damage,
                  kxtest::AgentRunResult &run, const std::string &zone = "UTC0") {
    // Three scripted replies, each with status 200.
    ScriptedHttpServer server(std::vector<ScriptedReply>(3, ScriptedReply::Status(200)));
    kxtest::AgentHarness agent;
    // The collection script only exits with 0, so the reports the agent reads are the copied
    // fixture files, as changed by `damage`.
    agent.WriteScript("exit 0\n");
    agent.WriteConfig("<Agent><Config><Server>127.0.0.1</Server><Port>" +
                      std::to_string(server.Port()) +
                      "</Port><Username>kx</Username><Password>secret</Password>"
                      "</Config></Agent>");
    agent.CopyIntoResult(resultFiles);
    // This runs after the copy, so its writes replace copied files; an empty function leaves the
    // copy as it is.
    if (damage)
        damage(agent);
    // TZ decides the zone the agent renders local times in; the default UTC0 matches the expected
    // files.
    agent.SetEnvironment({"TZ=" + zone});
    run = agent.Run(60);

    Received received;
    ScratchDir dir;
    // Only PUT bodies count as data files. Each one is written to the same scratch file, which is
    // overwritten per request, and decoded there.
    for (const RecordedRequest &request : server.Requests()) {
        if (request.method != "PUT")
            continue;
        const std::string path = dir.Write("received.dat", request.body);
        const Dump dump = RunKxdump(path);
        EXPECT_EQ(dump.status, 0) << request.target;
        // The kind marker in the decoded JSON decides where it goes; a dump that names neither
        // kind is dropped.
        if (dump.json.find("\"kind\": \"hardware\"") != std::string::npos)
            received.hardware = dump.json;
        else if (dump.json.find("\"kind\": \"software\"") != std::string::npos)
            received.software = dump.json;
    }
    return received;
}

TEST(MacAgentRunTest, FixtureMachinesArriveAsExpected) {
    KX_REQUIRE_AGENT_HARNESS();
    for (const char *machine : kMachines) {
        for (const char *form : kForms) {
            const std::string what = std::string(machine) + " " + form;
            kxtest::AgentRunResult run;
            const Received received = RunAgent(MachineDir(machine) + "/" + form, nullptr, run);
            EXPECT_EQ(run.status, 0) << what << "\n" << run.err;
            // The output must contain the end line, so the run went all the way through.
            EXPECT_NE(run.out.find("end\n"), std::string::npos) << what << "\n" << run.out;
            // MaskRunDetails replaces the collection times and drops the file line before the
            // comparison with the stored JSON.
            EXPECT_EQ(MaskRunDetails(received.hardware),
                      ReadFile(MachineDir(machine) + "/expected/hardware.json"))
                << what;
            EXPECT_EQ(MaskRunDetails(received.software),
                      ReadFile(MachineDir(machine) + "/expected/software.json"))
                << what;
        }
    }
}

TEST(MacAgentRunTest, DamagedReportsStillEndTheRunAndSendTheRest) {
    KX_REQUIRE_AGENT_HARNESS();
    // Every report broken in its own way; the text files stay intact.
    auto damage = [](kxtest::AgentHarness &agent) {
        agent.WriteWorkFile("result/hardware.xml", "<plist><array><dict><key>_items</key>");
        agent.WriteWorkFile("result/mem.xml", "");
        // Hand-built 32-byte trailer with size bytes at 6 and 7, object count at 15 and table
        // offset at 31: the same bytes as SelfContainingArray in BadReportTest.
        agent.WriteWorkFile("result/physical_disk.xml", std::string("bplist00\xA1\x00\x08", 11) +
                                                            std::string(6, '\0') + "\x01\x01" +
                                                            std::string(7, '\0') + "\x01" +
                                                            std::string(15, '\0') + "\x0A");
        agent.WriteWorkFile("result/nvme_disk.xml", "bplist00 truncated");
        agent.WriteWorkFile("result/logical_disk.xml",
                            "<plist><dict><key>_items</key><array/></dict></plist>");
        std::string deep = "<plist>";
        // Opening tags only; none is ever closed.
        for (int i = 0; i < 100000; ++i)
            deep += "<array>";
        agent.WriteWorkFile("result/nics", deep);
        // Explicit length 11, because the leading NUL would end a conversion from a C string.
        agent.WriteWorkFile("result/app", std::string("\x00\xff\xfe garbage", 11));
    };
    kxtest::AgentRunResult run;
    const Received received = RunAgent(MachineDir("intel-macpro") + "/xml", damage, run);
    EXPECT_EQ(run.status, 0) << run.err;
    // Deep nesting must not keep the run going past its limit.
    EXPECT_FALSE(run.timedOut);
    EXPECT_NE(run.out.find("end\n"), std::string::npos) << run.out;
    // The find checks below prove nothing on empty JSON, so these stop the test first.
    ASSERT_FALSE(received.hardware.empty()) << run.out;
    ASSERT_FALSE(received.software.empty()) << run.out;
    // What came from the text files arrives; the damaged reports add nothing.
    EXPECT_NE(received.hardware.find("\"name\": \"NVIDIA GeForce GT 120\""), std::string::npos);
    EXPECT_NE(received.hardware.find("\"lastLoginUser\": \"admin\""), std::string::npos);
    // Each damaged report's part arrives as an empty array; the systems part is not checked.
    EXPECT_NE(received.hardware.find("\"cpus\": []"), std::string::npos);
    EXPECT_NE(received.hardware.find("\"memoryModules\": []"), std::string::npos);
    EXPECT_NE(received.hardware.find("\"physicalDisks\": []"), std::string::npos);
    EXPECT_NE(received.hardware.find("\"logicalDisks\": []"), std::string::npos);
    EXPECT_NE(received.hardware.find("\"networkAdapters\": []"), std::string::npos);
    EXPECT_NE(received.software.find("\"software\": []"), std::string::npos);
}

// An application report as system_profiler writes it: `count` ordinary applications, then one
// last modified in 1960.
std::string ApplicationReport(int count) {
    std::string report = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<plist version=\"1.0\">\n<array>\n<dict>\n"
                         "<key>_dataType</key><string>SPApplicationsDataType</string>\n"
                         "<key>_items</key>\n<array>\n";
    // Appends one application with version 1.0 to `report`, which is captured by reference.
    auto item = [&report](const std::string &name, const std::string &date) {
        report += "<dict><key>_name</key><string>" + name +
                  "</string><key>lastModified</key><date>" + date +
                  "</date><key>version</key><string>1.0</string></dict>\n";
    };
    for (int i = 0; i < count; ++i)
        item("Application " + std::to_string(i), "2019-07-10T01:02:03Z");
    // Added last, so it follows every ordinary application in the file.
    item("Old Timer", "1960-05-01T00:00:00Z");
    return report + "</array>\n</dict>\n</array>\n</plist>\n";
}

// One application dated before 1970 costs nothing of the list, in a zone ahead of UTC too.
TEST(MacAgentRunTest, AnApplicationFrom1960KeepsTheWholeListInTokyo) {
    KX_REQUIRE_AGENT_HARNESS();
    auto report = [](kxtest::AgentHarness &agent) {
        agent.WriteWorkFile("result/app", ApplicationReport(500));
    };
    kxtest::AgentRunResult run;
    const Received received =
        RunAgent(MachineDir("intel-macpro") + "/xml", report, run, "Asia/Tokyo");
    EXPECT_EQ(run.status, 0) << run.err;
    ASSERT_FALSE(received.software.empty()) << run.out;
    size_t entries = 0;
    // Counts every name key in the software JSON: 500 ordinary entries plus Old Timer give 501.
    for (size_t at = received.software.find("\"name\": "); at != std::string::npos;
         at = received.software.find("\"name\": ", at + 1))
        ++entries;
    EXPECT_EQ(entries, 501u);
    // The data file holds the low 32 bits of the seconds; kxdump shows them unsigned.
    const size_t name = received.software.find("\"name\": \"Old Timer\"");
    ASSERT_NE(name, std::string::npos);
    // Searches backwards from the name, which finds the same entry's installTime because
    // installTime comes before name within an entry.
    const size_t time = received.software.rfind("\"installTime\": ", name);
    ASSERT_NE(time, std::string::npos);
    // 15 is the length of the installTime key text. 1960-05-01T00:00:00Z is 3532 days, or
    // 305164800 seconds, before 1970, so kxdump shows 4294967296 - 305164800 = 3989802496, and
    // both sides reduce to that uint32.
    EXPECT_EQ(static_cast<uint32_t>(std::stoll(received.software.substr(time + 15, 20))),
              static_cast<uint32_t>(-305164800))
        << received.software.substr(time, name - time);
    // 2019-07-10T01:02:03Z is 1562720523 seconds; the Z date gives the UTC reading even though the
    // zone is Tokyo. Application 499 is the last ordinary entry.
    EXPECT_NE(received.software.find("\"installTime\": 1562720523,\n"
                                     "        \"installTimeIso\": \"2019-07-10T01:02:03Z\",\n"
                                     "        \"name\": \"Application 499\""),
              std::string::npos);
}

} // namespace

namespace {

TEST(LinuxSoftwareAgentRunTest, PackageListsArriveWithTheirInstallTimes) {
    KX_REQUIRE_AGENT_HARNESS();
    kxtest::AgentRunResult run;
    // No damage: the fixture's package list is sent as it stands.
    Received received =
        RunAgent(std::string(KX_FIXTURE_DIR) + "/software/rpm-centos7", nullptr, run);
    EXPECT_EQ(run.status, 0) << run.err;
    EXPECT_NE(received.software.find("\"name\": \"centos-release\""), std::string::npos)
        << received.software;
    EXPECT_NE(received.software.find("\"installTimeIso\": \"2016-05-17T12:03:32Z\""),
              std::string::npos)
        << received.software;

    // With an install log, the third field is a key into it; dates are local time.
    auto withLog = [](kxtest::AgentHarness &agent) {
        // The key k1 for bash is in the log; the key "unknown" for vim is not.
        agent.WriteWorkFile("result/app", "bash 5.1-6 k1\nvim 9.0 unknown\n");
        agent.WriteWorkFile("result/app_install", "2014-01-03 06:42:17 install k1\n");
    };
    received = RunAgent(std::string(KX_FIXTURE_DIR) + "/software/dpkg-ubuntu12.04", withLog, run);
    EXPECT_EQ(run.status, 0) << run.err;
    // The log date is read in the run's default UTC0 zone, so 06:42:17 local becomes 06:42:17Z.
    EXPECT_NE(received.software.find("\"installTimeIso\": \"2014-01-03T06:42:17Z\",\n"
                                     "        \"name\": \"bash\""),
              std::string::npos)
        << received.software;
    // A key missing from the log gives install time 0, which is shown as the epoch.
    EXPECT_NE(received.software.find("\"installTime\": 0,\n"
                                     "        \"installTimeIso\": \"1970-01-01T00:00:00Z\",\n"
                                     "        \"name\": \"vim\""),
              std::string::npos)
        << received.software;
}

} // namespace
