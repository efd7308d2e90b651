// Both macOS fixture machines, each with its reports in XML and in binary form, collected by
// the hardware and software managers and written as data files: every form gives the expected
// files, field by field.
#include "datafile/DataFileReader.h"
#include "hardware/HWInfoManager.h"
#include "software/SWInfoManager.h"

#include "MacMachines.h"
#include "ScopedTimeZone.h"
#include "ScratchDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace {

using namespace macfixture;

// Copies a fixture result directory into `dir`/result, the name the agent uses.
std::string CopyResult(const ScratchDir &dir, const std::string &source) {
    CopyMachine(source, dir.Path("result"));
    return dir.Path("result");
}

struct DataFiles {
    std::string hardware;
    std::string software;
};

// Collects and writes both data files as a run would; returns them decoded as JSON.
DataFiles CollectAndDecode(const std::string &resultDir, const ScratchDir &dir) {
    HardwareRecord record;
    CHWInfoManager hardware(resultDir, dir.Path(), &record);
    hardware.SetAgentVersion("1.0.0.0");
    hardware.Collect();
    hardware.WriteDataFile(dir.Path("hardware.dat"));
    CSWInfoManager software(resultDir, dir.Path(), &record);
    software.SetAgentVersion("1.0.0.0");
    software.Collect();
    software.WriteDataFile(dir.Path("software.dat"));
    return {ToJson(DecodeDataFile(ReadFile(dir.Path("hardware.dat")))),
            ToJson(DecodeDataFile(ReadFile(dir.Path("software.dat"))))};
}

TEST(MacMachineTest, EveryFormGivesTheExpectedFiles) {
    // Last-login times are local; the expected files hold them for UTC.
    ScopedTimeZone zone("UTC0");
    for (const char *machine : kMachines) {
        const std::string expectedHardware =
            ReadFile(MachineDir(machine) + "/expected/hardware.json");
        const std::string expectedSoftware =
            ReadFile(MachineDir(machine) + "/expected/software.json");
        ASSERT_FALSE(expectedHardware.empty()) << machine;
        for (const char *form : kForms) {
            ScratchDir dir;
            const std::string result = CopyResult(dir, MachineDir(machine) + "/" + form);
            const DataFiles files = CollectAndDecode(result, dir);
            EXPECT_EQ(MaskRunDetails(files.hardware), expectedHardware) << machine << " " << form;
            EXPECT_EQ(MaskRunDetails(files.software), expectedSoftware) << machine << " " << form;
        }
    }
}

} // namespace
