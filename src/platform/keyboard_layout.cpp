/*
 * Compiles an XKB keymap for a layout and optional variant with the evdev rules and the pc105
 * model, ignoring environment defaults. It records the modifier bits of Shift and Mod5 and answers
 * which evdev key and modifier set type a Unicode character. Load must succeed before any lookup.
 * The object owns the context and keymap and releases them when destroyed. Lookup caches answers
 * for code points below 256 in mutable arrays and sends every other character straight to Search.
 * Search scans the typing keys of the first group from the lowest key code and keeps the stroke on
 * the lowest shift level.
 */
#include "platform/keyboard_layout.h"

#include <xkbcommon/xkbcommon.h>

#include <algorithm>

namespace plat {

namespace {

// Typing keys: the evdev codes a keyboard device declares (1 to 248);
// higher codes are multimedia and special keys.
constexpr uint32_t kFirstTypingKey = 1;
constexpr uint32_t kLastTypingKey = 248;
// XKB key codes are evdev codes plus 8.
constexpr uint32_t kXkbOffset = 8;

// "de(nodeadkeys)" splits into "de" and "nodeadkeys". Names such as "(x)", "de()" or "de(x" are
// refused. Both parts may hold only letters, digits, '_' and '-'.
bool SplitName(const std::string& name, std::string* layout, std::string* variant) {
    const size_t open = name.find('(');
    if (open == std::string::npos) {
        *layout = name;
        variant->clear();
    } else {
        if (name.back() != ')' || open == 0) return false;
        *layout = name.substr(0, open);
        *variant = name.substr(open + 1, name.size() - open - 2);
        if (variant->empty()) return false;
    }
    if (layout->empty()) return false;
    for (char ch : *layout + *variant)
        if (!((ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_' ||
              ch == '-'))
            return false;
    return true;
}

}  // namespace

std::unique_ptr<KeyboardLayout> KeyboardLayout::Load(const std::string& name, std::string* error) {
    std::string layout, variant;
    if (!SplitName(name, &layout, &variant)) {
        // The error text is written only when a place is given; every failure returns null, and
        // the unique_ptr's destructor releases whatever was already created.
        if (error != nullptr) *error = "nom de disposition invalide";
        return nullptr;
    }
    std::unique_ptr<KeyboardLayout> result(new KeyboardLayout());
    result->name_ = name;
    // The environment (XKB_DEFAULT_*) must not change which keys are typed.
    result->context_ = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
    if (result->context_ == nullptr) {
        if (error != nullptr) *error = "contexte XKB indisponible";
        return nullptr;
    }
    xkb_context_set_log_level(result->context_, XKB_LOG_LEVEL_CRITICAL);
    const xkb_rule_names names{"evdev", "pc105", layout.c_str(), variant.c_str(), ""};
    result->keymap_ = xkb_keymap_new_from_names(result->context_, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (result->keymap_ == nullptr) {
        if (error != nullptr) *error = "disposition " + name + " introuvable";
        return nullptr;
    }
    const xkb_mod_index_t shift = xkb_keymap_mod_get_index(result->keymap_, XKB_MOD_NAME_SHIFT);
    // AltGr: the level-three modifier, a real modifier (Mod5) on every layout
    // that has a third level.
    const xkb_mod_index_t mod5 = xkb_keymap_mod_get_index(result->keymap_, "Mod5");
    // A modifier missing from the keymap leaves its mask at 0, so levels that need it fail the
    // mask test in Search and are never used.
    if (shift != XKB_MOD_INVALID) result->shiftMask_ = 1u << shift;
    if (mod5 != XKB_MOD_INVALID) result->altGrMask_ = 1u << mod5;
    return result;
}

KeyboardLayout::~KeyboardLayout() {
    if (keymap_ != nullptr) xkb_keymap_unref(keymap_);
    if (context_ != nullptr) xkb_context_unref(context_);
}

std::optional<KeyStroke> KeyboardLayout::Lookup(char32_t ch) const {
    if (ch >= latin1_.size()) return Search(ch);
    // A cached miss is kept too: a character no key types is searched only once.
    if (!latin1Known_[ch]) {
        latin1_[ch] = Search(ch);
        latin1Known_[ch] = true;
    }
    return latin1_[ch];
}

std::optional<KeyStroke> KeyboardLayout::Search(char32_t ch) const {
    if (keymap_ == nullptr) return std::nullopt;
    const xkb_keysym_t wanted = xkb_utf32_to_keysym(static_cast<uint32_t>(ch));
    if (wanted == XKB_KEY_NoSymbol) return std::nullopt;
    // XKB codes 9 to 256 are evdev codes 1 to 248, narrowed further to the codes the keymap
    // defines.
    const xkb_keycode_t first = std::max<xkb_keycode_t>(xkb_keymap_min_keycode(keymap_), kFirstTypingKey + kXkbOffset);
    const xkb_keycode_t last = std::min<xkb_keycode_t>(xkb_keymap_max_keycode(keymap_), kLastTypingKey + kXkbOffset);
    const uint32_t usable = shiftMask_ | altGrMask_;

    std::optional<KeyStroke> best;
    xkb_level_index_t bestLevel = 0;
    for (xkb_keycode_t key = first; key <= last; ++key) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(keymap_, key, 0);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            // Once a stroke is found, later keys can replace it only from a strictly lower level,
            // so a tie keeps the lower key code.
            if (best && level >= bestLevel) break;
            const xkb_keysym_t* syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(keymap_, key, 0, level, &syms);
            // A level of several keysyms types them all: not one character.
            if (count != 1 || syms[0] != wanted) continue;
            xkb_mod_mask_t masks[16];
            const size_t found = xkb_keymap_key_get_mods_for_level(keymap_, key, 0, level, masks, 16);
            for (size_t i = 0; i < found; ++i) {
                // Masks that need Caps Lock, Control or any modifier other than Shift and Mod5 are
                // skipped; an empty mask on level 0 gives a stroke with no modifiers.
                if ((masks[i] & ~usable) != 0) continue;
                uint8_t modifiers = 0;
                if ((masks[i] & shiftMask_) != 0) modifiers |= kKeyModShift;
                if ((masks[i] & altGrMask_) != 0) modifiers |= kKeyModAltGr;
                best = KeyStroke{static_cast<uint16_t>(key - kXkbOffset), modifiers};
                bestLevel = level;
                break;
            }
            // The key that supplied the new best stops being scanned, since its higher levels
            // cannot beat it.
            if (best && bestLevel == level) break;
        }
    }
    return best;
}

}  // namespace plat
