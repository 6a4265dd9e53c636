// The rule strings of the options file: choice and expansion of the
// printing rules (pure, by tables), their placement in the ticket of a
// server answer or of the printer spool in a session of the program (window
// "F5": CR LF line ends, cut marker ESC 'i'), the card-removal list, the
// conditional request tags and the one-shot card-reading bypass.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "periph/console_windows.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/config_tree.h"
#include "support/epap_fake.h"
#include "support/payment_station.h"
#include "support/trace_capture.h"
#include "transactions/pos_answer.h"
#include "transactions/tag_rules.h"
#include "transactions/terminal_commands.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;
using testsupport::TraceCapture;

namespace {

constexpr auto kAdd = PrintingRuleKind::Additional;
constexpr auto kCard = PrintingRuleKind::Card;

// "|" stands for the cut marker ESC 'i', "~" for CR LF.
std::string T(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '|')
            out += "\x1bi";
        else if (c == '~')
            out += "\r\n";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> Tag(const std::string& message, const std::string& code) {
    const std::string key = "{" + code + "}";
    const size_t at = message.find(key);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + key.size();
    return message.substr(from, message.find('{', from) - from);
}

// Replaces a heap option text (freed by the next call or the fixture).
void SetHeapOption(char*& option, const char* value) {
    std::free(option);
    option = value != nullptr ? strdup(value) : nullptr;
}

TEST(CodeInCondition, CodesAreFoundWholeOnly_Mended) {
    struct Case {
        const char* condition;
        const char* code;
        bool found;
    } cases[] = {
        {"s0c1RS??", "c1", true},
        {"s0c1RS??", "s0", true},  // "c" starts the next code
        {"s0c11", "c1", false},    // "c1" is not "c11"
        {"s0c1c", "c1", false},    // nor "c1c"
        {"s0c1c", "c1c", true},
        {"s11c1", "s1", false},
        {"c1RS0?", "s0", false},  // "S0" of the tag name RS
        {"S0C1", "s0", true},     // letter case of a code ignored
        {"S0C1", "c1", true},
        {"{SV}s0{CD}c1", "c1", true},
        {"{SV}s0{CD}c11", "c1", false},
        {"{SV}s0{CD}c1{D0}978", "c1", true},
        {"s0", "", false},
        {"", "c1", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CodeInCondition(c.condition, c.code), c.found) << c.condition << " / " << c.code;
}

TEST(SelectPrintingRule, ConditionsOnCodesD16RsAndD4l) {
    struct Case {
        const char* rules;
        PrintingRuleKind kind;
        const char* d16;
        const char* rs;
        const char* format;  // null: no rule applies
    } cases[] = {
        {"s0c1RS??;TOUS;", kAdd, "", "05", "TOUS"},
        {"s0c1RS??;TOUS;", kCard, "", "99", "TOUS"},
        {"s0c1RS00;OK;", kAdd, "", "00", "OK"},
        {"s0c1RS00;OK;", kAdd, "", "01", nullptr},
        // A digit then '?' (first option only) covers "00" to "09".
        {"s0c1RS0?;ZERO;", kAdd, "", "00", "ZERO"},
        {"s0c1RS0?;ZERO;", kAdd, "", "09", "ZERO"},
        {"s0c1RS0?;ZERO;", kAdd, "", "10", nullptr},
        {"s0c1RS0?;ZERO;", kCard, "", "05", nullptr},
        {"s0c1RS0;COURT;", kAdd, "", "00", nullptr},  // RS needs its two characters
        {"s0c1D16??;D16;", kAdd, "42", "00", "D16"},
        {"s0c1D16ab;D16;", kAdd, "AB", "00", "D16"},  // letter case ignored
        {"s0c1D1623;D16;", kAdd, "24", "00", nullptr},
        {"s0c1D1623RS00;LES2;", kAdd, "23", "00", "LES2"},
        {"s0c1D1623RS00;LES2;", kAdd, "23", "01", nullptr},
        // D4L rejects the rule on the second option when it equals D16.
        {"s0c1D4L23;CARTE;", kCard, "23", "00", nullptr},
        {"s0c1D4L23;CARTE;", kCard, "24", "00", "CARTE"},
        {"s0c1D4L23;CARTE;", kAdd, "23", "00", "CARTE"},
        // The first rule that matches wins.
        {"s0c2;X;s0c1;Y;s0c1;Z;", kAdd, "", "00", "Y"},
        // A condition over 20 characters (first option) or 30 (second) is
        // skipped; the next rule is still looked at.
        {"s0c1RS??..............;LONG;s0c1;COURT;", kAdd, "", "00", "COURT"},
        {"s0c1RS??..............;LONG;s0c1;COURT;", kCard, "", "00", "LONG"},
        {"s0c1RS??.......................;LONG;", kCard, "", "00", nullptr},
        // A rule must name SV and CD whole.
        {"s0c11;A;", kAdd, "", "00", nullptr},
        {"s1c1;A;", kAdd, "", "00", nullptr},
        // A format without its ';' is not a rule.
        {"s0c1;SANS", kAdd, "", "00", nullptr},
        {"", kAdd, "", "00", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " D16=" + c.d16 + " RS=" + c.rs);
        std::string format = "avant";
        const int found = SelectPrintingRule(c.rules, c.kind, "s0", "c1", c.d16, c.rs, &format);
        if (c.format == nullptr) {
            EXPECT_EQ(found, 0);
            EXPECT_EQ(format, "");
        } else {
            EXPECT_EQ(found, 1);
            EXPECT_EQ(format, c.format);
        }
    }
}

TEST(ExpandPrintingFormat, FieldsOfBothOptions) {
    const char* answer = "{SS}A{RS}00{D10}1234{D16}42{E7}ANSWER{F}";
    struct Case {
        PrintingRuleKind kind;
        const char* format;
        const char* out;
    } cases[] = {
        {kAdd, "MERCI", "MERCI"},
        {kAdd, "#D10=8N#", "00001234"},
        {kAdd, "MONTANT #D10=8#", "MONTANT     1234"},
        {kAdd, "[#D10#]", "[1234]"},
        // Offset 4 of the eight padded characters: the four left, right-
        // aligned in the eight output columns (never past the padded text).
        {kAdd, "[#D10=8N+4#]", "[    1234]"},
        {kAdd, "[#D10=8N:4#]", "[0000]"},
        {kAdd, "[#D10-1#]", "[123]"},
        {kAdd, "[#D10=8N+8#]", "[]"},  // offset past the width
        {kAdd, "[#D10=2#]", "[12]"},   // a value longer than its width is cut
        // E6 and E7 come from the record when the answer lacks them.
        {kAdd, "#E6#/#E7#", "MAGASIN/ANSWER"},
        {kAdd, "[#XYZ#]", "[]"},
        // Malformed fields print nothing: name over 10, part over 3, a
        // width that is not a number ('M' is an amount on the second option
        // only).
        {kAdd, "[#ABCDEFGHIJK#]", "[]"},
        {kAdd, "[#D10=1234#]", "[]"},
        {kAdd, "[#D10=8M#]", "[]"},
        {kAdd, "[#D10+x#]", "[]"},
        // A field never closed is text.
        {kAdd, "TOTAL #D10", "TOTAL #D10"},
        {kCard, "#D10=8N#", "00001234"},
        {kCard, "[#D10=4:4+1#]", "[]"},  // the width does not hold offset and output
        {kCard, "#D10=8M#", "12.34"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        std::string out;
        EXPECT_EQ(ExpandPrintingFormat(c.format, c.kind, answer, "MAGASIN", "RECORD", &out),
                  static_cast<int>(std::strlen(c.out)));
        EXPECT_EQ(out, c.out);
    }
}

// An amount field prints hundredths; its integer part is at least one digit
// wide, and a value that is not a plain number prints nothing.
TEST(ExpandPrintingFormat, AmountFields_Mended) {
    struct Case {
        const char* value;
        const char* out;
    } cases[] = {
        {"123456", "1234.56"}, {"100", "1.00"}, {"5", "0.05"},  {"12", "0.12"},
        {"000123", "   1.23"}, {"-12", ""},     {"1a", ""},     {"1234567890123456789", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string answer = std::string("{SS}A{D10}") + c.value + "{F}";
        std::string out;
        ASSERT_GE(ExpandPrintingFormat("#D10=12M#", kCard, answer.c_str(), "", "", &out), 0);
        EXPECT_EQ(out, c.out);
    }
}

TEST(ExpandPrintingFormat, OutputBeyondATicketBlockIsRefused) {
    std::string out;
    EXPECT_EQ(ExpandPrintingFormat(std::string(5120, 'x'), kAdd, "", "", "", &out), 5120);
    EXPECT_EQ(ExpandPrintingFormat(std::string(5121, 'x'), kAdd, "", "", "", &out), -1);
    // Fields can make it grow past the limit too.
    std::string many;
    for (int i = 0; i < 700; ++i) many += "#D10=8N#";
    EXPECT_EQ(ExpandPrintingFormat(many, kAdd, "{D10}1{F}", "", "", &out), -1);
}

TEST(ParseCardRemovalList, EntriesAndRefusals) {
    struct Case {
        std::string text;
        int result;
        int count;
        const char* trace;  // expected trace, "" none
    } cases[] = {
        {"s0,c1;s4,c9;", 0, 2, ""},
        {"s0,c1;", 0, 1, ""},
        {"x0,c1;", 1, 0, "Format du service pour la desactivation du retrait carte incorrect"},
        {"s0,c1;x4,c9;", 1, 1, "Format du service pour la desactivation du retrait carte incorrect"},
        {"s0,x1;", 1, 0, "Format de la commande pour la desactivation du retrait carte incorrecte"},
        {"s0;", 1, 0, "Format de la commande pour la desactivation du retrait carte incorrecte"},
        {"s0,c1;;", 1, 1, "Format du service pour la desactivation du retrait carte incorrect"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        TraceCapture trace;
        char entries[20][10];
        int count = -1;
        EXPECT_EQ(ParseCardRemovalList(c.text.c_str(), entries, &count), c.result);
        EXPECT_EQ(count, c.count);
        if (c.trace[0] != '\0') {
            EXPECT_TRUE(trace.Contains("[CARD]"));
            EXPECT_TRUE(trace.Contains(c.trace));
        }
    }
    char entries[20][10];
    int count = 0;
    ASSERT_EQ(ParseCardRemovalList("s0,c1;s4,c9;", entries, &count), 0);
    EXPECT_STREQ(entries[0], "s0");
    EXPECT_STREQ(entries[0] + 5, "c1");
    EXPECT_STREQ(entries[1], "s4");
    EXPECT_STREQ(entries[1] + 5, "c9");
    EXPECT_EQ(entries[2][0], '\0');
}

// Lists the record cannot hold are refused, keeping the entries before the
// fault: more than 20 entries, a code over 4 characters, an entry over 20
// characters, a last entry without its ';'.
TEST(ParseCardRemovalList, ListsBeyondTheRecordAreRefused_Mended) {
    std::string twentyOne;
    for (int i = 0; i < 21; ++i) twentyOne += "s" + std::to_string(i % 10) + ",c" + std::to_string(i) + ";";
    struct Case {
        std::string text;
        int count;
    } cases[] = {
        {twentyOne, 20},
        {"s0000,c1;", 0},
        {"s0,c12345;", 0},
        {"s0,c1;s1,c1                        ;", 1},
        {"s0,c1", 0},
        {"s0,c1;s4,c9", 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        char entries[20][10];
        int count = -1;
        EXPECT_EQ(ParseCardRemovalList(c.text.c_str(), entries, &count), 1);
        EXPECT_EQ(count, c.count);
        for (int i = 0; i < 20; ++i) {
            EXPECT_LE(std::strlen(entries[i]), 4u);
            EXPECT_LE(std::strlen(entries[i] + 5), 4u);
        }
    }
}

TEST(IsDigitString, LengthAndCharacters) {
    EXPECT_EQ(IsDigitString("0123456789", 10), 1);
    EXPECT_EQ(IsDigitString("12a", 2), 1);  // only the length counts
    EXPECT_EQ(IsDigitString("12a", 3), 0);
    EXPECT_EQ(IsDigitString("1", 0), 0);
    EXPECT_EQ(IsDigitString("12", -1), 0);
    EXPECT_EQ(IsDigitString("1\0" "2", 3), 0);
    EXPECT_EQ(IsDigitString(nullptr, 2), 0);
}

class TagRules : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        f5 = KTS_GetWindow(context->box, "F5");
        ASSERT_NE(f5, nullptr);
        ASSERT_EQ(std::string(f5->auxText3), "\x1bi");
        ASSERT_STREQ(TWI_GetLineEnd(f5), "\r\n");
        CopyField(record->service, "s0");
        CopyField(record->command, "c1");
        CopyField(record->e6, "");
        CopyField(record->e7, "");
        context->ticketTag = 1;
    }
    void TearDown() override {
        SetHeapOption(Options.AdditionalPrintingFormat, nullptr);
        SetHeapOption(Options.CardPrintingFormat, nullptr);
        SetHeapOption(Options.ConditionalAdditionalTags, nullptr);
        if (f5 != nullptr && f5->spoolPath[0] != '\0') std::filesystem::remove(f5->spoolPath);
        AppSessionTest::TearDown();
    }
    void Answer(const std::vector<std::pair<std::string, std::string>>& tags) {
        ASSERT_EQ(LoadTagMessage(context->serverAnswer, sizeof context->serverAnswer, 1), 1);
        for (const auto& [code, value] : tags) ASSERT_EQ(TAG_Set(code.c_str(), value.c_str()), 1) << code;
    }
    std::string AnswerText() const { return context->serverAnswer; }

    KT_TEXT_WINDOW* f5 = nullptr;
};

TEST_F(TagRules, AdditionalTextGoesBeforeEveryCutMarkerOfTheAnswerTicket) {
    SetHeapOption(Options.AdditionalPrintingFormat, "s0c2;AUTRE;s0c1RS0?;MERCI #D10=6N#;");
    Answer({{"SS", "A"}, {"RS", "00"}, {"D10", "1500"}, {"D3L", T("MARCHAND~~~|CLIENT~|FIN")}, {"D16", "42"}});
    TraceCapture trace;
    EXPECT_EQ(ApplyAdditionalPrintingFormat(), 0);
    // The extra line ends before a marker go (one stays), the text, a line
    // end and the marker follow; what comes after the last marker stays.
    EXPECT_EQ(Tag(AnswerText(), "D3L"), T("MARCHAND~MERCI 001500~|CLIENT~MERCI 001500~|FIN"));
    EXPECT_EQ(Tag(AnswerText(), "D16"), "42");
    EXPECT_EQ(Tag(AnswerText(), "RS"), "00");
    EXPECT_EQ(context->ticketTag, 1);
    EXPECT_FALSE(trace.Contains("MARCHAND"));
    EXPECT_FALSE(trace.Contains("MERCI"));

    // An RS the rule does not cover: nothing changes.
    Answer({{"SS", "A"}, {"RS", "12"}, {"D3L", T("MARCHAND~|")}});
    const std::string before = AnswerText();
    EXPECT_NE(ApplyAdditionalPrintingFormat(), 0);
    EXPECT_EQ(AnswerText(), before);
    // Nor without the option.
    SetHeapOption(Options.AdditionalPrintingFormat, nullptr);
    Answer({{"SS", "A"}, {"RS", "00"}, {"D3L", T("MARCHAND~|")}});
    EXPECT_NE(ApplyAdditionalPrintingFormat(), 0);
    EXPECT_EQ(Tag(AnswerText(), "D3L"), T("MARCHAND~|"));
}

TEST_F(TagRules, WithoutATicketInTheAnswerTheSpoolIsTakenAndTtBecomesThree) {
    SetHeapOption(Options.AdditionalPrintingFormat, "s0c1RS??;#E6#;");
    CopyField(record->e6, "BOUTIQUE");
    ASSERT_NE(f5->spoolPath[0], '\0');
    {
        std::ofstream out(f5->spoolPath, std::ios::binary);
        out << T("DEJA~|");
    }
    Answer({{"SS", "A"}, {"RS", "00"}});
    EXPECT_EQ(ApplyAdditionalPrintingFormat(), 0);
    EXPECT_EQ(Tag(AnswerText(), "D3L"), T("DEJA~BOUTIQUE~|"));
    EXPECT_EQ(Tag(AnswerText(), "RS"), "00");
    EXPECT_EQ(context->ticketTag, 3);
    EXPECT_FALSE(std::filesystem::exists(f5->spoolPath));
}

// The new ticket is built whole before the old one goes: one that would not
// fit the answer leaves the answer as it was.
TEST_F(TagRules, TicketThatWouldNotFitLeavesTheAnswerUntouched_Mended) {
    SetHeapOption(Options.AdditionalPrintingFormat, "s0c1;#D10=40N#;");
    std::string ticket;
    while (ticket.size() < 9900) ticket += T("LIGNE DE TICKET ASSEZ LONGUE POUR REMPLIR~|");
    Answer({{"SS", "A"}, {"RS", "00"}, {"D10", "1"}, {"D3L", ticket}});
    const std::string before = AnswerText();
    TraceCapture trace;
    EXPECT_NE(ApplyAdditionalPrintingFormat(), 0);
    EXPECT_EQ(AnswerText(), before);
    EXPECT_TRUE(trace.Contains("trop long pour la reponse"));
}

TEST_F(TagRules, CardTextIsAddedAsANewCopyOfTheTicket) {
    SetHeapOption(Options.CardPrintingFormat, "s0c1D4L99;CARTE #D10=6M#;");
    Answer({{"SS", "A"}, {"RS", "00"}, {"D10", "1500"}, {"D16", "12"}, {"D3L", T("TICKET~|")}});
    EXPECT_EQ(ApplyCardPrintingFormat(), 0);
    EXPECT_EQ(Tag(AnswerText(), "D3L"), T("TICKET~|CARTE 15.00~|"));
    // D4L equal to the answer's D16 rejects the rule.
    Answer({{"SS", "A"}, {"RS", "00"}, {"D10", "1500"}, {"D16", "99"}, {"D3L", T("TICKET~|")}});
    EXPECT_NE(ApplyCardPrintingFormat(), 0);
    EXPECT_EQ(Tag(AnswerText(), "D3L"), T("TICKET~|"));
}

TEST_F(TagRules, CardRemovalListOfTheOptions) {
    struct Step {
        const char* option;
        const char* sv;
        const char* cd;
        int deactivated;
    } steps[] = {
        {"s0,c1;s4,c9;", "s4", "c9", 1},
        {"s0,c1;s4,c9;", "s0", "c1", 1},
        {"s0,c1;s4,c9;", "s4", "c1", 0},
        {"s0,c1;s4,c9;", "S4", "C9", 1},
        // A bad entry stops the loading; the entries before it are used.
        {"s0,c1;x4,c9;", "s0", "c1", 1},
        {"s0,c1;x4,c9;", "s4", "c9", 0},
        // A new option text is loaded again.
        {"s7,c2;", "s0", "c1", 0},
        {"s7,c2;", "s7", "c2", 1},
        {"s7c2", "s7", "c2", 0},
        {"", "s7", "c2", 0},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(std::string(s.option) + " " + s.sv + "/" + s.cd);
        CopyField(Options.DeactivateCardRemovalFor, s.option);
        CopyField(record->service, s.sv);
        CopyField(record->command, s.cd);
        EXPECT_EQ(IsCardRemovalDeactivated(), s.deactivated);
    }
    CopyField(Options.DeactivateCardRemovalFor, "s0c1");
    TraceCapture trace;
    EXPECT_EQ(LoadCardRemovalExceptions(), 1);
    EXPECT_TRUE(trace.Contains("Format pour la desactivation du retrait carte incorrect"));
    CopyField(Options.DeactivateCardRemovalFor, "s0,c1;");
    EXPECT_EQ(LoadCardRemovalExceptions(), 0);
    EXPECT_EQ(LoadCardRemovalExceptions(), 0);  // already loaded
}

TEST_F(TagRules, ConditionalTagsNeedSvAndCdWhole_Mended) {
    struct Case {
        const char* rules;
        const char* cd;
        const char* out;
    } cases[] = {
        {"*{SV}s0{CD}c1;{XA}1;", "c1", "{XA}1"},
        {"*{SV}s0{CD}c11;{XA}1;", "c1", ""},
        {"*{SV}s0{CD}c1;{XA}1;", "c11", ""},
        {"*{SV}s0{CD}c1c;{XA}1;", "c1", ""},
        {"*{SV}s0{CD}c1c;{XA}1;", "c1c", "{XA}1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.rules) + " " + c.cd);
        SetHeapOption(Options.ConditionalAdditionalTags, c.rules);
        CopyField(record->command, c.cd);
        std::snprintf(context->serverRequest, sizeof context->serverRequest, "{SS}R{SV}s0{CD}%s{D10}100{F}", c.cd);
        char out[64] = "";
        EXPECT_EQ(SelectConditionalAdditionalTags(out, sizeof out), c.out[0] != '\0' ? 1 : 0);
        EXPECT_STREQ(out, c.out);
    }
    // A part over 100 characters is skipped.
    const std::string longRule = "*{SV}s0{CD}c1{D10}??;{XA}" + std::string(100, '1') + ";*{SV}s0{CD}c1;{XB}2;";
    SetHeapOption(Options.ConditionalAdditionalTags, longRule.c_str());
    CopyField(record->command, "c1");
    std::snprintf(context->serverRequest, sizeof context->serverRequest, "{SS}R{SV}s0{CD}c1{D10}100{F}");
    char out[300] = "";
    EXPECT_EQ(SelectConditionalAdditionalTags(out, sizeof out), 1);
    EXPECT_STREQ(out, "{XB}2");
}

class ReadingBypass : public TagRules {
protected:
    void SetUp() override {
        TagRules::SetUp();
        fake.protocols[4] = 16;
        fake.protocols[0] = 16;
    }
    void TearDown() override {
        Options.ACI_ActivateCardReadingBypass = 0;
        TagRules::TearDown();
    }
    EpapFake fake;
};

TEST_F(ReadingBypass, UsedUpByC3OrAPresentCard) {
    struct Case {
        const char* what;
        int armed;
        const char* cd;
        bool cardPresent;
        int result;
        int armedAfter;
        bool askedTerminal;
    } cases[] = {
        {"not armed", 0, "c3", true, 0, 0, false},
        {"c3 uses it up", 1, "c3", false, 1, 0, false},
        {"C3 in capitals", 1, "C3", false, 1, 0, false},
        {"a card present", 1, "c1", true, 1, 0, true},
        {"no card", 1, "c1", false, 0, 1, true},
        {"empty CD", 1, "", false, 0, 1, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options.ACI_ActivateCardReadingBypass = static_cast<uint8_t>(c.armed);
        fake.calls.clear();
        fake.writers.clear();
        if (c.cardPresent) fake.writers[100] = [](va_list a) { va_arg(a, CardReadRecord*)->presentCount = 1; };
        TraceCapture trace;
        EXPECT_EQ(CheckAciBypassCommand(c.cd), c.result);
        EXPECT_EQ(Options.ACI_ActivateCardReadingBypass, c.armedAfter);
        EXPECT_EQ(!fake.callsOf("set").empty(), c.askedTerminal);
        EXPECT_EQ(trace.Contains("Commande envoyee par la caisse non connu"), c.cd[0] == '\0' && c.armed == 1);
    }
}

bool WaitApdu(rudasim::RudaSim& terminal, const std::string& prefix, int timeoutMs) {
    for (size_t n = 1;; ++n) {
        if (!terminal.waitExchanges(n, timeoutMs)) return false;
        if (cardsim::ToHex(terminal.exchanges()[n - 1].apdu).rfind(prefix, 0) == 0) return true;
    }
}

// A chip payment end to end: the rule's line, built from the server's
// answer, is in each copy of the ticket the till deposits and hands back.
TEST(TagRulesEndToEnd, CardPaymentTicketGetsTheRuleLine) {
    PaymentStationSetup setup;
    // "MARCHAND" CR LF ESC i "CLIENT" CR LF ESC i
    setup.servers = {"default answer reply rs=00 d16=42 d3lhex=4D41524348414E440D0A1B69434C49454E540D0A1B69 extra={D10}1234"};
    setup.options = {{"AdditionalPrintingFormat", "s0c1RS0?;MERCI #D16# #D10=6N#;"}};
    setup.directories = {"WOut"};
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    int ack = -1;
    ASSERT_TRUE(till.Send({{"SV", "s0"}, {"CD", "c1"}, {"D10", "500"}, {"D0", "978"}, {"TT", "1"}}, &ack, &error))
        << error;
    ASSERT_EQ(ack, 0);
    rudasim::RudaSim& terminal = till.terminal();
    ASSERT_TRUE(WaitApdu(terminal, "D0601F01", 20000));
    terminal.pushEvent(rudasim::ChipEvent({{0xA0, 0x00, 0x00, 0x00, 0x42, 0x10, 0x10}}));
    ASSERT_TRUE(WaitApdu(terminal, "D06043", 30000));
    terminal.pushEvent({0xE0, 0x04, 0x48, 0x02, 0x00, 0x00, 0x90, 0x00});
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "00") << answer;
    const std::string ticket = T("MARCHAND~MERCI 42 001234~|CLIENT~MERCI 42 001234~|");
    EXPECT_EQ(PaymentStation::Tag(answer, "D3L"), ticket);
    char name[32];
    std::snprintf(name, sizeof name, "TICKETCB.%03u", till.pos());
    EXPECT_EQ(testsupport::ReadFileText(till.dir().file(name)), ticket);
}

}  // namespace
