// Sensitive tag codes and the masks of card numbers in log text.
#include "platform/card_data_rules.h"

#include <cstring>

namespace carddata {
namespace {

// Each code carries one rule: CardNumber and Track values are also read by Collect for the card
// numbers they hold, Display values lose only their middle digits, and every other rule has its
// whole value overwritten.
constexpr SensitiveTag kSensitiveTags[] = {
    {"D1A", TagRule::CardNumber},   {"DATA_PAN", TagRule::CardNumber},
    {"D2F", TagRule::Track},        {"DATA_ISO2", TagRule::Track},
    {"D6J", TagRule::Blot},         {"D3Y", TagRule::Blot},
    {"CARD_VISCRYPT", TagRule::Blot}, {"DA8", TagRule::Blot},
    {"TC3", TagRule::Blot},         {"CSGPO", TagRule::Blot},
    {"CSRED", TagRule::Blot},       {"CSALL", TagRule::Blot},
    // The third track, the GENERATE AC and supplementary chip answers and the
    // enciphered card block go to the server with the card data.
    {"D6K", TagRule::Blot},         {"CSGAC", TagRule::Blot},
    {"CSSUP", TagRule::Blot},       {"P2PE", TagRule::Blot},
    {"P2PE_P", TagRule::Blot},
    // The CMC7 line of a cheque.
    {"D40", TagRule::Blot},
    // The chip data and the stripe track answered to a pad event.
    {"TM81", TagRule::Blot},        {"TM82", TagRule::Blot},
    {"D3L", TagRule::Ticket},       {"D3L1", TagRule::Ticket},
    {"D3L2", TagRule::Ticket},      {"PRN_TEXT", TagRule::Ticket},
    {"ED", TagRule::Display},       {"DISP_TEXT", TagRule::Display},
};

// Longest code of the table: a "{...}" holding more is no sensitive code.
constexpr size_t kLongestCode = 13;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Masks positions [head, count - tail) of a run of `count` characters.
void MaskMiddle(char* run, size_t count, char mask) {
    // Positions before the kept head and the last kept tail positions stay readable, so a run no
    // longer than head plus tail is left untouched.
    for (size_t i = kCardNumberKeptHead; i + kCardNumberKeptTail < count; ++i) run[i] = mask;
}

}  // namespace

std::span<const SensitiveTag> SensitiveTags() { return kSensitiveTags; }

// Linear, exact and case-sensitive comparison against every code; an unknown or partial code gives
// null.
const SensitiveTag* FindSensitiveTag(std::string_view code) {
    for (const SensitiveTag& tag : kSensitiveTags)
        if (code == tag.code) return &tag;
    return nullptr;
}

// Only digits count and only digits are masked, so separators such as spaces stay in place. The
// first kept-head digits and the last kept-tail digits survive; with too few digits nothing is
// masked and 0 is returned.
size_t MaskDisplayDigits(char* value, size_t length, char mask) {
    if (value == nullptr) return 0;
    size_t digits = 0;
    for (size_t i = 0; i < length; ++i) digits += IsDigit(value[i]) ? 1 : 0;
    if (digits <= kCardNumberKeptHead + kCardNumberKeptTail) return 0;
    size_t seen = 0;
    size_t masked = 0;
    for (size_t i = 0; i < length; ++i) {
        if (!IsDigit(value[i])) continue;
        if (seen >= kCardNumberKeptHead && seen + kCardNumberKeptTail < digits) {
            value[i] = mask;
            ++masked;
        }
        ++seen;
    }
    return masked;
}

// A marker is "{code}"; its value runs from after the '}' up to the next '{' or the end of the
// text. Codes longer than any in the table are never matched.
size_t MaskSensitiveTagValues(char* text, size_t length, char mask) {
    if (text == nullptr) return 0;
    size_t hidden = 0;
    size_t i = 0;
    while (i < length) {
        const char* open = static_cast<const char*>(std::memchr(text + i, '{', length - i));
        if (open == nullptr) break;
        const size_t codeStart = size_t(open - text) + 1;
        size_t close = codeStart;
        while (close < length && close - codeStart <= kLongestCode && text[close] != '}' &&
               text[close] != '{')
            ++close;
        if (close >= length || text[close] != '}') {
            // Stopping on a second '{' resumes there so that brace can still open a marker;
            // otherwise scanning resumes just after the failed '{'.
            i = close < length && text[close] == '{' ? close : codeStart;
            continue;
        }
        const SensitiveTag* tag =
            FindSensitiveTag(std::string_view(text + codeStart, close - codeStart));
        size_t end = close + 1;
        while (end < length && text[end] != '{') ++end;
        if (tag != nullptr) {
            char* value = text + close + 1;
            const size_t valueLength = end - (close + 1);
            // Display values keep their text and outer digits; every other sensitive value is
            // overwritten character for character, so the text's length never changes.
            if (tag->rule == TagRule::Display) {
                MaskDisplayDigits(value, valueLength, mask);
            } else {
                std::memset(value, mask, valueLength);
            }
            ++hidden;
        }
        // Unknown tags skip their value too, so the value of an unknown tag is never read as a
        // marker.
        i = end;
    }
    return hidden;
}

// The writes go through a volatile pointer so they are not dropped as stores to memory that is
// about to die.
CardValueCopies::~CardValueCopies() {
    // The kept values are card data: wiped, not merely dropped.
    volatile char* p = &values_[0][0];
    for (size_t i = 0; i < sizeof values_; ++i) p[i] = 0;
}

void CardValueCopies::Add(const char* value, size_t length) {
    // Values with no middle to mask, or too long for a slot, are ignored; once all slots are full,
    // later values are dropped silently.
    if (length <= kCardNumberKeptHead + kCardNumberKeptTail || length > kMaxLength) return;
    if (count_ == kMaxValues) return;
    for (size_t i = 0; i < count_; ++i)
        if (lengths_[i] == length && std::memcmp(values_[i], value, length) == 0) return;
    std::memcpy(values_[count_], value, length);
    lengths_[count_] = length;
    ++count_;
}

// Unlike MaskSensitiveTagValues, the closing '}' is searched for with no bound on the code's
// length; a code that holds other characters simply matches no tag.
void CardValueCopies::Collect(const char* text, size_t length) {
    if (text == nullptr) return;
    size_t i = 0;
    while (i < length) {
        const char* open = static_cast<const char*>(std::memchr(text + i, '{', length - i));
        if (open == nullptr) break;
        const size_t codeStart = size_t(open - text) + 1;
        const char* close = static_cast<const char*>(std::memchr(text + codeStart, '}', length - codeStart));
        if (close == nullptr) break;
        const size_t valueStart = size_t(close - text) + 1;
        size_t end = valueStart;
        while (end < length && text[end] != '{') ++end;
        const SensitiveTag* tag = FindSensitiveTag(std::string_view(text + codeStart, valueStart - 1 - codeStart));
        const char* value = text + valueStart;
        size_t n = end - valueStart;
        if (tag != nullptr && tag->rule == TagRule::CardNumber) {
            // A final 'F' is dropped so that the number still matches where it appears without it.
            if (n > 0 && value[n - 1] == 'F') --n;
            Add(value, n);
        } else if (tag != nullptr && tag->rule == TagRule::Track) {
            // The track is cut at its first 'F' and loses a leading 'B'. For
            // "B1234567890123456D2512" no 'F' is found, the 'B' goes, and the 'D' at index 16
            // gives the 16-digit number. With neither 'D' nor '=', nothing is kept.
            const char* f = static_cast<const char*>(std::memchr(value, 'F', n));
            if (f != nullptr) n = size_t(f - value);
            if (n > 0 && value[0] == 'B') {
                ++value;
                --n;
            }
            // The card number ends at the first "D", else at the first "=".
            const char* d = static_cast<const char*>(std::memchr(value, 'D', n));
            if (d == nullptr) d = static_cast<const char*>(std::memchr(value, '=', n));
            if (d != nullptr) Add(value, size_t(d - value));
        }
        // For an empty value, end equals valueStart, so scanning resumes at the next '{'.
        i = end > valueStart ? end : valueStart;
    }
}

size_t CardValueCopies::MaskIn(char* text, size_t length, char mask) const {
    if (text == nullptr) return 0;
    // Longest first: a short value never breaks up a longer one holding it.
    size_t order[kMaxValues];
    // An insertion sort of indices orders the values by falling length; equal lengths keep the
    // order in which they were added.
    for (size_t i = 0; i < count_; ++i) order[i] = i;
    for (size_t i = 1; i < count_; ++i)
        for (size_t j = i; j > 0 && lengths_[order[j]] > lengths_[order[j - 1]]; --j) {
            const size_t t = order[j];
            order[j] = order[j - 1];
            order[j - 1] = t;
        }
    size_t masked = 0;
    for (size_t k = 0; k < count_; ++k) {
        const char* value = values_[order[k]];
        const size_t n = lengths_[order[k]];
        for (size_t at = 0; at + n <= length;) {
            const void* hit = memmem(text + at, length - at, value, n);
            if (hit == nullptr) break;
            char* p = static_cast<char*>(const_cast<void*>(hit));
            MaskMiddle(p, n, mask);
            ++masked;
            // The search resumes after the whole match, so overlapping occurrences of one value
            // are masked only once. The result counts occurrences, not distinct values.
            at = size_t(p - text) + n;
        }
    }
    return masked;
}

void MaskLogText(char* text, size_t length, char mask) {
    if (text == nullptr) return;
    // The copies are taken from the unmasked text, before tag values are overwritten. The same
    // numbers printed elsewhere without a tag can then still be found and masked, and finally any
    // Luhn-valid digit run left over is masked.
    CardValueCopies copies(text, length);
    MaskSensitiveTagValues(text, length, mask);
    copies.MaskIn(text, length, mask);
    MaskCardNumberRuns(text, length, mask);
}

// Working from the rightmost digit, every second digit is doubled, less 9 when above 9. For
// "79927398713" the doubled digits give 2+7+6+4+9=28 and the others 42, so the total is 70 and the
// number is valid. Any non-digit makes the result false.
bool LuhnValid(const char* digits, size_t count) {
    if (digits == nullptr || count == 0) return false;
    unsigned sum = 0;
    for (size_t k = 0; k < count; ++k) {
        const char c = digits[count - 1 - k];
        if (!IsDigit(c)) return false;
        unsigned d = unsigned(c - '0');
        if (k % 2 == 1) {
            d *= 2;
            if (d > 9) d -= 9;
        }
        sum += d;
    }
    return sum % 10 == 0;
}

// Runs are maximal stretches of digits, so a number split by spaces or dashes forms several short
// runs and is not matched here.
size_t MaskCardNumberRuns(char* text, size_t length, char mask) {
    if (text == nullptr) return 0;
    size_t masked = 0;
    size_t i = 0;
    while (i < length) {
        if (!IsDigit(text[i])) {
            ++i;
            continue;
        }
        size_t end = i;
        while (end < length && IsDigit(text[end])) ++end;
        const size_t count = end - i;
        // A run of zeros passes the check but is no card number.
        const bool zeros = std::strspn(text + i, "0") >= count;
        if (count >= kCardNumberRunMin && count <= kCardNumberRunMax && !zeros && LuhnValid(text + i, count)) {
            MaskMiddle(text + i, count, mask);
            ++masked;
        }
        i = end;
    }
    return masked;
}

}  // namespace carddata
