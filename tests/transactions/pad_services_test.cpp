// The pad services of main-loop state 50 as the cash register drives them:
// the acknowledgement of each command, the server-link check, the terminal
// reset and continuous entry, the text printed on the terminal, the pending
// tickets, and the answer - in an open session of the program with a
// recording fake of the terminal script API (or the RUDA simulator on a
// pseudo-terminal where the command bypasses the script API).
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "comm/connection_block.h"
#include "netsim/net_frame.h"
#include "periph/interface_box.h"
#include "periph/console_windows.h"
#include "protocols/pv_status.h"
#include "protocols/term_print.h"
#include "protocols/terminal_display.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/memory_client_box.h"
#include "support/ruda_line_station.h"
#include "support/trace_capture.h"
#include "transactions/pad_events.h"
#include "transactions/pad_services.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

constexpr int kRuda = 16;
constexpr int kOther = 6;

class PadServices : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.emplace(&clock);
        fake->protocols[0] = kOther;
        fake->protocols[4] = kOther;
        EFTOC_StartTimer(context, 7200);
    }
    void TearDown() override {
        context->serverBox = nullptr;
        fake.reset();
        AppSessionTest::TearDown();
    }
    // The request as the dispatcher hands it over: in the POS request, SV
    // and CD in the record, state 50 at step 0.
    void Enter(const std::string& cd, const std::string& more = "") {
        const std::string request = "{SS}R{PS}" + std::to_string(station) + "{SV}s4{CD}" + cd + more + "{F}";
        std::memset(context->posRequest, 0, sizeof context->posRequest);
        std::memcpy(context->posRequest, request.c_str(), request.size());
        CopyField(record->service, "s4");
        CopyField(record->command, cd.c_str());
        std::memset(record->resultCode, 0, sizeof record->resultCode);
        record->step = 0;
        record->rebootKind = 0;
        context->loopState = 50;
    }
    std::string Answer(const std::string& cd, const std::string& tags) const {
        return AnswerHead() + "{SV}s4{CD}" + cd + tags + "{F}";
    }
    // A printer zone "E6", and the printer's texts kept by the fake.
    bool WithPrinter() {
        fake->copiers[13] = [](va_list args) {
            const auto* block = va_arg(args, const TermPrintRecord*);
            if (block == nullptr || block->bytes == nullptr) return std::string("null");
            return std::string(reinterpret_cast<const char*>(block->bytes), static_cast<size_t>(block->length));
        };
        if (KTS_GetWindow(context->box, "E6") == nullptr) KTCONSOL_AddFenetre(context->box->console, "E6", 4, 24);
        return KTS_GetWindow(context->box, "E6") != nullptr;
    }
    // What reached the printer (print operation 13 on function 1).
    std::string Printed() const {
        std::string printed;
        for (const auto& call : fake->callsOf("set"))
            if (call.function == 1 && call.command == 13) printed += call.args;
        return printed;
    }

    std::optional<testsupport::ClockedEpapFake> fake;
};

}  // namespace

TEST_F(PadServices, AcknowledgementByCommand) {
    struct Case {
        const char* cd;
        const char* more;
        char acknowledgement;
    } cases[] = {
        {"c15", "", '3'},                    // neither a text nor an entry
        {"c43", "", '3'},                    // nothing to print
        {"c43", "{D3L}", '3'},               // an empty text neither
        {"c43", "{D3L}LIGNE 1", '0'},
        {"c1j", "", '0'},
        {"c1h", "", '0'},
        {"c1i", "", '0'},
        {"mgs", "", '0'},
        {"C1J", "", '0'},                    // commands compared without letter case
        {"c18", "", '3'},                    // no event asked
        {"c18", "{TM11}1{TM10}1", '6'},      // insertion after removal
        {"c18", "{TM10}1", '0'},
        {"c77", "", '3'},                    // not a pad command
    };
    for (const Case& c : cases) {
        Enter(c.cd, c.more);
        record->displayMode = 0;
        EXPECT_EQ(PadServiceStart(), 0) << c.cd << c.more;
        EXPECT_EQ(context->posAnswer[0], c.acknowledgement) << c.cd << c.more;
        EXPECT_EQ(context->posAnswer[1], '\0') << c.cd << c.more;
        EXPECT_EQ(record->displayMode, 1) << c.cd << c.more;
        if (c.acknowledgement == '0') {
            EXPECT_EQ(context->loopState, 50) << c.cd << c.more;
            EXPECT_EQ(record->step, 1) << c.cd << c.more;
        } else {
            EXPECT_EQ(context->loopState, 0) << c.cd << c.more;
            EXPECT_EQ(record->step, 0) << c.cd << c.more;
        }
    }
    // A command that is not the pad's leaves no request behind it.
    Enter("c77");
    PadServiceStart();
    EXPECT_STREQ(context->posRequest, "");
}

// The whole round of a request through the main loop, answered by the next
// idle pass: the acknowledgement, then the final answer.
TEST_F(PadServices, ServerLinkCheckWithoutAServerAnswers31) {
    Send("{SS}R{PS}" + std::to_string(station) + "{SV}s4{CD}c1j{F}");
    RunLoopPass();  // idle: the request is dispatched to state 50
    ASSERT_EQ(context->loopState, 50);
    RunUntilIdle();
    RunLoopPass();
    clock.Serve();
    EXPECT_EQ(clock.received, (std::vector<std::string>{"0", Answer("c1j", "{RS}31")}));
}

TEST_F(PadServices, ServerLinkCheckLooksAtTheConnection) {
    struct Case {
        const char* name;
        int connectionState;
        int comState;
        int handle;
        const char* pushed;  // type of a message already received, or null
        bool broken;
        const char* rs;
    } cases[] = {
        {"nothing received", 1, KTM_COMM_NETWORK, 7, nullptr, false, "01"},
        {"an answer received", 1, KTM_COMM_NETWORK, 7, "1400", false, "01"},
        {"a socket cut received", 1, KTM_COMM_NETWORK, 7, "9999", false, "31"},
        {"the link lost", 1, KTM_COMM_NETWORK, 7, nullptr, true, "31"},
        {"no network stream", 1, KTM_COMM_NOT_CONNECTED, 7, nullptr, false, "31"},
        {"no handle", 1, KTM_COMM_NETWORK, -1, nullptr, false, "31"},
    };
    for (const Case& c : cases) {
        testsupport::MemoryClientBox link;
        if (c.pushed != nullptr) link.push(netsim::NetMessage{"", "", "", c.pushed, "x"});
        if (c.broken) link.breakLink();
        KTM_COMM com{};
        com.state = c.comState;
        com.handle = c.handle;
        link.box()->com = &com;
        ANIBox annex{};
        annex.box = link.box();
        context->serverBox = &annex;
        context->connectionState = c.connectionState;
        Enter("c1j");
        record->step = 3;
        EXPECT_EQ(PadServiceEnd(), 0) << c.name;
        EXPECT_STREQ(record->resultCode, c.rs) << c.name;
        EXPECT_EQ(record->step, 10) << c.name;
        link.box()->com = nullptr;
        context->serverBox = nullptr;
    }
    context->connectionState = 0;
}

// The connection that failed stays failed for the check, whatever the
// stream's block still says.
TEST_F(PadServices, ServerLinkMarkedFailedAnswers31_Mended) {
    testsupport::MemoryClientBox link;
    KTM_COMM com{};
    com.state = KTM_COMM_NETWORK;
    com.handle = 7;
    link.box()->com = &com;
    ANIBox annex{};
    annex.box = link.box();
    context->serverBox = &annex;
    for (int failed : {2, 3}) {
        context->connectionState = failed;
        Enter("c1j");
        record->step = 3;
        PadServiceEnd();
        EXPECT_STREQ(record->resultCode, "31") << failed;
    }
    link.box()->com = nullptr;
    context->serverBox = nullptr;
    context->connectionState = 0;
}

TEST_F(PadServices, ContinuousEntrySendsItsBlockAndWaitsForIt) {
    fake->copiers[5] = [](va_list a) {
        const auto* block = va_arg(a, const TermDisplayBlock*);
        return std::to_string(block->kind) + "/" + std::string(TermDisplay_Field(*block, 0)) + "/" +
               std::to_string(block->keyWaitFlag);
    };
    struct Case {
        const char* more;
        const char* block;
        int echoMs;
        int timerSeconds;
    } cases[] = {
        {"", "5/1/1", 7202500, 7202},                   // two hours, beep "1"
        {"{TM0}300{TM84}2", "5/2/1", 32500, 32},        // TM0 in tenths of a second
        {"{TM0}0", "5/1/1", 2500, 2},
        {"{TM0}12x", "5/1/1", 7202500, 7202},           // not a number: the long wait
    };
    for (const Case& c : cases) {
        fake->calls.clear();
        Enter("c1i", c.more);
        ASSERT_EQ(PadServiceStart(), 0) << c.more;
        ASSERT_EQ(record->step, 1) << c.more;
        EXPECT_EQ(PadContinuousEntry(), 0) << c.more;
        const auto sets = fake->callsOf("set");
        ASSERT_EQ(sets.size(), 1u) << c.more;
        EXPECT_EQ(sets[0].function, 0) << c.more;
        EXPECT_EQ(sets[0].command, 5) << c.more;
        EXPECT_EQ(sets[0].args, c.block) << c.more;
        EXPECT_EQ(fake->callsOf("send").size(), 1u) << c.more;
        EXPECT_EQ(record->step, 2) << c.more;
        EXPECT_EQ(record->echoTimeoutMs, c.echoMs) << c.more;
        EXPECT_EQ(context->timerDuration, c.timerSeconds) << c.more;
        EXPECT_EQ(record->resetRequired, 1) << c.more;
        EXPECT_EQ(context->terminalFunction, 0) << c.more;
        // The echo of the terminal ends it: answered "01".
        record->step = 3;
        PadServiceEnd();
        EXPECT_STREQ(record->resultCode, "01") << c.more;
    }
}

TEST_F(PadServices, ContinuousEntryThatCannotBeSentEndsWithTheTerminalResult) {
    struct Case {
        const char* op;
        int status;
        const char* trace;
        const char* rs;
    } cases[] = {
        {"set", PV_CMD_UNKNOWN, "Creation du script d'activation de saisie infinie echouee (2)", "99"},
        {"send", PV_NET_FAILED, "Emission du script d'activation de saisie infinie echouee (18)", "32"},
    };
    for (const Case& c : cases) {
        fake->script(c.op, {c.status});
        Enter("c1i");
        PadServiceStart();
        TraceCapture trace;
        PadContinuousEntry();
        EXPECT_TRUE(trace.Contains(c.trace)) << c.op;
        EXPECT_EQ(record->step, 10) << c.op;
        EXPECT_STREQ(record->resultCode, c.rs) << c.op;
        EXPECT_EQ(record->resetRequired, 0) << c.op;
    }
}

TEST_F(PadServices, ResetWithoutADisplayAnswers32) {
    Enter("c1h");
    PadServiceStart();
    PadContinuousEntry();
    EXPECT_EQ(record->step, 10);
    EXPECT_STREQ(record->resultCode, "32");
}

TEST_F(PadServices, PendingTicketsArePrintedAndAnswered01) {
    AddPosWindow();
    Enter("mgs");
    PadServiceStart();
    const int64_t before = clock.nowMs();
    EXPECT_EQ(PadContinuousEntry(), 0);
    EXPECT_GE(clock.nowMs() - before, 1000);  // the printing message stays a second
    EXPECT_STREQ(record->resultCode, "01");
    EXPECT_EQ(record->step, 10);
    EXPECT_STREQ(context->posRequest, "");
    PadServiceAnswer();
    EXPECT_EQ(std::string(context->posAnswer), Answer("mgs", "{RS}01"));
    EXPECT_EQ(context->loopState, 0);
    EXPECT_EQ(record->step, 0);
    EXPECT_STREQ(record->resultCode, "");
}

// The text to print goes through a file of the station, printed line by
// line on the terminal's printer and gone afterwards; without a printer
// zone it is not printed, and gone all the same.
TEST_F(PadServices, PrintedTextReachesThePrinterAndLeavesNoFileBehind) {
    const auto noFileLeft = [this] {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.path()))
            EXPECT_EQ(entry.path().filename().string().rfind("PADPRINT", 0), std::string::npos) << entry.path();
    };
    ASSERT_TRUE(WithPrinter());
    Enter("c43", "{D3L}LIGNE 1\r\nLIGNE 2");
    ASSERT_EQ(PadServiceStart(), 0);
    EXPECT_EQ(PadContinuousEntry(), 0);
    EXPECT_EQ(record->step, 10);
    EXPECT_STREQ(record->resultCode, "01");
    const std::string printed = Printed();
    EXPECT_NE(printed.find("LIGNE 1\r\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("LIGNE 2"), std::string::npos) << printed;
    noFileLeft();

    KT_TEXT_WINDOW* e6 = KTS_GetWindow(context->box, "E6");
    std::snprintf(e6->name, sizeof e6->name, "%s", "Z6");  // the printer zone gone
    Enter("c43", "{D3L}LIGNE 3");
    PadServiceStart();
    PadContinuousEntry();
    EXPECT_STRNE(record->resultCode, "01");
    noFileLeft();
    std::snprintf(e6->name, sizeof e6->name, "%s", "E6");
}

// A text longer than 500 characters is printed whole, its last line too.
TEST_F(PadServices, LongTextIsPrintedWhole_Mended) {
    ASSERT_TRUE(WithPrinter());
    std::string text;
    for (int line = 0; line < 12; ++line) text += "LIGNE " + std::to_string(line) + std::string(50, '.') + "\r\n";
    text += "DERNIERE";
    ASSERT_GT(text.size(), 500u);
    Enter("c43", "{D3L}" + text);
    ASSERT_EQ(PadServiceStart(), 0);
    PadContinuousEntry();
    EXPECT_STREQ(record->resultCode, "01");
    const std::string printed = Printed();
    EXPECT_NE(printed.find("LIGNE 11"), std::string::npos) << printed;
    EXPECT_NE(printed.find("DERNIERE"), std::string::npos) << printed;
}

TEST_F(PadServices, AnswerCarriesTheResultOrNinetyNine) {
    struct Case {
        const char* rs;
        const char* tags;
    } cases[] = {{"01", "{RS}01"}, {"", "{RS}99"}, {"30", "{RS}30"}};
    for (const Case& c : cases) {
        Enter("c1j");
        CopyField(record->resultCode, c.rs);
        record->step = 10;
        EXPECT_EQ(PadServiceAnswer(), 0) << c.rs;
        EXPECT_EQ(std::string(context->posAnswer), Answer("c1j", c.tags)) << c.rs;
        EXPECT_STREQ(record->resultCode, "") << c.rs;
        EXPECT_EQ(context->loopState, 0) << c.rs;
    }
}

// A RUDA display asked with a time-out is reset ("9001") once the answer is
// built, and only then; another display is not.
TEST_F(PadServices, RudaDisplayWithATimeOutIsResetAfterTheAnswer) {
    struct Case {
        int protocol;
        bool reset;
    } cases[] = {{kRuda, true}, {kOther, false}};
    for (const Case& c : cases) {
        fake->protocols[0] = fake->protocols[4] = c.protocol;
        Enter("c15", "{TM2}BONJOUR{TM0}20");
        ASSERT_EQ(PadServiceStart(), 0) << c.protocol;
        ASSERT_EQ(context->posAnswer[0], '0') << c.protocol;
        PadContinuousEntry();
        EXPECT_EQ(record->resetRequired, 1) << c.protocol;
        record->step = 3;
        PadServiceEnd();
        fake->calls.clear();
        PadServiceAnswer();
        const std::string answer = context->posAnswer;
        EXPECT_NE(answer.find("{SV}s4{CD}c15{TM90}"), std::string::npos) << answer;
        bool resetSent = false;
        for (const auto& call : fake->callsOf("set")) resetSent = resetSent || call.command == 152;
        EXPECT_EQ(resetSent, c.reset) << c.protocol;
        EXPECT_EQ(record->rebootKind, 0) << c.protocol;
        EXPECT_EQ(context->loopState, 0) << c.protocol;
    }
}

// A cheque read for the cash register is given back once answered.
TEST_F(PadServices, ChequeReadIsGivenBackAfterTheAnswer) {
    fake->copiers[10] = [](va_list args) {
        const auto* card = va_arg(args, const CardReadRecord*);
        return std::to_string(card->chequeRequested) + "/" + std::to_string(card->chequeOptions);
    };
    context->pinpadProtocolClass = 6;  // a cheque reader of its own
    Enter("c18", "{TM15}1");
    ASSERT_EQ(PadServiceStart(), 0);
    CardReadRecord& card = record->cardReadRecord;
    card.technology = CARD_TECH_CHEQUE;
    card.presentCount = 1;
    CopyField(card.eventData, "D0012345D000123456789F987654321012B");
    card.eventLength = 35;
    CopyField(record->resultCode, "01");
    record->step = 10;
    fake->calls.clear();
    PadServiceAnswer();
    EXPECT_NE(std::string(context->posAnswer).find("{TM80}TM15{D40}D0012345D000123456789F987654321012B{RS}01"),
              std::string::npos)
        << context->posAnswer;
    std::vector<std::string> chequeCommands;
    for (const auto& call : fake->callsOf("set"))
        if (call.function == 3 && call.command == 10) chequeCommands.push_back(call.args);
    ASSERT_EQ(chequeCommands.size(), 1u);
    EXPECT_EQ(chequeCommands[0], "1/64");  // give back
    context->pinpadProtocolClass = 0;
}

// The terminal events through the service: TM11 alone with no card in the
// reader is answered at once, without a wait.
TEST_F(PadServices, CardRemovalWithoutACardIsAnsweredAtOnce) {
    fake->protocols[4] = kRuda;
    // The card-status command finds no card.
    Enter("c18", "{TM11}1");
    ASSERT_EQ(PadServiceStart(), 0);
    ASSERT_EQ(context->posAnswer[0], '0');
    context->authorisationMode = 0;
    EXPECT_EQ(PadContinuousEntry(), 0);
    EXPECT_EQ(record->step, 10);
    EXPECT_STREQ(record->resultCode, "01");
    PadServiceAnswer();
    EXPECT_EQ(std::string(context->posAnswer), Answer("c18", "{TM11}1{TM80}TM11{RS}01"));
}

namespace {

// A RUDA display on a pseudo-terminal: the reset control goes to it.
class PadServicesOnRuda : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        scoped.reset();  // the simulator answers in real time
        terminal.emplace("", "EFT_DSP");
        context->papBox = EPAP_GetBox();
    }
    void TearDown() override {
        terminal.reset();
        context->papBox = nullptr;
        AppSessionTest::TearDown();
    }
    std::optional<testsupport::RudaLineStation> terminal;
};

}  // namespace

TEST_F(PadServicesOnRuda, ResetIsSentAndItsEchoAwaitedTwoHours) {
    ASSERT_TRUE(terminal->ready());
    const std::string request = "{SS}R{PS}1{SV}s4{CD}c1h{F}";
    std::memcpy(context->posRequest, request.c_str(), request.size() + 1);
    CopyField(record->service, "s4");
    CopyField(record->command, "c1h");
    record->step = 0;
    context->loopState = 50;
    ASSERT_EQ(PadServiceStart(), 0);
    const size_t before = terminal->exchanges().size();
    EXPECT_EQ(PadContinuousEntry(), 0);
    EXPECT_EQ(record->step, 2);
    EXPECT_EQ(record->echoTimeoutMs, 7202500);
    EXPECT_EQ(record->resetRequired, 1);
    EXPECT_EQ(context->terminalFunction, 0);
    const auto all = terminal->exchanges();
    ASSERT_GT(all.size(), before);
    ASSERT_GE(all.back().apdu.size(), 2u);
    EXPECT_EQ(all.back().apdu[0], 0xD0);  // the control command
}
