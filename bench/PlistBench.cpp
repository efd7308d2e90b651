// Reading and writing a realistic application report (one dictionary per application, as
// macOS reports them) with our library, libplist (C API) and Python's plistlib, side by side.
//
//   plist_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Compare the CPU column (and bytes_per_second, computed from it): on a shared machine the
// wall time mostly measures the neighbours. The report files are generated at start under
// $TMPDIR (or /tmp). Peak memory of one read is measured in a fresh process per library
// (BM_PeakMemory, counter peak_MB: the growth of the high-water mark over a process that only
// holds the file; OursXmlFile reads through loadFile instead of loadBuffer).
#include "plist/Plist.h"

#include <benchmark/benchmark.h>

#ifdef KX_HAVE_LIBPLIST
#include <plist/plist.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <malloc.h>
#include <map>
#include <memory>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// Passed to posix_spawn so each child runs with this process's environment.
extern char **environ;

namespace {

// The report sizes in use; removeFiles calls files() for each one, so a size that no benchmark
// used is generated and then deleted.
const int kApplications[] = {2000, 20000};

// Returns an array holding one dictionary whose _items array has one dictionary per application;
// for i = 25 the fields are version "9.5.4", source "identified_developer", "yes" for 64-bit code
// and year 2001 in info.
boost::any applicationReport(int applications) {
    static const char *const sources[] = {"apple", "identified_developer", "mac_app_store",
                                          "unknown"};
    Plist::array_type items;
    items.reserve(applications);
    for (int i = 0; i < applications; ++i) {
        const std::string name = "Application " + std::to_string(i);
        Plist::Date modified;
        // Each application's date is 3607 seconds after the previous one's.
        modified.setReferenceSeconds(500000000.0 + 3607.0 * i);
        Plist::dictionary_type item;
        item["_name"] = name;
        item["version"] =
            std::to_string(1 + i % 17) + "." + std::to_string(i % 10) + "." + std::to_string(i % 7);
        item["lastModified"] = modified;
        item["path"] = "/Applications/" + name + ".app";
        item["obtained_from"] = std::string(sources[i % 4]);
        item["has64BitIntelCode"] = std::string(i % 3 ? "yes" : "no");
        item["info"] = name + " " + std::to_string(2000 + i % 24) + ", Copyright (c) Its Maker";
        item["signed_by"] = Plist::array_type{
            std::string("Developer ID Application: Maker " + std::to_string(i % 50)),
            std::string("Developer ID Certification Authority"), std::string("Apple Root CA")};
        items.push_back(std::move(item));
    }
    Plist::dictionary_type report;
    report["_dataType"] = std::string("SPApplicationsDataType");
    report["_detailLevel"] = 1L;
    report["_items"] = std::move(items);
    // The outer array holds the single report dictionary.
    return Plist::array_type{std::move(report)};
}

// Both encodings of one report: their paths on disk and their bytes in memory.
struct Files {
    std::string xmlPath, binaryPath;
    std::string xml, binary;
};

// Caches reports per size in a static map; the first call generates both encodings and writes both
// files, and later calls return the cached entry. References stay valid because std::map never
// moves its nodes. The pid in the name keeps concurrent runs apart, e.g.
// /tmp/kx-plist-bench-4242-20000.xml with TMPDIR unset.
const Files &files(int applications) {
    static std::map<int, Files> all;
    auto found = all.find(applications);
    if (found != all.end()) {
        return found->second;
    }
    const char *tmp = std::getenv("TMPDIR");
    const std::string base = std::string(tmp ? tmp : "/tmp") + "/kx-plist-bench-" +
                             std::to_string(getpid()) + "-" + std::to_string(applications);
    Files f;
    f.xmlPath = base + ".xml";
    f.binaryPath = base + ".bplist";
    const boost::any report = applicationReport(applications);
    std::vector<char> bytes;
    // Both encodings come from the same report value, so readers of either format build the same
    // tree.
    Plist::saveXml(bytes, report);
    f.xml.assign(bytes.begin(), bytes.end());
    Plist::saveBinary(bytes, report);
    f.binary.assign(bytes.begin(), bytes.end());
    // The temporary stream is flushed and closed at the end of this statement, before any
    // benchmark reads the file.
    std::ofstream(f.xmlPath, std::ios::binary) << f.xml;
    std::ofstream(f.binaryPath, std::ios::binary) << f.binary;
    return all.emplace(applications, f).first->second;
}

void removeFiles() {
    for (int applications : kApplications) {
        const Files &f = files(applications);
        std::remove(f.xmlPath.c_str());
        std::remove(f.binaryPath.c_str());
    }
}

// Reads are timed from a settled heap: destroying the previous tree leaves a million small
// free chunks that glibc merges on the next large request, a cost of the benchmark loop that a
// single read in a process does not pay. Destruction and that merge happen untimed, for every
// library alike.
void settleHeap(benchmark::State &state) {
    // malloc_trim(0) runs while the clock is paused; it returns free heap memory to the system and
    // merges the free chunks left by the last tree.
    state.PauseTiming();
    malloc_trim(0);
    state.ResumeTiming();
}

void ours(benchmark::State &state, bool binary) {
    // range(0) is the application count given by Arg at registration.
    const Files &f = files(static_cast<int>(state.range(0)));
    const std::string &bytes = binary ? f.binary : f.xml;
    for (auto _ : state) {
        settleHeap(state);
        // The result is heap-held so the reset below can destroy the tree while timing is paused.
        auto value = std::make_unique<boost::any>();
        Plist::loadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), *value);
        benchmark::DoNotOptimize(value);
        state.PauseTiming();
        value.reset();
        state.ResumeTiming();
    }
    // Throughput counts the input bytes of one read per iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ReadOursXml(benchmark::State &state) {
    ours(state, false);
}
void BM_ReadOursBinary(benchmark::State &state) {
    ours(state, true);
}

void BM_WriteOursBinary(benchmark::State &state) {
    // The report is built before timing; each iteration serializes into a new vector, so growing
    // the output buffer is part of the measured cost.
    const boost::any report = applicationReport(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<char> bytes;
        Plist::saveBinary(bytes, report);
        benchmark::DoNotOptimize(bytes.data());
    }
}

void BM_WriteOursXml(benchmark::State &state) {
    const boost::any report = applicationReport(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        std::vector<char> bytes;
        Plist::saveXml(bytes, report);
        benchmark::DoNotOptimize(bytes.data());
    }
}

#ifdef KX_HAVE_LIBPLIST
// libplist leaves value null when it cannot parse; the run is then marked failed and the loop
// stops.
void theirs(benchmark::State &state, bool binary) {
    const Files &f = files(static_cast<int>(state.range(0)));
    const std::string &bytes = binary ? f.binary : f.xml;
    for (auto _ : state) {
        settleHeap(state);
        plist_t value = nullptr;
        if (binary) {
            // libplist takes a 32-bit length, hence the cast.
            plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &value);
        } else {
            plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &value);
        }
        if (value == nullptr) {
            state.SkipWithError("libplist could not read the report");
            break;
        }
        state.PauseTiming();
        plist_free(value);
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_ReadLibplistXml(benchmark::State &state) {
    theirs(state, false);
}
void BM_ReadLibplistBinary(benchmark::State &state) {
    theirs(state, true);
}

// Builds the libplist tree once, untimed, from the binary bytes; each iteration serializes it and
// frees the output, so both the XML and the binary write start from the same tree.
void libplistWrite(benchmark::State &state, bool binary) {
    const Files &f = files(static_cast<int>(state.range(0)));
    plist_t value = nullptr;
    plist_from_bin(f.binary.data(), static_cast<uint32_t>(f.binary.size()), &value);
    for (auto _ : state) {
        char *out = nullptr;
        uint32_t length = 0;
        if (binary) {
            plist_to_bin(value, &out, &length);
            plist_to_bin_free(out);
        } else {
            plist_to_xml(value, &out, &length);
            plist_to_xml_free(out);
        }
    }
    plist_free(value);
}

void BM_WriteLibplistBinary(benchmark::State &state) {
    libplistWrite(state, true);
}
void BM_WriteLibplistXml(benchmark::State &state) {
    libplistWrite(state, false);
}
#endif

// plistlib times itself in process CPU time, comparable with the CPU column of the others on
// a shared machine; interpreter start-up is not counted.
void plistlib(benchmark::State &state, const char *operation, bool binary) {
    const Files &f = files(static_cast<int>(state.range(0)));
    const std::string &path = binary ? f.binaryPath : f.xmlPath;
    // The script reads the file and parses it once before starting its clock, then times a single
    // operation with process_time and prints the seconds; the path is single-quoted for the shell.
    const std::string command = std::string("python3 -c \"import plistlib, sys, time\n"
                                            "data = open(sys.argv[1], 'rb').read()\n"
                                            "value = plistlib.loads(data)\n"
                                            "start = time.process_time()\n") +
                                (std::strcmp(operation, "read") == 0
                                     ? "plistlib.loads(data)\n"
                                     : (binary ? "plistlib.dumps(value, fmt=plistlib.FMT_BINARY)\n"
                                               : "plistlib.dumps(value, fmt=plistlib.FMT_XML)\n")) +
                                "print(time.process_time() - start)\" '" + path + "'";
    for (auto _ : state) {
        FILE *pipe = popen(command.c_str(), "r");
        double seconds = -1;
        // Any failure (no pipe, no number, nonzero exit or negative time) marks the run failed and
        // stops the loop.
        if (pipe == nullptr || std::fscanf(pipe, "%lf", &seconds) != 1 || pclose(pipe) != 0 ||
            seconds < 0) {
            state.SkipWithError("python3 with plistlib not available");
            break;
        }
        // With UseManualTime this value, not the time spent waiting for Python, is the reported
        // iteration time.
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() *
                            static_cast<int64_t>(binary ? f.binary.size() : f.xml.size()));
}

void BM_ReadPlistlibXml(benchmark::State &state) {
    plistlib(state, "read", false);
}
void BM_ReadPlistlibBinary(benchmark::State &state) {
    plistlib(state, "read", true);
}
void BM_WritePlistlibBinary(benchmark::State &state) {
    plistlib(state, "write", true);
}

// --- peak memory, each read in a fresh process ----------------------------------------

// The high-water mark of this process's own memory. getrusage's ru_maxrss would not do:
// it carries over across exec the peak of the process that spawned us.
long peakKilobytes() {
    // VmHWM is the peak resident set in kB; atol skips the spaces after the colon and stops at "
    // kB". Returns -1 when the line is missing.
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.compare(0, 6, "VmHWM:") == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Child side: hold the file, read it once with the named library, print the peak RSS.
// "ours-file" reads through loadFile, which parses its own copy of the file in place; the
// baseline process holds one copy of the file as well.
int peakChild(const std::string &reader, const std::string &path) {
    // Parses straight from the file, without first reading it into a string.
    if (reader == "ours-file") {
        boost::any value;
        Plist::loadFile(path.c_str(), value);
        std::printf("%ld\n", peakKilobytes());
        return 0;
    }
    std::ifstream stream(path, std::ios::binary);
    // The whole file is read into memory before parsing, as in the "none" baseline.
    const std::string bytes((std::istreambuf_iterator<char>(stream)),
                            std::istreambuf_iterator<char>());
    if (reader == "ours") {
        boost::any value;
        Plist::loadBuffer(bytes.data(), static_cast<int64_t>(bytes.size()), value);
        std::printf("%ld\n", peakKilobytes());
    }
#ifdef KX_HAVE_LIBPLIST
    else if (reader == "libplist") {
        plist_t value = nullptr;
        // Files starting with "bplist00" go to the binary parser, all others to the XML one.
        if (bytes.compare(0, 8, "bplist00") == 0) {
            plist_from_bin(bytes.data(), static_cast<uint32_t>(bytes.size()), &value);
        } else {
            plist_from_xml(bytes.data(), static_cast<uint32_t>(bytes.size()), &value);
        }
        std::printf("%ld\n", peakKilobytes());
        plist_free(value);
    }
#endif
    else {
        // Used for "none" and for any unrecognized reader: the peak of a process that only holds
        // the file.
        std::printf("%ld\n", peakKilobytes());
    }
    return 0;
}

// Runs this program again as "--peak READER PATH" with stdout sent into a pipe, and reads the one
// number the child prints; returns -1 if the pipe, the spawn or the read fails.
long spawnPeak(const std::string &reader, const std::string &path) {
    int channel[2];
    if (pipe(channel) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, channel[1], 1);
    // The child closes the read end it inherits; it keeps only stdout on the write end.
    posix_spawn_file_actions_addclose(&actions, channel[0]);
    std::string self = "/proc/self/exe", flag = "--peak";
    std::string readerCopy = reader, pathCopy = path;
    // posix_spawn takes non-const char pointers, so writable copies are passed.
    char *argv[] = {&self[0], &flag[0], &readerCopy[0], &pathCopy[0], nullptr};
    pid_t child = 0;
    const int failed = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent closes its write end before reading; while a writer stayed open, fscanf would
    // never see end-of-file if the child printed nothing.
    close(channel[1]);
    long kilobytes = -1;
    if (failed == 0) {
        FILE *in = fdopen(channel[0], "r");
        if (in == nullptr || std::fscanf(in, "%ld", &kilobytes) != 1) {
            kilobytes = -1;
        }
        if (in != nullptr) {
            std::fclose(in);
        }
        int status = 0;
        // Reaps the child; its exit status is not checked.
        waitpid(child, &status, 0);
    } else {
        close(channel[0]);
    }
    return kilobytes;
}

// Runs a baseline child that only holds the file and then a child that also parses it; growth is
// the difference, e.g. 130,000 kB against 30,000 kB gives peak_MB 97.66.
void peak(benchmark::State &state, const char *reader, bool binary) {
    const Files &f = files(static_cast<int>(state.range(0)));
    const std::string &path = binary ? f.binaryPath : f.xmlPath;
    long growth = 0;
    for (auto _ : state) {
        const long base = spawnPeak("none", path);
        const long used = spawnPeak(reader, path);
        if (base < 0 || used < 0) {
            state.SkipWithError("peak measurement failed");
            break;
        }
        growth = used - base;
    }
    // Reports the value from the last iteration; the peak benchmarks run one iteration each.
    state.counters["peak_MB"] = growth / 1024.0;
}

void BM_PeakMemoryOursXml(benchmark::State &state) {
    peak(state, "ours", false);
}
void BM_PeakMemoryOursBinary(benchmark::State &state) {
    peak(state, "ours", true);
}
void BM_PeakMemoryOursXmlFile(benchmark::State &state) {
    peak(state, "ours-file", false);
}
#ifdef KX_HAVE_LIBPLIST
void BM_PeakMemoryLibplistXml(benchmark::State &state) {
    peak(state, "libplist", false);
}
void BM_PeakMemoryLibplistBinary(benchmark::State &state) {
    peak(state, "libplist", true);
}
#endif

} // namespace

// Arg sets range(0), the number of applications in the report.
BENCHMARK(BM_ReadOursXml)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadOursBinary)->Arg(20000)->Unit(benchmark::kMillisecond);
#ifdef KX_HAVE_LIBPLIST
BENCHMARK(BM_ReadLibplistXml)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadLibplistBinary)->Arg(20000)->Unit(benchmark::kMillisecond);
#endif
// Each iteration starts a Python process, so the plistlib runs are limited to three iterations and
// use the time the script reports.
BENCHMARK(BM_ReadPlistlibXml)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadPlistlibBinary)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOursBinary)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteOursXml)->Arg(20000)->Unit(benchmark::kMillisecond);
#ifdef KX_HAVE_LIBPLIST
BENCHMARK(BM_WriteLibplistBinary)->Arg(2000)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteLibplistXml)->Arg(20000)->Unit(benchmark::kMillisecond);
#endif
BENCHMARK(BM_WritePlistlibBinary)
    ->Arg(20000)
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);
// One iteration each, since every iteration spawns two processes.
BENCHMARK(BM_PeakMemoryOursXml)->Arg(20000)->Iterations(1);
BENCHMARK(BM_PeakMemoryOursBinary)->Arg(20000)->Iterations(1);
BENCHMARK(BM_PeakMemoryOursXmlFile)->Arg(20000)->Iterations(1);
#ifdef KX_HAVE_LIBPLIST
BENCHMARK(BM_PeakMemoryLibplistXml)->Arg(20000)->Iterations(1);
BENCHMARK(BM_PeakMemoryLibplistBinary)->Arg(20000)->Iterations(1);
#endif

int main(int argc, char **argv) {
    // Children started by spawnPeak are sent here before the benchmark library parses arguments,
    // so they only read and print.
    if (argc == 4 && std::strcmp(argv[1], "--peak") == 0) {
        return peakChild(argv[2], argv[3]);
    }
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Deletes the generated report files after all benchmarks have run.
    removeFiles();
    return 0;
}
