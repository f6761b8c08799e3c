// The handheld's registry: key names, creation, values and their sizes, enumeration order,
// deletion of leaf keys only, handles of deleted keys, and the log entries of the effects.
#include "platform/sim/registry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/handheld.h"

namespace {

// The tests drive the Win32-style registry calls and check their effects through other views of
// the same store: direct access by reg(), which needs no key handle, and regLog(), which shows the
// changes the simulation recorded. The fixture owns one simulated handheld, and gtest builds a new
// fixture for each test, so keys, handles and log entries don't carry over. Handles returned by
// create() and openKey() belong to the calling test, which must close them. Both helpers use
// non-fatal checks: after a failure the test continues with whatever handle the call left.
class RegistryTest : public ::testing::Test {
protected:
    // Seeding through this accessor creates missing parent keys as well and leaves no handle open,
    // so it doesn't disturb openKeyCount().
    sim::Registry& reg() { return hh.registry(); }

    // A null disposition is passed straight on, for callers that don't care whether the key was
    // new.
    HKEY create(HKEY parent, const std::u16string& path, DWORD* disposition = nullptr) {
        HKEY key = 0;
        EXPECT_EQ(RegCreateKeyExW(parent, path.c_str(), 0, nullptr, 0, 0, nullptr, &key, disposition), ERROR_SUCCESS);
        return key;
    }

    HKEY openKey(HKEY parent, const std::u16string& path) {
        HKEY key = 0;
        // Copying UTF-16 units one by one into a narrow string gives a readable failure message
        // only because the paths used here are plain ASCII.
        EXPECT_EQ(RegOpenKeyExW(parent, path.c_str(), 0, 0, &key), ERROR_SUCCESS)
            << std::string(path.begin(), path.end());
        return key;
    }

    // Returns the result instead of checking it, so that a test can also expect a failure, as the
    // one with the deleted key does.
    LONG setDword(HKEY key, const char16_t* name, DWORD value) {
        return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    }

    std::vector<std::string> regLog() {
        std::vector<std::string> out;
        for (const auto& e : hh.log().entries()) {
            // rfind with position 0 can match only at the very start, so this is a prefix test
            // that drops log entries of other kinds.
            if (e.kind.rfind("reg.", 0) == 0) out.push_back(e.body());
        }
        return out;
    }

    // The subkey names in enumeration order.
    std::vector<std::u16string> subkeys(HKEY key) {
        std::vector<std::u16string> names;
        // The loop has no upper bound of its own: it relies on the call reporting the end once the
        // index passes the last subkey.
        for (DWORD i = 0;; ++i) {
            WCHAR name[256];
            // The size is both capacity and result, so it must be reset on each pass. Left at 5
            // after "Alpha", it would be too small for the next name, "ALPHA2".
            DWORD size = 256;
            LONG r = RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            EXPECT_EQ(r, ERROR_SUCCESS);
            // Leaves on an unexpected error too, since an error that persists would otherwise keep
            // the loop running forever.
            if (r != ERROR_SUCCESS) break;
            EXPECT_EQ(size, std::u16string(name).size());
            names.emplace_back(name);
        }
        return names;
    }

    sim::Handheld hh;
};

TEST_F(RegistryTest, CreateMakesEveryMissingKeyOnceAndNamesIgnoreCaseAndStraySeparators) {
    DWORD disposition = 0;
    // Unescaped, the path is \Software\\Apps\Orvex\, with a leading, a doubled and a trailing
    // separator. None of them may produce an empty key name.
    HKEY k = create(HKEY_LOCAL_MACHINE, u"\\Software\\\\Apps\\Orvex\\", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);

    k = create(HKEY_LOCAL_MACHINE, u"SOFTWARE\\apps\\ORVEX", &disposition);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(k);
    // The disposition speaks of the last key in the path: Software and Apps already exist here,
    // yet the answer is "created" because Other is new.
    k = create(HKEY_LOCAL_MACHINE, u"software\\Apps\\Other", &disposition);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(k);

    for (const auto& path : {u"Software\\Apps\\Orvex", u"\\\\software\\APPS\\\\orvex\\\\", u"SOFTWARE"}) {
        HKEY opened = 0;
        EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, 0, &opened), ERROR_SUCCESS);
        EXPECT_NE(opened, 0u);
        EXPECT_EQ(RegCloseKey(opened), ERROR_SUCCESS);
    }
    // Keys keep the case they were created with.
    EXPECT_EQ(reg().keyPaths(),
              (std::vector<std::string>{"HKLM\\Software", "HKLM\\Software\\Apps", "HKLM\\Software\\Apps\\Orvex",
                                        "HKLM\\Software\\Apps\\Other"}));
    // One entry for each key made, parents before children. Reopening existing keys adds nothing,
    // so the four keys give exactly four entries.
    EXPECT_EQ(regLog(), (std::vector<std::string>{
                            R"(reg.create key="HKLM\\Software")",
                            R"(reg.create key="HKLM\\Software\\Apps")",
                            R"(reg.create key="HKLM\\Software\\Apps\\Orvex")",
                            R"(reg.create key="HKLM\\Software\\Apps\\Other")",
                        }));
    EXPECT_EQ(reg().openKeyCount(), 0u);
}

TEST_F(RegistryTest, OpenOfAMissingKeyFailsAndTheRootsAreSeparateTrees) {
    reg().setDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout", 30);
    // Starts as a non-zero value so that the check below proves the failed open has cleared it.
    HKEY k = 0x1234;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"ControlPanel\\Backlight", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(k, 0u);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"ControlPanel\\Backlight\\Deeper", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, u"ControlPanel", 0, 0, &k), ERROR_FILE_NOT_FOUND);
    // This number is neither a root nor a handle that was handed out, which is reported
    // differently from a missing key.
    EXPECT_EQ(RegOpenKeyExW(0x4321, u"ControlPanel", 0, 0, &k), ERROR_INVALID_HANDLE);
    EXPECT_TRUE(reg().keyExists(HKEY_CURRENT_USER, u"controlpanel\\BACKLIGHT"));
    EXPECT_FALSE(reg().keyExists(HKEY_LOCAL_MACHINE, u"ControlPanel"));

    // A subkey opened relative to an open key.
    HKEY panel = openKey(HKEY_CURRENT_USER, u"ControlPanel");
    HKEY light = openKey(panel, u"backlight");
    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(light, u"BatteryTimeout", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 30u);
    EXPECT_NE(panel, light);
    EXPECT_EQ(RegCloseKey(panel), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(light), ERROR_SUCCESS);
    // A handle is dead after its first close, so closing it again is an error.
    EXPECT_EQ(RegCloseKey(light), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, QueryReportsTypeAndSizeAndNeverOverrunsTheBuffer) {
    HKEY k = create(HKEY_CURRENT_USER, u"ControlPanel\\Backlight");
    // Four different bytes make the byte order visible: the value is stored as 04 03 02 01, lowest
    // byte first.
    EXPECT_EQ(setDword(k, u"BatteryTimeout", 0x01020304), ERROR_SUCCESS);
    const char16_t text[] = u"abc";
    EXPECT_EQ(RegSetValueExW(k, u"Label", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);

    // One query and its expected outcome. sizeOut is the size the value needs, even when the
    // buffer was too small; for a missing value it is simply the size passed in.
    struct Case {
        const char16_t* name;
        bool withData;
        DWORD bufferSize;
        LONG result;
        DWORD type;  // REG_NONE: not reported
        DWORD sizeOut;
        std::size_t bytesCopied;
    };
    const Case cases[] = {
        {u"BatteryTimeout", false, 0, ERROR_SUCCESS, REG_DWORD, 4, 0},  // no buffer: the size only
        {u"batterytimeout", true, 8, ERROR_SUCCESS, REG_DWORD, 4, 4},   // value names ignore case
        {u"BatteryTimeout", true, 4, ERROR_SUCCESS, REG_DWORD, 4, 4},
        {u"BatteryTimeout", true, 3, ERROR_MORE_DATA, REG_DWORD, 4, 0},  // too small: untouched
        {u"Label", false, 0, ERROR_SUCCESS, REG_SZ, 8, 0},               // the NUL is counted
        {u"Label", true, 4, ERROR_MORE_DATA, REG_SZ, 8, 0},
        {u"Label", true, 8, ERROR_SUCCESS, REG_SZ, 8, 8},
        {u"Missing", true, 8, ERROR_FILE_NOT_FOUND, REG_NONE, 8, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                                          << " buffer " << c.bufferSize);
        // Larger than the biggest size passed (8), so bytes written past the stated size land in
        // the 0xAA filling and show up in the comparison.
        BYTE buffer[12];
        std::memset(buffer, 0xAA, sizeof buffer);
        DWORD type = REG_NONE;
        DWORD size = c.bufferSize;
        EXPECT_EQ(RegQueryValueExW(k, c.name, nullptr, &type, c.withData ? buffer : nullptr, &size), c.result);
        EXPECT_EQ(type, c.type);
        EXPECT_EQ(size, c.sizeOut);
        // Builds the whole expected buffer, filling included. For "Label" with 8 bytes that is the
        // text with its NUL followed by four 0xAA; with 4 bytes it is twelve 0xAA, as nothing may
        // be copied in part.
        BYTE expected[12];
        std::memset(expected, 0xAA, sizeof expected);
        if (c.bytesCopied == 4) std::memcpy(expected, "\x04\x03\x02\x01", 4);
        if (c.bytesCopied == 8) std::memcpy(expected, text, 8);
        EXPECT_EQ(std::memcmp(buffer, expected, sizeof buffer), 0);
    }
    BYTE buffer[4];
    // A data buffer without a size is refused, because the call couldn't know how much fits.
    EXPECT_EQ(RegQueryValueExW(k, u"BatteryTimeout", nullptr, nullptr, buffer, nullptr), ERROR_INVALID_PARAMETER);
    RegCloseKey(k);
    EXPECT_EQ(reg().getString(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"label"), u"abc");
    // A typed read of a value with another type yields no value rather than a conversion of its
    // bytes.
    EXPECT_EQ(reg().getDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"Label"), std::nullopt);
}

TEST_F(RegistryTest, SetOverwritesTheValueAndLogsIt) {
    HKEY k = create(HKEY_CURRENT_USER, u"ControlPanel\\Backlight");
    EXPECT_EQ(setDword(k, u"BatteryTimeout", 30), ERROR_SUCCESS);
    // Differs from the name above only in case, so it replaces 30 with 60 instead of adding a
    // second value.
    EXPECT_EQ(setDword(k, u"BATTERYTIMEOUT", 60), ERROR_SUCCESS);
    const char16_t text[] = u"on";
    EXPECT_EQ(RegSetValueExW(k, u"Mode", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text), ERROR_SUCCESS);
    const BYTE blob[3] = {1, 2, 3};
    EXPECT_EQ(RegSetValueExW(k, u"Blob", 0, REG_BINARY, blob, sizeof blob), ERROR_SUCCESS);
    RegCloseKey(k);

    EXPECT_EQ(reg().getDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout"), 60u);
    // The log keeps the value name as each call spelled it. Data is shown by type: numbers in
    // decimal, strings without their NUL, and binary data as a byte count only.
    EXPECT_EQ(regLog(), (std::vector<std::string>{
                            R"(reg.create key="HKCU\\ControlPanel")",
                            R"(reg.create key="HKCU\\ControlPanel\\Backlight")",
                            R"(reg.set key="HKCU\\ControlPanel\\Backlight" value="BatteryTimeout" type=4 data=30)",
                            R"(reg.set key="HKCU\\ControlPanel\\Backlight" value="BATTERYTIMEOUT" type=4 data=60)",
                            R"(reg.set key="HKCU\\ControlPanel\\Backlight" value="Mode" type=1 data="on")",
                            R"(reg.set key="HKCU\\ControlPanel\\Backlight" value="Blob" type=3 bytes=3)",
                        }));
}

TEST_F(RegistryTest, EnumerationIsInCaseInsensitiveOrderAndChecksTheNameBuffer) {
    // Created out of order on purpose. A case-sensitive sort would give ALPHA2, Alpha, Zeta, beta,
    // gamma, so the expected list tells the two orders apart.
    for (const auto& name : {u"beta", u"Zeta", u"ALPHA2", u"Alpha", u"gamma"}) {
        reg().setDword(HKEY_LOCAL_MACHINE, std::u16string(u"Software\\Apps\\") + name, u"v", 1);
    }
    HKEY apps = openKey(HKEY_LOCAL_MACHINE, u"Software\\Apps");
    EXPECT_EQ(subkeys(apps), (std::vector<std::u16string>{u"Alpha", u"ALPHA2", u"beta", u"gamma", u"Zeta"}));

    WCHAR name[8] = {u'#', u'#', u'#', u'#', u'#', u'#', u'#', u'#'};
    DWORD size = 5;  // "Alpha" without room for its NUL
    EXPECT_EQ(RegEnumKeyExW(apps, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    // Five characters plus the NUL just fit. On return the size is 5, as the NUL counts towards
    // the capacity but not the result.
    size = 6;
    FILETIME written{7, 7};
    WCHAR className[4] = {u'x', u'x', 0, 0};
    // Set to the capacity so that the zero checked below must come from the call: the key reports
    // an empty class name.
    DWORD classSize = 4;
    EXPECT_EQ(RegEnumKeyExW(apps, 0, name, &size, nullptr, className, &classSize, &written), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name), u"Alpha");
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(classSize, 0u);
    EXPECT_EQ(className[0], 0);
    size = 256;
    // The five subkeys have indexes 0 to 4, so 5 is the first one past the end.
    EXPECT_EQ(RegEnumKeyExW(apps, 5, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(subkeys(HKEY_LOCAL_MACHINE), std::vector<std::u16string>{u"Software"});
    RegCloseKey(apps);
}

TEST_F(RegistryTest, DeleteRemovesOnlyKeysWithoutSubkeys) {
    reg().setDword(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Kb\\Leaf", u"v", 1);
    reg().setDword(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Locked", u"v", 1);
    // Locked has no subkeys, so this refusal is the only reason its deletion can fail.
    reg().denyDelete(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Locked");
    HKEY apps = openKey(HKEY_LOCAL_MACHINE, u"Software\\Apps");

    struct Case {
        HKEY parent;
        const char16_t* name;
        LONG result;
    };
    // The order matters, since the cases run one after another on the same tree: Kb is refused
    // while Leaf exists, goes once Leaf is deleted, and is then reported as missing.
    const Case cases[] = {
        {apps, u"Kb", ERROR_ACCESS_DENIED},      // still has a subkey
        {apps, u"Locked", ERROR_ACCESS_DENIED},  // refused by the handheld
        {apps, u"Missing", ERROR_FILE_NOT_FOUND},
        {apps, u"kb\\LEAF", ERROR_SUCCESS},  // a path below the handle
        {apps, u"KB", ERROR_SUCCESS},        // now a leaf itself
        {HKEY_LOCAL_MACHINE, u"Software\\Apps\\Kb", ERROR_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RegDeleteKeyW(c.parent, c.name), c.result)
            << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name));
    }
    EXPECT_EQ(RegDeleteKeyW(apps, u""), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(reg().keyPaths(),
              (std::vector<std::string>{"HKLM\\Software", "HKLM\\Software\\Apps", "HKLM\\Software\\Apps\\Locked"}));
    // Refused and failed deletions are logged with their error codes, and existing keys appear in
    // their stored case, so kb\LEAF is logged as Kb\Leaf. The call with the empty name leaves no
    // entry.
    EXPECT_EQ(regLog(), (std::vector<std::string>{
                            R"(reg.delete key="HKLM\\Software\\Apps\\Kb" result=5)",
                            R"(reg.delete key="HKLM\\Software\\Apps\\Locked" result=5)",
                            R"(reg.delete key="HKLM\\Software\\Apps\\Missing" result=2)",
                            R"(reg.delete key="HKLM\\Software\\Apps\\Kb\\Leaf" result=0)",
                            R"(reg.delete key="HKLM\\Software\\Apps\\Kb" result=0)",
                            R"(reg.delete key="HKLM\\Software\\Apps\\Kb" result=2)",
                        }));
    RegCloseKey(apps);
}

TEST_F(RegistryTest, HandlesOfADeletedKeyFailEvenWhenTheKeyIsMadeAgain) {
    reg().setDword(HKEY_CURRENT_USER, u"Gone", u"v", 7);
    HKEY gone = openKey(HKEY_CURRENT_USER, u"Gone");
    EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, u"Gone"), ERROR_SUCCESS);
    // The old handle must stay tied to the deleted key and not attach itself to this one by name.
    // The value 8 tells the new key from the old, which held 7.
    reg().setDword(HKEY_CURRENT_USER, u"Gone", u"v", 8);  // a new key of the same name

    DWORD value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExW(gone, u"v", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              sim::kErrorKeyDeleted);
    EXPECT_EQ(setDword(gone, u"v", 9), sim::kErrorKeyDeleted);
    HKEY sub = 0;
    EXPECT_EQ(RegCreateKeyExW(gone, u"Sub", 0, nullptr, 0, 0, nullptr, &sub, nullptr), sim::kErrorKeyDeleted);
    EXPECT_EQ(RegOpenKeyExW(gone, nullptr, 0, 0, &sub), sim::kErrorKeyDeleted);
    WCHAR name[16];
    DWORD nameSize = 16;
    EXPECT_EQ(RegEnumKeyExW(gone, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr), sim::kErrorKeyDeleted);
    EXPECT_EQ(RegDeleteKeyW(gone, u"Sub"), sim::kErrorKeyDeleted);
    // Closing is the one call that still succeeds on such a handle, and it is needed for the open
    // count to return to zero.
    EXPECT_EQ(RegCloseKey(gone), ERROR_SUCCESS);

    // Neither the write of 9 nor the creation of Sub through the old handle may have reached the
    // new key.
    EXPECT_EQ(reg().getDword(HKEY_CURRENT_USER, u"Gone", u"v"), 8u);
    EXPECT_FALSE(reg().keyExists(HKEY_CURRENT_USER, u"Gone\\Sub"));
    EXPECT_EQ(reg().openKeyCount(), 0u);
}

}  // namespace
