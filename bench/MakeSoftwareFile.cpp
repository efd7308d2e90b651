// kx_make_software_file MEGABYTES FILE: writes a valid software data file of about that size,
// package lists as a large host's (names, Debian-style versions, install times), for measuring
// kxdump on large input (kxdump-memory.sh).
#include "BenchManagers.h"

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3 || atof(argv[1]) <= 0) {
        fprintf(stderr, "usage: %s MEGABYTES FILE\n", argv[0]);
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
        SoftwareEntry entry{1700000000 + i,
                            "libpackage-name" + std::to_string(i),
                            "",
                            "2:1." + std::to_string(i % 97) + ".3-4ubuntu1",
                            "",
                            0};
        size += 4 + 1 + entry.name.size() + 1 + 1 + entry.version.size() + 1 + 4;
        manager.List().push_back(std::move(entry));
    }
    manager.WriteDataFile(argv[2]);
    return 0;
}
