// The Linux collectors of CHWInfoManager: each reads one file of the result directory and hands
// its text to a parser of LinuxParsers.h. Files are read as CResultFile reads them: regular
// files only, within bounds, so no entry of the result directory can stall or swell the run.
#include "hardware/Distribution.h"
#include "hardware/HWInfoManager.h"
#include "hardware/LinuxParsers.h"
#include "util/BoundedFile.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

namespace {

const char kNicPrefix[] = "nic_";

// Interface names from the "nic_" entries, in listing order. An unreadable or missing
// directory holds no adapters.
std::vector<std::string> InterfaceNames(const std::string &resultDir) {
    std::vector<std::string> names;
    boost::system::error_code ec;
    boost::filesystem::directory_iterator it(resultDir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        const std::string entry = it->path().filename().string();
        // Bare "nic" carries no interface name.
        if (entry.compare(0, 3, "nic") != 0 || entry.size() <= 3)
            continue;
        names.push_back(entry.size() > 4 ? entry.substr(4) : std::string());
    }
    return names;
}

} // namespace

void CHWInfoManager::CollectLinuxHardware(HardwareRecord &target) {
    ReadSystemInfo(target);
    ReadCpuInfo(target);
    ReadMemoryInfo(target);
    ReadPhysicalDisks(target);
    ReadLogicalDisks(target);
    ReadVideo(target);
    ReadNetworkAdapters(target);
    // The script writes "lastlogin" in the form the property-list path reads.
    ReadLastLogin(target);
}

void CHWInfoManager::ReadSystemInfo(HardwareRecord &target) {
    SystemEntry system;
    ApplyDmidecode(ReadKeyValueFile(JoinPath(resultDir, "dmidecode")), system);
    if (system.manufacturer.empty() && system.serialNumber.empty())
        ApplySysDevices(ReadKeyValueFile(JoinPath(resultDir, "grep_sys_devices")), system);
    system.collectionName = CollectionNameOf(resultDir);
    SplitHostName(ReadFirstLine(JoinPath(resultDir, "hostname")), system.hostName,
                  system.domainName);
    if (system.domainName.empty())
        system.domainName = ReadFirstLine(JoinPath(resultDir, "domainname"));
    ReadOsInfo(system);
    system.architecture = ReadFirstLine(JoinPath(resultDir, "arch"));
    target.systems.push_back(system);
}

void CHWInfoManager::ReadOsInfo(SystemEntry &system) {
    const auto distribution = DetectDistribution(JoinPath(resultDir, "os"));
    system.osName = distribution.first;
    system.osVersion = distribution.second;
    system.osInstallDate = InstallDateFrom(ReadFirstLine(JoinPath(resultDir, "os_install_1")),
                                           ReadFirstLine(JoinPath(resultDir, "os_install_2")));
}

void CHWInfoManager::ReadCpuInfo(HardwareRecord &target) {
    CResultFile in(JoinPath(resultDir, "cpu"));
    for (const CpuEntry &cpu : ParseCpuInfo(in))
        target.cpus.push_back(cpu);
}

void CHWInfoManager::ReadMemoryInfo(HardwareRecord &target) {
    MemoryEntry memory;
    if (ParseMemTotal(ReadFirstLine(JoinPath(resultDir, "mem")), memory))
        target.memoryModules.push_back(memory);
}

void CHWInfoManager::ReadPhysicalDisks(HardwareRecord &target) {
    CResultFile in(JoinPath(resultDir, "physical_disk"));
    ParsePhysicalDisks(in, target.physicalDisks, target.opticalDrives);
}

void CHWInfoManager::ReadLogicalDisks(HardwareRecord &target) {
    CResultFile in(JoinPath(resultDir, "logical_disk"));
    for (const LogicalDiskEntry &volume : ParseLogicalDisks(in))
        target.logicalDisks.push_back(volume);
}

void CHWInfoManager::ReadVideo(HardwareRecord &target) {
    VideoEntry video;
    if (ParseVideoLine(ReadFirstLine(JoinPath(resultDir, "video")), video))
        target.videoAdapters.push_back(video);
}

void CHWInfoManager::ReadNetworkAdapters(HardwareRecord &target) {
    for (const std::string &name : InterfaceNames(resultDir)) {
        std::string vendor;
        std::string model;
        {
            CResultFile nic(JoinPath(resultDir, kNicPrefix + name));
            ParseNicProperties(nic, vendor, model);
        }
        NetworkAdapterEntry adapter;
        adapter.description = AdapterDescription(vendor, model, name);
        {
            CResultFile ip(JoinPath(resultDir, "ip_" + name));
            ParseAddressListing(ip, adapter);
        }
        adapter.present = 1;
        adapter.dhcpEnabled = 0;
        adapter.wireless = 0;
        target.networkAdapters.push_back(adapter);
    }
}
