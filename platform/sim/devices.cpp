// The port driver stand-in and device controls.
#include "platform/sim/devices.h"

#include <cstring>

#include "platform/api/device.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

namespace sim {
namespace {

// What the host may rely on from the keyboard port driver: it opens once registered and takes
// controls 3 (attach) and 4 (detach) with the 4-byte main window handle. It records them.
struct PortDriverHandle : KernelObject {
    std::u16string name;
    BOOL ioControl(Api& api, HANDLE handle, DWORD code, void* in, DWORD inSize, void*, DWORD, DWORD* returned) override {
        Fields f;
        f.str("name", name).hex("handle", handle).num("code", code);
        // A caller may pass fewer than 4 bytes or no buffer; the control is then logged without a
        // window field and still succeeds. The copy avoids reading a DWORD through a pointer that
        // may not be aligned for one.
        if (in != nullptr && inSize >= 4) {
            DWORD word;
            std::memcpy(&word, in, 4);
            f.hex("window", word);
        }
        api.hh.record("device.control", std::move(f));
        // No control writes output, so the count is zero whatever the code.
        if (returned != nullptr) *returned = 0;
        return TRUE;
    }
    void onClose(Handheld& hh) override { hh.record("device.close", Fields().str("name", name)); }
};

}  // namespace

Devices::Devices(Handheld& hh) : hh(hh) {}

// Tests the shape only, not whether the device exists: "ZRD1:" passes, while "COM10:" has six
// characters and does not. CreateFileW uses the answer to choose between open() and the file
// system.
bool Devices::isDeviceName(std::u16string_view name) const {
    // "XXXn:" — three letters, an index digit, a colon.
    return name.size() == 5 && name[4] == u':' && name[3] >= u'0' && name[3] <= u'9';
}

HANDLE Devices::open(Lock& lock, std::u16string_view name, DWORD access, DWORD share) {
    std::u16string key = folded(name);
    // Tested before the registered drivers, so a driver registered under a prefix starting with
    // "com" is not reached from here.
    if (key.rfind(u"com", 0) == 0) {
        if (openPort) return openPort(lock, name, access, share);
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    for (const auto& [handle, reg] : registered) {
        // The index becomes a single digit, which holds because RegisterDevice refuses any above
        // 9. Prefix "ZRD" with index 1 gives "zrd1:", matched whatever case the caller used. If
        // two registrations give the same name, the lower handle wins, as the map is ordered by
        // handle.
        std::u16string devName = folded(reg.prefix) + static_cast<char16_t>(u'0' + reg.index) + u':';
        if (devName == key) {
            auto object = std::make_shared<PortDriverHandle>();
            object->name = std::u16string(name);
            HANDLE h = hh.addObject(object);
            hh.record("device.open", Fields().str("name", name).hex("handle", h));
            return h;
        }
    }
    SetLastError(ERROR_DEVICE_NOT_AVAILABLE);
    return INVALID_HANDLE_VALUE;
}

}  // namespace sim

using namespace sim;

HANDLE RegisterDevice(LPCWSTR prefix, DWORD index, LPCWSTR library, DWORD info) {
    Api api;
    auto& devices = api.hh.devices();
    Fields f;
    f.str("prefix", view(prefix)).num("index", index).str("library", view(library)).num("info", info);
    // The null test on library must come before the look-up that folds it. A refused registration
    // is logged too, with handle 0.
    if (prefix == nullptr || library == nullptr || devices.libraries.count(folded(view(library))) == 0 || index > 9) {
        f.hex("handle", 0);
        api.hh.record("device.register", std::move(f));
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // This handle is just the key in registered; unlike open(), nothing is added as an object for
    // it.
    HANDLE h = api.hh.newHandleValue();
    devices.registered[h] = Devices::Registered{std::u16string(view(prefix)), index, std::u16string(view(library))};
    f.hex("handle", h);
    api.hh.record("device.register", std::move(f));
    return h;
}

// Ends later opens by name. Handles already open keep their own copy of the name and do not refer
// to the registration, so they go on working.
BOOL DeregisterDevice(HANDLE device) {
    Api api;
    auto& devices = api.hh.devices();
    auto it = devices.registered.find(device);
    if (it == devices.registered.end()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Logged before the erase, which would leave the iterator and its prefix invalid.
    api.hh.record("device.deregister", Fields().hex("handle", device).str("prefix", it->second.prefix));
    devices.registered.erase(it);
    return TRUE;
}

BOOL DeviceIoControl(HANDLE device, DWORD controlCode, LPVOID inBuffer, DWORD inSize, LPVOID outBuffer, DWORD outSize,
                     LPDWORD bytesReturned, LPOVERLAPPED) {
    Api api;
    auto object = api.hh.object<KernelObject>(device);
    if (!object) {
        api.hh.record("device.control", Fields().hex("handle", device).num("code", controlCode).num("result", 0));
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The object's own type decides what a control does; the port driver's answer is
    // PortDriverHandle::ioControl, which also does the logging.
    return object->ioControl(api, device, controlCode, inBuffer, inSize, outBuffer, outSize, bytesReturned);
}
