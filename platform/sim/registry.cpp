// The registry tree and its calls.
#include "platform/sim/registry.h"

#include <cstring>
#include <stdexcept>

#include "platform/api/registry.h"
#include "platform/sim/handheld.h"
#include "platform/sim/text.h"

namespace sim {
namespace {

// A root's parent stays null, which is where pathOf stops climbing, so this short name begins the
// path of each key below it.
std::shared_ptr<RegistryKey> makeRoot(const char16_t* name) {
    auto key = std::make_shared<RegistryKey>();
    key->name = name;
    return key;
}

// Values are filed under the folded name but keep the spelling of the first write: storing "Size"
// and then "SIZE" leaves one value, named "Size", with the second type and data. The caller holds
// the lock and has checked that data is not null unless size is 0.
void storeValue(RegistryKey& key, std::u16string_view name, DWORD type, const BYTE* data, DWORD size, Millis now) {
    RegistryValue& value = key.values[folded(name)];
    if (value.name.empty()) value.name = std::u16string(name);
    value.type = type;
    value.data.assign(data, data + size);
    key.written = now;
}

// The zero fill supplies the terminating NUL, which counts as part of the stored data: "on"
// becomes 6 bytes, and an empty text becomes 2.
std::vector<BYTE> stringBytes(std::u16string_view text) {
    std::vector<BYTE> bytes((text.size() + 1) * sizeof(char16_t), 0);
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size() * sizeof(char16_t));
    return bytes;
}

// The text of a string value, up to its first NUL.
std::u16string textOf(const BYTE* data, DWORD size) {
    // The division drops an odd last byte, so 5 bytes give 2 characters. Data set through
    // RegSetValueExW may have any length and need not end in a NUL.
    std::u16string out(size / sizeof(char16_t), u'\0');
    if (!out.empty()) std::memcpy(out.data(), data, out.size() * sizeof(char16_t));
    auto end = out.find(u'\0');
    if (end != std::u16string::npos) out.resize(end);
    return out;
}

// Lists a key before its own subkeys and siblings in folded-name order. The key passed in is not
// listed itself, so the roots do not appear in the result.
void collect(const RegistryKey& key, std::vector<std::string>& out) {
    for (const auto& [fold, sub] : key.subkeys) {
        out.push_back(Registry::pathOf(*sub));
        collect(*sub, out);
    }
}

}  // namespace

Registry::Registry(Handheld& owner)
    : hh(owner), classesRoot(makeRoot(u"HKCR")), currentUser(makeRoot(u"HKCU")), localMachine(makeRoot(u"HKLM")) {}

Registry::~Registry() = default;

// Sets out only on success. The three roots are answered without the handle table, so they need no
// opening and cannot turn stale.
LONG Registry::resolve(HKEY key, std::shared_ptr<RegistryKey>& out) const {
    switch (key) {
        case HKEY_CLASSES_ROOT:
            out = classesRoot;
            return ERROR_SUCCESS;
        case HKEY_CURRENT_USER:
            out = currentUser;
            return ERROR_SUCCESS;
        case HKEY_LOCAL_MACHINE:
            out = localMachine;
            return ERROR_SUCCESS;
        default:
            break;
    }
    auto it = handles.find(key);
    if (it == handles.end()) return ERROR_INVALID_HANDLE;
    // The handle table still owns a deleted key, which is why its flag can be read here and told
    // apart from an unknown handle.
    if (it->second->deleted) return kErrorKeyDeleted;
    out = it->second;
    return ERROR_SUCCESS;
}

// Empty pieces are dropped, so "\a\\b\" splits into "a" and "b". An empty path gives no parts,
// which find and create take to mean the starting key itself.
std::vector<std::u16string> Registry::split(std::u16string_view path) {
    std::vector<std::u16string> parts;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find(u'\\', i);
        if (j == std::u16string_view::npos) j = path.size();
        if (j > i) parts.emplace_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// Stops with null at the first missing part; with no parts it returns the starting key.
std::shared_ptr<RegistryKey> Registry::find(const std::shared_ptr<RegistryKey>& from,
                                            const std::vector<std::u16string>& parts) {
    std::shared_ptr<RegistryKey> key = from;
    for (const auto& part : parts) {
        auto it = key->subkeys.find(folded(part));
        if (it == key->subkeys.end()) return nullptr;
        key = it->second;
    }
    return key;
}

// Must give the same answer as split followed by the other find, empty pieces included. The walk
// follows plain pointers into the tree and copies a shared pointer only on return, so the lock has
// to be held throughout to keep the map entries in place.
std::shared_ptr<RegistryKey> Registry::find(const std::shared_ptr<RegistryKey>& from, std::u16string_view path) {
    const RegistryKey* key = from.get();
    const std::shared_ptr<RegistryKey>* found = &from;
    // Key names are short: folded on the stack, a longer one in a string.
    char16_t buffer[64];
    // Declared outside the loop's branch because name still points into it when the lookup below
    // runs.
    std::u16string longer;
    std::size_t i = 0;
    while (i < path.size()) {
        std::size_t j = path.find(u'\\', i);
        if (j == std::u16string_view::npos) j = path.size();
        if (j > i) {
            std::u16string_view part = path.substr(i, j - i);
            std::u16string_view name;
            // The view carries its own length, so no NUL is needed: a part of exactly 64
            // characters still fits, and one of 65 takes the string. Both ways must fold as create
            // does, or a key that exists would not be found.
            if (part.size() <= std::size(buffer)) {
                for (std::size_t k = 0; k < part.size(); ++k) buffer[k] = foldCase(part[k]);
                name = std::u16string_view(buffer, part.size());
            } else {
                longer = folded(part);
                name = longer;
            }
            // The subkey map's std::less<> lets it be searched by a view, without building a
            // string for the lookup.
            auto it = key->subkeys.find(name);
            if (it == key->subkeys.end()) return nullptr;
            found = &it->second;
            key = it->second.get();
        }
        i = j + 1;
    }
    return *found;
}

std::shared_ptr<RegistryKey> Registry::create(const std::shared_ptr<RegistryKey>& from,
                                              const std::vector<std::u16string>& parts, bool record, bool* created) {
    std::shared_ptr<RegistryKey> key = from;
    bool made = false;
    for (const auto& part : parts) {
        // Indexing adds an empty pointer for a missing name, and that empty pointer is the sign
        // that the key has to be made. It must be filled before anything else walks the map.
        auto& slot = key->subkeys[folded(part)];
        made = !slot;
        if (made) {
            slot = std::make_shared<RegistryKey>();
            slot->name = part;
            // A plain pointer, since the parent already owns the child and a shared one would form
            // a cycle. It holds good because RegDeleteKeyW refuses a key that still has subkeys.
            slot->parent = key.get();
            slot->written = hh.now();
            key->written = hh.now();
            // Logged only once name and parent are set, as pathOf reads both.
            if (record) hh.record("reg.create", Fields().str("key", pathOf(*slot)));
        }
        key = slot;
    }
    // Tells of the last part only. If "a" exists, creating "a\b" reports true for a new "b"; with
    // no parts it reports false.
    if (created != nullptr) *created = made;
    return key;
}

// Climbs to the root, putting each name in front: "Apps", then "Software\Apps", then
// "HKLM\Software\Apps". A deleted key has no parent, so its path must be taken before it is
// unlinked.
std::string Registry::pathOf(const RegistryKey& key) {
    std::u16string path = key.name;
    for (const RegistryKey* k = key.parent; k != nullptr; k = k->parent) path = k->name + u'\\' + path;
    return toUtf8(path);
}

// The table shares ownership, so a key deleted while open stays in memory until its last handle is
// closed.
HKEY Registry::addHandle(std::shared_ptr<RegistryKey> key) {
    HKEY h = hh.newHandleValue();
    handles[h] = std::move(key);
    return h;
}

// Driver helpers.

void Registry::setDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value) {
    // The lock is not recursive: a caller that already holds it would wait for itself here, as in
    // the other driver helpers.
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    // A bad root throws in the setters and denyDelete, while the getters and keyExists just report
    // nothing found.
    if (resolve(root, base) != ERROR_SUCCESS) throw std::invalid_argument("not a key");
    auto key = create(base, split(path), false, nullptr);
    storeValue(*key, name, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value, hh.now());
}

void Registry::setString(HKEY root, std::u16string_view path, std::u16string_view name, std::u16string_view value) {
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    if (resolve(root, base) != ERROR_SUCCESS) throw std::invalid_argument("not a key");
    auto key = create(base, split(path), false, nullptr);
    auto bytes = stringBytes(value);
    storeValue(*key, name, REG_SZ, bytes.data(), static_cast<DWORD>(bytes.size()), hh.now());
}

std::optional<DWORD> Registry::getDword(HKEY root, std::u16string_view path, std::u16string_view name) {
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    if (resolve(root, base) != ERROR_SUCCESS) return std::nullopt;
    auto key = find(base, split(path));
    if (!key) return std::nullopt;
    auto it = key->values.find(folded(name));
    // The size is checked as well as the type because RegSetValueExW stores whatever length it is
    // given; a REG_DWORD of 2 bytes would otherwise be read past its end.
    if (it == key->values.end() || it->second.type != REG_DWORD || it->second.data.size() != sizeof(DWORD)) {
        return std::nullopt;
    }
    DWORD value;
    std::memcpy(&value, it->second.data.data(), sizeof value);
    return value;
}

std::optional<std::u16string> Registry::getString(HKEY root, std::u16string_view path, std::u16string_view name) {
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    if (resolve(root, base) != ERROR_SUCCESS) return std::nullopt;
    auto key = find(base, split(path));
    if (!key) return std::nullopt;
    auto it = key->values.find(folded(name));
    // Only REG_SZ counts as a string here. A string value without data gives an empty text, not
    // nothing.
    if (it == key->values.end() || it->second.type != REG_SZ) return std::nullopt;
    return textOf(it->second.data.data(), static_cast<DWORD>(it->second.data.size()));
}

bool Registry::keyExists(HKEY root, std::u16string_view path) {
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    if (resolve(root, base) != ERROR_SUCCESS) return false;
    // An empty path asks about the root itself, which exists.
    return find(base, split(path)) != nullptr;
}

void Registry::denyDelete(HKEY root, std::u16string_view path) {
    Lock lock(hh.mutex());
    std::shared_ptr<RegistryKey> base;
    if (resolve(root, base) != ERROR_SUCCESS) throw std::invalid_argument("not a key");
    auto key = find(base, split(path));
    if (!key) throw std::invalid_argument("no such key: " + toUtf8(path));
    // The flag belongs to this key alone, yet the keys above it cannot be deleted either, since
    // each still has a subkey.
    key->refuseDelete = true;
}

std::vector<std::string> Registry::keyPaths() {
    Lock lock(hh.mutex());
    std::vector<std::string> out;
    for (const auto& root : {classesRoot, currentUser, localMachine}) collect(*root, out);
    return out;
}

std::size_t Registry::openKeyCount() {
    Lock lock(hh.mutex());
    // The roots are never in the table, so using them does not raise the count.
    return handles.size();
}

}  // namespace sim

using namespace sim;

LONG RegOpenKeyExW(HKEY key, LPCWSTR subKey, DWORD, REGSAM, PHKEY result) {
    Api api;
    api.unchanged = true;  // a look that changes nothing a wait depends on, and logs nothing
    auto& reg = api.hh.registry();
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    std::shared_ptr<RegistryKey> base;
    if (LONG error = reg.resolve(key, base); error != ERROR_SUCCESS) return error;
    // An empty path finds the base key itself, and the caller gets a further handle to it that
    // needs its own close.
    auto found = Registry::find(base, view(subKey));
    if (!found) return ERROR_FILE_NOT_FOUND;
    *result = reg.addHandle(found);
    return ERROR_SUCCESS;
}

LONG RegCreateKeyExW(HKEY key, LPCWSTR subKey, DWORD, LPWSTR, DWORD, REGSAM, LPSECURITY_ATTRIBUTES, PHKEY result,
                     LPDWORD disposition) {
    Api api;
    auto& reg = api.hh.registry();
    if (result == nullptr) return ERROR_INVALID_PARAMETER;
    *result = 0;
    std::shared_ptr<RegistryKey> base;
    if (LONG error = reg.resolve(key, base); error != ERROR_SUCCESS) return error;
    bool created = false;
    auto found = reg.create(base, Registry::split(view(subKey)), true, &created);
    *result = reg.addHandle(found);
    // Follows the last key of the path: an empty path counts as opened, not created.
    if (disposition != nullptr) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    return ERROR_SUCCESS;
}

LONG RegQueryValueExW(HKEY key, LPCWSTR valueName, LPDWORD, LPDWORD type, LPBYTE data, LPDWORD dataSize) {
    Api api;
    api.unchanged = true;  // a look that changes nothing a wait depends on, and logs nothing
    auto& reg = api.hh.registry();
    std::shared_ptr<RegistryKey> found;
    if (LONG error = reg.resolve(key, found); error != ERROR_SUCCESS) return error;
    // Checked before the value is looked up, so this error wins over a missing value. Past this
    // point a non-null data means dataSize can be read.
    if (data != nullptr && dataSize == nullptr) return ERROR_INVALID_PARAMETER;
    auto it = found->values.find(folded(view(valueName)));
    if (it == found->values.end()) return ERROR_FILE_NOT_FOUND;
    const RegistryValue& value = it->second;
    auto size = static_cast<DWORD>(value.data.size());
    // The type is given even when the call goes on to report a buffer too small.
    if (type != nullptr) *type = value.type;
    // Without a buffer this is a question about size: a caller can ask first, allocate, and call
    // again.
    if (data == nullptr) {
        if (dataSize != nullptr) *dataSize = size;
        return ERROR_SUCCESS;
    }
    // A buffer too small is left as it was; the caller learns the size it needs.
    if (*dataSize < size) {
        *dataSize = size;
        return ERROR_MORE_DATA;
    }
    if (size > 0) std::memcpy(data, value.data.data(), size);
    *dataSize = size;
    return ERROR_SUCCESS;
}

LONG RegSetValueExW(HKEY key, LPCWSTR valueName, DWORD, DWORD type, const BYTE* data, DWORD dataSize) {
    Api api;
    auto& reg = api.hh.registry();
    std::shared_ptr<RegistryKey> found;
    if (LONG error = reg.resolve(key, found); error != ERROR_SUCCESS) return error;
    // Null data is accepted with size 0 and stores an empty value.
    if (data == nullptr && dataSize != 0) return ERROR_INVALID_PARAMETER;
    std::u16string_view name = view(valueName);
    storeValue(*found, name, type, data, dataSize, api.hh.now());
    Fields f;
    f.str("key", Registry::pathOf(*found)).str("value", name).num("type", type);
    // The number is logged only when there are exactly 4 bytes to read; a REG_DWORD of another
    // length is logged by its byte count.
    if (type == REG_DWORD && dataSize == sizeof(DWORD)) {
        DWORD number;
        std::memcpy(&number, data, sizeof number);
        f.num("data", number);
    } else if (type == REG_SZ) {
        // The log shows the text up to its first NUL, while the stored value keeps all the bytes
        // given.
        f.str("data", textOf(data, dataSize));
    } else {
        f.num("bytes", dataSize);
    }
    api.hh.record("reg.set", std::move(f));
    return ERROR_SUCCESS;
}

LONG RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameSize, LPDWORD, LPWSTR className, LPDWORD classSize,
                   PFILETIME lastWriteTime) {
    Api api;
    auto& reg = api.hh.registry();
    std::shared_ptr<RegistryKey> found;
    if (LONG error = reg.resolve(key, found); error != ERROR_SUCCESS) return error;
    if (name == nullptr || nameSize == nullptr) return ERROR_INVALID_PARAMETER;
    // The index is a position in the present folded order, not a lasting name for a key. Deleting
    // subkey 0 moves the old subkey 1 to 0, so a caller that deletes while counting upwards skips
    // keys.
    if (index >= found->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    auto it = found->subkeys.begin();
    std::advance(it, index);
    const RegistryKey& sub = *it->second;
    // The size counts characters: on entry the room including the NUL, on return the name without it.
    if (sub.name.size() + 1 > *nameSize) return ERROR_MORE_DATA;
    // Copies the NUL too: "Apps" needs room for 5 characters and is reported as 4.
    std::memcpy(name, sub.name.c_str(), (sub.name.size() + 1) * sizeof(char16_t));
    *nameSize = static_cast<DWORD>(sub.name.size());
    if (className != nullptr && classSize != nullptr && *classSize > 0) className[0] = 0;
    // Keys hold no class, so an empty one is reported.
    if (classSize != nullptr) *classSize = 0;
    if (lastWriteTime != nullptr) {
        auto ticks = static_cast<std::uint64_t>(sub.written) * 10000;  // 100 ns units
        // The 64-bit count is split in two halves: 500,000 ms is 5,000,000,000 ticks, giving high
        // 1 and low 705,032,704.
        lastWriteTime->dwLowDateTime = static_cast<DWORD>(ticks);
        lastWriteTime->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    }
    return ERROR_SUCCESS;
}

LONG RegDeleteKeyW(HKEY key, LPCWSTR subKey) {
    Api api;
    auto& reg = api.hh.registry();
    std::shared_ptr<RegistryKey> base;
    if (LONG error = reg.resolve(key, base); error != ERROR_SUCCESS) return error;
    auto parts = Registry::split(view(subKey));
    // An empty path would name the base key itself, which may be a root with no parent to unlink
    // it from. With at least one part, a key that is found always has a parent.
    if (parts.empty()) return ERROR_INVALID_PARAMETER;
    auto found = Registry::find(base, parts);
    std::string path;
    LONG result = ERROR_SUCCESS;
    if (!found) {
        path = Registry::pathOf(*base);
        // Appended piece by piece: g++ 12 sees a false overlap (-Wrestrict) in "\\" + text.
        for (const auto& part : parts) {
            path += '\\';
            path += toUtf8(part);
        }
        result = ERROR_FILE_NOT_FOUND;
    } else {
        path = Registry::pathOf(*found);
        // Only a key without subkeys goes, so a tree has to be deleted from its leaves upwards.
        // This also keeps the parent pointers of remaining keys valid.
        if (!found->subkeys.empty() || found->refuseDelete) {
            result = ERROR_ACCESS_DENIED;
        } else {
            RegistryKey* parent = found->parent;
            // Folding the name gives the same map key that create used. The local pointer keeps
            // the key alive after the erase, so the lines below can still mark it.
            parent->subkeys.erase(folded(found->name));
            parent->written = api.hh.now();
            // The parent may be deleted later while a handle still holds this key, so the link is
            // cut now.
            found->parent = nullptr;
            found->deleted = true;  // open handles to it now fail
        }
    }
    // Missing and refused keys are logged with their error too; a bad handle or an empty path
    // returned earlier, unlogged.
    api.hh.record("reg.delete", Fields().str("key", path).num("result", result));
    return result;
}

LONG RegCloseKey(HKEY key) {
    Api api;
    auto& reg = api.hh.registry();
    if (key == HKEY_CLASSES_ROOT || key == HKEY_CURRENT_USER || key == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    // Goes to the table directly, not through resolve, so a handle to a deleted key can still be
    // closed. Closing the same handle again gives ERROR_INVALID_HANDLE.
    if (reg.handles.erase(key) == 0) return ERROR_INVALID_HANDLE;
    return ERROR_SUCCESS;
}
