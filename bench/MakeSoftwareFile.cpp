// kx_make_software_file MEGABYTES FILE [short]: writes a valid software data file of about that
// size, for measuring kxdump on large input (kxdump-memory.sh): packages as on a large host
// (names, Debian-style versions, install times, about 50 bytes each), or with "short" the
// smallest entries that still have a name and a version (16 bytes each), the most entries a
// file of that size can hold.
#include "BenchManagers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    const bool shortEntries = argc == 4 && std::string(argv[3]) == "short";
    if ((argc != 3 && !shortEntries) || atof(argv[1]) <= 0) {
        fprintf(stderr, "usage: %s MEGABYTES FILE [short]\n", argv[0]);
        return 2;
    }
    const double target = atof(argv[1]) * 1024 * 1024;
    HardwareRecord record;
    record.systems.resize(1);
    record.systems[0].hostName = "bench-host";
    record.systems[0].uuid = "4C4C4544-0031-3510-8051-B4C04F4A4D32";
    BenchSWManager manager(&record);
    manager.SetAgentVersion("1.0.0.0");
    double size = 100; // header, closing number and trailer
    for (int i = 0; size < target; ++i) {
        SoftwareEntry entry{1700000000 + i, "ab", "", "1", "", 0};
        if (!shortEntries) {
            entry.name = "libpackage-name" + std::to_string(i);
            entry.version = "2:1." + std::to_string(i % 97) + ".3-4ubuntu1";
        }
        size += 4 + 1 + entry.name.size() + 1 + 1 + entry.version.size() + 1 + 4;
        manager.List().push_back(std::move(entry));
    }
    manager.WriteDataFile(argv[2]);
    return 0;
}
