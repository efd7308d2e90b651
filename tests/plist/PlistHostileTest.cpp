// Documents built to crash the readers, exhaust their stack or make them allocate without
// bound. Each is read in a child process with 512 MB of address space, so a crash, an
// exhausted stack or a runaway allocation fails its own row instead of the test program, and
// must end in a value or a Plist::Error.
#include "plist/Plist.h"

#include "AddressSanitized.h"
#include "PlistTestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <fstream>
#include <functional>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace PlistTest;

namespace {

struct ChildResult {
    std::string text;  // what the child reported
    std::string fault; // empty when the child reported and exited normally
    double cpuSeconds = 0;
};

// Runs `work` in a child under the address-space limit (AddressSanitizer reserves terabytes of
// shadow memory, so its builds run without the limit) and returns the text it reports.
ChildResult inChild(const std::function<std::string()> &work) {
    ChildResult result;
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) {
        result.fault = "pipe failed";
        return result;
    }
    const pid_t child = fork();
    if (child < 0) {
        result.fault = "fork failed";
        return result;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        if (!kAddressSanitized) {
            const struct rlimit limit = {512UL << 20, 512UL << 20};
            setrlimit(RLIMIT_AS, &limit);
        }
        std::string text;
        try {
            text = work();
        } catch (const std::bad_alloc &) {
            text = "bad_alloc";
        }
        const ssize_t written = write(pipeEnds[1], text.data(), text.size());
        _exit(written == static_cast<ssize_t>(text.size()) ? 0 : 3);
    }
    close(pipeEnds[1]);
    // Generous: a hang is what is caught here; the time spent is checked below.
    const int timeoutMs = kAddressSanitized ? 120000 : 30000;
    char buffer[4096];
    for (;;) {
        struct pollfd ready = {pipeEnds[0], POLLIN, 0};
        const int got = poll(&ready, 1, timeoutMs);
        if (got == 0) {
            kill(child, SIGKILL);
            result.fault = "no answer in time";
            break;
        }
        if (got < 0 && errno == EINTR) {
            continue;
        }
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n <= 0) {
            break;
        }
        result.text.append(buffer, static_cast<size_t>(n));
    }
    close(pipeEnds[0]);
    int status = 0;
    struct rusage usage;
    while (wait4(child, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    result.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                        (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    if (result.fault.empty() && WIFSIGNALED(status)) {
        result.fault = "killed by signal " + std::to_string(WTERMSIG(status));
    } else if (result.fault.empty() && WEXITSTATUS(status) != 0) {
        result.fault = "exit status " + std::to_string(WEXITSTATUS(status));
    }
    return result;
}

// The first characters of what a read gives.
std::string readShort(const Bytes &bytes) {
    return readText(bytes).substr(0, 60);
}

std::string repeat(const std::string &text, size_t times) {
    std::string out;
    out.reserve(text.size() * times);
    for (size_t i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// `depth` nested <x> elements inside the element text `open` ... `close`.
std::string deepInside(const std::string &open, size_t depth, const std::string &close) {
    return open + repeat("<x>", depth) + repeat("</x>", depth) + close;
}

// Containers that each name the next one twice (or, for dictionaries, under the same key).
Bytes doublingChain(int levels, bool dictionaries) {
    BinaryDocument document;
    document.offsetSize = 4;
    document.referenceSize = 4;
    const uint32_t key = static_cast<uint32_t>(levels + 1);
    for (int i = 0; i < levels; ++i) {
        Bytes object = dictionaries ? hex("d2") : hex("a2");
        if (dictionaries) {
            // Two entries, both keyed by one string, values the next dictionary.
            appendBigEndian(object, key, 4);
            appendBigEndian(object, key, 4);
        }
        appendBigEndian(object, i + 1, 4);
        appendBigEndian(object, i + 1, 4);
        document.objects.push_back(object);
    }
    document.objects.push_back(hex("09"));
    document.objects.push_back(hex("51 6b"));
    return document.build();
}

// A valid document with one field of the frame or of an object replaced.
Bytes forged(const std::function<void(BinaryDocument &)> &change, size_t fromEnd = 0,
             const Bytes &replacement = Bytes()) {
    BinaryDocument document;
    document.objects = {hex("a2 01 02"), hex("09"), hex("51 6b")};
    change(document);
    Bytes bytes = document.build();
    if (!replacement.empty()) {
        bytes.replace(bytes.size() - fromEnd, replacement.size(), replacement);
    }
    return bytes;
}

struct HostileCase {
    const char *name;
    Bytes bytes;
    std::string expected; // the start of what the read gives
};

TEST(PlistHostile, EveryDocumentEndsInAValueOrAnErrorWithBoundedMemory) {
    const std::string tooLarge = "error: Plist: document too large";
    const std::string tooDeep = "error: Plist: nesting too deep";
    const std::string outOfBounds = "error: Out of bounds getRange";
    const HostileCase cases[] = {
        // XML: elements nested inside scalars, where the nesting guard for containers does
        // not look, in every place a read member is freed.
        {"180,000 levels inside true in an array",
         "<plist><array>" + deepInside("<true>", 180000, "</true>") + "</array></plist>",
         "[true]"},
        {"inside a string in a dictionary in an array",
         "<plist><array><dict><key>k</key>" + deepInside("<string>", 180000, "</string>") +
             "</dict></array></plist>",
         "[{k=s:}]"},
        {"inside an integer, a key and data",
         "<plist><array>" + deepInside("<integer>", 100000, "</integer>") + "<dict>" +
             deepInside("<key>", 100000, "</key>") + deepInside("<data>", 100000, "</data>") +
             "</dict></array></plist>",
         "[i:0,{=x:}]"},
        {"1,000,000 levels inside the root",
         "<plist>" + deepInside("<false>", 1000000, "</false>") + "</plist>", "false"},
        {"deep and never closed", "<plist><array><true>" + repeat("<x>", 500000),
         "error: Plist: XML parsed with error "},
        {"100,000 nested XML arrays",
         "<plist>" + repeat("<array>", 100000) + repeat("</array>", 100000) + "</plist>",
         tooDeep},
        {"100,000 nested XML dictionaries",
         "<plist>" + repeat("<dict><key>k</key>", 100000) + "<true/>" +
             repeat("</dict>", 100000) + "</plist>",
         tooDeep},
        // Binary: shared references, each object decoded once per reference.
        {"100,000 references to one 1,000-byte data object",
         sharedArray(100000, dataObject(1000)), tooLarge},
        {"999,999 references to one 100 KB data object", sharedArray(999999, dataObject(100000)),
         tooLarge},
        {"1,000,000 references to one integer", sharedArray(1000000, hex("10 00")),
         "[i:0,i:0,i:0,"},
        {"a chain of 60 arrays each naming the next twice", doublingChain(60, false), tooLarge},
        {"a chain of 60 dictionaries each naming the next twice", doublingChain(60, true),
         tooLarge},
        {"100,000 nested binary arrays", nestedArrays(100000).build(), tooDeep},
        {"an array that contains itself", forged([](BinaryDocument &d) {
             d.objects[0] = hex("a2 01 00");
         }),
         "error: Plist: reference cycle"},
        // Forged counts and sizes.
        {"an array claiming 2^31 - 1 members", forged([](BinaryDocument &d) {
             d.objects[0] = hex("af 12 7f ff ff ff 01 02");
         }),
         outOfBounds},
        {"an array count of 16 bytes", forged([](BinaryDocument &d) {
             d.objects[0] = hex("af 14 ff ff ff ff ff ff ff ff 00 00 00 00 ff ff ff ff 01");
         }),
         outOfBounds},
        {"data claiming 2 GB", forged([](BinaryDocument &d) {
             d.objects[1] = hex("4f 12 7f ff ff ff");
         }),
         outOfBounds},
        {"UTF-16 claiming 2^30 units", forged([](BinaryDocument &d) {
             d.objects[2] = hex("6f 12 40 00 00 00");
         }),
         outOfBounds},
        {"an object count of 2^64 - 1 in the trailer", forged([](BinaryDocument &) {}, 24,
                                                              Bytes(8, '\xff')),
         "[true,s:k]"},
        {"an offset-table position of 8", forged([](BinaryDocument &) {}, 8,
                                                 hex("00 00 00 00 00 00 00 08")),
         "error: "},
        {"an offset size of 255", forged([](BinaryDocument &) {}, 26, hex("ff")), outOfBounds},
        {"a reference size of 255", forged([](BinaryDocument &) {}, 25, hex("ff")),
         outOfBounds},
    };
    for (const HostileCase &c : cases) {
        auto read = [&c] { return inChild([&c] { return readShort(c.bytes); }); };
        ChildResult result = read();
        EXPECT_EQ("", result.fault) << c.name;
        EXPECT_EQ(c.expected, result.text.substr(0, c.expected.size()))
            << c.name << ": " << result.text;
        // Each takes about a tenth of a second of processor time at most; a machine busy with
        // other work gets a second chance before the time counts as a fault.
        if (!kAddressSanitized) {
            if (result.cpuSeconds >= 1.0) {
                result = read();
            }
            EXPECT_LT(result.cpuSeconds, 1.0) << c.name;
        }
    }
}

// A report path that names a FIFO, a device or a folder is refused at once: opening a FIFO
// would wait for a writer, and /dev/zero would be read without end.
TEST(PlistHostile, LoadFileReadsRegularFilesOnly) {
    const std::string folder = std::string(KX_BINARY_DIR) + "/plist-hostile";
    const std::string fifo = folder + "/fifo";
    const std::string regular = folder + "/regular.plist";
    ASSERT_EQ(0, std::system(("rm -rf '" + folder + "' && mkdir -p '" + folder + "'").c_str()));
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    {
        std::ofstream(regular) << "<plist><array><true/></array></plist>";
    }
    const struct {
        std::string path;
        std::string expected;
    } cases[] = {
        {fifo, "error: Can't open file."},
        {"/dev/zero", "error: Can't open file."},
        {"/dev/null", "error: Can't open file."},
        {folder, "error: Can't open file."},
        {regular, "[true]"},
    };
    for (const auto &c : cases) {
        const std::string path = c.path;
        const ChildResult result = inChild([path] { return loadFileText(path); });
        EXPECT_EQ("", result.fault) << c.path;
        EXPECT_EQ(c.expected, result.text) << c.path;
    }
}

} // namespace
