// The agent: one inventory run per start. Arguments are ignored and the exit status is always 0;
// failures are reported as step messages and in the day's log, and errors that stop the run as
// one line on standard error.
#include "agent/TransferCoordinator.h"

#include <exception>
#include <iostream>
#include <sys/stat.h>

namespace {

const char* const kInstallDir = "/usr/local/share/kxinventory";
const char* const kWorkDir = "/var/tmp/kxinventory";
const char* const kVersion = "1.0.0.0";

// Errors after Initialize also go to the log, the only record that outlives the run.
void ReportRunError(CTransferCoordinator& coordinator, const std::exception_ptr& error) {
    const std::string text = DescribeException(error);
    ReportToStandardError(text);
    try {
        coordinator.WriteLog("エラー: " + text);
    } catch (...) {
    }
}

void RunOnce() {
    CTransferCoordinator coordinator;
    coordinator.SetInstallDir(kInstallDir);
    try {
        coordinator.Initialize(kWorkDir);
    } catch (...) {
        ReportToStandardError(DescribeException(std::current_exception()));
        return; // the run never started: no manager, record or data file exists
    }
    coordinator.SetVersion(kVersion);
    try {
        coordinator.RunInventory();
        if (coordinator.Upload()) {
            coordinator.CleanUp();
        } else {
            std::cout << "upload err\n";
        }
    } catch (...) {
        ReportRunError(coordinator, std::current_exception());
    }
    // Always reached, so managers, record and this run's data files never outlive the run.
    try {
        coordinator.Finish();
    } catch (...) {
        ReportRunError(coordinator, std::current_exception());
    }
}

} // namespace

int main() {
    // Data files, logs and the script's raw output describe the machine: owner-only.
    umask(077);
    std::cout << "start\n";
    std::cout.flush();
    try {
        RunOnce();
    } catch (...) {
        ReportToStandardError(DescribeException(std::current_exception()));
    }
    std::cout << "end\n";
    std::cout.flush();
    return 0;
}
