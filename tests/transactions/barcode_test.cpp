// Barcodes: the pad service "c50" (command values, echo wait, read, answer
// or typing), the idle poll of main-loop state 150 (over the recording fake
// of the terminal script API, then over the RUDA terminal simulator whose
// code comes late), and the typing of a code as keystrokes with the
// configured keyboard layout, on the recording keystroke sink.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "periph/terminal_box.h"
#include "platform/keystrokes.h"
#include "protocols/pv_status.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/ruda_line_station.h"
#include "support/trace_capture.h"
#include "transactions/barcode.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;
using plat::KeyEvent;

namespace {

constexpr uint16_t kShift = plat::kKeyLeftShift;
constexpr uint16_t kAltGr = plat::kKeyRightAlt;
constexpr uint16_t kEnter = plat::kKeyEnter;

// The events of typing keys, each with its modifiers around it.
std::vector<KeyEvent> Keys(std::vector<std::pair<uint16_t, uint8_t>> keys) {
    std::vector<KeyEvent> out;
    for (const auto& [code, mods] : keys) {
        if (mods & 1) out.push_back({kShift, true});
        if ((mods & 6) == 6) out.push_back({kAltGr, true});
        out.push_back({code, true});
        out.push_back({code, false});
        if ((mods & 6) == 6) out.push_back({kAltGr, false});
        if (mods & 1) out.push_back({kShift, false});
    }
    out.push_back({kEnter, true});
    out.push_back({kEnter, false});
    return out;
}

class Barcode : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        previousSink = plat::SetKeystrokeSink(&sink);
        fake.protocols[4] = 16;
        fake.copiers[178] = [](va_list a) {
            const int p1 = va_arg(a, int);
            const int p2 = va_arg(a, int);
            const int n = va_arg(a, int);
            return std::to_string(p1) + "," + std::to_string(p2) + "," + std::to_string(n);
        };
        Layout("us");
    }
    void TearDown() override {
        plat::SetKeystrokeSink(previousSink);
        AppSessionTest::TearDown();
    }
    void Layout(const char* name) { CopyField(Options.KeyboardLayout, name); }
    void Idle(const char* behaviour) { CopyField(Options.IdleBehaviour, behaviour); }
    void Request(const std::string& tags) {
        const std::string text = "{SS}R{PS}" + std::to_string(station) + "{SV}s4{CD}c50" + tags + "{F}";
        CopyField(context->posRequest, text.c_str());
    }
    // The barcode read answers this code.
    void Code(const std::string& code) {
        fake.writers[178] = [code](va_list a) {
            char* buffer = va_arg(a, char*);
            std::memcpy(buffer, code.c_str(), code.size() + 1);
        };
    }
    std::string PadAnswer() {
        LoadTagMessage(context->posAnswer, kPosBufferSize, 1);
        PadBarcodeAnswer();
        const std::string all = context->posAnswer;
        const size_t at = all.find("{TM20}");
        return at == std::string::npos ? "" : all.substr(at);
    }

    EpapFake fake;
    plat::RecordingKeystrokeSink sink;
    plat::KeystrokeSink* previousSink = nullptr;
};

}  // namespace

TEST_F(Barcode, RequestGivesTheCommandValuesAndTheEchoWait) {
    const struct {
        const char* tags;
        const char* command;
        int echoMs;
    } cases[] = {
        {"", "4,2,0", 10000},  // stop action, default trigger, no time-out
        {"{TM25}1{TM26}0{TM0}3", "1,0,3", 3000},
        {"{TM25}2{TM26}3{TM0}0", "2,3,0", 10000},
        {"{TM25}2{TM26}1{TM0}12", "2,1,12", 12000},
        {"{TM25}7{TM26}5{TM0}1", "4,2,1", 1000},
        {"{TM25}x{TM26}-1{TM0}abc", "4,2,0", 10000},  // refused values: their defaults
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        Request(c.tags);
        record->step = 1;
        record->resetRequired = 0;
        EXPECT_EQ(PadBarcodeParse(), 0) << c.tags;
        EXPECT_EQ(PadBarcodeStart(), 0) << c.tags;
        const auto sets = fake.callsOf("set");
        ASSERT_EQ(sets.size(), 1u) << c.tags;
        EXPECT_EQ(sets[0].function, 4) << c.tags;
        EXPECT_EQ(sets[0].args, c.command) << c.tags;
        EXPECT_EQ(record->step, 2) << c.tags;
        EXPECT_EQ(record->echoTimeoutMs, c.echoMs) << c.tags;
        EXPECT_EQ(record->resetRequired, 1) << c.tags;
    }
}

TEST_F(Barcode, ParseTracesTheValuesAndAnUnknownDelay) {
    Request("{TM25}2");
    TraceCapture trace;
    PadBarcodeParse();
    EXPECT_TRUE(trace.Contains("Action code barre: [2]"));
    EXPECT_TRUE(trace.Contains("Trigger code barre: [9]"));
    EXPECT_TRUE(trace.Contains("Delai inconnu"));
}

TEST_F(Barcode, FailedCommandClearsTheScriptAndStillWaitsTheEcho) {
    Request("{TM0}4");
    PadBarcodeParse();
    fake.script("send", {33});
    record->resetRequired = 0;
    TraceCapture trace;
    EXPECT_EQ(PadBarcodeStart(), 33);
    EXPECT_EQ(fake.calls.back().op, "clear");
    EXPECT_EQ(record->step, 2);
    EXPECT_EQ(record->echoTimeoutMs, 4000);
    EXPECT_EQ(record->resetRequired, 0);
    EXPECT_TRUE(trace.Contains("Echec commande code barre (33)"));
}

TEST_F(Barcode, ReadStatusesAndTheAnswer) {
    const struct {
        int status;
        const char* code;
        int result;
        const char* answer;
    } cases[] = {
        {0, "3017620422003", 0, "{TM20}3017620422003{F}"},
        {0, "", 0, ""},                 // nothing read: no TM20
        {PV_NET_TIMEOUT, "", 18, ""},   // the link did not answer: terminal unreachable
        {PV_NET_FAILED, "", 33, ""},
    };
    Idle("");
    for (const auto& c : cases) {
        fake.calls.clear();
        fake.script("get", {c.status});
        Code(c.code);
        EXPECT_EQ(PadBarcodeRead(), c.result) << c.code << c.status;
        EXPECT_EQ(fake.calls.back().op, "clear");
        EXPECT_EQ(PadAnswer(), c.answer) << c.status;
    }
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(Barcode, WithIdleBehaviourTheCodeIsTypedNotAnswered) {
    Idle("BARCODE");
    Code("Ab1");
    ASSERT_EQ(PadBarcodeRead(), 0);
    EXPECT_EQ(PadAnswer(), "");
    EXPECT_EQ(sink.events(), Keys({{30, 1}, {48, 0}, {2, 0}}));
    // The code is gone once answered: a second answer types nothing.
    sink.clear();
    EXPECT_EQ(PadAnswer(), "");
    EXPECT_TRUE(sink.events().empty());
}

TEST_F(Barcode, IdlePollSteps) {
    const struct {
        const char* name;
        int step;
        std::vector<int> sendStatuses;
        std::vector<int> getStatuses;
        const char* code;
        int result;
        int stepAfter;
        const char* calls;
        size_t typed;
    } cases[] = {
        {"read asked", 1, {}, {}, "", 0, 2, "set 178;send;", 0},
        {"ask failed", 1, {18}, {}, "", 18, 1, "set 178;send;clear;", 0},
        {"not yet: read again next pass", 2, {}, {PV_NOT_YET}, "", PV_NOT_YET, 2, "get 178;", 0},
        {"link silent: read again", 2, {}, {PV_NET_TIMEOUT}, "", PV_NET_TIMEOUT, 2, "get 178;", 0},
        {"code typed", 2, {}, {0}, "42", 0, 1, "get 178;clear;", 6},
        {"nothing read", 2, {}, {0}, "", 0, 1, "get 178;clear;", 0},
        {"status 1", 2, {}, {1}, "", 1, 1, "get 178;clear;", 0},
        {"unknown step", 3, {}, {}, "", 1, 3, "", 0},
        {"idle off", 0, {}, {}, "", 1, 0, "", 0},
    };
    for (const auto& c : cases) {
        fake.calls.clear();
        sink.clear();
        fake.script("send", c.sendStatuses);
        fake.script("get", c.getStatuses);
        Code(c.code);
        record->barcodeActive = static_cast<int8_t>(c.step);
        TraceCapture trace;
        EXPECT_EQ(BarcodeStep(), c.result) << c.name;
        EXPECT_EQ(record->barcodeActive, c.stepAfter) << c.name;
        EXPECT_EQ(fake.sequence(), c.calls) << c.name;
        EXPECT_EQ(sink.events().size(), c.typed) << c.name;
        if (c.step == 1) {
            EXPECT_EQ(fake.callsOf("set")[0].args, "2,2,5") << c.name;
        }
        if (c.step != 1 && c.step != 2) {
            EXPECT_TRUE(trace.Contains("Etape inconnue ou incorrecte " + std::to_string(c.step))) << c.name;
        }
    }
}

TEST_F(Barcode, TypingFollowsTheKeyboardLayout) {
    const struct {
        const char* layout;
        const char* text;
        std::vector<std::pair<uint16_t, uint8_t>> keys;
    } cases[] = {
        {"us", "A", {{30, 1}}},  // Shift, A, A up, Shift up, Enter, Enter up: six events
        {"us", "a", {{30, 0}}},
        {"us", "q1 @", {{16, 0}, {2, 0}, {57, 0}, {3, 1}}},
        {"fr", "A", {{16, 1}}},
        {"fr", "a1", {{16, 0}, {2, 1}}},
        {"fr", "\xE9", {{3, 0}}},            // e acute, Latin-1
        {"de(nodeadkeys)", "zy", {{21, 0}, {44, 0}}},
    };
    for (const auto& c : cases) {
        sink.clear();
        Layout(c.layout);
        EXPECT_EQ(TypeTextAsKeystrokes(c.text), 1) << c.layout << " " << c.text;
        EXPECT_EQ(sink.events(), Keys(c.keys)) << c.layout << " " << c.text;
        EXPECT_EQ(sink.calls(), 1) << c.layout;  // all in one injection
    }
}

// AltGr is the right Alt key alone (right Control with it would make
// Ctrl+AltGr for the desktop), and a character of Shift and AltGr gets both.
TEST_F(Barcode, AltGrIsTheRightAltAndGoesWithShift_Mended) {
    Layout("fr");
    const struct {
        const char* text;
        std::vector<KeyEvent> events;
    } cases[] = {
        {"@", {{kAltGr, true}, {11, true}, {11, false}, {kAltGr, false}, {kEnter, true}, {kEnter, false}}},
        {"\xA1",
         {{kShift, true}, {kAltGr, true}, {2, true}, {2, false}, {kAltGr, false}, {kShift, false}, {kEnter, true},
          {kEnter, false}}},
    };
    for (const auto& c : cases) {
        sink.clear();
        EXPECT_EQ(TypeTextAsKeystrokes(c.text), 1) << c.text;
        EXPECT_EQ(sink.events(), c.events) << c.text;
    }
}

// A character without a key on the layout, or a control character, is
// skipped (its code traced, never the text) instead of being typed as
// something else.
TEST_F(Barcode, CharactersWithoutAKeyAreSkipped_Mended) {
    const struct {
        const char* layout;
        const char* text;
        std::vector<std::pair<uint16_t, uint8_t>> keys;
        const char* traced;
    } cases[] = {
        {"us", "a\xE9" "b", {{30, 0}, {48, 0}}, "Caractere 0xE9 sans touche, ignore"},
        {"us", "1\t2", {{2, 0}, {3, 0}}, "Caractere 0x09 sans touche, ignore"},
        {"us", "1\r\n", {{2, 0}}, "Caractere 0x0D sans touche, ignore"},
        {"us", "\x1b[A", {{26, 0}, {30, 1}}, "Caractere 0x1B sans touche, ignore"},
        {"fr", "\x85" "a\x7F", {{16, 0}}, "Caractere 0x85 sans touche, ignore"},
    };
    for (const auto& c : cases) {
        sink.clear();
        Layout(c.layout);
        TraceCapture trace;
        EXPECT_EQ(TypeTextAsKeystrokes(c.text), 1) << c.traced;
        EXPECT_EQ(sink.events(), Keys(c.keys)) << c.traced;
        EXPECT_TRUE(trace.Contains(c.traced));
    }
}

TEST_F(Barcode, TypingFailuresAreReported) {
    // A layout that does not load: nothing typed.
    Layout("xx-none");
    TraceCapture trace;
    EXPECT_EQ(TypeTextAsKeystrokes("123"), 0);
    EXPECT_TRUE(sink.events().empty());
    EXPECT_TRUE(trace.Contains("Disposition clavier xx-none inconnue"));
    // A back end that takes only part of the events.
    Layout("us");
    sink.limit(3);
    EXPECT_EQ(TypeTextAsKeystrokes("123"), 0);
    EXPECT_EQ(sink.events().size(), 3u);
    EXPECT_EQ(TypeTextAsKeystrokes(nullptr), 0);
}

TEST_F(Barcode, CodesNeverReachTheTrace) {
    Idle("BARCODE");
    Code("CODE-4971-SECRET");
    record->barcodeActive = 2;
    fake.script("get", {0});
    TraceCapture trace;
    EXPECT_EQ(BarcodeStep(), 0);
    Request("{TM0}1");
    PadBarcodeParse();
    ASSERT_EQ(PadBarcodeRead(), 0);
    PadAnswer();
    EXPECT_FALSE(sink.events().empty());
    for (const std::string& line : trace.Snapshot()) EXPECT_EQ(line.find("4971"), std::string::npos) << line;
}

// The idle poll against the RUDA terminal simulator whose code comes
// 300 ms after the read: the short first read sees nothing yet, the step
// stays on the read, and a later pass types the code.
TEST_F(Barcode, IdlePollReadsALateCodeOnALaterPass) {
    scoped.reset();  // the simulator answers in real time
    testsupport::RudaLineStation terminal("barcode \"X42\" delay=300\n", "EFT_CAM_1");
    ASSERT_TRUE(terminal.ready());
    // The simulator's box in place of the fixture's fake, put back however
    // the test ends.
    struct Restore {
        EFTCBox* context;
        EpapSeam* seam;
        ~Restore() {
            EPAP_SetSeam(seam);
            context->papBox = nullptr;
        }
    } restore{context, EPAP_SetSeam(nullptr)};
    context->papBox = EPAP_GetBox();
    record->barcodeActive = 1;
    ASSERT_EQ(BarcodeStep(), 0);
    ASSERT_EQ(record->barcodeActive, 2);
    const int first = BarcodeStep();
    EXPECT_NE(first, 0);
    EXPECT_EQ(record->barcodeActive, 2);
    EXPECT_TRUE(sink.events().empty());
    int status = first;
    for (int pass = 0; pass < 100 && record->barcodeActive == 2; ++pass) status = BarcodeStep();
    EXPECT_EQ(status, 0);
    EXPECT_EQ(record->barcodeActive, 1);
    EXPECT_EQ(sink.events(), Keys({{45, 1}, {5, 0}, {3, 0}}));
    EXPECT_EQ(terminal.terminal().screens().barcodeRequests, 1);
}
