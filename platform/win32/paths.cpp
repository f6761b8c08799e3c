// Handheld names on the desktop: paths under the handheld's root live in a per-user folder,
// "COM1:" is the port the user chose, and stream devices without a driver do not exist.
#include <cwctype>
#include <vector>

#include "platform/win32/layer.h"
#include "platform/win32/port.h"

#include <shellapi.h>

namespace win32 {
namespace {

std::wstring Environment(const wchar_t* name) {
    DWORD n = GetEnvironmentVariableW(name, nullptr, 0);
    if (n == 0) return {};
    std::vector<wchar_t> buffer(n);
    DWORD got = GetEnvironmentVariableW(name, buffer.data(), n);
    if (got == 0 || got >= n) return {};
    return std::wstring(buffer.data(), got);
}

std::wstring Upper(std::wstring text) {
    for (auto& c : text) c = static_cast<wchar_t>(std::towupper(c));
    return text;
}

// A stream device name: three letters, one digit, a colon ("COM1:", "ZRD1:").
bool IsDeviceName(const std::wstring& name) {
    if (name.size() != 5 || name[4] != L':' || !std::iswdigit(name[3])) return false;
    for (int i = 0; i < 3; ++i) {
        if (!std::iswalpha(name[i])) return false;
    }
    return true;
}

}  // namespace

// "COM7", "com7:" or "\\.\COM7" → "COM7"; empty when the text names no port.
std::wstring ParsePortName(const std::wstring& name) {
    std::wstring text = Upper(name);
    if (text.rfind(L"\\\\.\\", 0) == 0) text = text.substr(4);
    if (!text.empty() && text.back() == L':') text.pop_back();
    if (text.size() < 4 || text.size() > 6 || text.compare(0, 3, L"COM") != 0) return {};
    unsigned number = 0;
    for (size_t i = 3; i < text.size(); ++i) {
        if (!std::iswdigit(text[i])) return {};
        number = number * 10 + (text[i] - L'0');
    }
    if (number < 1 || number > 256) return {};
    return L"COM" + std::to_wstring(number);
}

std::wstring FirstArgument() {
    int count = 0;
    LPWSTR* args = CommandLineToArgvW(GetCommandLineW(), &count);
    if (args == nullptr) return {};
    std::wstring first = count > 1 ? args[1] : L"";
    LocalFree(args);
    return first;
}

std::wstring DataFolder() {
    std::wstring root = Environment(L"KEYBDR810_ROOT");
    if (root.empty()) {
        std::wstring local = Environment(L"LOCALAPPDATA");
        if (local.empty()) local = Environment(L"APPDATA");
        if (local.empty()) local = L".";
        root = local + L"\\KeybdR810";
    }
    while (root.size() > 1 && (root.back() == L'\\' || root.back() == L'/')) root.pop_back();
    return root;
}

std::wstring PortPath() {
    // A port switched to while running (a second start, the notification area) comes first.
    std::wstring port = ChosenPort();
    if (port.empty()) port = ParsePortName(FirstArgument());
    if (port.empty()) port = ParsePortName(Environment(L"KEYBDR810_PORT"));
    if (port.empty()) port = L"COM1";
    return L"\\\\.\\" + port;
}

void MakeParentFolders(const std::wstring& path) {
    for (size_t at = path.find(L'\\', 3); at != std::wstring::npos; at = path.find(L'\\', at + 1)) {
        CreateDirectoryW(path.substr(0, at).c_str(), nullptr);
    }
}

MappedName MapName(LPCWSTR name) {
    std::wstring text = name != nullptr ? name : L"";
    if (IsDeviceName(text)) {
        if (Upper(text) == L"COM1:") return {MappedName::Kind::Port, PortPath()};
        return {MappedName::Kind::MissingDevice, {}};
    }
    // One leading backslash: a path from the handheld's root. "\\server\…" and "C:\…" are the
    // desktop's own and stay as they are.
    if (text.size() > 1 && text[0] == L'\\' && text[1] != L'\\') return {MappedName::Kind::Path, DataFolder() + text};
    return {MappedName::Kind::Path, text};
}

}  // namespace win32
