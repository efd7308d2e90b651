// Writing data files of a large machine: a software list of 20,000 entries and a hardware
// record with 256 CPUs, 64 network adapters and 200 volumes, each to a fresh file as a run
// does (a new temporary name every time).
#include "BenchManagers.h"

#include <benchmark/benchmark.h>
#include <boost/filesystem.hpp>

#include <string>

namespace {

// Each call returns a new path under the system temporary directory: boost replaces every % with a
// random hex digit, so each iteration writes a file that did not exist before instead of
// overwriting the last one.
std::string ScratchPath() {
    return (boost::filesystem::temp_directory_path() /
            boost::filesystem::unique_path("kxbench-%%%%-%%%%.dat"))
        .string();
}

// Builds a record with one system entry holding only a host name and UUID, leaving every other
// list empty; both benchmarks start from it.
HardwareRecord SystemOnly() {
    HardwareRecord record;
    record.systems.resize(1);
    record.systems[0].hostName = "bench-host";
    record.systems[0].uuid = "4C4C4544-0031-3510-8051-B4C04F4A4D32";
    return record;
}

void WriteSoftware(benchmark::State& state, const std::string& namePrefix) {
    HardwareRecord record = SystemOnly();
    BenchSWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    // The list is filled once, before timing starts; the version cycles with i % 97, so entry 200
    // gets "2:1.6.3-4ubuntu1".
    for (int i = 0; i < 20000; ++i)
        manager.List().push_back({1700000000 + i, namePrefix + std::to_string(i), "",
                                  "2:1." + std::to_string(i % 97) + ".3-4ubuntu1", "", 0});
    int64_t size = 0;
    for (auto _ : state) {
        const std::string path = ScratchPath();
        manager.WriteDataFile(path);
        // Only WriteDataFile is timed; reading the size and removing the file happen with the
        // clock paused.
        state.PauseTiming();
        // Overwritten on every iteration, so the last file's size stands for all of them in the
        // byte count below.
        size = static_cast<int64_t>(boost::filesystem::file_size(path));
        boost::filesystem::remove(path);
        state.ResumeTiming();
    }
    // Throughput is iterations times the size of one written file.
    state.SetBytesProcessed(state.iterations() * size);
}

void BM_WriteSoftware20000(benchmark::State& state) {
    WriteSoftware(state, "libpackage-name");
}
BENCHMARK(BM_WriteSoftware20000)->Unit(benchmark::kMillisecond);

// Every name needs the converter (no plain-ASCII shortcut).
void BM_WriteSoftware20000Japanese(benchmark::State& state) {
    WriteSoftware(state, "日本語パッケージ");
}
BENCHMARK(BM_WriteSoftware20000Japanese)->Unit(benchmark::kMillisecond);

void BM_WriteHardwareLarge(benchmark::State& state) {
    HardwareRecord record = SystemOnly();
    // 256 identical CPU entries with the same name, speed and count.
    for (int i = 0; i < 256; ++i)
        record.cpus.push_back({"Intel(R) Xeon(R) Platinum 8380 CPU @ 2.30GHz", 2300, 40});
    for (int i = 0; i < 64; ++i) {
        NetworkAdapterEntry nic;
        nic.present = 1;
        nic.description = "eth" + std::to_string(i);
        nic.macAddress = "00:11:22:33:44:55";
        nic.ipAddress = "192.0.2." + std::to_string(i);
        nic.subnetMask = "255.255.255.0";
        nic.gateway = "192.0.2.254";
        record.networkAdapters.push_back(nic);
    }
    for (int i = 0; i < 200; ++i)
        record.logicalDisks.push_back(
            {"/srv/volume" + std::to_string(i), 1ULL << 40, 1ULL << 39, 3});
    // Built after the record is complete; the manager is given a pointer to this record.
    BenchHWManager manager(&record);
    for (auto _ : state) {
        const std::string path = ScratchPath();
        manager.WriteDataFile(path);
        state.PauseTiming();
        boost::filesystem::remove(path);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_WriteHardwareLarge)->Unit(benchmark::kMillisecond);

} // namespace
