// A temporary directory for one test, removed with everything in it when the test ends.
#pragma once

#include <boost/filesystem.hpp>

#include <fstream>
#include <string>

class ScratchDir {
public:
    ScratchDir() {
        path_ = boost::filesystem::temp_directory_path() /
                boost::filesystem::unique_path("kx-test-%%%%-%%%%-%%%%");
        boost::filesystem::create_directories(path_);
    }
    ~ScratchDir() {
        boost::system::error_code ec;
        boost::filesystem::remove_all(path_, ec);
    }
    ScratchDir(const ScratchDir &) = delete;
    ScratchDir &operator=(const ScratchDir &) = delete;

    std::string Path() const { return path_.string(); }
    std::string Path(const std::string &name) const { return (path_ / name).string(); }

    // Writes `bytes` to `name` (sub-directories created as needed) and returns its path.
    std::string Write(const std::string &name, const std::string &bytes) const {
        boost::filesystem::path file = path_ / name;
        boost::filesystem::create_directories(file.parent_path());
        std::ofstream out(file.string(), std::ios::binary | std::ios::trunc);
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return file.string();
    }

private:
    boost::filesystem::path path_;
};
