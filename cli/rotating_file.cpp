/*
 * Parses a size limit and writes a log file that is rotated when it would outgrow that limit. Text
 * put into the stream reaches the buffer, which keeps no put area, so each write goes straight to
 * the descriptor. Before writing, the buffer compares its running byte count with the limit and,
 * if needed, shifts the numbered files and starts a new one. The descriptor doubles as the open
 * flag: negative means closed, and writes then report failure.
 */
#include "cli/rotating_file.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace scenario {

RotationLimits parseRotationLimits(const std::string& text) {
    RotationLimits limits;
    const std::size_t comma = text.find(',');
    const std::string size = text.substr(0, comma);
    std::size_t digits = 0;
    while (digits < size.size() && std::isdigit(static_cast<unsigned char>(size[digits]))) ++digits;
    const std::string unit = size.substr(digits);
    // "10M,5" gives two digits and unit "M", so 10 << 20 = 10485760 bytes. The cap of 15 digits
    // keeps stoull within range.
    if (digits == 0 || digits > 15 || unit.size() > 1) {
        throw std::invalid_argument("takes SIZE[,KEEP], such as 10M,5, not '" + text + "'");
    }
    std::uintmax_t bytes = std::stoull(size.substr(0, digits));
    if (unit == "K" || unit == "k")
        bytes <<= 10;
    else if (unit == "M" || unit == "m")
        bytes <<= 20;
    else if (unit == "G" || unit == "g")
        bytes <<= 30;
    else if (!unit.empty())
        throw std::invalid_argument("size unit is K, M or G, not '" + unit + "'");
    if (bytes < 4096) throw std::invalid_argument("the size is at least 4K");
    limits.size = bytes;
    if (comma != std::string::npos) {
        const std::string keep = text.substr(comma + 1);
        if (keep.empty() || keep.size() > 3 || keep.find_first_not_of("0123456789") != std::string::npos) {
            throw std::invalid_argument("KEEP is a count of files, 0 to 999, not '" + keep + "'");
        }
        limits.keep = static_cast<unsigned>(std::stoul(keep));
    }
    return limits;
}

RotatingFile::RotatingFile() : std::ostream(&buffer_) {}

RotatingFile::~RotatingFile() {
    close();
}

// Closing first keeps a reopened stream from leaking its descriptor. The path is kept because
// rotation opens it again.
void RotatingFile::open(const std::filesystem::path& path, RotationLimits limits) {
    close();
    buffer_.path = path;
    buffer_.limits = limits;
    buffer_.size = 0;
    buffer_.fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (buffer_.fd < 0) {
        setstate(std::ios::failbit);
    } else {
        clear();
    }
}

void RotatingFile::close() {
    if (buffer_.fd >= 0) ::close(buffer_.fd);
    buffer_.fd = -1;
}

bool RotatingFile::Buffer::rotate() {
    // The oldest kept goes first; each earlier one moves up by one; the file itself becomes .1.
    auto numbered = [this](unsigned n) { return std::filesystem::path(path.string() + "." + std::to_string(n)); };
    // With keep 3: .3 is removed, .2 becomes .3, .1 becomes .2, the file becomes .1. Errors are
    // ignored, as early on most numbers don't exist yet. With keep 0 the open below just empties
    // the file.
    if (limits.keep > 0) {
        std::error_code ec;
        std::filesystem::remove(numbered(limits.keep), ec);
        for (unsigned n = limits.keep; n > 1; --n) std::filesystem::rename(numbered(n - 1), numbered(n), ec);
        std::filesystem::rename(path, numbered(1), ec);
    }
    ::close(fd);
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    size = 0;
    ++rotations;
    return fd >= 0;
}

// Loops because write() may take only part of the data or be interrupted by a signal.
bool RotatingFile::Buffer::writeAll(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t done = ::write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return false;
        data += done;
        n -= static_cast<std::size_t>(done);
        size += static_cast<std::uintmax_t>(done);
    }
    return true;
}

// An empty file is never rotated, so a write larger than the limit still goes out whole. With
// limit 4096 and size 4000, 96 bytes fit and 97 rotate.
std::streamsize RotatingFile::Buffer::xsputn(const char* data, std::streamsize n) {
    if (fd < 0 || n <= 0) return fd < 0 ? 0 : n;
    // Rotated only between writes, which are whole lines: no line is split across two files.
    if (size > 0 && size + static_cast<std::uintmax_t>(n) > limits.size && !rotate()) return 0;
    return writeAll(data, static_cast<std::size_t>(n)) ? n : 0;
}

// Single characters arrive here and count toward the limit like any write.
RotatingFile::Buffer::int_type RotatingFile::Buffer::overflow(int_type c) {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    const char ch = traits_type::to_char_type(c);
    return xsputn(&ch, 1) == 1 ? c : traits_type::eof();
}

}  // namespace scenario
