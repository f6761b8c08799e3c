// The registry key holder on the simulated handheld's registry.
#include "platform/regkey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/sim/handheld.h"
#include "platform/sim/registry.h"

namespace {

// Runs RegKey, a holder of one open registry key, against the registry of a simulated handheld.
// Tests seed keys directly through reg(), act through a RegKey, then compare the returned platform
// code, the state left in the registry and the handheld's log. The order of log entries shows the
// order in which a tree was walked, and the count of open keys shows whether handles were given
// back.
constexpr const char16_t* kApps = u"Software\\Apps";
constexpr const char16_t* kOld = u"Orvex Fennic Keyboard V1.05";

class RegKeyTest : public ::testing::Test {
protected:
    sim::Registry& reg() { return hh.registry(); }

    // Collects deletion attempts in log order. Refused ones are included, because the log records
    // them with a non-zero result, so a test can see where a walk stopped as well as what it
    // removed.
    std::vector<std::string> deletions() {
        std::vector<std::string> out;
        for (const auto& e : hh.log().entries()) {
            if (e.kind == "reg.delete") out.push_back(e.body());
        }
        return out;
    }

    // HKLM\Software\Apps\<kOld> with two levels below it, and a newer registration beside it.
    void makeOldRegistration() {
        const std::u16string old = std::u16string(kApps) + u"\\" + kOld;
        reg().setDword(HKEY_LOCAL_MACHINE, old, u"Version", 105);
        // Files gets no value of its own: it comes into being as the parent of Bin and Docs, and
        // still has to be deleted as a key in its own right.
        reg().setDword(HKEY_LOCAL_MACHINE, old + u"\\Files\\Bin", u"Count", 3);
        reg().setDword(HKEY_LOCAL_MACHINE, old + u"\\Files\\Docs", u"Count", 1);
        reg().setDword(HKEY_LOCAL_MACHINE, old + u"\\Setup", u"Done", 1);
        // The sibling shares the start of its name with the old key, so a delete that matched too
        // loosely or climbed too high would damage it and show up in the key list.
        reg().setDword(HKEY_LOCAL_MACHINE, std::u16string(kApps) + u"\\Orvex Fennic Keyboard V2.00\\Files", u"Count",
                       2);
    }

    // GoogleTest builds a new fixture for each test, so registry contents and log entries do not
    // carry over from one test to the next.
    sim::Handheld hh;
};

TEST_F(RegKeyTest, OpenReplacesTheHeldKeyOnlyOnSuccess) {
    reg().setDword(HKEY_LOCAL_MACHINE, u"Software\\Apps\\A", u"v", 1);
    reg().setDword(HKEY_LOCAL_MACHINE, u"Software\\Apps\\B", u"v", 2);
    RegKey holder;
    EXPECT_EQ(holder.key(), 0u);
    ASSERT_EQ(holder.open(HKEY_LOCAL_MACHINE, u"Software\\Apps\\A", 0), ERROR_SUCCESS);
    // A raw copy of the handle, kept so that the test can later tell whether the holder closed it.
    HKEY a = holder.key();
    EXPECT_NE(a, 0u);

    EXPECT_EQ(holder.open(HKEY_LOCAL_MACHINE, u"Software\\Apps\\Missing", 0), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(holder.key(), a);
    DWORD v = 0;
    EXPECT_EQ(holder.queryDword(v, u"v"), ERROR_SUCCESS);  // still open and usable
    EXPECT_EQ(v, 1u);

    ASSERT_EQ(holder.open(HKEY_LOCAL_MACHINE, u"Software\\Apps", 0), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(a), ERROR_INVALID_HANDLE);  // the previous key was closed
    HKEY apps = holder.key();
    // Relative to the held key itself: the new key is opened before the old one is let go.
    ASSERT_EQ(holder.open(holder.key(), u"B", 0), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(apps), ERROR_INVALID_HANDLE);
    // Three opens have succeeded by now (A, Apps, then B), and only the last may still be open.
    EXPECT_EQ(reg().openKeyCount(), 1u);
    EXPECT_EQ(holder.queryDword(v, u"v"), ERROR_SUCCESS);
    // 2 is the value stored under B; a holder still on A would have read 1.
    EXPECT_EQ(v, 2u);

    EXPECT_EQ(holder.close(), ERROR_SUCCESS);
    EXPECT_EQ(holder.key(), 0u);
    EXPECT_EQ(reg().openKeyCount(), 0u);
}

TEST_F(RegKeyTest, CloseReturnsThePlatformsResultAndNothingHappensWhenEmpty) {
    RegKey holder;
    // Closing handle 0 would be refused by the platform, so 0 here means no call was made.
    EXPECT_EQ(holder.close(), ERROR_SUCCESS);

    reg().setDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"v", 1);
    ASSERT_EQ(holder.open(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", 0), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(holder.key()), ERROR_SUCCESS);  // closed behind the holder's back
    EXPECT_EQ(holder.close(), ERROR_INVALID_HANDLE);
    // The holder forgets its handle even when the platform refuses the close. That is why the
    // second close below makes no call and reports success.
    EXPECT_EQ(holder.key(), 0u);
    EXPECT_EQ(holder.close(), ERROR_SUCCESS);
}

TEST_F(RegKeyTest, QueryDwordFillsTheVariableOnlyOnSuccessWhateverTheType) {
    reg().setDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout", 30);
    // One letter plus the NUL is two 16-bit units, exactly the size of a DWORD. The bytes 61 00 00
    // 00 read as little-endian give 0x61.
    reg().setString(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"Short", u"a");   // 4 bytes with its NUL
    reg().setString(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"Long", u"abc");  // 8 bytes
    RegKey holder;
    ASSERT_EQ(holder.open(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", 0), ERROR_SUCCESS);

    struct Case {
        const char16_t* name;
        LONG result;
        DWORD after;  // the variable starts as 1234
    };
    const Case cases[] = {
        {u"BatteryTimeout", ERROR_SUCCESS, 30},
        {u"Missing", ERROR_FILE_NOT_FOUND, 1234},  // the default survives
        {u"Short", ERROR_SUCCESS, 0x00000061},     // the type is not examined
        {u"Long", ERROR_MORE_DATA, 1234},
    };
    for (const auto& c : cases) {
        // Set afresh for each case, so a value stored by an earlier success cannot pass for an
        // untouched default.
        DWORD value = 1234;
        EXPECT_EQ(holder.queryDword(value, c.name), c.result) << c.after;
        EXPECT_EQ(value, c.after);
    }
    holder.close();

    DWORD value = 1234;
    // Unlike close(), a query on an empty holder does report an error.
    EXPECT_EQ(holder.queryDword(value, u"BatteryTimeout"), ERROR_INVALID_HANDLE);  // an empty holder
    EXPECT_EQ(value, 1234u);
}

TEST_F(RegKeyTest, SetDwordStoresFourBytesOfTypeDword) {
    reg().setDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout", 30);
    RegKey holder;
    ASSERT_EQ(holder.open(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", 0), ERROR_SUCCESS);
    // The four bytes all differ, so a shortened or byte-swapped write would be noticed. In decimal
    // the value is 65536 + 2 * 256 + 3 = 66051, the form the log uses.
    EXPECT_EQ(holder.setDword(0x00010203, u"BatteryTimeout"), ERROR_SUCCESS);
    DWORD type = 0, size = 0;
    // With a null data pointer the call reports only the type and size of the stored value.
    EXPECT_EQ(RegQueryValueExW(holder.key(), u"BatteryTimeout", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(reg().getDword(HKEY_CURRENT_USER, u"ControlPanel\\Backlight", u"BatteryTimeout"), 0x00010203u);
    holder.close();
    auto entries = hh.log().entries();
    ASSERT_FALSE(entries.empty());
    // The write is still the last entry although queries and a close came after it, so those add
    // nothing to the log.
    EXPECT_EQ(entries.back().body(),
              R"(reg.set key="HKCU\\ControlPanel\\Backlight" value="BatteryTimeout" type=4 data=66051)");
}

TEST_F(RegKeyTest, DeleteTreeDeletesTheDeepestKeysFirstAndTheNamedKeyLast) {
    makeOldRegistration();
    RegKey apps;
    ASSERT_EQ(apps.open(HKEY_LOCAL_MACHINE, kApps, 0), ERROR_SUCCESS);
    EXPECT_EQ(apps.deleteTree(kOld), ERROR_SUCCESS);
    // Children go before their parent because the platform refuses to delete a key that still has
    // subkeys: Bin and Docs, then Files, then Setup, and the named key once it is empty.
    EXPECT_EQ(deletions(),
              (std::vector<std::string>{
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Files\\Bin" result=0)",
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Files\\Docs" result=0)",
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Files" result=0)",
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Setup" result=0)",
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05" result=0)",
              }));
    EXPECT_EQ(reg().keyPaths(), (std::vector<std::string>{
                                    "HKLM\\Software",
                                    "HKLM\\Software\\Apps",
                                    "HKLM\\Software\\Apps\\Orvex Fennic Keyboard V2.00",
                                    "HKLM\\Software\\Apps\\Orvex Fennic Keyboard V2.00\\Files",
                                }));
    EXPECT_EQ(reg().openKeyCount(), 1u);  // every level closed its key
    EXPECT_EQ(apps.close(), ERROR_SUCCESS);
}

TEST_F(RegKeyTest, DeleteTreeStopsAtTheFirstKeyThatCannotBeDeleted) {
    makeOldRegistration();
    const std::u16string old = std::u16string(kApps) + u"\\" + kOld;
    reg().denyDelete(HKEY_LOCAL_MACHINE, old + u"\\Files\\Docs");
    RegKey apps;
    ASSERT_EQ(apps.open(HKEY_LOCAL_MACHINE, kApps, 0), ERROR_SUCCESS);
    // The refusal happens two levels below the named key, and its code comes back unchanged
    // through each level.
    EXPECT_EQ(apps.deleteTree(kOld), ERROR_ACCESS_DENIED);
    EXPECT_EQ(deletions(),
              (std::vector<std::string>{
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Files\\Bin" result=0)",
                  R"(reg.delete key="HKLM\\Software\\Apps\\Orvex Fennic Keyboard V1.05\\Files\\Docs" result=5)",
              }));
    EXPECT_FALSE(reg().keyExists(HKEY_LOCAL_MACHINE, old + u"\\Files\\Bin"));
    // Nothing is rolled back: Bin stays deleted, while Setup, which comes after Files, was never
    // tried.
    for (const auto& kept : {old, old + u"\\Files", old + u"\\Files\\Docs", old + u"\\Setup"}) {
        EXPECT_TRUE(reg().keyExists(HKEY_LOCAL_MACHINE, kept));
    }
    // The early return also closes the keys opened on the way down; only the one held by apps
    // remains.
    EXPECT_EQ(reg().openKeyCount(), 1u);
    apps.close();
}

TEST_F(RegKeyTest, DeleteTreeOfAMissingKeyChangesNothing) {
    makeOldRegistration();
    auto before = reg().keyPaths();
    RegKey apps;
    ASSERT_EQ(apps.open(HKEY_LOCAL_MACHINE, kApps, 0), ERROR_SUCCESS);
    EXPECT_EQ(apps.deleteTree(u"Orvex Fennic Keyboard V1.00"), ERROR_FILE_NOT_FOUND);
    // Not even a failed attempt is logged.
    EXPECT_TRUE(deletions().empty());
    EXPECT_EQ(reg().keyPaths(), before);
    EXPECT_EQ(reg().openKeyCount(), 1u);
    apps.close();
}

TEST_F(RegKeyTest, AnEnumerationFailureEndsTheWalkWithTheDeleteOfTheKey) {
    // A subkey name that does not fit the 256-unit buffer makes the enumeration report
    // ERROR_MORE_DATA; the walk then tries the key itself, which still has that subkey.
    const std::u16string longName(256, u'k');
    // 256 letters plus the terminating NUL need 257 units, one more than the buffer holds.
    reg().setDword(HKEY_LOCAL_MACHINE, std::u16string(kApps) + u"\\Odd\\" + longName, u"v", 1);
    RegKey apps;
    ASSERT_EQ(apps.open(HKEY_LOCAL_MACHINE, kApps, 0), ERROR_SUCCESS);
    // The caller gets the result of that last delete, not the ERROR_MORE_DATA that ended the
    // enumeration.
    EXPECT_EQ(apps.deleteTree(u"Odd"), ERROR_ACCESS_DENIED);
    // A single entry: the subkey with the long name was never tried.
    EXPECT_EQ(deletions(), std::vector<std::string>{R"(reg.delete key="HKLM\\Software\\Apps\\Odd" result=5)"});
    EXPECT_EQ(reg().openKeyCount(), 1u);
    apps.close();
}

}  // namespace
