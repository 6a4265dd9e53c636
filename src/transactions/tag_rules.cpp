/*
 * Chooses and applies the option-driven rules that adapt a transaction to its server exchange:
 * conditional additional tags for the request, extra text for the ticket in the answer's D3L, and
 * the SV/CD pairs for which card removal is not watched. A rule option is a run of ';'-ended parts
 * read as condition/value pairs. A condition matches when it names the record's SV and CD codes
 * and its tag constraints hold against the request or the answer. Printing formats expand
 * '#'-delimited fields from the answer's tags, are inserted before the cut markers of window "F5"
 * or appended to the card ticket, and D3L is rewritten through the process tag writer. The
 * card-removal list is parsed once per option text and cached in the transaction record.
 */
#include "transactions/tag_rules.h"

#include <strings.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_commands.h"

namespace {

// Longest condition, and longest tag text, of an additional-tags rule.
constexpr size_t kRulePartMax = 100;
// Largest expanded printing text; beyond it ExpandPrintingFormat returns -1.
constexpr size_t kExpansionMax = 5120;
// Longest field name; each other part of a field is capped at kFieldPartMax characters.
constexpr size_t kFieldNameMax = 10;
constexpr size_t kFieldPartMax = 3;
// Slots of the record's exception table, 10 bytes each: the service at offset 0, the command at
// offset 5.
constexpr int kRemovalEntries = 20;
constexpr size_t kRemovalEntryMax = 20;  // the work area of one entry
constexpr size_t kRemovalCodeMax = 4;    // 5 bytes with the NUL
constexpr const char* kTicket = "[TICKET]";

// Every value of the code in a tag message text.
std::vector<std::string> ValuesOf(std::string_view text, const std::string& code) {
    std::vector<std::string> values;
    const std::string key = "{" + code + "}";
    for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
        const size_t start = at + key.size();
        const size_t end = text.find('{', start);
        values.emplace_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    }
    return values;
}

bool ConditionHolds(const std::string& condition, const std::string& request) {
    size_t at = 0;
    while ((at = condition.find('{', at)) != std::string::npos) {
        const size_t close = condition.find('}', at);
        if (close == std::string::npos) return false;
        const std::string code = condition.substr(at + 1, close - at - 1);
        const size_t next = condition.find('{', close);
        const std::string wanted =
            condition.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1);
        // Moving to the closing brace lets the next search find the following '{'.
        at = close;
        if (code.empty() || code == "F") continue;
        if (wanted == "??") {
            if (ValuesOf(request, code).empty()) return false;
            continue;
        }
        bool found = false;
        for (const std::string& v : ValuesOf(request, code))
            if (strcasecmp(v.c_str(), wanted.c_str()) == 0) found = true;
        if (!found) return false;
    }
    return true;
}

// The parts of a rule string, each ended by ';' (a last part without its
// ';' is not a part).
std::vector<std::string_view> RuleParts(std::string_view text) {
    // E.g. "a;b;c" gives "a" and "b"; an empty part between two ';' is kept.
    std::vector<std::string_view> parts;
    for (size_t start = 0; start < text.size();) {
        const size_t end = text.find(';', start);
        if (end == std::string_view::npos) break;
        parts.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return parts;
}

bool SameIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

// The two characters after the first key of the condition; false when the
// key is absent, *found false and nothing more to check.
bool TwoAfter(std::string_view condition, std::string_view key, bool* found, std::string_view* two) {
    // Case-sensitive search for the key; e.g. the condition "s0c1RS3?" with key "RS" gives "3?".
    const size_t at = condition.find(key);
    *found = at != std::string_view::npos;
    if (!*found) return true;
    // A key found with fewer than two characters after it makes the rule fail rather than be
    // ignored.
    if (at + key.size() + 2 > condition.size()) return false;
    *two = condition.substr(at + key.size(), 2);
    return true;
}

bool RuleMatches(std::string_view condition, PrintingRuleKind kind, const char* sv, const char* cd,
                 std::string_view d16, std::string_view rs) {
    if (!CodeInCondition(condition, sv) || !CodeInCondition(condition, cd)) return false;
    bool found = false;
    std::string_view two;
    if (!TwoAfter(condition, "D16", &found, &two)) return false;
    if (found && two != "??" && !SameIgnoringCase(two, d16)) return false;
    if (!TwoAfter(condition, "RS", &found, &two)) return false;
    if (found && two != "??" && !SameIgnoringCase(two, rs)) {
        // Only additional rules take a digit wildcard: "3?" matches RS "37" but not "47".
        const bool digitWildcard = kind == PrintingRuleKind::Additional && rs.size() == 2 && two[1] == '?' &&
                                   two[0] == rs[0];
        if (!digitWildcard) return false;
    }
    if (kind == PrintingRuleKind::Card) {
        if (!TwoAfter(condition, "D4L", &found, &two)) return false;
        // In card rules D4L names a D16 to exclude: an answer whose D16 equals those two
        // characters refuses the rule.
        if (found && SameIgnoringCase(two, d16)) return false;
    }
    return true;
}

// An empty text passes, so an absent part reads as 0 through SmallNumber.
bool AllDigits(std::string_view text) {
    for (char ch : text)
        if (ch < '0' || ch > '9') return false;
    return true;
}

// No overflow check; after ExpandField's checks a part holds at most three digits, so at most 999.
int SmallNumber(std::string_view text) {
    int n = 0;
    for (char ch : text) n = n * 10 + (ch - '0');
    return n;
}

// One field of a format, its parts as written between the '#'.
struct Field {
    std::string name;
    std::string parts[4];  // '+' offset, '-' cut, '=' width, ':' output width
};

// Writes the expanded field; false when the field is malformed (nothing
// written).
bool ExpandField(const Field& f, PrintingRuleKind kind, std::string_view answer, const char* e6, const char* e7,
                 std::string* out) {
    // The name needs one to ten characters and each part at most three. A longer one was kept one
    // character too long by ExpandPrintingFormat so that it fails here.
    if (f.name.empty() || f.name.size() > kFieldNameMax) return false;
    std::string width = f.parts[2];
    for (const std::string& part : f.parts)
        if (part.size() > kFieldPartMax) return false;
    char pad = ' ';
    bool amount = false;
    // A width ending in 'N' pads with zeros. 'M' does the same and marks an amount, but only for
    // card formats. A bare "N" keeps its letter and fails the digit check.
    if (width.size() > 1 && (width.back() == 'N' || (kind == PrintingRuleKind::Card && width.back() == 'M'))) {
        amount = width.back() == 'M';
        pad = '0';
        width.pop_back();
    }
    if (!AllDigits(f.parts[0]) || !AllDigits(f.parts[1]) || !AllDigits(width) || !AllDigits(f.parts[3]))
        return false;

    std::string value;
    const std::vector<std::string> values = ValuesOf(answer, f.name);
    // The answer's first value wins. E6 and E7 fall back to the record's values when the answer
    // lacks them; other names fall back to empty.
    if (!values.empty())
        value = values.front();
    else if (f.name == "E6" && e6 != nullptr)
        value = e6;
    else if (f.name == "E7" && e7 != nullptr)
        value = e7;

    // An absent or zero width takes the value's length. An absent or zero output width takes w,
    // less the cut when the cut is smaller; e.g. width 8 and cut 3 give output 5.
    const size_t w = width.empty() || SmallNumber(width) == 0 ? value.size() : static_cast<size_t>(SmallNumber(width));
    const size_t offset = static_cast<size_t>(SmallNumber(f.parts[0]));
    const size_t cut = static_cast<size_t>(SmallNumber(f.parts[1]));
    size_t output = SmallNumber(f.parts[3]) == 0 ? w : static_cast<size_t>(SmallNumber(f.parts[3]));
    if (cut != 0 && cut < output) output -= cut;
    // An empty value with no width writes nothing and still counts as well formed.
    if (w == 0) return true;

    if (kind == PrintingRuleKind::Card) {
        // Card fields print nothing when offset plus output exceeds the width.
        if (w < offset + output) return true;
        if (amount) {
            // Hundredths: the quotient by 100, a point, the remainder on two
            // digits; a value that is not a plain number prints nothing.
            if (value.empty() || value.size() > 18 || !AllDigits(value)) {
                TraceLog(TRACE_WARN, kTicket, "Champ montant %s non numerique: non imprime", f.name.c_str());
                return true;
            }
            const long long number = std::strtoll(value.c_str(), nullptr, 10);
            // Amounts ignore offset, output width and padding. The integer part keeps all its
            // digits with at least one, so "12345" prints "123.45" and "5" prints "0.05".
            const int integerWidth = value.size() > 3 ? static_cast<int>(value.size()) - 2 : 1;
            char text[48];
            std::snprintf(text, sizeof text, "%*lld.%02lld", integerWidth, number / 100, number % 100);
            *out += text;
            return true;
        }
    } else if (offset >= w) {
        return true;
    }
    // w pad characters with the value right-aligned (a longer value keeps
    // its first w characters), then output characters from the offset,
    // right-aligned in output columns.
    std::string padded(w, pad);
    if (value.size() >= w)
        padded = value.substr(0, w);
    else
        padded.replace(w - value.size(), value.size(), value);
    // E.g. value "42", width "5N", offset 1, output 3: padded "00042", taken "004". An output
    // wider than what remains gets spaces on the left.
    const std::string taken = padded.substr(offset, std::min(output, w - offset));
    if (taken.size() < output) out->append(output - taken.size(), ' ');
    *out += taken;
    return true;
}

// D16 and RS of the server answer, two characters at most each.
void AnswerKeys(const std::string& answer, std::string* d16, std::string* rs) {
    const std::vector<std::string> d = ValuesOf(answer, "D16");
    const std::vector<std::string> r = ValuesOf(answer, "RS");
    *d16 = d.empty() ? std::string() : d.front().substr(0, 2);
    *rs = r.empty() ? std::string() : r.front().substr(0, 2);
}

// The built text of the first matching rule of an option; false when no
// rule applies or the text cannot be built.
bool BuildRuleText(const char* rules, PrintingRuleKind kind, std::string* text) {
    const EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    if (rules == nullptr || rules[0] == '\0' || c == nullptr || r == nullptr) return false;
    // Copied up to the buffer size, so an answer without a terminator still stops.
    const std::string answer(c->serverAnswer, strnlen(c->serverAnswer, sizeof c->serverAnswer));
    std::string d16, rs, format;
    AnswerKeys(answer, &d16, &rs);
    if (SelectPrintingRule(rules, kind, r->service, r->command, d16.c_str(), rs.c_str(), &format) != 1) return false;
    // An expansion beyond kExpansionMax characters drops the rule text altogether.
    if (ExpandPrintingFormat(format, kind, answer.c_str(), r->e6, r->e7, text) < 0) {
        TraceLog(TRACE_ERROR, kTicket, "Texte du format d'impression trop long: non ajoute");
        return false;
    }
    // A brace inside D3L would be read as the start of a new tag once the text sits in the answer.
    if (text->find_first_of("{}") != std::string::npos) {
        TraceLog(TRACE_ERROR, kTicket, "Texte du format d'impression avec accolades: non ajoute");
        return false;
    }
    return true;
}

// The line end the window writes (no padding blanks); CR LF without one.
std::string WindowLineEnd(const KT_TEXT_WINDOW* window) {
    const char* end = window != nullptr ? TWI_GetLineEnd(window) : nullptr;
    return end != nullptr && end[0] != '\0' ? std::string(end) : std::string("\r\n");
}

// The window's cut-marker text. It is empty without a window, and InsertBeforeMarkers then inserts
// nothing.
std::string WindowMarker(const KT_TEXT_WINDOW* window) {
    return window != nullptr ? std::string(window->auxText3, strnlen(window->auxText3, sizeof window->auxText3))
                             : std::string();
}

// The text inserted before each cut marker: the extra line ends that end
// the copy go (one stays), then the built text, a line end and the marker.
std::string InsertBeforeMarkers(const std::string& ticket, const std::string& marker, const std::string& lineEnd,
                                const std::string& built, int* inserted) {
    *inserted = 0;
    // An empty marker inserts nothing and reports 0 insertions.
    if (marker.empty()) return ticket;
    std::string out;
    size_t from = 0;
    // E.g. a piece "A\r\n\r\n\r\n" before a marker becomes "A\r\n", then the built text, a line
    // end and the marker. A ticket with two markers gets the text twice.
    for (size_t at = ticket.find(marker); at != std::string::npos; at = ticket.find(marker, from)) {
        std::string piece = ticket.substr(from, at - from);
        const std::string two = lineEnd + lineEnd;
        while (piece.size() >= two.size() && piece.compare(piece.size() - two.size(), two.size(), two) == 0)
            piece.resize(piece.size() - lineEnd.size());
        out += piece + built + lineEnd + marker;
        from = at + marker.size();
        ++*inserted;
    }
    out += ticket.substr(from);
    return out;
}

// The answer with its D3L replaced by ticket, in a buffer of the answer's
// size; false (answer untouched) when it does not fit.
bool ReplaceAnswerTicket(EFTCBox* c, const std::string& ticket) {
    // Works on a static copy of the answer's size: D3L is removed, the copy is loaded into the tag
    // writer and D3L is set again. The answer is overwritten only when both steps succeed.
    static char work[sizeof c->serverAnswer];
    std::memcpy(work, c->serverAnswer, sizeof work);
    work[sizeof work - 1] = '\0';
    TAG_Remove(work, "D3L");
    if (LoadTagMessage(work, sizeof work, 0) != 1 || TAG_Set("D3L", ticket.c_str()) != 1) return false;
    std::memcpy(c->serverAnswer, work, sizeof work);
    return true;
}

bool ReadWholeFile(const char* path, std::string* text) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return !in.bad();
}

// True when the text is non-empty and starts with the letter; it checks the 's' and 'c' of removal
// entries.
bool StartsWith(const char* text, size_t length, char letter) { return length > 0 && text[0] == letter; }

}  // namespace

// Case-insensitive search for a code that stands on its own in a condition: "s0" and "c1" in
// "s0c1{D16}A2", but not "c1" in "c12". A null or empty code never matches.
bool CodeInCondition(std::string_view condition, const char* code) {
    if (code == nullptr || code[0] == '\0') return false;
    const size_t n = std::strlen(code);
    for (size_t at = 0; at + n <= condition.size(); ++at) {
        if (!SameIgnoringCase(condition.substr(at, n), code)) continue;
        // A tag name ("RS0?" holds "S0") is not a code.
        if (at > 0 && std::isupper(static_cast<unsigned char>(condition[at - 1]))) continue;
        if (at + n == condition.size()) return true;
        const char next = condition[at + n];
        // A following digit means a longer code, as "c1" inside "c12".
        if (std::isdigit(static_cast<unsigned char>(next))) continue;
        // A lower-case letter continues the code ("c1" in "c1c") unless it
        // starts the next code ("s0" in "s0c1").
        if (std::islower(static_cast<unsigned char>(next)) &&
            !((next == 'c' || next == 's') && at + n + 1 < condition.size() &&
              std::isdigit(static_cast<unsigned char>(condition[at + n + 1]))))
            continue;
        return true;
    }
    return false;
}

// Conditions longer than 20 characters (additional) or 30 (card) are skipped with a warning, and a
// last condition without its format is ignored. Returns 1 with the first matching rule's format,
// else 0 with *format left empty.
int SelectPrintingRule(const char* rules, PrintingRuleKind kind, const char* sv, const char* cd, const char* d16,
                       const char* rs, std::string* format) {
    if (format != nullptr) format->clear();
    if (rules == nullptr || sv == nullptr || cd == nullptr || format == nullptr) return 0;
    const size_t conditionMax = kind == PrintingRuleKind::Additional ? 20 : 30;
    const std::vector<std::string_view> parts = RuleParts(rules);
    // Parts go in pairs: the condition at an even index, its format at the next.
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].size() > conditionMax) {
            TraceLog(TRACE_WARN, kTicket, "Condition de format d'impression trop longue (%d): regle ignoree",
                     static_cast<int>(parts[i].size()));
            continue;
        }
        if (!RuleMatches(parts[i], kind, sv, cd, d16 != nullptr ? d16 : "", rs != nullptr ? rs : "")) continue;
        format->assign(parts[i + 1]);
        return 1;
    }
    return 0;
}

// Copies text as is and replaces each "#name+offset-cut=width:output#" field, e.g. "#D10=8N#", by
// its value from the answer. Returns the size written, or -1 without out or past kExpansionMax
// characters.
int ExpandPrintingFormat(std::string_view format, PrintingRuleKind kind, const char* answerTags, const char* e6,
                         const char* e7, std::string* out) {
    if (out == nullptr) return -1;
    out->clear();
    const std::string_view answer = answerTags != nullptr ? answerTags : "";
    for (size_t i = 0; i < format.size();) {
        if (format[i] != '#') {
            *out += format[i++];
        } else {
            const size_t close = format.find('#', i + 1);
            if (close == std::string_view::npos) {
                // A field never closed is text.
                out->append(format.substr(i));
                break;
            }
            Field field;
            std::string* current = &field.name;
            // Characters go to the name until '+', '-', '=' or ':' switches to that part. A
            // repeated marker switches back to the same part and appends to it.
            for (size_t k = i + 1; k < close; ++k) {
                const char ch = format[k];
                if (ch == '+')
                    current = &field.parts[0];
                else if (ch == '-')
                    current = &field.parts[1];
                else if (ch == '=')
                    current = &field.parts[2];
                else if (ch == ':')
                    current = &field.parts[3];
                else if (current->size() <= kFieldNameMax)  // one more shows it too long
                    *current += ch;
            }
            // A malformed field prints nothing, and the rest of the format is still expanded.
            if (!ExpandField(field, kind, answer, e6, e7, out))
                TraceLog(TRACE_WARN, kTicket, "Champ de format d'impression incorrect: non imprime");
            i = close + 1;
        }
        if (out->size() > kExpansionMax) return -1;
    }
    return out->size() > kExpansionMax ? -1 : static_cast<int>(out->size());
}

// Appends the tags of every rule matching the record and the request after the text already in
// out. Returns 1 when some were added, 0 when none matched or one would not fit (earlier ones
// stay), and -1 when the option is empty.
int SelectConditionalAdditionalTags(char* out, int size) {
    const char* rules = Options.ConditionalAdditionalTags;
    if (rules == nullptr || rules[0] == '\0') return -1;
    const EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr || out == nullptr || size <= 0) return 0;
    const std::string request(c->serverRequest, strnlen(c->serverRequest, sizeof c->serverRequest));
    const std::vector<std::string_view> parts = RuleParts(rules);
    size_t used = strnlen(out, static_cast<size_t>(size));
    int copied = 0;
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        const std::string condition(parts[i]);
        if (condition.size() > kRulePartMax || parts[i + 1].size() > kRulePartMax) {
            TraceLog(TRACE_WARN, "[SERVER]", "Regle de tags additionnels trop longue: ignoree");
            continue;
        }
        if (!CodeInCondition(condition, r->service) || !CodeInCondition(condition, r->command)) continue;
        // Constraints are checked against serverRequest as it stands at this call.
        if (!ConditionHolds(condition, request)) continue;
        std::string tags;
        // Line ends inside the tags part are dropped before copying.
        for (char ch : parts[i + 1])
            if (ch != '\r' && ch != '\n') tags += ch;
        if (used + tags.size() + 1 > static_cast<size_t>(size)) return 0;
        std::memcpy(out + used, tags.c_str(), tags.size() + 1);
        used += tags.size();
        copied = 1;
    }
    return copied;
}

// Takes the ticket from the answer's D3L, else from the spool file of window "F5", inserts the
// rule text before each cut marker and writes the result into D3L. Returns 0 when done, 1 when no
// rule, ticket or marker applies or the result does not fit.
int ApplyAdditionalPrintingFormat() {
    EFTCBox* c = GetEftContext();
    std::string built;
    if (c == nullptr || !BuildRuleText(Options.AdditionalPrintingFormat, PrintingRuleKind::Additional, &built))
        return 1;
    KT_TEXT_WINDOW* window = KTS_GetWindow(c->box, "F5");
    const std::string marker = WindowMarker(window);
    const std::string answer(c->serverAnswer, strnlen(c->serverAnswer, sizeof c->serverAnswer));
    const bool inAnswer = answer.find("{D3L}") != std::string::npos;
    std::string ticket;
    if (inAnswer) {
        ticket = ValuesOf(answer, "D3L").front();
    } else if (window == nullptr || window->spoolPath[0] == '\0' || !ReadWholeFile(window->spoolPath, &ticket)) {
        return 1;
    }
    int inserted = 0;
    const std::string changed = InsertBeforeMarkers(ticket, marker, WindowLineEnd(window), built, &inserted);
    if (inserted == 0) return 1;
    if (!ReplaceAnswerTicket(c, changed)) {
        TraceLog(TRACE_ERROR, kTicket, "Ticket avec format additionnel trop long pour la reponse: ticket laisse tel quel");
        return 1;
    }
    // Only a ticket read from the spool file sets ticketTag to 3 and removes the file; the ticket
    // then lives only in the answer's D3L.
    if (!inAnswer) {
        c->ticketTag = 3;
        std::remove(window->spoolPath);
    }
    TraceLog(TRACE_INFO, kTicket, "Format d'impression additionnel ajoute (%d coupes)", inserted);
    return 0;
}

// Appends the card rule text, a line end and the window marker after the answer's D3L (empty when
// absent), then rewrites D3L. Returns 0 when done, 1 otherwise.
int ApplyCardPrintingFormat() {
    EFTCBox* c = GetEftContext();
    std::string built;
    if (c == nullptr || !BuildRuleText(Options.CardPrintingFormat, PrintingRuleKind::Card, &built)) return 1;
    const KT_TEXT_WINDOW* window = KTS_GetWindow(c->box, "F5");
    const std::string answer(c->serverAnswer, strnlen(c->serverAnswer, sizeof c->serverAnswer));
    const std::vector<std::string> tickets = ValuesOf(answer, "D3L");
    const std::string ticket =
        (tickets.empty() ? std::string() : tickets.front()) + built + WindowLineEnd(window) + WindowMarker(window);
    if (!ReplaceAnswerTicket(c, ticket)) {
        TraceLog(TRACE_ERROR, kTicket, "Ticket avec format carte trop long pour la reponse: ticket laisse tel quel");
        return 1;
    }
    TraceLog(TRACE_INFO, kTicket, "Format d'impression carte ajoute");
    return 0;
}

// Parses "sXX,cYY;" entries into 10-byte slots, the service at offset 0 and the command at offset
// 5; e.g. "s0,c1;s2,c3;" stores two entries and returns 0. The first bad entry stops the parse,
// keeping what was stored, and returns 1. An entry is bad when it lacks its 's', 'c' or ending
// ';', is too long, or would be the 21st.
int ParseCardRemovalList(const char* text, char entries[20][10], int* count) {
    int stored = 0;
    if (count != nullptr) *count = 0;
    // All slots are zeroed, so an empty service marks the end of the table.
    if (entries != nullptr) std::memset(entries, 0, sizeof(char[20][10]));
    if (text == nullptr || entries == nullptr) return 1;
    const char* bad = nullptr;
    const size_t length = std::strlen(text);
    for (size_t start = 0; start < length;) {
        const char* entry = text + start;
        const char* end = static_cast<const char*>(std::memchr(entry, ';', length - start));
        const size_t entryLength = end != nullptr ? static_cast<size_t>(end - entry) : length - start;
        const char* comma = static_cast<const char*>(std::memchr(entry, ',', entryLength));
        const size_t serviceLength = comma != nullptr ? static_cast<size_t>(comma - entry) : entryLength;
        const char* command = comma != nullptr ? comma + 1 : entry + entryLength;
        const size_t commandLength = comma != nullptr ? entryLength - serviceLength - 1 : 0;
        if (!StartsWith(entry, serviceLength, 's')) {
            TraceLog(TRACE_INFO, "[CARD]", "Format du service pour la desactivation du retrait carte incorrect");
            break;
        }
        if (!StartsWith(command, commandLength, 'c')) {
            TraceLog(TRACE_INFO, "[CARD]", "Format de la commande pour la desactivation du retrait carte incorrecte");
            break;
        }
        if (end == nullptr)
            bad = "Derniere entree de desactivation du retrait carte sans ';'";
        else if (entryLength > kRemovalEntryMax || serviceLength > kRemovalCodeMax || commandLength > kRemovalCodeMax)
            bad = "Entree de desactivation du retrait carte trop longue";
        else if (stored == kRemovalEntries)
            bad = "Plus de 20 entrees de desactivation du retrait carte";
        if (bad != nullptr) {
            TraceLog(TRACE_INFO, "[CARD]", "%s", bad);
            break;
        }
        std::memcpy(entries[stored], entry, serviceLength);
        std::memcpy(entries[stored] + 5, command, commandLength);
        ++stored;
        start += entryLength + 1;
        // 0 only when the last entry's ';' ends the text.
        if (start >= length) {
            if (count != nullptr) *count = stored;
            return 0;
        }
    }
    if (count != nullptr) *count = stored;
    return 1;
}

// The parsed table is cached under the option text it came from. The same non-empty text returns 0
// when at least one entry was stored, 1 otherwise, without parsing again.
int LoadCardRemovalExceptions() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 1;
    const char* option = Options.DeactivateCardRemovalFor;
    if (std::strncmp(r->cardRemovalSource, option, sizeof r->cardRemovalSource) == 0 && option[0] != '\0')
        return r->cardRemovalExceptions[0][0] != '\0' ? 0 : 1;
    std::memset(r->cardRemovalExceptions, 0, sizeof r->cardRemovalExceptions);
    CopyField(r->cardRemovalSource, option);
    if (option[0] == '\0') return 1;
    // A text lacking any ';' or ',' cannot hold an entry and leaves the table empty.
    if (std::strchr(option, ';') == nullptr || std::strchr(option, ',') == nullptr) {
        TraceLog(TRACE_INFO, "[CARD]", "Format pour la desactivation du retrait carte incorrect");
        return 1;
    }
    int count = 0;
    return ParseCardRemovalList(option, r->cardRemovalExceptions, &count);
}

int IsCardRemovalDeactivated() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 0;
    // The table is rebuilt here whenever the option text differs from the cached source, so the
    // check follows the current option.
    LoadCardRemovalExceptions();
    for (const char* entry : r->cardRemovalExceptions) {
        if (entry[0] == '\0') break;
        // The comparison ignores case and covers at most 5 characters, since each code holds at
        // most 4 plus its NUL.
        if (strncasecmp(entry, r->service, 5) == 0 && strncasecmp(entry + 5, r->command, 5) == 0) return 1;
    }
    return 0;
}

// 1 only when all length characters are decimal digits; a null text or a length of 0 or less gives
// 0.
int IsDigitString(const char* text, int length) {
    if (text == nullptr || length <= 0) return 0;
    for (int i = 0; i < length; ++i)
        if (text[i] < '0' || text[i] > '9') return 0;
    return 1;
}
