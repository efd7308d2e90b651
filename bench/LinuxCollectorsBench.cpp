// The Linux collectors on a large result directory: 256 logical processors, 64 adapters, 200
// volumes (and a 5,000-package list for the software collectors).
#include "hardware/HWInfoManager.h"
#include "hardware/LinuxParsers.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace fs = boost::filesystem;

namespace {

// Binary mode writes each "\n" unchanged, so the parsers see the same text on every platform.
void Write(const fs::path &path, const std::string &text) {
    std::ofstream out(path.string(), std::ios::binary);
    out << text;
}

// Builds the directory once per process; removed at exit.
class LargeResultDir {
public:
    // unique_path makes a random parent directory whose "result" child is the stored path;
    // create_directories makes both, and the destructor removes the parent, so nothing is left
    // behind.
    LargeResultDir()
        : path(fs::temp_directory_path() / fs::unique_path("kx-bench-%%%%-%%%%/result")) {
        fs::create_directories(path);
        Write(path / "dmidecode", "System Information\n\tManufacturer: Dell Inc.\n\tProduct Name: "
                                  "PowerEdge R7525\n\tSerial Number: ABC1234\n\tUUID: 4c4c4544\n");
        Write(path / "hostname", "bench01.example.com\n");
        Write(path / "arch", "x86_64\n");
        Write(path / "os", "DISTRIB_ID=Ubuntu\nDISTRIB_RELEASE=22.04\nDISTRIB_CODENAME=jammy\n"
                           "DISTRIB_DESCRIPTION=\"Ubuntu 22.04.3 LTS\"\n");
        Write(path / "os_install_1", "1700000000\n");
        Write(path / "os_install_2", "20231201000000\n");
        // Only MemTotal and MemFree are provided.
        Write(path / "mem", "MemTotal:       1056492544 kB\nMemFree:        100 kB\n");

        std::string cpu;
        // physical id is i / 128, which is 0 for processors 0 to 127 and 1 for 128 to 255; these
        // are the two distinct ids behind the two CPU entries BM_CollectLinuxHardware checks for.
        for (int i = 0; i < 256; ++i) {
            cpu += "processor\t: " + std::to_string(i) +
                   "\nvendor_id\t: AuthenticAMD\ncpu family\t: 25\nmodel\t\t: 1\n"
                   "model name\t: AMD EPYC 7763 64-Core Processor\nstepping\t: 1\n"
                   "cpu MHz\t\t: 2450.000\ncache size\t: 512 KB\nphysical id\t: " +
                   std::to_string(i / 128) +
                   "\nsiblings\t: 128\ncore id\t\t: " + std::to_string(i % 64) +
                   "\ncpu cores\t: 64\nflags\t\t: fpu vme de pse tsc msr pae mce cx8 apic sep "
                   "mtrr pge mca cmov pat pse36 clflush mmx fxsr sse sse2 ht syscall nx mmxext "
                   "fxsr_opt pdpe1gb rdtscp lm constant_tsc rep_good nopl nonstop_tsc cpuid\n"
                   "bogomips\t: 4900.00\n\n";
        }
        Write(path / "cpu", cpu);

        std::string disks;
        // 24 NVMe disk lines are followed by one rom line, so the file holds both kinds of device.
        for (int i = 0; i < 24; ++i)
            disks += "TYPE=\"disk\" MODEL=\"SAMSUNG MZQL23T8HCLS-00A07\" SIZE=\"3840755982336\" "
                     "KNAME=\"nvme" +
                     std::to_string(i) + "n1\"\n";
        disks += "TYPE=\"rom\" MODEL=\"Virtual CDROM\" SIZE=\"1073741312\" KNAME=\"sr0\"\n";
        Write(path / "physical_disk", disks);

        // One header line, then 200 volume lines, matching the 200 logical disks the hardware
        // check expects.
        std::string volumes = "Filesystem Type 1-blocks Used Available Capacity Mounted on\n";
        for (int i = 0; i < 200; ++i)
            volumes += "/dev/mapper/vg-lv" + std::to_string(i) +
                       " xfs 1099511627776 109951162777 989560464999 10% /srv/volume" +
                       std::to_string(i) + "\n";
        Write(path / "logical_disk", volumes);
        Write(path / "video", "03:00.0 VGA compatible controller: Matrox Electronics Systems Ltd. "
                              "Integrated Matrox G200eW3 Graphics Controller (rev 04)\n");

        // Each adapter gets two files, nic_<name> and ip_<name>; the MAC's last field is 10 + i in
        // decimal, so ens0 ends in "10" and ens63 in "73".
        for (int i = 0; i < 64; ++i) {
            const std::string name = "ens" + std::to_string(i);
            Write(path / ("nic_" + name),
                  "DEVPATH=/devices/pci0000:00/0000:00:03.0/net/" + name +
                      "\nID_NET_NAME_PATH=" + name +
                      "\nID_VENDOR_FROM_DATABASE=Mellanox Technologies\n"
                      "ID_MODEL_FROM_DATABASE=MT2892 Family [ConnectX-6 Dx]\nID_PATH=pci-0000\n");
            Write(path / ("ip_" + name),
                  std::to_string(i + 2) + ": " + name +
                      ": <BROADCAST,MULTICAST,UP,LOWER_UP> mtu 9000 qdisc mq state UP group "
                      "default qlen 1000\n link/ether 0c:42:a1:00:00:" +
                      std::to_string(10 + i) + " brd ff:ff:ff:ff:ff:ff\n inet 10.1." +
                      std::to_string(i) + ".5/24 brd 10.1." + std::to_string(i) +
                      ".255 scope global " + name +
                      "\n valid_lft forever preferred_lft forever\n inet6 "
                      "fe80::e42:a1ff:fe00:1/64 scope link \n valid_lft forever preferred_lft "
                      "forever\n");
        }

        std::string app;
        // Each line is name, version and install time, e.g. "package-20 1.3.3-1 1700000020".
        for (int i = 0; i < 5000; ++i)
            app += "package-" + std::to_string(i) + " 1." + std::to_string(i % 17) + ".3-1 " +
                   std::to_string(1700000000 + i) + "\n";
        Write(path / "app", app);
    }
    // Errors go into ec and are dropped, so a failed removal cannot throw during exit.
    ~LargeResultDir() {
        boost::system::error_code ec;
        fs::remove_all(path.parent_path(), ec);
    }
    // The "result" directory itself; its parent is the randomly named directory.
    const fs::path path;
};

// A function-local static is built on the first call, so the files are created by whichever
// benchmark runs first and are destroyed at process exit.
const LargeResultDir &Dir() {
    static const LargeResultDir dir;
    return dir;
}

void BM_CollectLinuxHardware(benchmark::State &state) {
    // The same directory is given as both constructor path arguments.
    const std::string resultDir = Dir().path.string();
    for (auto _ : state) {
        // Record and manager are rebuilt inside the loop, so each iteration includes construction
        // and starts from empty lists.
        HardwareRecord record;
        CHWInfoManager manager(resultDir, resultDir, &record);
        manager.CollectLinuxHardware(record);
        benchmark::DoNotOptimize(record.networkAdapters.data());
        // A wrong count marks the run as failed instead of reporting a time for a parse that went
        // wrong.
        if (record.cpus.size() != 2 || record.networkAdapters.size() != 64 ||
            record.logicalDisks.size() != 200)
            state.SkipWithError("unexpected record");
    }
}
BENCHMARK(BM_CollectLinuxHardware)->Unit(benchmark::kMillisecond);

// The collector is a template parameter, so each BENCHMARK_TEMPLATE below instantiates and times
// one member function on its own.
template <void (CHWInfoManager::*Collector)(HardwareRecord &)>
void BM_Collector(benchmark::State &state) {
    const std::string resultDir = Dir().path.string();
    for (auto _ : state) {
        HardwareRecord record;
        CHWInfoManager manager(resultDir, resultDir, &record);
        (manager.*Collector)(record);
        benchmark::DoNotOptimize(&record);
    }
}
BENCHMARK_TEMPLATE(BM_Collector, &CHWInfoManager::ReadSystemInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Collector, &CHWInfoManager::ReadCpuInfo)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Collector, &CHWInfoManager::ReadLogicalDisks)->Unit(benchmark::kMicrosecond);
BENCHMARK_TEMPLATE(BM_Collector, &CHWInfoManager::ReadNetworkAdapters)
    ->Unit(benchmark::kMicrosecond);

} // namespace

// The physical-disk line search: the pattern the collector used before (std::regex, kept here
// as the baseline) against the linear search, on real lsblk lines and on a crafted 1,024-byte
// line (many TYPE, MODEL and SIZE separators, one KNAME at its end) that makes the pattern
// backtrack.
const std::regex &DiskPattern() {
    // Compiled once per process, so the benchmark times only matching; every group is a greedy .*.
    static const std::regex pattern(R"re(TYPE="(.*)" MODEL="(.*)" SIZE="(.*)" KNAME="(.*)")re",
                                    std::regex::ECMAScript);
    return pattern;
}

// end is 9 bytes and each chunk 23 bytes; chunks are added while the total stays within 1024,
// giving 44 chunks (1,012 bytes), then 3 'x' bytes, then end, for exactly 1,024.
std::string CraftedDiskLine() {
    // Every start, MODEL and SIZE split is tried, and each fails only at the end: the one
    // KNAME separator closes the line, leaving no quote for the last group.
    const std::string end = "\" KNAME=\"";
    std::string line;
    while (line.size() + 23 + end.size() <= 1024)
        line += "TYPE=\"\" MODEL=\"\" SIZE=\"";
    // Pads with the remaining bytes so the line is exactly 1,024 characters long.
    line += std::string(1024 - end.size() - line.size(), 'x');
    return line + end;
}

// A line of the form the disk listing writes, for the ordinary-case comparison.
const std::string kRealDiskLine =
    "TYPE=\"disk\" MODEL=\"SAMSUNG MZQL23T8HCLS-00A07\" SIZE=\"3840755982336\" KNAME=\"nvme0n1\"";

void BM_DiskLineRegex(benchmark::State &state, const std::string &line) {
    // match is reused across iterations, so its allocation is not repeated in the timed loop.
    std::smatch match;
    for (auto _ : state) {
        bool found = std::regex_search(line, match, DiskPattern());
        benchmark::DoNotOptimize(found);
    }
}

void BM_DiskLineLinear(benchmark::State &state, const std::string &line) {
    // groups is reused across iterations, as match is in the regex case.
    std::vector<std::string> groups;
    for (auto _ : state) {
        bool found = SearchDiskLine(line, groups);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK_CAPTURE(BM_DiskLineRegex, real, kRealDiskLine)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_DiskLineLinear, real, kRealDiskLine)->Unit(benchmark::kMicrosecond);
// The crafted line is limited to three iterations and reported in milliseconds, because the
// pattern is slow on it.
BENCHMARK_CAPTURE(BM_DiskLineRegex, crafted1024, CraftedDiskLine())
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_DiskLineLinear, crafted1024, CraftedDiskLine())
    ->Unit(benchmark::kMicrosecond);

// A 1 MB physical_disk file of crafted lines through the collector's parser (the pattern took
// about five minutes on it: 1,024 lines at the crafted line's cost above).
void BM_PhysicalDisksHostileFile(benchmark::State &state) {
    // Each crafted line plus newline is 1,025 bytes; 1,023 lines make 1,048,575, one byte short of
    // 1 << 20, so the loop stops at 1,024 lines and 1,049,600 bytes.
    std::string file;
    while (file.size() < (1 << 20))
        file += CraftedDiskLine() + "\n";
    for (auto _ : state) {
        // A new stream and new vectors on every iteration, so each parse starts at the first byte
        // with nothing left from the last run.
        std::istringstream in(file);
        std::vector<PhysicalDiskEntry> disks;
        std::vector<OpticalDriveEntry> drives;
        ParsePhysicalDisks(in, disks, drives);
        benchmark::DoNotOptimize(disks);
    }
    // Throughput is reported over the whole file, newlines included.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(file.size()));
}
BENCHMARK(BM_PhysicalDisksHostileFile)->Unit(benchmark::kMillisecond);


// Supplies main, which runs every benchmark registered above.
BENCHMARK_MAIN();
