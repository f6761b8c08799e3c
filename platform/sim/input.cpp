// The input queue (key events, as the log records them), the soft input panel, sounds and the
// idle timer.
#include "platform/api/input.h"

#include <cstring>

#include "platform/api/kernel.h"
#include "platform/sim/desktop_output.h"
#include "platform/sim/handheld.h"
#include "platform/sim/shell.h"
#include "platform/sim/text.h"

using namespace sim;

namespace {
// More characters than any key event carries; keeps a bad count from reading far.
constexpr UINT MAX_LOGGED_CHARACTERS = 64;
}  // namespace

// The outcome is one key.post entry, plus a forward to the desktop if an output is set; the
// optional fields appear only when the caller passed matching buffers.
BOOL PostKeybdMessage(HWND hwnd, UINT vKey, KEY_STATE_FLAGS keyStateFlags, UINT characterCount,
                      KEY_STATE_FLAGS* shiftStateBuffer, UINT* characterBuffer) {
    Api api;
    Fields f;
    f.hex("hwnd", hwnd).num("vk", vKey).hex("state", keyStateFlags).num("count", characterCount);
    if (characterCount >= 1 && characterBuffer != nullptr) {
        f.num("char", characterBuffer[0]);
        char16_t text[MAX_LOGGED_CHARACTERS];
        UINT length = 0;
        // Stops at the smaller of the count and the array size: a count of 100 is logged as 100,
        // but with 64 characters of text. The mask keeps the low 16 bits, so 0x10041 becomes 0x41
        // here, while the char field keeps the full value.
        for (; length < characterCount && length < MAX_LOGGED_CHARACTERS; ++length)
            text[length] = static_cast<char16_t>(characterBuffer[length] & 0xFFFF);
        f.str("text", std::u16string_view(text, length));
    }
    // Only the first element is compared, and it is logged only when it differs from the key's own
    // state, which the entry already has.
    if (shiftStateBuffer != nullptr && shiftStateBuffer[0] != keyStateFlags) f.hex("shiftstate", shiftStateBuffer[0]);
    api.hh.record("key.post", std::move(f));
    if (DesktopOutput* out = api.hh.desktopOutput()) out->postKeybdMessage(vKey, keyStateFlags, characterCount, characterBuffer);
    return TRUE;
}

void keybd_event(BYTE vk, BYTE scan, DWORD flags, DWORD extraInfo) {
    Api api;
    Fields f;
    f.num("vk", vk).num("scan", scan).hex("flags", flags);
    if (extraInfo != 0) f.hex("extra", extraInfo);
    api.hh.record("key.event", std::move(f));
    if (DesktopOutput* out = api.hh.desktopOutput()) out->keybdEvent(vk, flags);
}

BOOL sndPlaySoundW(LPCWSTR sound, UINT flags) {
    Api api;
    api.hh.record("sound", Fields().str("path", view(sound)).num("flags", flags));
    return TRUE;
}

BOOL SHSipInfo(UINT action, UINT, PVOID info, UINT) {
    Api api;
    Shell& shell = api.hh.shell();
    auto* sip = static_cast<SIPINFO*>(info);
    // The null test must come first, as cbSize is read through the pointer. An absent panel fails
    // with the same error as a bad argument.
    if (sip == nullptr || sip->cbSize != sizeof(SIPINFO) || !shell.sipPresent ||
        (action != SPI_GETSIPINFO && action != SPI_SETSIPINFO)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (action == SPI_GETSIPINFO) {
        api.unchanged = true;  // a look that changes nothing, and logs nothing
        // This also wipes the caller's cbSize, hence the assignment after it.
        std::memset(sip, 0, sizeof(SIPINFO));
        sip->cbSize = sizeof(SIPINFO);
        sip->fdwFlags = shell.sipFlags;
        sip->rcVisibleDesktop = shell.visibleDesktop;
        sip->rcSipRect = shell.sipRect;
        return TRUE;
    }
    // Only the flags are taken over; rectangles in the caller's structure are ignored.
    shell.sipFlags = sip->fdwFlags;
    api.hh.record("sip.set", Fields().hex("flags", sip->fdwFlags).num("shown", (sip->fdwFlags & SIPF_ON) != 0 ? 1 : 0));
    return TRUE;
}

void SystemIdleTimerReset() {
    Api api;
    api.hh.record("idle.reset");
}
