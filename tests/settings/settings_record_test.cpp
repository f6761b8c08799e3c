// The settings file as the host reads and writes it: layout, byte order, missing and held files,
// and saves that never leave a broken file behind.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <csignal>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "platform/api.h"
#include "platform/sim/files.h"
#include "platform/sim/handheld.h"
#include "settings/settings_record.h"
#include "support/log_match.h"

using testing_support::exactly;
using testing_support::none;

namespace {

using Bytes = std::vector<BYTE>;

const std::u16string FILE_PATH = u"\\Windows\\R810.inf";
const std::u16string NEW_PATH = u"\\Windows\\R810.inf.new";
// The same paths as they appear quoted in log patterns.
const std::string FILE_Q = "\"\\\\Windows\\\\R810.inf\"";
const std::string NEW_Q = "\"\\\\Windows\\\\R810.inf.new\"";
constexpr DWORD SIZE = SettingsRecord::IMAGE_SIZE;

// The offsets written out here on purpose rather than taken from the code under test.
constexpr DWORD BASE_TEXT[4] = {16, 116, 216, 316};
constexpr DWORD BASE_PATH[4] = {416, 936, 1456, 1976};
constexpr DWORD LAYER_TEXT[4] = {2496, 2596, 2696, 2796};
constexpr DWORD LAYER_PATH[4] = {2896, 3416, 3936, 4456};

void setDword(Bytes& b, DWORD offset, DWORD value) {
    b[offset] = static_cast<BYTE>(value);
    b[offset + 1] = static_cast<BYTE>(value >> 8);
    b[offset + 2] = static_cast<BYTE>(value >> 16);
    b[offset + 3] = static_cast<BYTE>(value >> 24);
}

void setText(Bytes& b, DWORD offset, const std::u16string& text) {
    for (std::size_t i = 0; i <= text.size(); ++i) {
        WCHAR unit = i < text.size() ? text[i] : 0;
        b[offset + 2 * i] = static_cast<BYTE>(unit);
        b[offset + 2 * i + 1] = static_cast<BYTE>(unit >> 8);
    }
}

// A full file as the companion program writes it: every byte set, distinct texts in every slot.
Bytes companionFile(DWORD delay, DWORD rate, DWORD click) {
    Bytes b(SIZE);
    for (DWORD i = 0; i < SIZE; ++i) b[i] = static_cast<BYTE>(i * 7 + 3);
    setText(b, 0, u"K");
    setDword(b, 4, delay);
    setDword(b, 8, rate);
    setDword(b, 12, click);
    for (int s = 0; s < 4; ++s) {
        std::u16string n = std::u16string(1, static_cast<char16_t>(u'0' + s));
        setText(b, BASE_TEXT[s], u"Base " + n);
        setText(b, BASE_PATH[s], u"\\Windows\\Start Menu\\Base" + n + u".lnk");
        setText(b, LAYER_TEXT[s], u"Layer " + n);
        setText(b, LAYER_PATH[s], u"\\Windows\\Start Menu\\Layer" + n + u".lnk");
    }
    return b;
}

std::u16string pathOf(const SettingsRecord& record, bool layer, DWORD slot) {
    WCHAR out[260];
    record.slotPath(layer, slot, out);
    return std::u16string(out);
}

Bytes imageOf(const SettingsRecord& record) { return Bytes(record.image, record.image + SIZE); }

class SettingsRecordTest : public ::testing::Test {
protected:
    void putFile(const std::u16string& path, const Bytes& bytes) {
        hh.files().put(path, std::string(bytes.begin(), bytes.end()));
    }
    std::optional<Bytes> getFile(const std::u16string& path) {
        auto text = hh.files().get(path);
        if (!text) return std::nullopt;
        return Bytes(text->begin(), text->end());
    }
    // Another program opens the file exclusively until released.
    HANDLE holdExclusively(const std::u16string& path) {
        HANDLE h = hh.files().hold(path, GENERIC_READ | GENERIC_WRITE, 0);
        EXPECT_NE(h, INVALID_HANDLE_VALUE);
        return h;
    }
    bool fileExists(const std::u16string& path) { return hh.files().exists(path); }
    std::vector<sim::LogEntry> log() const { return hh.log().entriesFrom(mark_); }
    void mark() { mark_ = hh.log().size(); }

    sim::Handheld hh;
    SettingsRecord record{0x1234};

private:
    std::size_t mark_ = 0;
};

TEST_F(SettingsRecordTest, MissingFileGivesTheDefaultsInAZeroedImageAndCreatesNoFile) {
    {
        // Built over memory full of other bytes: the image still starts zeroed.
        alignas(SettingsRecord) unsigned char storage[sizeof(SettingsRecord)];
        std::memset(storage, 0xEE, sizeof storage);
        auto* fresh = new (storage) SettingsRecord(0);
        EXPECT_EQ(imageOf(*fresh), Bytes(SIZE, 0));
        fresh->~SettingsRecord();
    }
    // Bytes the defaults do not name keep what the image held.
    for (BYTE& b : record.image) b = 0xEE;
    record.load();

    Bytes expected(SIZE, 0xEE);
    setText(expected, 0, u"A");
    setDword(expected, 4, 0);
    setDword(expected, 8, 0);
    setDword(expected, 12, 0);
    for (int s = 0; s < 4; ++s) {
        for (DWORD offset : {BASE_TEXT[s], BASE_PATH[s], LAYER_TEXT[s], LAYER_PATH[s]}) setText(expected, offset, u"");
    }
    EXPECT_EQ(imageOf(record), expected);
    EXPECT_EQ(record.repeatDelay(), 0u);
    EXPECT_EQ(record.repeatRate(), 0u);
    EXPECT_EQ(record.clickEnabled(), 0u);
    for (DWORD s = 0; s < 4; ++s) {
        EXPECT_EQ(pathOf(record, false, s), u"");
        EXPECT_EQ(pathOf(record, true, s), u"");
    }
    EXPECT_FALSE(fileExists(FILE_PATH));
    EXPECT_TRUE(none(log(), "file.*"));
}

TEST_F(SettingsRecordTest, FullFileIsReadExactlyWithLittleEndianIntegers) {
    Bytes file = companionFile(3, 1, 1);
    putFile(FILE_PATH, file);
    record.load();
    EXPECT_EQ(imageOf(record), file);
    EXPECT_EQ(record.repeatDelay(), 3u);
    EXPECT_EQ(record.repeatRate(), 1u);
    EXPECT_EQ(record.clickEnabled(), 1u);

    // Bytes 01 02 03 04 are 0x04030201 in the file's order, whatever the host's; the largest rate
    // comes back as stored (the decoder guards its own arithmetic).
    file[4] = 0x01, file[5] = 0x02, file[6] = 0x03, file[7] = 0x04;
    setDword(file, 8, 0xFFFFFFFF);
    file[12] = 0x00, file[13] = 0x01, file[14] = 0x00, file[15] = 0x00;
    putFile(FILE_PATH, file);
    record.load();
    EXPECT_EQ(record.repeatDelay(), 0x04030201u);
    EXPECT_EQ(record.repeatRate(), 0xFFFFFFFFu);
    EXPECT_EQ(record.clickEnabled(), 0x100u);

    record.setClickEnabled(0x0A0B0C0D);
    EXPECT_EQ(record.image[12], 0x0D);
    EXPECT_EQ(record.image[13], 0x0C);
    EXPECT_EQ(record.image[14], 0x0B);
    EXPECT_EQ(record.image[15], 0x0A);
}

// Files of any length: the bytes read replace the start of the image, nothing beyond 4976 is
// taken, and the rest keeps the previous load.
class FileLengthTest : public SettingsRecordTest, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(FileLengthTest, ReplacesOnlyTheBytesRead) {
    std::size_t length = GetParam();
    Bytes before = companionFile(5, 6, 1);
    putFile(FILE_PATH, before);
    record.load();

    Bytes file(length);
    for (std::size_t i = 0; i < length; ++i) file[i] = static_cast<BYTE>(0xA0 ^ (i * 13));
    putFile(FILE_PATH, file);
    record.load();

    Bytes expected = before;
    for (std::size_t i = 0; i < length && i < SIZE; ++i) expected[i] = file[i];
    EXPECT_EQ(imageOf(record), expected);
}

INSTANTIATE_TEST_SUITE_P(Lengths, FileLengthTest, ::testing::Values(0, 3, 10, 4975, 4976, 4977, 6000));

TEST_F(SettingsRecordTest, FileHeldByAnotherProgramKeepsThePreviousImageAndItsSlots) {
    Bytes file = companionFile(3, 1, 1);
    putFile(FILE_PATH, file);
    record.load();

    HANDLE held = holdExclusively(FILE_PATH);
    record.load();
    EXPECT_EQ(imageOf(record), file) << "a held file is not a missing one: no defaults";
    EXPECT_EQ(pathOf(record, false, 1), u"\\Windows\\Start Menu\\Base1.lnk");
    hh.files().release(held);

    // The click switch changes and is saved: the stored slots go back to the file untouched.
    record.setClickEnabled(0);
    record.save();
    Bytes expected = file;
    setDword(expected, 12, 0);
    EXPECT_EQ(getFile(FILE_PATH), expected);
}

TEST_F(SettingsRecordTest, SaveWritesANewFileAndMovesItOverTheOld) {
    putFile(FILE_PATH, companionFile(3, 1, 1));
    record.load();
    record.setClickEnabled(0);
    Bytes image = imageOf(record);
    mark();
    record.save();

    EXPECT_EQ(getFile(FILE_PATH), image);
    EXPECT_FALSE(fileExists(NEW_PATH));
    EXPECT_TRUE(exactly(log(), "file.*", {
        "file.create path=" + NEW_Q + " truncated=0",
        "file.write path=" + NEW_Q + " bytes=4976",
        "file.move from=" + NEW_Q + " to=" + FILE_Q + " result=1",
    }));
}

TEST_F(SettingsRecordTest, SaveWithNoFileWritesACompleteFileOfDefaults) {
    record.load();
    record.setClickEnabled(1);
    record.save();

    Bytes expected(SIZE, 0);  // the zeroed start, with the defaults and the new click value
    setText(expected, 0, u"A");
    setDword(expected, 12, 1);
    auto written = getFile(FILE_PATH);
    ASSERT_TRUE(written.has_value());
    EXPECT_EQ(written->size(), SIZE);
    EXPECT_EQ(*written, expected);  // "A", delay 0, rate 0, click 1, every slot field empty
}

TEST_F(SettingsRecordTest, EachSlotPathComesFromItsOwnField) {
    struct SlotCase {
        bool layer;
        DWORD slot;
        DWORD offset;
    };
    const SlotCase cases[] = {
        {false, 0, 416},  {false, 1, 936},  {false, 2, 1456}, {false, 3, 1976},
        {true, 0, 2896},  {true, 1, 3416},  {true, 2, 3936},  {true, 3, 4456},
    };
    for (const SlotCase& c : cases) {
        SCOPED_TRACE(c.offset);
        Bytes file(SIZE, 0);
        std::u16string text = u"\\Windows\\P";
        for (char digit : std::to_string(c.offset)) text += static_cast<char16_t>(digit);
        setText(file, c.offset, text);
        putFile(FILE_PATH, file);
        record.load();
        for (const SlotCase& other : cases) {
            EXPECT_EQ(pathOf(record, other.layer, other.slot), other.offset == c.offset ? text : u"");
        }
    }
    EXPECT_EQ(pathOf(record, false, 4), u"");
    EXPECT_EQ(pathOf(record, true, 4), u"");
}

TEST_F(SettingsRecordTest, SlotPathWithoutTerminatorStopsAtTheFieldsWidth) {
    Bytes file = companionFile(0, 0, 0);
    for (DWORD offset : {BASE_PATH[1], LAYER_PATH[3]}) {  // one followed by another slot, one at the file's end
        for (DWORD i = 0; i < 260; ++i) {
            file[offset + 2 * i] = static_cast<BYTE>(u'a' + i % 26);
            file[offset + 2 * i + 1] = 0x01;  // high byte set: a unit read as one byte would show
        }
    }
    putFile(FILE_PATH, file);
    record.load();
    for (bool layer : {false, true}) {
        WCHAR out[260];
        for (WCHAR& u : out) u = 0xFFFF;
        record.slotPath(layer, layer ? 3 : 1, out);
        for (DWORD i = 0; i < 259; ++i) ASSERT_EQ(out[i], static_cast<WCHAR>(0x0100 + u'a' + i % 26)) << i;
        EXPECT_EQ(out[259], 0);
    }
}

// A save that cannot finish leaves the settings file byte for byte as it was, the change only
// in the image, and no file of its own behind.
enum class Fault { TargetHeld, NewFileHeld, DiskFull };

struct FailedSaveCase {
    const char* name;
    Fault fault;
    std::vector<std::string> fileLog;  // the file entries of the save
};

void PrintTo(const FailedSaveCase& c, std::ostream* os) { *os << c.name; }

// The host's disk takes only the first 1000 bytes of any file: writes beyond that fail, so the
// handheld's WriteFile writes part of the image and reports the failure.
class DiskLimit {
public:
    DiskLimit() {
        getrlimit(RLIMIT_FSIZE, &saved_);
        oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = saved_;
        limited.rlim_cur = 1000;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    ~DiskLimit() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, oldHandler_);
    }

private:
    rlimit saved_{};
    void (*oldHandler_)(int) = nullptr;
};

class FailedSaveTest : public SettingsRecordTest, public ::testing::WithParamInterface<FailedSaveCase> {};

TEST_P(FailedSaveTest, LeavesThePreviousContent) {
    const FailedSaveCase& c = GetParam();
    Bytes previous = companionFile(7, 2, 1);
    putFile(FILE_PATH, previous);
    record.load();
    record.setClickEnabled(0);

    HANDLE held = INVALID_HANDLE_VALUE;
    if (c.fault == Fault::TargetHeld) held = holdExclusively(FILE_PATH);
    if (c.fault == Fault::NewFileHeld) held = holdExclusively(NEW_PATH);
    mark();
    {
        std::optional<DiskLimit> limit;
        if (c.fault == Fault::DiskFull) limit.emplace();
        record.save();
    }
    auto entries = log();
    if (held != INVALID_HANDLE_VALUE) hh.files().release(held);

    EXPECT_EQ(getFile(FILE_PATH), previous);
    EXPECT_EQ(record.clickEnabled(), 0u);
    if (c.fault == Fault::NewFileHeld) {
        EXPECT_EQ(getFile(NEW_PATH), Bytes{}) << "the other program's file is left alone";
    } else {
        EXPECT_FALSE(fileExists(NEW_PATH));
    }
    EXPECT_TRUE(exactly(entries, "file.*", c.fileLog));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FailedSaveTest,
    ::testing::Values(
        FailedSaveCase{"TargetHeld", Fault::TargetHeld,
                       {"file.create path=" + NEW_Q, "file.write path=" + NEW_Q + " bytes=4976",
                        "file.move from=" + NEW_Q + " to=" + FILE_Q + " result=0 error=32",
                        "file.delete path=" + NEW_Q + " result=1"}},
        FailedSaveCase{"NewFileHeld", Fault::NewFileHeld, {}},
        FailedSaveCase{"DiskFull", Fault::DiskFull,
                       {"file.create path=" + NEW_Q, "file.write path=" + NEW_Q + " bytes=1000",
                        "file.delete path=" + NEW_Q + " result=1"}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
