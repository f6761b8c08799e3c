// The handheld's registry: an in-memory tree under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE and
// HKEY_CLASSES_ROOT. Key and value names compare ignoring case and keep the case they were
// created with; subkeys are enumerated in case-insensitive order so that runs are repeatable.
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/api/types.h"
#include "platform/sim/scheduler.h"

namespace sim {

class Handheld;

// Reported for a handle whose key has been deleted since it was opened.
inline constexpr LONG kErrorKeyDeleted = 1018;

struct RegistryValue {
    std::u16string name;
    DWORD type = 0;
    std::vector<BYTE> data;
};

struct RegistryKey {
    std::u16string name;                                             // as created; for a root its short name ("HKLM")
    RegistryKey* parent = nullptr;                                   // null for a root and for a deleted key
    std::map<std::u16string, std::shared_ptr<RegistryKey>, std::less<>> subkeys;  // by folded name
    std::map<std::u16string, RegistryValue> values;                  // by folded name
    Millis written = 0;                                              // platform time of the last change
    bool deleted = false;
    bool refuseDelete = false;
};

struct Registry {
    explicit Registry(Handheld& hh);
    ~Registry();

    Handheld& hh;

    // Driver helpers: they take the handheld's lock and write nothing to the log. Paths are
    // relative to the root key given; missing keys are created by the setters.
    void setDword(HKEY root, std::u16string_view path, std::u16string_view name, DWORD value);
    void setString(HKEY root, std::u16string_view path, std::u16string_view name, std::u16string_view value);
    // Nothing when the key or value is missing or has another type.
    std::optional<DWORD> getDword(HKEY root, std::u16string_view path, std::u16string_view name);
    std::optional<std::u16string> getString(HKEY root, std::u16string_view path, std::u16string_view name);
    bool keyExists(HKEY root, std::u16string_view path);
    // RegDeleteKeyW refuses this key with ERROR_ACCESS_DENIED. Throws std::invalid_argument when
    // the key is missing.
    void denyDelete(HKEY root, std::u16string_view path);
    // Every key below the roots, "HKLM\Software\Apps" style, in enumeration order (depth first).
    std::vector<std::string> keyPaths();
    // Open key handles, to check that callers close what they open.
    std::size_t openKeyCount();

    // The rest runs with the lock held.
    // The key behind a root or an open handle: ERROR_INVALID_HANDLE, kErrorKeyDeleted or 0.
    LONG resolve(HKEY key, std::shared_ptr<RegistryKey>& out) const;
    static std::vector<std::u16string> split(std::u16string_view path);
    static std::shared_ptr<RegistryKey> find(const std::shared_ptr<RegistryKey>& from,
                                             const std::vector<std::u16string>& parts);
    // The same for a path as written ("a\\b"), walked in place (each key open does it).
    static std::shared_ptr<RegistryKey> find(const std::shared_ptr<RegistryKey>& from, std::u16string_view path);
    // Creates the missing keys on the way; record writes a "reg.create" entry for each.
    std::shared_ptr<RegistryKey> create(const std::shared_ptr<RegistryKey>& from,
                                        const std::vector<std::u16string>& parts, bool record, bool* created);
    static std::string pathOf(const RegistryKey& key);
    HKEY addHandle(std::shared_ptr<RegistryKey> key);

    std::shared_ptr<RegistryKey> classesRoot, currentUser, localMachine;
    std::map<HKEY, std::shared_ptr<RegistryKey>> handles;
};

}  // namespace sim
