// A pseudo-terminal standing in for a keyboard on a USB serial adapter, and an ostream that a
// test reads while the host's threads write to it.
#pragma once

#include <gtest/gtest.h>
#include <pty.h>
#include <unistd.h>

#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace testing_support {

// The slave end's path is what the host opens; the test types on the master end. Destroying it
// is pulling the adapter out: the device goes away with its name.
struct Pty {
    Pty() {
        char name[128] = {};
        if (openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
    }
    ~Pty() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
    }
    Pty(const Pty&) = delete;
    Pty& operator=(const Pty&) = delete;

    void write(const std::vector<unsigned char>& bytes) const {
        ASSERT_EQ(::write(master, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    int master = -1;
    int slave = -1;
    std::string path;  // empty when no pty could be made
};

// An ostream's buffer whose text can be read while another thread writes to it.
class SharedText : public std::stringbuf {
public:
    std::string text() {
        std::lock_guard<std::recursive_mutex> l(m_);
        return str();
    }

protected:
    int sync() override { return 0; }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard<std::recursive_mutex> l(m_);
        return std::stringbuf::xsputn(s, n);
    }
    int_type overflow(int_type c) override {
        std::lock_guard<std::recursive_mutex> l(m_);
        return std::stringbuf::overflow(c);
    }

private:
    std::recursive_mutex m_;
};

}  // namespace testing_support
