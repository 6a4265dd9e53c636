// The keyboard layout of the desktop as XKB describes it: which key, and
// which modifiers, type a character. The keys are evdev key codes (the codes
// a keystroke back end injects).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

struct xkb_context;
struct xkb_keymap;

namespace plat {

// Modifier sets of a keystroke.
constexpr uint8_t kKeyModShift = 1;
constexpr uint8_t kKeyModAltGr = 6;
constexpr uint8_t kKeyModShiftAltGr = 7;

struct KeyStroke {
    uint16_t code = 0;      // evdev key code
    uint8_t modifiers = 0;  // 0, kKeyModShift, kKeyModAltGr or kKeyModShiftAltGr
};

class KeyboardLayout {
public:
    // Compiles the layout named like "us", "fr" or "de(nodeadkeys)" (layout,
    // then an optional variant in brackets) with the evdev rules. Null, and
    // the reason in error, when it does not compile.
    static std::unique_ptr<KeyboardLayout> Load(const std::string& name, std::string* error);
    ~KeyboardLayout();
    KeyboardLayout(const KeyboardLayout&) = delete;
    KeyboardLayout& operator=(const KeyboardLayout&) = delete;

    // The key of a character: the lowest shift level of the first group that
    // gives it, reached with Shift, AltGr or both (levels that need another
    // modifier, Caps Lock included, are not used); the lowest key code among
    // keys of that level. Nothing when no typing key gives the character.
    std::optional<KeyStroke> Lookup(char32_t ch) const;

    const std::string& name() const { return name_; }

private:
    KeyboardLayout() = default;
    std::optional<KeyStroke> Search(char32_t ch) const;
    std::string name_;
    xkb_context* context_ = nullptr;
    xkb_keymap* keymap_ = nullptr;
    uint32_t shiftMask_ = 0;
    uint32_t altGrMask_ = 0;
    // Lookups of the Latin-1 characters, made once each.
    mutable std::array<std::optional<KeyStroke>, 256> latin1_{};
    mutable std::array<bool, 256> latin1Known_{};
};

}  // namespace plat
