// Files in the handheld's root folder, and stream devices opened by name.
#include "platform/sim/files.h"

#include "platform/api/file.h"
#include "platform/sim/devices.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

namespace sim {

Files::Files(Handheld& owner) : hh(owner) {}
Files::~Files() = default;

}  // namespace sim

using namespace sim;

HANDLE CreateFileW(LPCWSTR fileName, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES, DWORD, DWORD, HANDLE) {
    Api api;
    std::u16string_view name = view(fileName);
    if (api.hh.devices().isDeviceName(name)) return api.hh.devices().open(api.lock, name, access, shareMode);
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD bytesToRead, LPDWORD bytesRead, LPOVERLAPPED) {
    Api api;
    auto object = api.hh.object<KernelObject>(file);
    if (!object) {
        if (bytesRead != nullptr) *bytesRead = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->read(api, buffer, bytesToRead, bytesRead);
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD bytesToWrite, LPDWORD bytesWritten, LPOVERLAPPED) {
    Api api;
    auto object = api.hh.object<KernelObject>(file);
    if (!object) {
        if (bytesWritten != nullptr) *bytesWritten = 0;
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return object->write(api, buffer, bytesToWrite, bytesWritten);
}
