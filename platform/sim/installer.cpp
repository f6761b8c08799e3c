// The package installer stand-in: the setup library is loaded into this process with dlopen, so
// it links against the same libhandheld and sees this handheld's windows, files and registry.
#include "platform/sim/installer.h"

#include <dlfcn.h>
#include <errno.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <vector>

#include "platform/sim/handheld.h"

namespace sim {
namespace {

// Long enough for every pause of the entry points; a library still busy after this is stuck.
constexpr Millis INSTALLER_LIMIT_MS = 10 * 60 * 1000;

struct Exports {
    pfnINSTALL_INIT installInit = nullptr;
    pfnINSTALL_EXIT installExit = nullptr;
    pfnUNINSTALL_INIT uninstallInit = nullptr;
    pfnUNINSTALL_EXIT uninstallExit = nullptr;
};

void record(Handheld& hh, LogName kind, const Fields& fields) {
    std::lock_guard lock(hh.mutex());
    hh.record(kind, fields);
}

class Library {
public:
    explicit Library(void* handle) : handle_(handle) {}
    ~Library() {
        if (handle_ != nullptr) dlclose(handle_);
    }
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;
    void* handle() const { return handle_; }
    // A thread may still run inside the library; then it must stay mapped.
    void keepLoaded() { handle_ = nullptr; }

private:
    void* handle_;
};

// Looks every export up; returns the names of those that are missing, comma-separated.
std::string resolve(void* handle, Exports& exports) {
    std::string missing;
    auto lookup = [&](const char* name) {
        void* symbol = dlsym(handle, name);
        if (symbol == nullptr) missing += (missing.empty() ? "" : ", ") + std::string(name);
        return symbol;
    };
    exports.installInit = reinterpret_cast<pfnINSTALL_INIT>(lookup("Install_Init"));
    exports.installExit = reinterpret_cast<pfnINSTALL_EXIT>(lookup("Install_Exit"));
    exports.uninstallInit = reinterpret_cast<pfnUNINSTALL_INIT>(lookup("Uninstall_Init"));
    exports.uninstallExit = reinterpret_cast<pfnUNINSTALL_EXIT>(lookup("Uninstall_Exit"));
    return missing;
}

}  // namespace

InstallerRun runInstaller(Handheld& hh, const std::string& libraryPath, InstallerAction action, HWND parent) {
    std::string error;
    Exports exports;
    // Only a regular file is loaded (a fifo or a descriptor's link would block the read for
    // good), by a path with a folder, so that dlopen never searches for it.
    std::error_code ec;
    const std::filesystem::path absolute = std::filesystem::absolute(libraryPath, ec);
    struct stat st {};
    if (ec || ::stat(absolute.c_str(), &st) != 0) {
        error = libraryPath + ": cannot open shared object file: " + (ec ? ec.message() : std::strerror(errno));
    } else if (!S_ISREG(st.st_mode)) {
        error = libraryPath + ": not a regular file";
    }
    if (!error.empty()) {
        record(hh, "installer.load", Fields().str("path", libraryPath).num("result", 0).str("error", error));
        throw InstallerError(error);
    }
    dlerror();
    Library library(dlopen(absolute.c_str(), RTLD_NOW | RTLD_LOCAL));
    if (library.handle() == nullptr) {
        const char* why = dlerror();
        error = why != nullptr ? why : "cannot load " + libraryPath;
    } else {
        std::string missing = resolve(library.handle(), exports);
        if (!missing.empty()) error = libraryPath + ": not a setup library, it does not export " + missing;
    }
    if (!error.empty()) {
        record(hh, "installer.load", Fields().str("path", libraryPath).num("result", 0).str("error", error));
        throw InstallerError(error);
    }
    record(hh, "installer.load", Fields().str("path", libraryPath).num("result", 1));

    auto run = std::make_shared<InstallerRun>();
    auto program = hh.startProgram("installer", [&hh, exports, action, parent, run](HINSTANCE) {
        auto called = [&hh](const char* name, int result) {
            record(hh, "installer.call", Fields().str("export", name).num("result", result));
            return result;
        };
        // The installer's documented arguments: a fresh installation with nothing failed.
        if (action == InstallerAction::Install) {
            run->initResult = called("Install_Init", exports.installInit(parent, TRUE, FALSE, INSTALLER_DIR));
            run->exitResult = called("Install_Exit", exports.installExit(parent, INSTALLER_DIR, 0, 0, 0, 0, 0));
        } else {
            run->initResult = called("Uninstall_Init", exports.uninstallInit(parent, INSTALLER_DIR));
            run->exitResult = called("Uninstall_Exit", exports.uninstallExit(parent));
        }
        return 0;
    });
    if (!hh.runUntil([program] { return program->ended; }, INSTALLER_LIMIT_MS)) {
        library.keepLoaded();
        throw InstallerError(libraryPath + ": the setup library did not return");
    }
    return *run;
}

}  // namespace sim
