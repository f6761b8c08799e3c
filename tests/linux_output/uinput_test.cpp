// The uinput output against a stand-in for /dev/uinput: the device's set-up, and the exact stream
// of input_event records that a few typed characters and shortcuts become with a German layout
// (AltGr for €, Z and Y swapped). A live test makes a real device where /dev/uinput is writable.
#include "platform/linux_output/uinput.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/uinput.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/api/input.h"
#include "platform/linux_output/choose.h"
#include "platform/linux_output/desktop_keyboard.h"

namespace {

using namespace linux_output;

// Takes the controls as lines and writes the events into a regular file, as the device would get them.
class StandIn : public UinputFile {
public:
    // O_TRUNC empties whatever an earlier run left under this path, so the records read back
    // belong to this device alone.
    StandIn(std::vector<std::string>& controls, const std::string& path) : controls_(controls) {
        fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    }
    ~StandIn() override { ::close(fd_); }
    // Returns 0, success, for each request, so the sink's set-up runs through to its end.
    int control(unsigned long request, unsigned long value) override {
        if (request == UI_SET_KEYBIT) {
            // The keys come one by one: kept as ranges.
            if (!controls_.empty() && controls_.back().rfind("keys ", 0) == 0 && value == lastKey_ + 1) {
                // Cuts the line at its dash and puts the new end there: "keys 1-1" with value 2
                // becomes "keys 1-2". A gap in the codes would start a second line, so a single
                // range proves that there was none.
                controls_.back() = controls_.back().substr(0, controls_.back().find('-')) + "-" + std::to_string(value);
            } else {
                controls_.push_back("keys " + std::to_string(value) + "-" + std::to_string(value));
            }
            lastKey_ = value;
            return 0;
        }
        // A request not listed here is still recorded, as "other", so an unexpected control makes
        // the comparison of the whole list fail.
        const char* name = request == UI_SET_EVBIT     ? "evbit"
                           : request == UI_DEV_CREATE  ? "create"
                           : request == UI_DEV_DESTROY ? "destroy"
                                                       : "other";
        controls_.push_back(std::string(name) + (request == UI_SET_EVBIT ? " " + std::to_string(value) : ""));
        return 0;
    }
    int control(unsigned long request, const void* data) override {
        if (request != UI_DEV_SETUP) {
            controls_.push_back("other");
            return 0;
        }
        const auto* setup = static_cast<const uinput_setup*>(data);
        char line[160];
        std::snprintf(line, sizeof line, "setup bus %u vendor %04x product %04x name %s", setup->id.bustype,
                      setup->id.vendor, setup->id.product, setup->name);
        controls_.push_back(line);
        return 0;
    }
    bool write(const void* data, std::size_t size) override {
        // A short write counts as a failure, since part of an input_event would shift the records
        // after it.
        return ::write(fd_, data, size) == static_cast<ssize_t>(size);
    }

private:
    // Refers to the fixture's list, which outlives the device, so the "destroy" line sent at the
    // end is kept.
    std::vector<std::string>& controls_;
    int fd_;
    unsigned long lastKey_ = 0;
};

// Leaves out the time, so records compare by what was sent. The defaulted == is what lets whole
// vectors be compared.
struct Record {
    int type, code, value;
    bool operator==(const Record&) const = default;
};

// Lets a failed comparison print the records as numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Record& r) {
    return os << "{" << r.type << ", " << r.code << ", " << r.value << "}";
}

std::vector<Record> readRecords(const std::string& path) {
    std::vector<Record> records;
    std::ifstream in(path, std::ios::binary);
    input_event e{};
    // Reads whole records only; a cut-off one at the end stops the loop and is not returned.
    while (in.read(reinterpret_cast<char*>(&e), sizeof e)) {
        EXPECT_EQ(e.input_event_sec, 0) << "the kernel stamps the time";
        records.push_back({e.type, e.code, e.value});
    }
    return records;
}

class UinputStream : public ::testing::Test {
protected:
    std::string path =
        (std::filesystem::temp_directory_path() / ("uinput-standin-" + std::to_string(::getpid()))).string();
    std::vector<std::string> controls;
    std::vector<std::string> reports;
    void TearDown() override { std::filesystem::remove(path); }

    // Joins the real keyboard, sink and XKB layout, with only the device replaced. The path
    // "/nonexistent" keeps the test machine's own keyboard settings out of the result.
    std::unique_ptr<DesktopKeyboard> keyboard(const char* layout) {
        auto sink = std::make_unique<UinputSink>(std::make_unique<StandIn>(controls, path),
                                                 std::make_unique<XkbLayout>(layoutNames(layout, "/nonexistent")));
        return std::make_unique<DesktopKeyboard>(std::move(sink),
                                                 [this](const std::string& l) { reports.push_back(l); });
    }
};

// Sets the layout field directly, without the parsing and the file lookup of layoutNames.
LayoutNames layoutNamesOf(const char* layout) {
    LayoutNames names;
    names.layout = layout;
    return names;
}

TEST_F(UinputStream, SetUpThenTheExactEventsOfTypedCharactersAndShortcuts) {
    {
        // The inner block matters: leaving it destroys the keyboard, which releases the held Shift
        // and sends "destroy", and both are checked below.
        auto kb = keyboard("de");
        // Variables, because postKeybdMessage takes the characters through a pointer.
        UINT z = 'z', euro = 0x20ac, capital = 'A', ctrlC = 3;
        kb->postKeybdMessage(0, KeyStateDownFlag, 1, &z);     // Z sits where the US layout has Y
        kb->postKeybdMessage(0, KeyStateDownFlag, 1, &euro);  // AltGr+E
        kb->postKeybdMessage('A', KeyStateDownFlag | KeyShiftAnyShiftFlag, 1, &capital);
        kb->postKeybdMessage('C', KeyStateDownFlag | KeyShiftAnyCtrlFlag, 1, &ctrlC);
        kb->keybdEvent(VK_BACK, 0);
        kb->keybdEvent(VK_BACK, 0);  // the host's repeat
        kb->keybdEvent(VK_BACK, KEYEVENTF_KEYUP);
        kb->keybdEvent(VK_SHIFT, 0);  // left down when the output ends
    }
    const std::vector<std::string> setup{
        "evbit 1",  // EV_KEY only: no EV_REP, so the kernel never repeats
        "keys 1-" + std::to_string(KEY_MICMUTE),
        "setup bus 6 vendor 0810 product 0810 name KeybdR810 virtual keyboard",
        "create",
        "destroy",
    };
    EXPECT_EQ(controls, setup);
    // Each key event is followed by its own SYN_REPORT, so a press and its release never share one
    // report. The value is 1 for down and 0 for up.
    auto key = [](int code, int value) { return std::vector<Record>{{EV_KEY, code, value}, {EV_SYN, SYN_REPORT, 0}}; };
    std::vector<Record> expected;
    // The codes are the kernel's, named after US key positions, so 'z' on the German layout is
    // KEY_Y. The repeated Backspace gives two full strokes, and the last KEY_LEFTSHIFT release
    // comes from the keyboard's end.
    for (auto part :
         {key(KEY_Y, 1),         key(KEY_Y, 0),                                                        // z
          key(KEY_RIGHTALT, 1),  key(KEY_E, 1),         key(KEY_E, 0),         key(KEY_RIGHTALT, 0),   // €
          key(KEY_LEFTSHIFT, 1), key(KEY_A, 1),         key(KEY_A, 0),         key(KEY_LEFTSHIFT, 0),  // A
          key(KEY_LEFTCTRL, 1),  key(KEY_C, 1),         key(KEY_C, 0),         key(KEY_LEFTCTRL, 0),   // Ctrl+C
          key(KEY_BACKSPACE, 1), key(KEY_BACKSPACE, 0), key(KEY_BACKSPACE, 1), key(KEY_BACKSPACE, 0),
          key(KEY_LEFTSHIFT, 1), key(KEY_LEFTSHIFT, 0)}) {
        expected.insert(expected.end(), part.begin(), part.end());
    }
    EXPECT_EQ(readRecords(path), expected);
    // The text after << is evaluated only when the check fails, and then the list has a front.
    EXPECT_TRUE(reports.empty()) << reports.front();
}

TEST_F(UinputStream, ACharacterTheLayoutCannotTypeIsReportedOnceAndSendsNothing) {
    {
        auto kb = keyboard("us");
        UINT euro = 0x20ac;
        kb->postKeybdMessage(0, KeyStateDownFlag, 1, &euro);
        kb->postKeybdMessage(0, KeyStateDownFlag, 1, &euro);
    }
    EXPECT_TRUE(readRecords(path).empty());
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_NE(reports[0].find("€ (U+20AC)"), std::string::npos) << reports[0];
}

// The constructor compiles the layout and throws; the message has to name the layout, so that the
// user can see which setting is wrong. FAIL is reached only if nothing was thrown.
TEST(UinputLayout, AnUnknownLayoutIsOneLineThatSaysSo) {
    try {
        XkbLayout layout(layoutNamesOf("no-such-layout"));
        FAIL() << "an unknown layout compiled";
    } catch (const std::runtime_error& e) {
        EXPECT_NE(std::string(e.what()).find("no-such-layout"), std::string::npos) << e.what();
    }
}

TEST(UinputLive, ARealDeviceAppearsWithItsNameAndGoesAway) {
    if (::access("/dev/uinput", W_OK) != 0) {
        GTEST_SKIP() << "/dev/uinput is not writable here: the live uinput test did not run";
    }
    // Reads the kernel's device list anew at each call, so the same check works before and after
    // the device goes.
    auto devices = [] {
        std::ifstream in("/proc/bus/input/devices");
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    {
        // The device exists as long as sink does; the end of this block removes it, which the last
        // check relies on.
        UinputSink sink(openUinput(), std::make_unique<XkbLayout>(layoutNamesOf("us")));
        ASSERT_NE(devices().find(UINPUT_DEVICE_NAME), std::string::npos);
        // The sink takes XKB key codes, which are the kernel's codes plus 8. This is a real stroke
        // of A on the machine that runs the test, so the release must follow the press.
        EXPECT_TRUE(sink.key(8 + KEY_A, true) && sink.key(8 + KEY_A, false));
    }
    EXPECT_EQ(devices().find(UINPUT_DEVICE_NAME), std::string::npos);
}

// The error number is passed in, so each refusal can be tried without a device. Missing permission
// points to the udev rule and a missing device to modprobe; EBUSY has no special advice and shows
// the system's own text.
TEST(UinputOpen, EachRefusalIsOneLineNamingTheFix) {
    const struct {
        int error;
        const char* fix;
    } cases[] = {
        {EACCES, "70-keybdr810-uinput.rules"}, {EPERM, "70-keybdr810-uinput.rules"}, {ENOENT, "modprobe uinput"},
        {ENODEV, "modprobe uinput"},           {EBUSY, "Device or resource busy"},
    };
    for (const auto& c : cases) {
        const std::string line = uinputOpenProblem("/dev/uinput", c.error);
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        EXPECT_NE(line.find(c.fix), std::string::npos) << line;
    }
}

}  // namespace
