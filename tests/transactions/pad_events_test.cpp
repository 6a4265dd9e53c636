// Terminal events for the cash register ("c18" of the pad services): the
// request's expected events, the arming of the readers, the judgement of the
// answer (chip, stripe, cheque, key, reader failure), the answer tags and
// their masking, the chip data and the terminal information - in an open
// session of the program with a recording fake of the terminal script API;
// and the echo wait that polls the card and cheque readers in turn.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "protocols/card_records.h"
#include "protocols/pv_status.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "support/window_text.h"
#include "periph/console_windows.h"
#include "transactions/pad_events.h"
#include "transactions/pad_services.h"
#include "transactions/pos_answer.h"
#include "transactions/wait_callback.h"

using testsupport::AppSessionTest;
using testsupport::TraceCapture;

namespace {

constexpr int kRuda = 16;
constexpr int kOther = 6;
constexpr const char* kGoodLine = "D0012345D000123456789F987654321012B";
// A stripe track outside the private ranges, and one inside (QY table).
constexpr const char* kTrack = "4970100000000014=25121010000012345";
constexpr const char* kPrivateTrack = "6012840000000012=25121010000012345";

// What the card reader's answer to the event operation puts in the record.
struct ReaderAnswer {
    int technology = CARD_TECH_CHIP;
    int status = 0;
    int errorSource = 0;
    int presentCount = 1;
    std::string data;
};

class PadEvents : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.emplace(&clock);
        fake->protocols[0] = kOther;
        fake->protocols[3] = kOther;
        fake->protocols[4] = kOther;
        // The event operation's answer: the scripted reader answer into the
        // record.
        fake->writers[10] = [this](va_list a) {
            auto* card = va_arg(a, CardReadRecord*);
            card->technology = answer.technology;
            card->status = answer.status;
            card->errorSource = answer.errorSource;
            card->presentCount = answer.presentCount;
            card->answerValid = 1;
            CopyText(card->eventData, sizeof card->eventData, answer.data.c_str());
            card->eventLength = static_cast<int32_t>(answer.data.size());
        };
        EFTOC_StartTimer(context, 7200);
    }
    void TearDown() override {
        fake.reset();
        SetTerminalEventWait(nullptr);
        AppSessionTest::TearDown();
    }
    void Request(const std::string& tags) {
        const std::string request = "{SS}R{PS}1{SV}s4{CD}c18" + tags + "{F}";
        std::memset(context->posRequest, 0, sizeof context->posRequest);
        std::memcpy(context->posRequest, request.c_str(), request.size());
        CopyField(record->service, "s4");
        CopyField(record->command, "c18");
        std::memset(record->resultCode, 0, sizeof record->resultCode);
        record->step = 0;
        context->loopState = 50;
    }
    // The request parsed and armed (step 1 of the service).
    void Armed(const std::string& tags) {
        answer = ReaderAnswer{};  // the detection finds no card
        Request(tags);
        ASSERT_EQ(PadEventParse(), 0) << tags;
        record->step = 10;
        ASSERT_EQ(PadEventStart(1), 0) << tags;
    }
    // The reader answered: step 3 reads it.
    int Read(const ReaderAnswer& a) {
        answer = a;
        record->step = 10;
        return PadEventRead();
    }
    // The answer as the service builds it.
    std::string Answered() {
        BuildPosAnswer(context->posAnswer, sizeof context->posAnswer, "s4", "c18");
        PadEventAnswer();
        std::string text = context->posAnswer;
        const size_t head = text.find("{CD}c18");
        return head == std::string::npos ? text : text.substr(head + 7);
    }

    std::optional<testsupport::ClockedEpapFake> fake;
    ReaderAnswer answer;
};

}  // namespace

TEST_F(PadEvents, ExpectedEventsOfTheRequest) {
    struct Case {
        const char* tags;
        int acknowledgement;
        uint32_t bits;  // without the prepared bit
        int tenths;
        const char* traced;
    } cases[] = {
        {"{TM10}1", 0, kEvCardIn, 300, "Delai inconnu"},
        {"{TM10}2{TM0}50", 0, kEvCardIn | kEvPrompts, 50, nullptr},
        {"{TM11}1", 0, kEvCardOut, 300, nullptr},
        {"{TM12}1{TM13}2{TM14}1", 0, kEvChip | kEvIso2 | kEvKey | kEvPrompts, 300, nullptr},
        {"{TM15}1", 0, kEvCheque, 300, nullptr},
        {"{TM10}1{TM11}1", 6, 0, 0, "Chronologie des evenements non respectee"},  // removal comes first
        {"{TM11}1{TM13}1", 6, 0, 0, "Chronologie des evenements non respectee"},
        {"{TM10}1{TM15}1", 6, 0, 0, "Chronologie des evenements non respectee"},
        {"{TM14}1{TM15}2", 6, 0, 0, "Chronologie des evenements non respectee"},
        {"", 3, 0, 0, "Aucun evenement attendu"},
        {"{TM10}0{TM12}3", 3, 0, 0, "Aucun evenement attendu"},  // values other than 1 and 2 ask nothing
        {"{TM16}1", 0, kEvInfo, 0, nullptr},                     // a reset: the terminal information
        {"{TM16}0", 3, 0, 0, "Aucun evenement attendu"},
    };
    for (const Case& c : cases) {
        Options.RemovalTimeout = 30000;
        Options.DetectionTimeout = 30000;
        Request(c.tags);
        TraceCapture trace;
        EXPECT_EQ(PadEventParse(), c.acknowledgement) << c.tags;
        if (c.traced != nullptr) {
            EXPECT_TRUE(trace.Contains(c.traced)) << c.tags;
        }
        if (c.acknowledgement != 0) continue;
        EXPECT_EQ(record->readerSet, c.bits | kEvPrepared) << c.tags;
        EXPECT_EQ(record->savedEventBits, c.bits | kEvPrepared) << c.tags;
        EXPECT_EQ(record->cardReadRecord.timeoutEnabled, 1) << c.tags;
        if (c.bits != kEvInfo) {
            EXPECT_EQ(record->cardReadRecord.timeoutTenths, c.tenths) << c.tags;
        }
        EXPECT_STREQ(record->titleId, " BONJOUR") << c.tags;
    }
    // The card-removal time-out is the removal's own; a simulated detection
    // takes none.
    Options.RemovalTimeout = 5000;
    Request("{TM11}1");
    ASSERT_EQ(PadEventParse(), 0);
    EXPECT_EQ(record->cardReadRecord.timeoutTenths, 50);
    Options.SimulCardDetection = 1;
    Request("{TM10}1{TM0}20");
    ASSERT_EQ(PadEventParse(), 0);
    EXPECT_EQ(record->cardReadRecord.timeoutTenths, 0);
    Options.SimulCardDetection = 0;
}

// The card is looked for before card events are armed; with none in the
// reader the insertion is armed on the card reader, and the echo waits for
// the event's time-out and the link's margin. The detection's wait counts
// its rounds: a terminal whose wait returns at once (here the fake's, which
// takes no time) cannot keep it going for ever.
TEST_F(PadEvents, CardInsertionIsArmedAfterABoundedDetection_Mended) {
    answer.errorSource = 0;  // the detection: no card
    Request("{TM10}2{TM0}100");
    ASSERT_EQ(PadEventParse(), 0);
    record->step = 10;
    EXPECT_EQ(PadEventStart(1), 0);
    EXPECT_EQ(context->authorisationMode, 0);
    EXPECT_EQ(record->step, 2);
    EXPECT_EQ(record->echoTimeoutMs, 100 * 100 + 2500);
    EXPECT_EQ(context->terminalFunction, 4);
    std::vector<testsupport::EpapCall> sets;
    for (const auto& call : fake->callsOf("set"))
        if (call.function == 4) sets.push_back(call);
    ASSERT_EQ(sets.size(), 2u);  // the detection, then the insertion
    EXPECT_EQ(sets[0].command, 10);
    EXPECT_EQ(sets[1].function, 4);
    EXPECT_EQ(sets[1].command, 10);
    const CardReadRecord& card = record->cardReadRecord;
    EXPECT_EQ(card.chipRequested, 1);
    EXPECT_EQ(card.chipOptions, 0x12);
    EXPECT_NE(record->readerSet & kEvChipArmed, 0u);
}

// On a RUDA card reader the card status is watched (command 100): the
// detection finds no card, the watch is started, the echo waits the event's
// time-out, and the card-status answer is read and judged.
TEST_F(PadEvents, RudaReaderWatchesTheCardStatus) {
    fake->protocols[4] = kRuda;
    // Every card-status answer: a chip card in, read.
    bool cardIn = false;
    fake->writers[100] = [&cardIn](va_list a) {
        auto* card = va_arg(a, CardReadRecord*);
        card->presentCount = cardIn ? 1 : 0;
        if (!cardIn) return;
        card->technology = CARD_TECH_CHIP;
        card->status = 0;
        card->errorSource = 0;
        card->answerValid = 1;
    };
    Request("{TM10}2{TM0}150");
    ASSERT_EQ(PadEventParse(), 0);
    record->step = 10;
    TraceCapture trace;
    ASSERT_EQ(PadEventStart(1), 0);
    EXPECT_EQ(context->authorisationMode, 0);
    EXPECT_EQ(record->step, 2);
    EXPECT_EQ(record->echoTimeoutMs, 15000);
    EXPECT_EQ(record->resetRequired, 1);
    EXPECT_TRUE(trace.Contains("Script emis"));
    EXPECT_FALSE(trace.Contains("Carte deja presente dans le lecteur"));
    EXPECT_NE(record->cardReadRecord.chipOptions & 0x12, 0);

    cardIn = true;
    record->step = 10;
    EXPECT_EQ(PadEventRead(), 0);
    EXPECT_EQ(context->authorisationMode, 2);  // the chip read
    CopyField(record->resultCode, "01");
    EXPECT_EQ(Answered(), "{TM10}2{TM80}TM10{F}");
    EXPECT_STREQ(record->resultCode, "01");
}

// With the prompts (a tag of value 2) the console shows what the events
// wait for, by whether a card is in the reader; without them nothing.
TEST_F(PadEvents, PromptsShowWhatTheEventsWaitFor) {
    KT_TEXT_WINDOW* p5 = AddPosWindow(4, 40);
    struct Case {
        const char* tags;
        bool cardIn;  // what the detection finds
        const char* shown;
    } cases[] = {
        {"{TM10}2", false, "INSEREZ LA CARTE"},
        {"{TM13}2", false, "INSEREZ LA CARTE"},   // no card yet: the card first
        {"{TM13}2", true, "PASSEZ LA PISTE"},
        {"{TM11}2", true, "RETIREZ LA CARTE"},
        {"{TM14}2", false, "APPUYEZ SUR UNE TOUCHE"},
        {"{TM15}2", false, "LECTURE CHEQUE"},
        {"{TM10}1", false, ""},                   // no prompts
    };
    for (const Case& c : cases) {
        TWI_WriteText(p5, "\033H", 1);
        Request(c.tags);
        ASSERT_EQ(PadEventParse(), 0) << c.tags;
        answer = ReaderAnswer{};
        answer.errorSource = c.cardIn ? 10 : 0;
        context->authorisationMode = 0;
        record->step = 10;
        ASSERT_EQ(PadEventStart(1), 0) << c.tags;
        const std::string text = testsupport::WindowText(p5);
        if (c.shown[0] == '\0') {
            EXPECT_EQ(text.find("CARTE"), std::string::npos) << c.tags << ": " << text;
        } else {
            EXPECT_NE(text.find(c.shown), std::string::npos) << c.tags << ": " << text;
        }
    }
}

TEST_F(PadEvents, ChipFailureWithTheStripeExpectedReadsTheStripeNext) {
    Armed("{TM12}1{TM13}1");
    TraceCapture trace;
    EXPECT_EQ(Read({CARD_TECH_CHIP, 3, 0, 1, ""}), 0);
    EXPECT_EQ(record->step, 1);
    EXPECT_EQ(record->readerSet, kEvIso2 | kEvPrompts);
    EXPECT_STREQ(record->cardIncident, "1");
    EXPECT_EQ(context->authorisationMode, 1);
    EXPECT_STREQ(record->resultCode, "");
    // Armed again (the card still in the reader): the stripe with the
    // prompts.
    answer = {CARD_TECH_CHIP, 0, 10, 1, ""};
    fake->calls.clear();
    EXPECT_EQ(PadEventStart(1), 0);
    EXPECT_EQ(record->cardReadRecord.isoRequested, 1);
    EXPECT_EQ(record->cardReadRecord.isoOptions, 0x10);
    EXPECT_TRUE(trace.Contains("Evenement piste a activer"));
}

TEST_F(PadEvents, ChipFailureWithoutTheStripeStopsWithTheMuteCardMessage) {
    AddPosWindow();
    Armed("{TM12}2");
    const int64_t before = clock.nowMs();
    EXPECT_EQ(Read({CARD_TECH_CHIP, 3, 0, 1, ""}), 0);
    EXPECT_EQ(record->step, 10);
    EXPECT_EQ(record->readerSet, 0u);
    EXPECT_GE(clock.nowMs() - before, 1500);
}

TEST_F(PadEvents, UnreadStripesAreRefusedOnceTheTriesAreSpent) {
    struct Case {
        int maximalTries;
        int reads;              // unread tracks in a row
        const char* lastResult;  // after the last one
        int lastStep;
    } cases[] = {
        {2, 1, "", 1},   // read again
        {2, 2, "11", 10},
        {0, 5, "", 1},   // no limit
    };
    for (const Case& c : cases) {
        Options.Iso2MaximalTries = c.maximalTries;
        Armed("{TM13}1");
        for (int i = 0; i < c.reads; ++i) {
            EXPECT_EQ(Read({CARD_TECH_ISO2, 3, 0, 1, ""}), 0);
            if (record->step == 1) PadEventStart(1);
        }
        EXPECT_STREQ(record->resultCode, c.lastResult) << c.maximalTries << " " << c.reads;
        if (c.lastStep == 10) {
            EXPECT_EQ(record->step, 10);
        } else {
            EXPECT_EQ(record->cardReadRecord.isoRequested, 1);
        }
        EXPECT_STREQ(record->cardIncident, "2");
    }
    Options.Iso2MaximalTries = 0;
}

TEST_F(PadEvents, ChequeLineIsCheckedAndUnreadChequesCounted) {
    Armed("{TM15}1");
    EXPECT_EQ(context->terminalFunction, 3);
    EXPECT_EQ(record->cardReadRecord.chequeRequested, 1);
    EXPECT_EQ(record->cardReadRecord.chequeOptions, 16);
    context->terminalFunction = 3;
    EXPECT_EQ(Read({CARD_TECH_CHEQUE, 0x4000, 0, 1, kGoodLine}), 0);
    EXPECT_EQ(record->chequeReadMarker, 128);
    EXPECT_EQ(record->step, 10);

    // A line that fails the check is a cheque not read.
    Options.Cmc7MaximalTries = 1;
    Armed("{TM15}1");
    context->terminalFunction = 3;
    EXPECT_EQ(Read({CARD_TECH_CHEQUE, 0x4000, 0, 1, "D0012345"}), 0);
    EXPECT_EQ(record->chequeReadMarker, 0);
    EXPECT_STREQ(record->resultCode, "11");
    Options.Cmc7MaximalTries = 0;
    Armed("{TM15}1");
    context->terminalFunction = 3;
    EXPECT_EQ(Read({CARD_TECH_CHEQUE, 0x8000, 0, 1, ""}), 0);
    EXPECT_EQ(record->step, 1);
    EXPECT_EQ(record->readerSet, kEvCheque | kEvPrepared);
}

TEST_F(PadEvents, ReaderFailureAnswers30AndNoCardIsAProtocolError) {
    Armed("{TM10}1");
    EXPECT_EQ(Read({CARD_TECH_CHIP, 0, 10, 1, ""}), 0);
    EXPECT_STREQ(record->resultCode, "30");
    EXPECT_EQ(record->readerSet, 0u);
    EXPECT_EQ(context->authorisationMode, 0);

    Armed("{TM10}1");
    EXPECT_EQ(Read({CARD_TECH_CHIP, 0, 0, 0, ""}), PV_PROTO_ERROR);
    Armed("{TM10}1");
    EXPECT_EQ(Read({CARD_TECH_BARCODE, 0, 0, 1, "123"}), PV_CMD_INTERNAL);
}

TEST_F(PadEvents, KeyIsAnsweredWithItsFirstCharacter) {
    Armed("{TM14}1");
    EXPECT_EQ(Read({CARD_TECH_KEYBOARD, 0, 0, 1, "V12"}), 0);
    CopyField(record->resultCode, "01");
    EXPECT_EQ(Answered(), "{TM14}1{TM80}TM14{TM83}V{F}");
}

// The stripe is answered in clear only for a card of a private range; the
// other tracks of such a card go masked too. A cheque line is no card
// number and goes as read.
TEST_F(PadEvents, StripeOfACardOutsideThePrivateRangesIsMasked_Mended) {
    struct Case {
        const char* track;
        const char* track1;
        const char* tm82;
        const char* d6j;
    } cases[] = {
        {kPrivateTrack, "B6012840000000012^DUPONT/JEAN^2512101123", kPrivateTrack,
         "B6012840000000012^DUPONT/JEAN^2512101123"},
        {kTrack, "B4970100000000014^DUPONT/JEAN^2512101123", "497010------0014=2512101EEEEEEEEEE",
         "B497010------0014^-----------^2512101EEE"},
    };
    for (const Case& c : cases) {
        Armed("{TM13}1");
        record->cardReadRecord.track1Length = static_cast<int32_t>(std::strlen(c.track1));
        CopyText(record->cardReadRecord.track1Data, sizeof record->cardReadRecord.track1Data, c.track1);
        answer = {CARD_TECH_ISO2, 0, 0, 1, c.track};
        record->step = 10;
        // The track check of the service accepts both.
        Options.Iso2ControlLevel = 0;
        ASSERT_EQ(PadEventRead(), 0);
        record->cardReadRecord.track1Length = static_cast<int32_t>(std::strlen(c.track1));
        CopyText(record->cardReadRecord.track1Data, sizeof record->cardReadRecord.track1Data, c.track1);
        CopyField(record->resultCode, "01");
        EXPECT_EQ(Answered(), std::string("{TM13}1{TM80}TM13{TM82}") + c.tm82 + "{D6J}" + c.d6j + "{F}") << c.track;
    }
    Options.Iso2ControlLevel = 3;
    Armed("{TM15}1");
    context->terminalFunction = 3;
    ASSERT_EQ(Read({CARD_TECH_CHEQUE, 0x4000, 0, 1, kGoodLine}), 0);
    CopyField(record->resultCode, "01");
    EXPECT_EQ(Answered(), std::string("{TM15}1{TM80}TM15{D40}") + kGoodLine + "{F}");
}

// Even the clear track of a private card never reaches a trace line: TM81
// and TM82 are masked tags.
TEST_F(PadEvents, ChipDataAndTrackTagsAreMaskedInTraces_Mended) {
    std::string line = std::string("{SS}A{TM82}") + kPrivateTrack + "{TM81}A1B2C3D4{F}";
    ASSERT_EQ(WSysMaskLine(line.data(), line.size()), 1);
    EXPECT_EQ(line.find("6012840000000012"), std::string::npos) << line;
    EXPECT_EQ(line.find("A1B2C3D4"), std::string::npos) << line;
}

TEST_F(PadEvents, ChipDataNeedsItsLengthWithinTheAnswer_Mended) {
    const std::string nonRudaHead = "1234" + std::string(34, 'x');
    struct Case {
        int protocol;
        std::string eventData;
        int result;
        const char* tm81;
    } cases[] = {
        {kRuda, "xxx4A1B2C3D4", 0, "A1B2C3D4"},
        {kRuda, "xxx4ZZA1B2C3D4", 0, "A1B2C3D4"},  // the last 2N characters
        {kRuda, "xxxxA1B2C3D4", 1, nullptr},       // no digit
        {kRuda, "xxx9A1B2C3D4", 1, nullptr},       // 18 characters asked, 8 there
        {kRuda, "xx", 1, nullptr},
        {kOther, nonRudaHead + "04A1B2C3D4", 0, "A1B2C3D4"},
        {kOther, nonRudaHead + "20" + std::string(40, 'A'), 1, nullptr},  // 40 above 32
        {kOther, nonRudaHead + "08A1B2", 1, nullptr},                      // shorter than said
        {kOther, nonRudaHead + "0xA1B2", 1, nullptr},
        {kOther, "12", 1, nullptr},
    };
    char out[256];
    for (const Case& c : cases) {
        fake->protocols[4] = c.protocol;
        record->savedEventBits = kEvChip;
        CardReadRecord& card = record->cardReadRecord;
        CopyText(card.eventData, sizeof card.eventData, c.eventData.c_str());
        card.eventLength = static_cast<int32_t>(c.eventData.size());
        LoadTagMessage(out, sizeof out, 1);
        EXPECT_EQ(PadChipData(), c.result) << c.eventData;
        const std::string text = out;
        if (c.tm81 != nullptr) {
            EXPECT_NE(text.find(std::string("{TM80}TM12{TM81}") + c.tm81 + "{F}"), std::string::npos) << text;
        } else {
            EXPECT_EQ(text.find("TM81"), std::string::npos) << text;
        }
    }
    // A chip read after an insertion that cannot give its data: "99".
    fake->protocols[4] = kOther;
    Armed("{TM10}1{TM12}1");
    ASSERT_EQ(Read({CARD_TECH_CHIP, 0, 0, 1, "xx"}), 0);
    EXPECT_EQ(context->authorisationMode, 2);
    CopyField(record->resultCode, "01");
    Answered();
    EXPECT_STREQ(record->resultCode, "99");
}

TEST_F(PadEvents, TerminalInformationAnswersEveryPart) {
    Request("{TM16}1");
    ASSERT_EQ(PadEventParse(), 0);
    ASSERT_EQ(record->rebootKind, 1);
    TerminalInfoArea& info = record->terminalInfo;
    CopyField(info.identifier, "TID00042");
    struct Part {
        int index;
        int model;
        uint8_t removal;
    } parts[] = {{0, 650, 1}, {1, 700, 1}};
    for (const Part& p : parts) {
        TerminalPartInfo& part = info.parts[p.index];
        part.filled = 1;
        part.modelNumber = p.model;
        part.removalFlag = p.removal;
        CopyField(part.serial, "123456789012");
        CopyField(part.applicationVersion, "0300");
    }
    info.parts[0].packageCount = 1;
    CopyField(info.parts[0].packageTables[0][0], "PKG1");
    CopyField(info.parts[0].packageTables[2][0], "0102");
    CopyField(record->resultCode, "01");
    EXPECT_EQ(Answered(),
              "{CPLD1}TID00042"
              "{D9B}650{D9A}123456789012{D5Y}0300{D60}3{DAE}1{D5Z}PKG1{D5X}0102"
              "{D9B}700{D9A}123456789012{D5Y}0300{D60}3{DAE}0"
              "{D60}2{F}");  // no contactless reader
}

namespace {

std::vector<int> g_polled;
char g_answerOn = 0;

int PolledWait(int function, int, char* event) {
    g_polled.push_back(function);
    event[0] = function == g_answerOn && g_polled.size() >= 4 ? 'A' : 0;
    return event[0] == 'A' ? 0 : PV_NOT_YET;
}

}  // namespace

// A card and a cheque awaited together: the echo wait polls the card
// reader, then the cheque reader, in turn, and the one that answers is the
// one read.
TEST_F(PadEvents, EchoWaitPollsTheCardAndChequeReadersInTurn) {
    g_polled.clear();
    g_answerOn = 3;
    SetTerminalEventWait(&PolledWait);
    CopyField(record->service, "s4");
    CopyField(record->command, "c18");
    record->posAnswerState = 1;
    record->echoTimeoutMs = 60000;
    context->readerSlots[2] = 1;
    context->terminalFunction = 4;
    context->loopState = 50;
    record->step = 1;
    record->readerSet = 0;
    RunLoopPass();  // nothing to arm: the step is the answer's
    record->step = 2;
    context->readerSlots[2] = 1;
    for (int i = 0; i < 10 && record->step == 2; ++i) RunLoopPass();
    EXPECT_EQ(g_polled, (std::vector<int>{4, 3, 4, 3}));
    EXPECT_EQ(record->step, 3);
    EXPECT_EQ(context->terminalFunction, 3);
    EXPECT_EQ(context->readerSlots[2], 0);
    // Alone, the reader of the running function is polled.
    g_polled.clear();
    g_answerOn = 4;
    record->step = 2;
    context->terminalFunction = 4;
    for (int i = 0; i < 10 && record->step == 2; ++i) RunLoopPass();
    EXPECT_EQ(g_polled, (std::vector<int>{4, 4, 4, 4}));
}

// A link that fails while the card detection runs (the script not sent, or
// its answer not read) is reported as the terminal out of reach (18), not
// as the network status; any other failure is given as it came.
TEST_F(PadEvents, DetectionLinkFailuresAreReportedAsTheTerminalOutOfReach) {
    struct Case {
        const char* op;
        int scripted;
        int expected;
        const char* traced;
    } cases[] = {
        {"send", PV_NET_FAILED, PV_PER_ACCES, "Emission du script de detection de carte echouee (18)"},
        {"get", PV_NET_FAILED, PV_PER_ACCES, "Lecture de la reponse au script de detection de carte echouee (18)"},
        {"get", PV_NET_TIMEOUT, PV_PER_ACCES, "Lecture de la reponse au script de detection de carte echouee (18)"},
        {"send", PV_CMD_UNKNOWN, PV_CMD_UNKNOWN, "Emission du script de detection de carte echouee (2)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + std::to_string(c.scripted));
        fake.emplace(&clock);
        fake->protocols[0] = kOther;
        fake->protocols[3] = kOther;
        fake->protocols[4] = kOther;
        fake->script(c.op, {c.scripted});
        TraceCapture trace;
        answer = ReaderAnswer{};
        Request("{TM10}1");
        ASSERT_EQ(PadEventParse(), 0);
        record->step = 10;
        // The second try (no port search, no retry) gives the status back.
        EXPECT_EQ(PadEventStart(0), c.expected);
        EXPECT_TRUE(trace.Contains(c.traced)) << c.traced;
    }
}
