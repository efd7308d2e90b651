/*
 * Runs the property-list hardware collection over the report files in resultDir.
 * CollectPlistHardware first decides chipTypeMode from hardware.xml, then each Read step loads its
 * own report and passes it to the parsers, which append to the record. Each report is loaded on
 * its own, so an absent or rejected file only leaves its section of the record empty. chipTypeMode
 * is shared member state and must be set before ReadPlistSystem and ReadPlistMemory, which both
 * pass it on.
 */
#include "hardware/HWInfoManager.h"

#include "hardware/LinuxParsers.h"
#include "hardware/PlistCollectors.h"
#include "plist/Plist.h"
#include "util/BoundedFile.h"
#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

namespace {

// The link itself is checked, so a symlink counts as present even when its target is missing; a
// failed lookup reads as absent.
bool EntryExists(const std::string &path) {
    boost::system::error_code ec;
    return boost::filesystem::exists(boost::filesystem::symlink_status(path, ec));
}

// Loads one report. A missing report, or one the library rejects, reads as no report: a
// damaged file costs its own part of the inventory, never the run. So does anything but a
// regular file of a bounded size: a FIFO would block the read, a device never end it.
bool LoadReport(const std::string &path, boost::any &root) {
    if (!IsRegularFileWithin(path, kMaxReportFileBytes))
        return false;
    try {
        Plist::loadFile(path.c_str(), root);
    } catch (const std::exception &) {
        return false;
    }
    return true;
}

} // namespace

void CHWInfoManager::CollectPlistHardware(HardwareRecord &record) {
    boost::any hardware;
    // Must come before the readers below. An unreadable hardware.xml leaves chipTypeMode false.
    chipTypeMode =
        LoadReport(JoinPath(resultDir, "hardware.xml"), hardware) && ReportHasChipType(hardware);
    ReadPlistSystem(record);
    ReadPlistMemory(record);
    ReadPlistDisks(record);
    ReadPlistVolumes(record);
    ReadPlistVideo(record);
    ReadPlistNetwork(record);
    ReadLastLogin(record);
}

void CHWInfoManager::ReadPlistSystem(HardwareRecord &record) {
    boost::any root;
    if (!LoadReport(JoinPath(resultDir, "hardware.xml"), root))
        return;
    SystemEntry system;
    // CPU entries may already be in record.cpus here, even when the system entry is later dropped
    // for lacking a uuid.
    if (!ParseHardwareReport(root, chipTypeMode, system, record.cpus))
        return;
    system.collectionName = CollectionNameOf(resultDir);
    SplitHostName(ReadFirstLine(JoinPath(resultDir, "hostname")), system.hostName,
                  system.domainName);
    CResultFile os(JoinPath(resultDir, "os"));
    ParseProductInfo(os, system);
    if (!system.uuid.empty())
        record.systems.push_back(system);
}

void CHWInfoManager::ReadPlistMemory(HardwareRecord &record) {
    boost::any root;
    if (LoadReport(JoinPath(resultDir, "mem.xml"), root))
        ParseMemoryReport(root, chipTypeMode, record.memoryModules);
}

void CHWInfoManager::ReadPlistDisks(HardwareRecord &record) {
    // All three reports append to the same vector in this order; any one that is absent is
    // skipped.
    for (const char *name : {"physical_disk.xml", "nvme_disk.xml", "pata_disk.xml"}) {
        boost::any root;
        if (LoadReport(JoinPath(resultDir, name), root))
            ParseDiskReport(root, record.physicalDisks);
    }
}

void CHWInfoManager::ReadPlistVolumes(HardwareRecord &record) {
    boost::any root;
    if (LoadReport(JoinPath(resultDir, "logical_disk.xml"), root))
        ParseVolumeReport(root, record.logicalDisks);
}

void CHWInfoManager::ReadPlistVideo(HardwareRecord &record) {
    const std::string path = JoinPath(resultDir, "video");
    // The display report is text rather than a plist, so it is opened through CResultFile once the
    // entry exists.
    if (!EntryExists(path))
        return;
    CResultFile video(path);
    ParseDisplayText(video, record.videoAdapters);
}

void CHWInfoManager::ReadPlistNetwork(HardwareRecord &record) {
    boost::any root;
    if (LoadReport(JoinPath(resultDir, "nics"), root))
        ParseNetworkReport(root, record.networkAdapters);
}

void CHWInfoManager::ReadLastLogin(HardwareRecord &record) {
    ParseLastLogin(ReadFirstLine(JoinPath(resultDir, "lastlogin")), record);
}
