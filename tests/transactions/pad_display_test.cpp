// The display-and-entry service of the pad ("c15"): the request read from
// its TM tags, the text laid out for the display, the display sent, the key,
// entry or menu on the terminal, the answer (TM90, TM91), and the RUDA entry
// with message numbers - in an open session of the program with a recording
// fake of the terminal script API in place of the terminal.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>
#include <vector>

#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "periph/console_windows.h"
#include "protocols/terminal_display.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "support/window_text.h"
#include "transactions/pad_display.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

constexpr int kRuda = 16;
constexpr int kOther = 6;  // a display that is not a RUDA terminal

std::string Hex(const unsigned char* bytes, int count) {
    std::string out;
    char two[3];
    for (int i = 0; i < count; ++i) {
        std::snprintf(two, sizeof two, "%02X", bytes[i]);
        out += two;
    }
    return out;
}

class PadDisplay : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        Display(kRuda);
        // Operation 9: "kind/maximum/pairs/count/text".
        fake.copiers[9] = [](va_list a) {
            const auto* block = va_arg(a, const TermDisplayBlock*);
            const int maximum = va_arg(a, int);
            const auto* ids = va_arg(a, const unsigned char*);
            const int count = va_arg(a, int);
            return std::to_string(block->kind) + "/" + std::to_string(maximum) + "/" + Hex(ids, count) + "/" +
                   std::to_string(count) + "/" + std::string(TermDisplay_Field(*block, 0)) + "/" +
                   std::to_string(block->entryFlags[0]) + "," + std::to_string(block->entryFlags[1]);
        };
        e5 = KTS_GetWindow(context->box, "E5");
    }
    void Display(int protocol) {
        fake.protocols[0] = protocol;
        fake.protocols[4] = protocol;
    }
    // The POS request of a "c15" with these tags.
    void Request(const std::string& tags) {
        const std::string text = "{SS}R{PS}" + std::to_string(station) + "{SV}s4{CD}c15" + tags + "{F}";
        CopyField(context->posRequest, text.c_str());
    }
    // The answer tags PadDisplayAnswer writes, after the head.
    std::string Answer() {
        LoadTagMessage(context->posAnswer, kPosBufferSize, 1);
        PadDisplayAnswer();
        const std::string all = context->posAnswer;
        const size_t at = all.find("{TM9");
        return at == std::string::npos ? "" : all.substr(at);
    }
    // Answers operation 9 with a key and an entered text.
    void EntryAnswer(int key, const std::string& value) {
        fake.writers[9] = [key, value](va_list a) {
            auto* block = va_arg(a, TermDisplayBlock*);
            block->resultField = key;
            std::memset(block->resultData, 0, sizeof block->resultData);
            std::memcpy(block->resultData, value.data(), value.size());
            block->resultLength = static_cast<int32_t>(value.size());
        };
    }
    // The terminal answers each screen the zone "E5" sends it.
    void ShowAnswered() { fake.events.assign(8, {0, 'A'}); }

    EpapFake fake;
    KT_TEXT_WINDOW* e5 = nullptr;
};

}  // namespace

TEST_F(PadDisplay, RequestIsTakenOnlyWithATextOrAnEntry) {
    const struct {
        const char* tags;
        int result;
    } cases[] = {
        {"", 3},
        {"{TM0}20{TM6}1{TM7}241242243", 3},
        {"{TM2}BONJOUR", 0},
        {"{TM3}4", 0},
        {"{TM2}{TM0}5", 0},  // an empty text still asks for the display
    };
    for (const auto& c : cases) {
        Request(c.tags);
        EXPECT_EQ(PadReadDisplayRequest(), c.result) << c.tags;
    }
}

TEST_F(PadDisplay, RequestFieldsAndTheirDefaults) {
    ASSERT_NE(e5, nullptr);
    const int width = e5->columns;
    Request("{D1L}ZNP_DSP_TITLE_X{TM2}" + std::string(static_cast<size_t>(width) + 3, 'A'));
    record->rebootKind = 0;
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    const PadDisplayRequest& d = PadCurrentDisplayRequest();
    EXPECT_STREQ(record->titleId, "ZNP_DSP_TITLE_X");
    EXPECT_EQ(d.entryType, -1);  // a RUDA display: no entry
    EXPECT_EQ(d.echoType, 1);
    EXPECT_STREQ(d.column, "1");
    EXPECT_STREQ(d.line, "3");  // one full line of text, then 2
    EXPECT_STREQ(d.entryMode, "00000101");
    EXPECT_EQ(d.zoneWidth, width);
    EXPECT_EQ(record->rebootKind, 0);  // no time-out: no reset after the answer

    Display(kOther);
    Request("{TM2}X{TM3}8{TM4}2{TM5}2{TM0}150{TM92}3{TM93}4{TM6}0{TM7}241250252{TM94}000012AB9{TM95}1");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    EXPECT_EQ(d.entryType, 8);
    EXPECT_EQ(d.controlLength, 2);
    EXPECT_EQ(d.echoType, 2);
    EXPECT_EQ(d.timeoutTenths, 150);
    EXPECT_STREQ(d.column, "3");
    EXPECT_STREQ(d.line, "4");
    EXPECT_EQ(d.menu, 0);
    EXPECT_STREQ(d.messageIds, "241250252");
    EXPECT_STREQ(d.entryMode, "000012AB9");
    EXPECT_EQ(d.alphaKeyboard, 1);
    EXPECT_EQ(record->rebootKind, 0);  // only a RUDA display is reset
}

// Values that do not fit their field are refused (traced) and keep their
// default; nothing is written past a field.
TEST_F(PadDisplay, BadTagValuesKeepTheirDefaults_Mended) {
    const struct {
        const char* tags;
        const char* traced;
    } cases[] = {
        {"{TM2}X{TM0}99999999999", "Valeur de TM0 refusee"},
        {"{TM2}X{TM0}-5", "Valeur de TM0 refusee"},
        {"{TM2}X{TM3}4x", "Valeur de TM3 refusee"},
        {"{TM2}X{TM4}500", "Longueur minimale 500 ignoree"},
        {"{TM2}X{TM6}12", "Valeur de TM6 refusee"},
        {"{TM2}X{TM7}2412502522", "Valeur de TM7 trop longue"},
        {"{TM2}X{TM92}123", "Valeur de TM92 refusee"},
        {"{TM2}X{TM93}9a", "Valeur de TM93 refusee"},
        {"{TM2}X{TM94}0000010101", "Valeur de TM94 refusee"},
    };
    Display(kOther);
    for (const auto& c : cases) {
        Request(c.tags);
        TraceCapture trace;
        ASSERT_EQ(PadReadDisplayRequest(), 0) << c.tags;
        EXPECT_TRUE(trace.Contains(c.traced)) << c.tags;
        const PadDisplayRequest& d = PadCurrentDisplayRequest();
        EXPECT_EQ(d.timeoutTenths, 0) << c.tags;
        EXPECT_EQ(d.entryType, 0) << c.tags;
        EXPECT_EQ(d.controlLength, 0) << c.tags;
        EXPECT_EQ(d.menu, 0) << c.tags;
        EXPECT_STREQ(d.column, "1") << c.tags;
        EXPECT_STREQ(d.entryMode, "00000101") << c.tags;
        EXPECT_STREQ(d.messageIds, "") << c.tags;
        EXPECT_LT(strnlen(d.line, sizeof d.line), sizeof d.line) << c.tags;
    }
}

TEST_F(PadDisplay, RudaDisplayWithATimeOutWaitsTheEchoAndAsksForAReset) {
    const struct {
        int protocol;
        int echoMs;
        int rebootKind;
    } cases[] = {{kRuda, 2000, 1}, {kOther, 4500, 0}};
    for (const auto& c : cases) {
        Display(c.protocol);
        record->rebootKind = 0;
        record->step = 10;
        context->terminalFunction = 4;
        Request("{TM2}BONJOUR{TM0}20");
        ShowAnswered();
        ASSERT_EQ(PadReadDisplayRequest(), 0);
        EXPECT_EQ(record->rebootKind, c.rebootKind) << c.protocol;
        EXPECT_EQ(PadDisplaySend(), 0) << c.protocol;
        EXPECT_EQ(record->step, 2) << c.protocol;
        EXPECT_EQ(record->echoTimeoutMs, c.echoMs) << c.protocol;
        EXPECT_EQ(context->terminalFunction, 0) << c.protocol;
    }
}

// A line break goes to the line under the one the text starts on (the
// second of a zone of four lines).
TEST_F(PadDisplay, TextWithoutEntryIsShownAndAnsweredWithTheKeyOnly_Mended) {
    ASSERT_NE(e5, nullptr);
    Display(kOther);
    Request("{TM2}BONJOUR\nMADAME");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    TWI_WriteText(e5, "\033H", 1);
    ShowAnswered();
    ASSERT_EQ(PadDisplaySend(), 0);
    // The line feed became a move to the next line of the zone.
    EXPECT_EQ(testsupport::WindowText(e5), "BONJOUR|MADAME|");
    record->resultCode[0] = '\0';
    EXPECT_EQ(PadDisplayEntry(), 0);
    EXPECT_STREQ(record->resultCode, "01");
    // Neither entry nor menu: TM90 alone (no key was typed).
    EXPECT_EQ(Answer(), "{TM90}{F}");
}

TEST_F(PadDisplay, RudaTextIsCutIntoLinesOfTheZoneWidth) {
    ASSERT_NE(e5, nullptr);
    const int width = e5->columns;
    const std::string text = std::string(static_cast<size_t>(width), 'A') + "BB";
    Request("{TM2}" + text + "{TM93}2");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    ASSERT_EQ(PadPrepareDisplayText(), 0);
    // One blank line (a blank, then blanks up to the width, a carriage
    // return at the width), then the text with a carriage return before
    // its character at the width.
    const std::string expected = std::string(static_cast<size_t>(width), ' ') + "\r" +
                                 std::string(static_cast<size_t>(width), 'A') + "\rBB";
    EXPECT_EQ(std::string(PadCurrentDisplayRequest().text), expected.substr(0, kPadTextSize - 1));
}

// The line of a RUDA display is at most 99: 98 blank lines of a width of 20
// are far more than the work text holds; the text is cut, never written past
// the work text.
TEST_F(PadDisplay, LaidOutTextIsCutToTheWorkText_Mended) {
    const struct {
        const char* tags;
    } cases[] = {{"{TM93}99"}, {"{TM93}14"}, {"{TM93}01"}};
    for (const auto& c : cases) {
        Request(std::string("{TM2}") + std::string(128, 'Z') + c.tags);
        ASSERT_EQ(PadReadDisplayRequest(), 0);
        TraceCapture trace;
        ASSERT_EQ(PadPrepareDisplayText(), 0) << c.tags;
        const PadDisplayRequest& d = PadCurrentDisplayRequest();
        EXPECT_EQ(strnlen(d.text, sizeof d.text), sizeof d.text - 1) << c.tags;
        const bool cut = std::string(c.tags) != "{TM93}01";
        EXPECT_EQ(trace.Contains("Texte mis en page coupe a 256 caracteres"), cut) << c.tags;
    }
}

// The text's last line, shorter than the zone, is a menu line too.
TEST_F(PadDisplay, MenuChoiceGivesItsLineAndTheKey_Mended) {
    ASSERT_NE(e5, nullptr);
    const size_t width = static_cast<size_t>(e5->columns);
    const auto line = [width](const std::string& s) { return s + std::string(width - s.size(), ' '); };
    // The selection of the terminal dialogue (command 3) answers an item.
    const struct {
        std::vector<std::pair<int, char>> events;
        int item;
        const char* rs;
        const char* answer;
    } cases[] = {
        {{{0, 'A'}}, 2, "01", "{TM91}DEUX{TM90}2{F}"},
        {{{0, 'A'}}, 3, "01", "{TM91}TROIS{TM90}3{F}"},  // the last, shorter line is a choice too
        {{{0, 'A'}}, 255, "30", "{TM90}A{F}"},             // no choice
        {{{80, 0}}, 1, "30", "{TM90}A{F}"},                // abort during the menu
    };
    for (const auto& c : cases) {
        fake.events.assign(c.events.begin(), c.events.end());
        const int item = c.item;
        fake.writers[3] = [item](va_list a) { va_arg(a, TermDisplayBlock*)->resultField = item; };
        Request("{TM2}" + line("UN") + line("DEUX") + "TROIS{TM6}1{TM0}35");
        ASSERT_EQ(PadReadDisplayRequest(), 0);
        ASSERT_EQ(PadDisplaySend(), 0);
        record->resultCode[0] = '\0';
        ASSERT_EQ(PadDisplayEntry(), 0);
        EXPECT_STREQ(record->resultCode, c.rs) << c.item;
        EXPECT_EQ(Answer(), c.answer) << c.item;
    }
}

TEST_F(PadDisplay, RudaEntryGoesThroughTheEntryWithMessageNumbers) {
    fake.events = {{0, 'A'}};
    EntryAnswer('V', "1234   ");
    Request("{TM3}8{TM4}2{TM7}241242243{TM0}300{TM94}000012AB");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    ASSERT_EQ(PadDisplaySend(), 0);
    EXPECT_TRUE(fake.callsOf("set").empty());  // the entry sends its text itself
    record->resultCode[0] = '\0';
    ASSERT_EQ(PadDisplayEntry(), 0);
    const auto sets = fake.callsOf("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].command, 9);
    EXPECT_EQ(sets[0].args, "9/8/00F100F200F3/6//18,171");
    EXPECT_STREQ(record->resultCode, "01");
    EXPECT_EQ(Answer(), "{TM91}1234{TM90}V{F}");
}

namespace {

struct IdCase {
    const char* name;
    const char* ids;
    int echo;
    int entryType;
    const char* set;  // "" when nothing is set
    int key;
    const char* traced;
};

// Kinds: 9 the entry, 177 the secret entry. The three 2-byte pairs keep
// their places (an identifier out of range is 00 00).
const IdCase kIdCases[] = {
    {"first two used", "241250255", 1, 8, "9/8/00F100FA0000/6/", 'V',
     "Identifiant 3 non dans la plage autorisee (240 < x < 255) ou absent"},
    {"last two used", "240241242", 1, 8, "9/8/000000F100F2/6/", 'V',
     "Identifiant 1 non dans la plage autorisee (240 < x < 255) ou absent"},
    {"none usable", "255255255", 1, 8, "", 255,
     "Les 3 identifiants sont hors de la plage autorisee (240 < x < 255) ou absents"},
    {"none given", "", 1, 8, "", 255, "Les 3 identifiants sont hors de la plage autorisee"},
    {"not digits: built-in pairs, secret", "abc", 2, 4, "177/4/00120021/4/", 'V', ""},
    {"not digits: entry refused", "abc", 1, 8, "", 255, "Les 3 identifiants"},
    {"none usable, secret goes on", "001002003", 2, 4, "177/4/000000000000/6/", 'V', "Identifiant 2"},
};

}  // namespace

TEST_F(PadDisplay, MessageNumbersOfTheRudaEntryKeepTheirPlaces_Mended) {
    for (const IdCase& c : kIdCases) {
        fake.calls.clear();
        fake.events = {{0, 'A'}};
        EntryAnswer('V', "42");
        TraceCapture trace;
        char out[kPadEntrySize] = "";
        const int key = RUDA_AFF_SaisieWithMsgID("", c.ids, out, 0, c.entryType, 1000, "00000101", 0, c.echo);
        EXPECT_EQ(key, c.key) << c.name;
        const auto sets = fake.callsOf("set");
        if (c.set[0] == '\0') {
            EXPECT_TRUE(sets.empty()) << c.name;
        } else {
            ASSERT_EQ(sets.size(), 1u) << c.name;
            EXPECT_EQ(sets[0].args.substr(0, std::strlen(c.set)), c.set) << c.name;
            EXPECT_STREQ(out, "42") << c.name;
        }
        if (c.traced[0] != 0) {
            EXPECT_TRUE(trace.Contains(c.traced)) << c.name;
        }
    }
}

TEST_F(PadDisplay, RudaEntryOutcomes) {
    const struct {
        const char* name;
        std::vector<std::pair<int, char>> events;
        std::vector<int> setStatuses;
        std::vector<int> getStatuses;
        int echo;
        int entryType;
        int answerKey;
        int key;
        const char* out;
        const char* rs;
    } cases[] = {
        {"validated", {{0, 'A'}}, {}, {}, 1, 8, 'V', 'V', "5678", ""},
        {"keep-alive then answer", {{0, 'K'}, {64, 0}, {0, 'A'}}, {}, {}, 1, 8, 'V', 'V', "5678", ""},
        {"stopped by the cash register", {{0, 'S'}}, {}, {}, 1, 8, 'V', 255, "", ""},
        {"terminal reset", {{80, 0}}, {}, {}, 1, 8, 'V', 255, "", ""},
        {"command refused", {}, {-1}, {}, 1, 8, 'V', 254, "", "36"},
        {"answer unreadable", {{0, 'A'}}, {}, {34}, 1, 8, 'V', 255, "", ""},
        {"secret validated", {{0, 'A'}}, {}, {}, 2, 6, 'V', 'V', "5678", ""},
        {"secret digit key is no entry", {{0, 'A'}}, {}, {}, 2, 6, '5', 255, "      ", ""},
        {"secret cancelled", {{0, 'A'}}, {}, {}, 2, 6, 'A', 'A', "      ", ""},
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        fake.events.assign(c.events.begin(), c.events.end());
        fake.script("set", c.setStatuses);
        fake.script("get", c.getStatuses);
        EntryAnswer(c.answerKey, "5678");
        record->resultCode[0] = '\0';
        char out[kPadEntrySize] = "";
        EXPECT_EQ(RUDA_AFF_SaisieWithMsgID("", "241242243", out, 0, c.entryType, 60000, "00000101", 0, c.echo),
                  c.key)
            << c.name;
        EXPECT_STREQ(out, c.out) << c.name;
        EXPECT_STREQ(record->resultCode, c.rs) << c.name;
        // The script is cleared whatever happened.
        ASSERT_FALSE(fake.calls.empty()) << c.name;
        EXPECT_EQ(fake.calls.back().op, "clear") << c.name;
    }
}

TEST_F(PadDisplay, ShortTextOfAShortEntryGoesInsteadOfTheMessageNumbers) {
    fake.events = {{0, 'A'}};
    EntryAnswer('V', "7");
    char out[kPadEntrySize] = "";
    EXPECT_EQ(RUDA_AFF_SaisieWithMsgID("CODE ?", "241242243", out, 0, 2, 1000, "000002030", 0, 1), 'V');
    const auto sets = fake.callsOf("set");
    ASSERT_EQ(sets.size(), 1u);
    // No pairs; the text; the entry-mode bytes 02 03.
    EXPECT_EQ(sets[0].args, "9/2//0/CODE ?/2,3");
}

TEST_F(PadDisplay, BadEntryModeBytesAreTakenAs0101_Mended) {
    for (const char* mode : {"0000F", "0000ZZ01", ""}) {
        fake.calls.clear();
        fake.events = {{0, 'A'}};
        EntryAnswer('V', "1");
        TraceCapture trace;
        char out[kPadEntrySize] = "";
        RUDA_AFF_SaisieWithMsgID("", "241242243", out, 0, 8, 1000, mode, 0, 1);
        const auto sets = fake.callsOf("set");
        ASSERT_EQ(sets.size(), 1u) << mode;
        EXPECT_EQ(sets[0].args.substr(sets[0].args.rfind('/') + 1), "1,1") << mode;
        EXPECT_TRUE(trace.Contains("Mode de saisie")) << mode;
    }
}

TEST_F(PadDisplay, EntryLongerThanTheAnswerIsRefusedWithoutTheTerminal_Mended) {
    Request("{TM2}X{TM3}200");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    fake.calls.clear();
    EXPECT_EQ(PadDisplaySend(), 0);
    record->resultCode[0] = '\0';
    EXPECT_EQ(PadDisplayEntry(), 0);
    EXPECT_STREQ(record->resultCode, "36");
    for (const auto& call : fake.calls) EXPECT_EQ(call.op, "protocol");
}

// A secret entry's value reaches the answer but neither a trace line nor
// the exchange log, whose masking pass blots TM91 for that request.
TEST_F(PadDisplay, SecretEntryValueStaysOutOfTracesAndLogs_Mended) {
    fake.events = {{0, 'A'}};
    EntryAnswer('V', "918273");
    TraceCapture trace;
    Request("{TM3}6{TM4}6{TM5}2{TM7}241242243");
    ASSERT_EQ(PadReadDisplayRequest(), 0);
    ASSERT_EQ(PadDisplaySend(), 0);
    record->resultCode[0] = '\0';
    ASSERT_EQ(PadDisplayEntry(), 0);
    EXPECT_EQ(Answer(), "{TM91}918273{TM90}V{F}");
    EXPECT_TRUE(trace.Contains("Zone saisie = [******]"));
    for (const std::string& l : trace.Snapshot()) EXPECT_EQ(l.find("918273"), std::string::npos) << l;
    std::string logged = context->posAnswer;
    WSysMaskTags(logged.data());
    EXPECT_EQ(logged.find("918273"), std::string::npos) << logged;
    EXPECT_NE(logged.find("{TM91}------"), std::string::npos) << logged;

    // The next request is logged as it is again.
    Request("{TM2}X{TM3}4");
    PadReadDisplayRequest();
    std::string plain = "{TM91}1234{F}";
    WSysMaskTags(plain.data());
    EXPECT_EQ(plain, "{TM91}1234{F}");
}

// Another display: the entry runs on zone "E5", which the terminal's
// dialogue serves; the entry options carry the length rule, and the entry
// is answered whole (no last character dropped).
TEST_F(PadDisplay, EntryOnAnotherDisplayCarriesItsLengthRuleAndIsAnsweredWhole_Mended) {
    Display(kOther);
    // The entry record's fields: the minimum and maximum lengths, and
    // whether the entry is secret.
    fake.copiers[4] = [](va_list a) {
        const auto* block = va_arg(a, const TermDisplayBlock*);
        return std::string(TermDisplay_Field(*block, 7)) + "/" + std::string(TermDisplay_Field(*block, 8)) + "/" +
               std::string(TermDisplay_Field(*block, 9));
    };
    fake.writers[4] = [](va_list a) {
        auto* block = va_arg(a, TermDisplayBlock*);
        block->resultField = 'V';
        std::memcpy(block->resultData, "1234", 5);
        block->resultLength = 4;
    };
    const struct {
        const char* tags;
        const char* fields;
    } cases[] = {
        {"{TM3}4{TM4}4", "0/04/04"},
        {"{TM3}4{TM4}2", "0/02/04"},
        {"{TM3}4", "0/00/04"},
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        fake.events.assign(8, {0, 'A'});
        Request(std::string("{TM2}CODE{TM0}100") + c.tags);
        ASSERT_EQ(PadReadDisplayRequest(), 0);
        ASSERT_EQ(PadDisplaySend(), 0);
        record->resultCode[0] = '\0';
        ASSERT_EQ(PadDisplayEntry(), 0);
        const auto sets = fake.callsOf("set");
        std::string fields;
        for (const auto& s : sets)
            if (s.command == 4) fields = s.args;
        EXPECT_EQ(fields, c.fields) << c.tags;
        EXPECT_STREQ(record->resultCode, "01") << c.tags;
        EXPECT_EQ(Answer(), "{TM91}1234{TM90}V{F}") << c.tags;
    }
}

// A key alone: on a RUDA display an entry of 0 characters with a time-out,
// on another display an entry of 1; the key is the answer's TM90.
TEST_F(PadDisplay, KeyWaitGivesTheKey) {
    const struct {
        int protocol;
        const char* tags;
        bool asked;
        const char* rs;
        const char* answer;
    } cases[] = {
        {kRuda, "{TM3}0{TM0}30", true, "01", "{TM90}7{F}"},
        {kOther, "{TM3}1{TM0}30", true, "01", "{TM90}7{F}"},
        {kRuda, "{TM3}0", false, "01", "{TM90}{F}"},  // no time-out: nothing awaited
    };
    fake.writers[4] = [](va_list a) { va_arg(a, TermDisplayBlock*)->resultField = '7'; };
    for (const auto& c : cases) {
        Display(c.protocol);
        fake.calls.clear();
        fake.events.assign(8, {0, 'A'});
        Request(std::string("{TM2}TOUCHE ?") + c.tags);
        ASSERT_EQ(PadReadDisplayRequest(), 0);
        ASSERT_EQ(PadDisplaySend(), 0);
        record->resultCode[0] = '\0';
        ASSERT_EQ(PadDisplayEntry(), 0);
        bool asked = false;
        for (const auto& s : fake.callsOf("set")) asked |= s.command == 4;
        EXPECT_EQ(asked, c.asked) << c.tags;
        EXPECT_STREQ(record->resultCode, c.rs) << c.tags;
        EXPECT_EQ(Answer(), c.answer) << c.tags;
    }
}
