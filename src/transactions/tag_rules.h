// Rule strings of the options file that choose tags by the transaction:
// ticket lines built from the server answer, tags added to the server
// request, the requests after which the card is not taken back, and the
// one-shot card-reading bypass.
#pragma once

#include <string>
#include <string_view>

// Option ConditionalAdditionalTags: parts ended by ';', alternately a
// condition (tags that must all be found in the server request with the same
// value, "??" matching any, and holding the transaction's SV and CD) and the
// tags copied when it matches. Appends the tags of every matching rule to out
// (size bytes, NUL included): non-zero when at least one part was copied, 0
// when nothing applied or a part would not fit, -1 without the option.
int SelectConditionalAdditionalTags(char* out, int size);

// Option AdditionalPrintingFormat: when a rule matches the transaction and
// the server answer, the built text is added before every cut marker of the
// answer's ticket (D3L), or of the spool file of window "F5" when the answer
// has none. 0 when applied, non-zero when nothing applies.
int ApplyAdditionalPrintingFormat();
// Option CardPrintingFormat: when a rule matches, the built text, a line end
// and the cut marker are added as a new D3L of the server answer. 0 when
// applied, non-zero when nothing applies.
int ApplyCardPrintingFormat();

// Option DeactivateCardRemovalFor ("s0,c1;s4,c9;"): loads the list into the
// transaction record. 0 when loaded (or already loaded from the same text),
// 1 when the option is empty or malformed (entries read before the fault
// stay loaded).
int LoadCardRemovalExceptions();
// 1 when the card is not taken back after the transaction's SV and CD.
int IsCardRemovalDeactivated();
// 1 when length is above 0 and the length first characters are digits.
int IsDigitString(const char* text, int length);

// The two printing options, which differ in the condition's length, the RS
// wildcard, the D4L rejection and the amount fields.
enum class PrintingRuleKind { Additional, Card };

// True when the condition holds the code as a whole code: not followed by a
// digit or a lower-case letter ("c1" is not found in "c11" nor in "c1c");
// case of the code ignored.
bool CodeInCondition(std::string_view condition, const char* code);
// The format of the first rule of rules that matches SV, CD and the answer's
// D16 and RS: 1 found (format set), 0 none.
int SelectPrintingRule(const char* rules, PrintingRuleKind kind, const char* sv, const char* cd, const char* d16,
                       const char* rs, std::string* format);
// Expands the '#' fields of a format with the tags of the answer (e6, e7
// when the answer lacks E6, E7). The length of the text, -1 when it would
// pass the 5120 characters of a ticket line block.
int ExpandPrintingFormat(std::string_view format, PrintingRuleKind kind, const char* answerTags, const char* e6,
                         const char* e7, std::string* out);
// Reads a DeactivateCardRemovalFor list into entries (service in the first
// 5 bytes, command in the last 5, NUL included); count receives the entries
// read, also when the list is refused. 0 read whole, 1 refused.
int ParseCardRemovalList(const char* text, char entries[20][10], int* count);
