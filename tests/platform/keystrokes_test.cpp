// The keyboard layouts (which key and modifiers type a character, from the
// XKB description of the layout) and the keystroke back ends: the recording
// sink and the uinput virtual keyboard read back through its event device.
#include <fcntl.h>
#include <linux/input.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/keyboard_layout.h"
#include "platform/keystrokes.h"

namespace {

using plat::KeyboardLayout;
using plat::KeyEvent;
using plat::KeyStroke;

struct LookupCase {
    const char* layout;
    char32_t ch;
    bool typed;
    uint16_t code;
    uint8_t modifiers;
};

// evdev codes: 2 '1', 3 '2', 11 '0', 16 'q', 30 'a', 57 space.
const LookupCase kLookups[] = {
    {"us", U'a', true, 30, 0},
    {"us", U'A', true, 30, plat::kKeyModShift},
    {"us", U'1', true, 2, 0},
    {"us", U'@', true, 3, plat::kKeyModShift},
    {"us", U' ', true, 57, 0},
    {"us", U'\u00E9', false, 0, 0},  // no key for e acute on "us"
    {"fr", U'a', true, 16, 0},
    {"fr", U'A', true, 16, plat::kKeyModShift},
    {"fr", U'1', true, 2, plat::kKeyModShift},
    {"fr", U'\u00E9', true, 3, 0},
    {"fr", U'@', true, 11, plat::kKeyModAltGr},
    // Inverted exclamation mark: Shift and AltGr together on the "1" key.
    {"fr", U'\u00A1', true, 2, plat::kKeyModShiftAltGr},
    {"de(nodeadkeys)", U'z', true, 21, 0},
    {"de(nodeadkeys)", U'y', true, 44, 0},
};

TEST(KeyboardLayoutTest, CharactersMapToTheKeyAndModifiersOfTheLayout) {
    for (const LookupCase& c : kLookups) {
        std::string error;
        const auto layout = KeyboardLayout::Load(c.layout, &error);
        ASSERT_NE(layout, nullptr) << c.layout << ": " << error;
        const auto key = layout->Lookup(c.ch);
        SCOPED_TRACE(std::string(c.layout) + " U+" + std::to_string(static_cast<unsigned>(c.ch)));
        ASSERT_EQ(key.has_value(), c.typed);
        if (!c.typed) continue;
        EXPECT_EQ(key->code, c.code);
        EXPECT_EQ(key->modifiers, c.modifiers);
    }
}

TEST(KeyboardLayoutTest, ControlCharactersAndUnknownLayoutsGiveNothing) {
    std::string error;
    const auto us = KeyboardLayout::Load("us", &error);
    ASSERT_NE(us, nullptr) << error;
    // A tab or a newline has keys (Tab, Return) but is not a printable
    // character of the code: the layout has no key of its own for NUL.
    EXPECT_FALSE(us->Lookup(U'\0').has_value());
    // Multimedia keys above the typing keys are never chosen (the euro sign
    // has one on every layout).
    const auto euro = us->Lookup(U'\u20AC');
    EXPECT_TRUE(!euro.has_value() || euro->code <= plat::kKeyCodeLast);

    for (const char* bad : {"zz-no-such", "fr(", "(fr)", "fr()", "f r", "", "us;rm -rf"}) {
        error.clear();
        EXPECT_EQ(KeyboardLayout::Load(bad, &error), nullptr) << bad;
        EXPECT_FALSE(error.empty()) << bad;
    }
}

TEST(KeystrokeSinkTest, RecordingSinkKeepsEventsAndHonoursItsLimit) {
    plat::RecordingKeystrokeSink sink;
    const std::vector<KeyEvent> events = {{42, true}, {30, true}, {30, false}, {42, false}};
    EXPECT_EQ(sink.Inject(events), 4u);
    sink.limit(2);
    EXPECT_EQ(sink.Inject(events), 2u);
    EXPECT_EQ(sink.Inject(events), 0u);
    EXPECT_EQ(sink.calls(), 3);
    ASSERT_EQ(sink.events().size(), 6u);
    EXPECT_EQ(sink.events()[4], (KeyEvent{42, true}));
    EXPECT_EQ(sink.events()[5], (KeyEvent{30, true}));
}

TEST(KeystrokeSinkTest, SetSinkReplacesTheProcessSinkAndGivesThePreviousBack) {
    plat::RecordingKeystrokeSink first, second;
    plat::KeystrokeSink* original = plat::SetKeystrokeSink(&first);
    std::string error;
    EXPECT_EQ(plat::GetKeystrokeSink(&error), &first);
    EXPECT_EQ(plat::SetKeystrokeSink(&second), &first);
    EXPECT_EQ(plat::GetKeystrokeSink(&error), &second);
    EXPECT_EQ(plat::SetKeystrokeSink(original), &second);
}

TEST(KeystrokeSinkTest, MissingUinputDeviceIsRefusedWithItsReason) {
    std::string error;
    EXPECT_EQ(plat::OpenUinputKeystrokeSink("/nonexistent/uinput", &error), nullptr);
    EXPECT_NE(error.find("/nonexistent/uinput"), std::string::npos) << error;
}

// The events of the virtual keyboard, read back from its event device.
std::vector<KeyEvent> ReadBack(int fd, size_t wanted) {
    std::vector<KeyEvent> got;
    while (got.size() < wanted) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 2000) <= 0) break;
        input_event e;
        if (read(fd, &e, sizeof e) != static_cast<ssize_t>(sizeof e)) break;
        if (e.type == EV_KEY) got.push_back({static_cast<uint16_t>(e.code), e.value != 0});
    }
    return got;
}

TEST(KeystrokeSinkTest, UinputKeyboardTypesEventsReadBackThroughEvdev) {
    if (access("/dev/uinput", W_OK) != 0)
        GTEST_SKIP() << "/dev/uinput is not writable here (" << std::strerror(errno)
                     << "): the virtual keyboard cannot be made";
    std::string error;
    auto sink = plat::OpenUinputKeystrokeSink("/dev/uinput", &error);
    // A container may hand out the node without letting a device be made,
    // or without the sysfs that names its event device.
    if (sink == nullptr) GTEST_SKIP() << "the virtual keyboard cannot be made here: " << error;
    const std::string name = plat::UinputEventDeviceName(sink.get());
    if (name.empty()) GTEST_SKIP() << "the virtual keyboard's event device has no name here (no sysfs)";
    const int fd = open(("/dev/input/" + name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) GTEST_SKIP() << "/dev/input/" << name << " is not readable: " << std::strerror(errno);
    // "Ab1" on "us" and Enter; more than one batch of keys.
    std::vector<KeyEvent> events = {{42, true}, {30, true}, {30, false}, {42, false}, {48, true},
                                    {48, false}, {2, true},  {2, false},  {28, true},  {28, false}};
    for (int i = 0; i < 10; ++i) {
        events.push_back({57, true});
        events.push_back({57, false});
    }
    EXPECT_EQ(sink->Inject(events), events.size());
    EXPECT_EQ(ReadBack(fd, events.size()), events);
    close(fd);
}

}  // namespace
