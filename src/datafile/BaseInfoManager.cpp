/*
 * Runs one inventory producer from start to end. The subclass's Collect gathers the data, and its
 * WriteDataFile writes it to a randomly named file in the system temporary directory. That file is
 * then copied under a timestamped "KX-" name into the output directory, and the temporary copy is
 * removed. Any failure removes the temporary file and rethrows, and the copy never replaces an
 * existing file. FillHeader gives subclasses the header fields common to both kinds.
 */
#include "datafile/BaseInfoManager.h"

#include "util/TextUtil.h"

#include <boost/filesystem.hpp>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = boost::filesystem;

namespace {

// Errors are dropped here because it runs only on paths that are already failing.
void RemoveQuietly(const std::string& path) {
    boost::system::error_code ignored;
    fs::remove(path, ignored);
}

[[noreturn]] void ThrowCopyError(const std::string& from, const std::string& to, int error) {
    throw fs::filesystem_error("cannot publish data file", fs::path(from), fs::path(to),
                               boost::system::error_code(error, boost::system::generic_category()));
}

// Copies `from` to a new file `to`; fails when `to` already exists. Written by hand because
// Boost 1.74's copy_file fails across file systems (EXDEV from copy_file_range, as between a
// tmpfs /tmp and the data directory) and leaves an empty destination behind. Any failure
// after the destination was created removes it, so no partial file is ever published.
void CopyToNewFile(const std::string& from, const std::string& to) {
    const int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        ThrowCopyError(from, to, errno);
    struct stat info = {};
    if (fstat(in, &info) != 0) {
        const int error = errno;
        close(in);
        ThrowCopyError(from, to, error);
    }
    // O_EXCL makes the copy fail rather than replace an existing file. The new file takes the
    // source's permission bits, further limited by the umask.
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, info.st_mode & 07777);
    if (out < 0) {
        const int error = errno;
        close(in);
        ThrowCopyError(from, to, error);
    }
    int error = 0;
    char buffer[64 * 1024];
    // Reads and writes retry after EINTR, and the inner loop resends what a partial write left.
    // The first error ends both loops.
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            break;
        }
        if (got == 0)
            break;
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = write(out, buffer + done, static_cast<size_t>(got - done));
            if (put < 0 && errno == EINTR)
                continue;
            if (put < 0) {
                error = errno;
                break;
            }
            done += put;
        }
        if (error != 0)
            break;
    }
    close(in);
    // A failed close of the destination also counts as a failure; an earlier error takes
    // precedence.
    if (close(out) != 0 && error == 0)
        error = errno;
    if (error != 0) {
        unlink(to.c_str());
        ThrowCopyError(from, to, error);
    }
}

} // namespace

CBaseInfoManager::CBaseInfoManager(const std::string& resultDir_, const std::string& outputDir_,
                                   HardwareRecord* record_)
    : record(record_), resultDir(resultDir_), outputDir(outputDir_) {}

CBaseInfoManager::~CBaseInfoManager() = default;

void CBaseInfoManager::SetAgentVersion(const std::string& version) {
    agentVersion = version;
}

std::string CBaseInfoManager::GetOutputPath() const {
    return outputPath;
}

void CBaseInfoManager::Run() {
    Collect();
    const std::string temporaryPath =
        (fs::temp_directory_path() / fs::unique_path("%%%%-%%%%-%%%%-%%%%")).string();
    try {
        WriteDataFile(temporaryPath);
    } catch (...) {
        // A half-written temporary file is of no use to anyone.
        RemoveQuietly(temporaryPath);
        throw;
    }
    outputPath = JoinPath(outputDir, MakeFileName());
    PublishFile(temporaryPath, outputPath);
}

void CBaseInfoManager::PublishFile(const std::string& temporaryPath, const std::string& finalPath) {
    try {
        CopyToNewFile(temporaryPath, finalPath);
    } catch (...) {
        RemoveQuietly(temporaryPath);
        throw;
    }
    // The throwing overload is used, so failing to remove the temporary file surfaces as an
    // exception after the data file is already in place.
    fs::remove(temporaryPath);
}

void CBaseInfoManager::FillHeader(int32_t formatVersion, int32_t contentCode,
                                  const std::string& hostName, const std::string& uuid) {
    // "KX20" is written as a text, which gives the five bytes the reader checks first: a length
    // byte of 4 and the four characters. agentVersion is whatever SetAgentVersion stored, and it
    // is empty if that was never called.
    header.magic = "KX20";
    header.formatVersion = formatVersion;
    header.reservedNumber = 0;
    header.hostName = hostName;
    header.fileKind = FileKind();
    header.agentVersion = agentVersion;
    header.contentCode = contentCode;
    header.headerFlag = 1;
    header.uuid = uuid;
}

std::string CBaseInfoManager::MakeFileName() {
    const time_t now = time(nullptr);
    struct tm local = {};
    localtime_r(&now, &local);
    char stamp[32] = "";
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &local);
    // The stamp has one-second resolution, so two files of one kind made within the same second
    // get the same name, and the exclusive copy in PublishFile then fails. The "KX-" prefix is
    // what UploadDataFiles selects on.
    return FormatText("KX-%d-%02d%s.dat", 0, FileKind(), stamp);
}
