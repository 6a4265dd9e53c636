// The cheque reader operations in an open session of the program, with a
// recording fake of the terminal script API in place of the terminal: the
// CMC7 line check, the reader's preparation, the detection and its answer,
// the cheque tags, the text written on the cheque and the ejection.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "periph/terminal_box.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "transactions/cheque_reading.h"
#include "transactions/manual_entry.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

constexpr const char* kGoodLine = "D0012345D000123456789F987654321012B";

// What the reader answers to the event operation on the cheque function.
struct ReaderAnswer {
    int errorSource = 0;
    int answerValid = 1;
    uint32_t status = 0x4000;
    int presentCount = 1;
    int technology = 7;
    std::string line = kGoodLine;
};

class ChequeReading : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        AddPosWindow();
        fake.protocols[0] = 16;
        fake.protocols[3] = 6;
        fake.protocols[4] = 16;
        fake.copiers[O_T_EVENT] = [](va_list a) {
            const CardReadRecord* r = va_arg(a, CardReadRecord*);
            return std::to_string(r->chequeOptions) + "/" + std::to_string(r->timeoutTenths) + "/" +
                   std::string(r->eventData);
        };
        fake.writers[O_T_EVENT] = [this](va_list a) {
            CardReadRecord* r = va_arg(a, CardReadRecord*);
            r->errorSource = answer.errorSource;
            r->answerValid = answer.answerValid;
            r->status = static_cast<int32_t>(answer.status);
            r->presentCount = answer.presentCount;
            r->technology = answer.technology;
            CopyText(r->eventData, sizeof r->eventData, answer.line.c_str());
            r->eventLength = static_cast<int32_t>(answer.line.size());
        };
        context->pinpadProtocolClass = 6;
        context->chequeReaderPrepared = 0;
        record->readerSet = 0x8000;
        CopyText(record->titleId, sizeof record->titleId, "ZNP_DSP_TITLE_DEBIT");
        SetChequeLineValid(0);
    }
    // The event operations set on the cheque function: their options,
    // tenths and text.
    std::vector<std::string> ChequeCommands() const {
        std::vector<std::string> out;
        for (const auto& c : fake.callsOf("set"))
            if (c.function == 3 && c.command == static_cast<int>(O_T_EVENT)) out.push_back(c.args);
        return out;
    }
    bool Shown(const std::string& text) const { return !clock.With(text).empty(); }
    void SetLine(const std::string& line) {
        CopyText(record->cardReadRecord.eventData, sizeof record->cardReadRecord.eventData, line.c_str());
    }

    EpapFake fake;
    ReaderAnswer answer;
};

// A line with a letter or a digit changed at a position (from 1).
std::string With(char c, int pos) {
    std::string line = kGoodLine;
    line[static_cast<size_t>(pos - 1)] = c;
    return line;
}

}  // namespace

TEST(Cmc7LineCheck, LettersOnlyAtTheirFourPlaces) {
    struct Case {
        std::string line;
        int result;
        int badPos;
        char badChar;
    } cases[] = {
        {kGoodLine, 1, 0, 0},
        // A digit in place of each of the four letters is accepted.
        {With('7', 1), 1, 0, 0},
        {With('7', 9), 1, 0, 0},
        {With('7', 22), 1, 0, 0},
        {With('7', 35), 1, 0, 0},
        // A letter anywhere else, or the right letter at a wrong place.
        {With('D', 2), -1, 2, 'D'},
        {With('F', 10), -1, 10, 'F'},
        {With('B', 23), -1, 23, 'B'},
        {With('x', 34), -1, 34, 'x'},
        {With('F', 1), -1, 1, 'F'},
        {With('D', 35), -1, 35, 'D'},
        {With(' ', 15), -1, 15, ' '},
        // The first refused character is the one reported.
        {With('A', 30).replace(4, 1, "Z"), -1, 5, 'Z'},
        {std::string(kGoodLine).substr(0, 34), 0, 0, 0},
        {std::string(kGoodLine) + "1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        int badPos = 0;
        char badChar = 0;
        EXPECT_EQ(Cmc7LineCheck(c.line.c_str(), c.line.size(), &badPos, &badChar), c.result) << c.line;
        EXPECT_EQ(badPos, c.badPos) << c.line;
        EXPECT_EQ(badChar, c.badChar) << c.line;
    }
    EXPECT_EQ(Cmc7LineCheck(nullptr, 35, nullptr, nullptr), 0);
}

TEST_F(ChequeReading, LineCheckOfTheRecordTracesWhatItRefuses) {
    struct Case {
        std::string line;
        int valid;
        std::string traced;
    } cases[] = {
        {kGoodLine, 1, ""},
        {std::string(kGoodLine).substr(0, 34), 0, "Piste de longueur 34"},
        {With('X', 10), 0, "Caractere X incorrect en position 10"},
        {With('D', 2), 0, "Caractere D incorrect en position 2"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        SetLine(c.line);
        EXPECT_EQ(IsCmc7TrackValid(), c.valid) << c.line;
        EXPECT_EQ(record->cardReadRecord.eventLength, static_cast<int32_t>(c.line.size()));
        SetLine(c.line);
        EXPECT_EQ(CheckCmc7Track(), 1 - c.valid) << c.line;
        if (!c.traced.empty()) { EXPECT_TRUE(trace.Contains(c.traced)) << c.line; }
    }
}

// The line's trace shows the cheque number and the end of the account,
// never the bank code and the rest of the account.
TEST_F(ChequeReading, LineTraceMasksTheBankCodeAndAccount_Mended) {
    char masked[64];
    ASSERT_EQ(MaskCmc7Line(kGoodLine, masked, sizeof masked), 1);
    EXPECT_STREQ(masked, "D0012345D************F********1012B");
    TraceCapture trace;
    SetLine(kGoodLine);
    ASSERT_EQ(IsCmc7TrackValid(), 1);
    EXPECT_TRUE(trace.Contains("Track: D0012345D************F********1012B"));
    for (const auto& line : trace.Snapshot()) {
        EXPECT_EQ(line.find("000123456789"), std::string::npos) << line;
        EXPECT_EQ(line.find("98765432"), std::string::npos) << line;
    }
}

TEST_F(ChequeReading, PreparationByTheReaderProtocol) {
    struct Case {
        uint8_t protocolClass;
        int result;
        bool controlSent;
        uint8_t prepared;
    } cases[] = {
        // A reader of its own (no DORAN bit) needs nothing.
        {0x05, 0, false, 0},
        {0x01, 0, false, 0},
        // Behind a terminal: a control on the display, then prepared.
        {0x81, 0, true, 1},
        {0x82, 0, true, 1},
        {0x83, 0, true, 1},
        {0x85, 0, true, 1},
        // PZR behind a terminal: nothing sent, left unprepared.
        {0x84, 0, false, 0},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        context->pinpadProtocolClass = c.protocolClass;
        context->chequeReaderPrepared = 0;
        EXPECT_EQ(PrepareChequeReader(), c.result) << int(c.protocolClass);
        EXPECT_EQ(!fake.callsOf("send").empty(), c.controlSent) << int(c.protocolClass);
        EXPECT_EQ(context->chequeReaderPrepared, c.prepared) << int(c.protocolClass);
        // Once prepared, nothing goes out again.
        fake.calls.clear();
        EXPECT_EQ(PrepareChequeReader(), 0);
        if (c.prepared == 1) { EXPECT_TRUE(fake.callsOf("send").empty()) << int(c.protocolClass); }
    }
}

TEST_F(ChequeReading, FailedControlLeavesTheReaderUnprepared) {
    context->pinpadProtocolClass = 0x85;
    // The display's terminal refuses the control (another protocol).
    fake.protocols[0] = 6;
    TraceCapture trace;
    EXPECT_EQ(PrepareChequeReader(), PV_PER_ACCES);
    EXPECT_EQ(context->chequeReaderPrepared, 0);
    EXPECT_FALSE(fake.callsOf("clear").empty());
    // And the detection stops there, before any cheque command.
    EXPECT_EQ(StartChequeDetection(), PV_PER_ACCES);
    EXPECT_TRUE(ChequeCommands().empty());
}

TEST_F(ChequeReading, DetectionOptionsAndEchoTime) {
    struct Case {
        int detectionTimeout;
        int invisible;
        std::string command;
        int echoMs;
    } cases[] = {
        {30000, 0, "16/300/", 32500},
        {30000, 1, "17/300/", 32500},
        {99, 1, "17/0/", 2500},
        {5000, 0, "16/50/", 7500},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        Options.DetectionTimeout = c.detectionTimeout;
        Options.IsInvisibleCheck = c.invisible;
        record->readerSet = 0x8000;
        ASSERT_EQ(StartChequeDetection(), 0);
        EXPECT_EQ(ChequeCommands(), std::vector<std::string>{c.command});
        EXPECT_EQ(fake.callsOf("send").size(), 1u);
        EXPECT_EQ(record->echoTimeoutMs, c.echoMs);
        EXPECT_EQ(context->terminalFunction, 3);
        EXPECT_EQ(record->cardReadRecord.chequeRequested, 1);
        EXPECT_EQ(record->cardReadRecord.timeoutEnabled, 1);
    }
    EXPECT_TRUE(Shown("LECTURE CHEQUE"));
}

TEST_F(ChequeReading, DetectionFailures) {
    // Without the terminal reading bit nothing is asked.
    record->readerSet = 0;
    EXPECT_EQ(StartChequeDetection(), PV_CMD_INTERNAL);
    EXPECT_TRUE(ChequeCommands().empty());

    struct Case {
        const char* op;
        int status;
        int result;
        const char* traced;
    } cases[] = {
        {"set", 2, 2, "Mise en place du script d'activation de detection de cheque echouee (2)"},
        {"send", PV_NET_FAILED, PV_PER_ACCES, "Emission du script d'activation de detection de cheque echouee (33)"},
        {"send", 34, 34, "Emission du script d'activation de detection de cheque echouee (34)"},
    };
    for (const Case& c : cases) {
        record->readerSet = 0x8000;
        fake.calls.clear();
        fake.script(c.op, {c.status});
        TraceCapture trace;
        EXPECT_EQ(StartChequeDetection(), c.result) << c.op;
        EXPECT_TRUE(trace.Contains(c.traced)) << c.traced;
        // The script is cleared after the failure.
        EXPECT_EQ(fake.calls.back().op, "clear");
    }
}

TEST_F(ChequeReading, DetectionAnswerByItsContent) {
    struct Case {
        const char* name;
        ReaderAnswer answer;
        int readStatus;
        int result;
        int phase;
        int lineValid;
        const char* shown;
    } cases[] = {
        {"good line", {}, 0, 0, 3, 1, nullptr},
        {"keyboard technology read as a cheque", {0, 1, 0x4000, 1, 0}, 0, 0, 3, 1, nullptr},
        {"bad line", {0, 1, 0x4000, 1, 7, With('X', 12)}, 0, 0, 0, 0, "CHEQUE NON LU"},
        {"line not read", {0, 1, 0x8000, 1, 7, ""}, 0, 0, 0, 0, "CHEQUE NON LU"},
        {"reader failure", {0, 1, 0x8001, 1, 7, ""}, 0, PV_PER_ACCES, 0, 0, "LECTEUR CHEQUE HS"},
        {"other status", {0, 1, 0x1234, 1, 7, ""}, 0, PV_PROTO_ERROR, 0, 0, nullptr},
        {"no reader section", {0, 0, 0x4000, 1, 7}, 0, PV_PROTO_ERROR, 0, 0, nullptr},
        {"nothing present", {0, 1, 0x4000, 0, 7}, 0, PV_PROTO_ERROR, 0, 0, nullptr},
        {"card technology", {0, 1, 0x4000, 1, 2}, 0, PV_PROTO_ERROR, 0, 0, nullptr},
        {"reader error 2", {2, 1, 0x4000, 1, 7}, 0, 0, 0, 0, nullptr},
        {"reader error 10", {10, 1, 0x4000, 1, 7}, 0, 0, 0, 0, nullptr},
        {"other error with a key", {5, 1, 0, 1, 0}, 0, 0, 0, 0, nullptr},
        {"other error", {5, 1, 0, 1, 7}, 0, PV_PROTO_ERROR, 0, 0, nullptr},
        {"lost line", {}, PV_NET_FAILED, PV_PER_ACCES, 0, 0, nullptr},
    };
    for (const Case& c : cases) {
        clock.received.clear();
        answer = c.answer;
        SetChequeLineValid(1);
        record->processingMode = 1;
        if (c.readStatus != 0) fake.script("get", {c.readStatus});
        EXPECT_EQ(ReadChequeDetectionAnswer(), c.result) << c.name;
        EXPECT_EQ(record->processingMode, c.phase) << c.name;
        if (c.result == 0) { EXPECT_EQ(ChequeLineValid(), c.lineValid) << c.name; }
        if (c.shown != nullptr) { EXPECT_TRUE(Shown(c.shown)) << c.name; }
        // The script is cleared right after the read.
        EXPECT_NE(fake.sequence().find("get 10;clear;"), std::string::npos) << c.name << " " << fake.sequence();
        fake.calls.clear();
    }
}

TEST_F(ChequeReading, ChequeTagsOfTheServerRequest) {
    context->ticketTag = 2;
    std::snprintf(context->serverRequest, sizeof context->serverRequest, "{SS}R{SV}s1{CD}c1{F}");
    CardReadRecord& card = record->cardReadRecord;
    card.presentCount = 1;
    card.technology = 7;
    SetLine(kGoodLine);
    card.eventLength = 35;
    ASSERT_EQ(AddChequeTags(), 0);
    EXPECT_STREQ(context->serverRequest,
                 "{SS}R{SV}s1{CD}c1{TC1}7{TC2}0{TC3}D0012345D000123456789F987654321012B{TT}2{F}");
    // Nothing read, or an empty line: no tags.
    for (int which : {0, 1}) {
        std::snprintf(context->serverRequest, sizeof context->serverRequest, "{SS}R{F}");
        card.presentCount = which == 0 ? 0 : 1;
        card.eventLength = which == 0 ? 35 : 0;
        EXPECT_EQ(AddChequeTags(), 1);
        EXPECT_STREQ(context->serverRequest, "{SS}R{F}");
    }
}

// The default text: payee right-aligned in 20, place in 14, the date, then
// the amount; in capitals.
TEST(ChequePrintText, DefaultTextOfPayeePlaceDateAndAmount) {
    struct Case {
        const char* payee;
        const char* place;
        const char* date;
        uint32_t amount;
        std::string text;
    } cases[] = {
        // The options loader pads both with blanks: they are right-aligned
        // all the same (mended; the padding would put the letter first).
        {"A                               ", "B                               ", "010124", 905,
         std::string(19, ' ') + "A" + std::string(13, ' ') + "B010124*9.05*"},
        {"dupont", "paris", "311224", 0, std::string(14, ' ') + "DUPONT" + std::string(9, ' ') + "PARIS311224*0.00*"},
        // Longer texts are cut at their width.
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ", "", "", 4294967295u,
         "ABCDEFGHIJKLMNOPQRST" + std::string(14, ' ') + "*42949672.95*"},
    };
    for (const Case& c : cases) {
        char out[kChequePrintTextMax + 1];
        std::string why;
        const int n = BuildChequePrintText(nullptr, "", c.amount, c.date, c.payee, c.place, out, &why);
        EXPECT_EQ(std::string(out), c.text) << why;
        EXPECT_EQ(n, static_cast<int>(c.text.size()));
        // An empty format is the default too.
        BuildChequePrintText("", "", c.amount, c.date, c.payee, c.place, out, &why);
        EXPECT_EQ(std::string(out), c.text);
    }
}

TEST(ChequePrintText, FormatFields) {
    const char* answer = "{SS}A{D1E}010124{D1F}01012024{D10}12345{D12}12{E7}abcde{E8}xy{F}";
    struct Case {
        const char* format;
        std::string text;  // before the amount "9.05*"
    } cases[] = {
        {"D1E:8D*", "01/01/2024*"},  // a two-digit year gets "20"
        {"D1F:8D*", "01/01/2024*"},
        {"D1F:6D*", "01/01/24*"},
        {"D1E:6D*", "01/01/24*"},
        {"D1E:7D*", "010124*"},  // any other pair unchanged
        {"E8:5*", "XY   *"},
        {"D12:5N*", "00012*"},
        {"D10:3N+-1*", "345*"},
        {"E7:3+-1*", "ABC*"},
        {"E7:3+1*", "BCD*"},
        {"E7:3+3*", " DE*"},  // from the offset, right-aligned in the width
        {"E7*", "ABCDE*"},
        {"E7:5*", "ABCDE*"},
        {"D99:3*", "   *"},  // absent: empty, padded
        {"**", "**"},
        {"E7*trailing", "ABCDE*"},  // after the last '*' nothing counts
        {"E7:3n+-1*", "CDE*"},      // the length letter in either case
        {"D1E:8D*E8*", "01/01/2024*XY*"},
        {"TOOLONGCODEE7*", "*"},  // the code keeps 9 characters
        {"E7:123*", "ABCDE" + std::string(7, ' ') + "*"},  // the length keeps 2
    };
    for (const Case& c : cases) {
        char out[kChequePrintTextMax + 1];
        std::string why;
        const int n = BuildChequePrintText(c.format, answer, 905, "", "", "", out, &why);
        EXPECT_EQ(std::string(out), c.text + "9.05*") << c.format << " " << why;
        EXPECT_EQ(n, static_cast<int>(std::strlen(out)));
    }
}

// The text never passes the 100 characters of the record: fields are cut
// and the amount always goes whole; an offset outside the value refuses the
// writing.
TEST(ChequePrintText, TextBoundedAndBadOffsetRefused_Mended) {
    const std::string big(300, 'q');
    const std::string answer = "{E7}" + big + "{E8}ab{F}";
    char out[kChequePrintTextMax + 1 + 16];
    std::memset(out, '#', sizeof out);
    std::string why;
    int n = BuildChequePrintText("E7*E7*E8:99*", answer.c_str(), 123456, "", "", "", out, &why);
    ASSERT_EQ(n, 100);
    EXPECT_EQ(std::string(out), std::string(92, 'Q') + "1234.56*");
    EXPECT_EQ(out[101], '#');  // nothing written past the terminator
    const char* refused[] = {"E8:1+2*", "E8:1+5*", "E8:1+-3*", "E8:-1*"};
    for (const char* format : refused) {
        why.clear();
        EXPECT_EQ(BuildChequePrintText(format, answer.c_str(), 905, "", "", "", out, &why), -1) << format;
        EXPECT_FALSE(why.empty()) << format;
        EXPECT_STREQ(out, "") << format;
    }
    // The offset only counts when a part of the value is taken.
    EXPECT_EQ(BuildChequePrintText("E8:2+9*", answer.c_str(), 905, "", "", "", out, &why), 8);
    EXPECT_STREQ(out, "AB*9.05*");
}

TEST_F(ChequeReading, WritingSendsTheTextOfTheAnswer) {
    Options.Cmc7Print = 1;
    Options.IsInvisibleCheck = 1;
    std::snprintf(Options.Beneficiaire, sizeof Options.Beneficiaire, "%-32s", "a");
    std::snprintf(Options.Lieu, sizeof Options.Lieu, "%-32s", "b");
    record->chequeAmount = 905;
    CopyText(record->chequeDate, sizeof record->chequeDate, "010124");
    ASSERT_EQ(StartChequeWriting(), 0);
    EXPECT_EQ(ChequeCommands(), std::vector<std::string>{"33/600/" + std::string(19, ' ') + "A" +
                                                         std::string(13, ' ') + "B010124*9.05*"});
    EXPECT_EQ(record->echoTimeoutMs, 62500);
    EXPECT_EQ(record->cardReadRecord.eventLength, 46);
    EXPECT_TRUE(Shown("ECRITURE CHEQUE"));

    // A format the answer cannot fill: nothing is sent.
    fake.calls.clear();
    static char format[] = "D1E:2+7*";
    Options.CheckPrintingFormat = format;
    std::snprintf(context->serverAnswer, sizeof context->serverAnswer, "{RS}00{D1E}0101{F}");
    TraceCapture trace;
    EXPECT_EQ(StartChequeWriting(), PV_CMD_INTERNAL);
    EXPECT_TRUE(ChequeCommands().empty());
    EXPECT_TRUE(fake.callsOf("send").empty());
    EXPECT_TRUE(trace.Contains("Texte d'ecriture du cheque refuse"));
    Options.CheckPrintingFormat = nullptr;
}

TEST_F(ChequeReading, AmountAndDateOfTheAnswer_Mended) {
    struct Case {
        const char* answer;
        bool taken;
        uint32_t amount;
    } cases[] = {
        {"{RS}00{D11}905{D1E}010124{F}", true, 905},
        {"{RS}00{D11}4294967295{D1E}010124{F}", true, 4294967295u},
        {"{RS}00{D11}4294967296{D1E}010124{F}", false, 0},
        {"{RS}00{D11}-5{D1E}010124{F}", false, 0},
        {"{RS}00{D11}12a{D1E}010124{F}", false, 0},
        {"{RS}00{D11}99999999999{D1E}010124{F}", false, 0},
        {"{RS}00{D11}{D1E}010124{F}", false, 0},
        {"{RS}00{D11}905{F}", false, 0},
        {"{RS}00{D11}905{D1E}012345678901234567890{F}", false, 0},
    };
    for (const Case& c : cases) {
        std::snprintf(context->serverAnswer, sizeof context->serverAnswer, "%s", c.answer);
        uint32_t amount = 7;
        char date[21] = "kept";
        EXPECT_EQ(ReadChequeAnswerAmountAndDate(&amount, date, sizeof date), c.taken) << c.answer;
        EXPECT_EQ(amount, c.taken ? c.amount : 7u) << c.answer;
        EXPECT_STREQ(date, c.taken ? "010124" : "kept") << c.answer;
    }
}

TEST_F(ChequeReading, EjectionByTheReaderProtocol) {
    struct Case {
        uint8_t protocolClass;
        bool sent;
        bool waited;
    } cases[] = {
        {6, true, true}, {7, true, true}, {8, true, true}, {1, true, true},
        // Readers whose give-back has no answer.
        {0, true, false}, {2, true, false}, {4, true, false},
        // A reader behind a DORAN terminal: nothing at all.
        {5, false, false},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        fake.events = {{PV_NOT_YET, 0}, {0, 'A'}};
        context->pinpadProtocolClass = c.protocolClass;
        record->cardReadRecord.technology = 3;
        EXPECT_EQ(EjectCheque(), 0) << int(c.protocolClass);
        const auto commands = ChequeCommands();
        EXPECT_EQ(commands.size(), c.sent ? 1u : 0u) << int(c.protocolClass);
        if (c.sent) { EXPECT_EQ(commands[0], "64/600/"); }
        EXPECT_EQ(fake.callsOf("wait").size(), c.waited ? 2u : 0u) << int(c.protocolClass);
        EXPECT_EQ(fake.callsOf("get").size(), c.waited ? 1u : 0u) << int(c.protocolClass);
        EXPECT_EQ(record->cardReadRecord.technology, c.sent ? 7 : 0) << int(c.protocolClass);
        EXPECT_EQ(record->cardReadRecord.presentCount, c.sent ? 1 : 0) << int(c.protocolClass);
    }
}

// A reader that never announces its answer: the wait ends at the echo
// time, and the answer is read all the same.
TEST_F(ChequeReading, EjectionWaitEndsAtTheEchoTime) {
    context->pinpadProtocolClass = 6;
    fake.events.clear();
    fake.script("get", {PV_NET_TIMEOUT});
    TraceCapture trace;
    EXPECT_EQ(EjectCheque(), PV_NET_TIMEOUT);
    const size_t waits = fake.callsOf("wait").size();
    EXPECT_GT(waits, 0u);
    EXPECT_LE(waits, 62500u / 200u + 1);
    EXPECT_EQ(fake.callsOf("get").size(), 1u);
    EXPECT_TRUE(trace.Contains("Lecture de la reponse au script d'ejection de cheque echouee"));
}
