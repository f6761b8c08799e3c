// A log file that never grows without bound: once a write would take it past its size limit,
// FILE becomes FILE.1 (FILE.1 becomes FILE.2, and so on; the oldest beyond the kept count goes)
// and a new FILE is started, the way system log rotation keeps a long-running program's log.
#pragma once

#include <cstdint>
#include <filesystem>
#include <ostream>
#include <streambuf>
#include <string>

namespace scenario {

struct RotationLimits {
    std::uintmax_t size = 10 * 1024 * 1024;  // bytes per file
    unsigned keep = 5;                       // earlier files kept beside it (FILE.1 … FILE.5)
};

// Parses "SIZE[,KEEP]" with SIZE in bytes or with a K, M or G suffix (1024-based), such as
// "10M,5"; SIZE at least 4K. Throws std::invalid_argument with the reason.
RotationLimits parseRotationLimits(const std::string& text);

class RotatingFile : public std::ostream {
public:
    RotatingFile();
    ~RotatingFile() override;
    RotatingFile(const RotatingFile&) = delete;
    RotatingFile& operator=(const RotatingFile&) = delete;

    // Creates or empties the file; on failure the stream is failed (errno tells why).
    void open(const std::filesystem::path& path, RotationLimits limits = {});
    bool is_open() const { return buffer_.fd >= 0; }
    void close();
    unsigned rotations() const { return buffer_.rotations; }

private:
    struct Buffer : std::streambuf {
        int fd = -1;
        std::filesystem::path path;
        RotationLimits limits;
        std::uintmax_t size = 0;  // bytes in the current file
        unsigned rotations = 0;
        bool rotate();
        bool writeAll(const char* data, std::size_t n);
        std::streamsize xsputn(const char* data, std::streamsize n) override;
        int_type overflow(int_type c) override;
    };
    Buffer buffer_;
};

}  // namespace scenario
