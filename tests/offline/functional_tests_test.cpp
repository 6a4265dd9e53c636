// The functional tests of the cash register (SV "sqa"): the frame of a
// simulated terminal answer, then the runner and the tests in a session of
// the program on a copy of the example tree, the cash register played on
// the POS link by the test clock and the terminal by the recording fake of
// the script API (or, for the level-2 test, the RUDA terminal simulator on a
// pseudo-terminal).
#include "offline/functional_tests.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cardsim/emv_card.h"
#include "core/tag_buffer.h"
#include "offline/offline_services.h"
#include "periph/terminal_box.h"
#include "rudasim/ruda_terminal.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/ruda_line_station.h"
#include "support/trace_capture.h"
#include "transactions/terminal_commands.h"
#include "comm/com_channel.h"
#include "comm/port_api.h"
#include "support/com_fixture.h"

namespace {

using testsupport::TraceCapture;

std::string Tag(const std::string& message, const std::string& code) {
    const std::string key = "{" + code + "}";
    const size_t at = message.find(key);
    if (at == std::string::npos) return "(none)";
    const size_t from = at + key.size();
    return message.substr(from, message.find('{', from) - from);
}

TEST(FunctionalTestFrame, BuildsTheTerminalFrameOfTheData) {
    const struct {
        int hex;
        std::string data;
        std::string frame;
    } cases[] = {
        {1, "9000", std::string("0007\0\x90\x00", 7)},
        {1, "e0059000", std::string("0009\0\xe0\x05\x90\x00", 9)},
        {0, "AB", std::string("0007\0AB", 7)},
        {0, "90", std::string("0007\0" "90", 7)},
    };
    for (const auto& c : cases) {
        std::string frame = "old";
        ASSERT_TRUE(BuildInjectedFrame(c.hex, c.data.data(), static_cast<int>(c.data.size()), &frame)) << c.data;
        EXPECT_EQ(frame, c.frame) << c.data;
    }
    // Longer payloads keep four digits of length (lower case).
    const std::string big(2 * 300, 'F');
    std::string frame;
    ASSERT_TRUE(BuildInjectedFrame(1, big.data(), static_cast<int>(big.size()), &frame));
    EXPECT_EQ(frame.substr(0, 5), std::string("0131\0", 5));
    EXPECT_EQ(frame.size(), 305u);
}

TEST(FunctionalTestFrame, RefusesDataThatMakesNoFrame_Mended) {
    const struct {
        int hex;
        const char* data;
        int length;
    } cases[] = {
        {1, "900", 3},     // odd: half a byte would be made up
        {1, "9G00", 4},    // not hexadecimal
        {1, "90 0", 4},
        {1, "", 0},
        {0, "", 0},
        {1, nullptr, 4},
    };
    for (const auto& c : cases) {
        std::string frame = "kept";
        EXPECT_FALSE(BuildInjectedFrame(c.hex, c.data, c.length, &frame)) << (c.data ? c.data : "(null)");
        EXPECT_EQ(frame, "kept");
    }
    // More than a frame holds.
    const std::string huge(2 * 12701, '0');
    std::string frame;
    EXPECT_FALSE(BuildInjectedFrame(1, huge.data(), static_cast<int>(huge.size()), &frame));
}

// A session whose cash register sends the test requests.
class FunctionalTests : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        epap.protocols[4] = 16;
        epap.protocols[0] = 16;
    }
    void TearDown() override {
        context->runningRequestTest = nullptr;
        epap.protocols.clear();
        AppSessionTest::TearDown();
    }
    void Enable() {
        optionsHook() = [](OptionValues& o) { o.FunctionalTests = 1; };
    }
    std::string Request(const std::string& tags) { return "{SS}R{PS}" + std::to_string(station) + tags + "{F}"; }
    // The messages written to the cash register for one request.
    std::vector<std::string> Run(const std::string& tags) {
        const size_t before = clock.received.size();
        Send(Request(tags));
        RunUntilIdle(20);
        EXPECT_EQ(context->loopState, 0);
        return std::vector<std::string>(clock.received.begin() + static_cast<long>(before), clock.received.end());
    }
    // The request as the session holds it after dispatch (no test run).
    void Hold(const std::string& tags) { HoldText(Request(tags)); }
    void HoldText(const std::string& text) {
        std::memset(context->posRequest, 0, sizeof context->posRequest);
        std::memcpy(context->posRequest, text.data(), text.size());
    }
    // A request test refused at once ('3'), then answered as failed,
    // without SQANS.
    void ExpectRefusedThenFailed(const std::string& tags) {
        const auto sent = Run("{SV}sqa{CD}cs3" + tags);
        ASSERT_EQ(sent.size(), 2u) << tags;
        EXPECT_EQ(sent[0], "3") << tags;
        EXPECT_EQ(Tag(sent[1], "SV"), "sqa") << tags;
        EXPECT_EQ(Tag(sent[1], "RS"), "11") << tags;
        EXPECT_EQ(Tag(sent[1], "SQANS"), "(none)") << tags;
        EXPECT_EQ(context->runningRequestTest, nullptr) << tags;
    }
    // Calls that reached the terminal (protocol look-ups aside).
    size_t TerminalCalls() const {
        size_t n = 0;
        for (const auto& c : epap.calls)
            if (c.op != "protocol") ++n;
        return n;
    }

    testsupport::ClockedEpapFake epap{&clock};
    TraceCapture trace;
};

TEST_F(FunctionalTests, OffByDefaultAnswerThreeAndRunNothing_Mended) {
    const auto sent = Run("{SV}sqa{CD}cs1");
    EXPECT_EQ(sent, std::vector<std::string>{"3"});
    EXPECT_TRUE(trace.Contains("Tests fonctionnels non autorises"));
    EXPECT_FALSE(trace.Contains("Start GUI functional tests"));
    // Any value but 1 keeps them off.
    optionsHook() = [](OptionValues& o) { o.FunctionalTests = 2; };
    EXPECT_EQ(Run("{SV}sqa{CD}cs3{SQISO2}9000{SQRQ}{SV}s1{CD}c1{F}"), std::vector<std::string>{"3"});
    EXPECT_EQ(TerminalCalls(), 0u);
}

TEST_F(FunctionalTests, UnknownCodesAreAnsweredThreeOnly) {
    Enable();
    for (const char* cd : {"cs5", "CS1", "cs", "cs10", "c1"}) {
        const auto sent = Run(std::string("{SV}sqa{CD}") + cd);
        EXPECT_EQ(sent, std::vector<std::string>{"3"}) << cd;
    }
    EXPECT_EQ(TerminalCalls(), 0u);
}

TEST_F(FunctionalTests, TestKindByExactCode) {
    const struct {
        const char* cd;
        int kind;
    } cases[] = {{"cs1", 1}, {"cs2", 2}, {"cs3", 3}, {"cs4", 4}, {"cs5", 0}, {"Cs2", 0}, {"", 0}, {"cs1 ", 0}};
    for (const auto& c : cases) {
        Hold(std::string("{SV}sqa{CD}") + c.cd);
        EXPECT_EQ(getFunctionalTestKind(), c.kind) << '"' << c.cd << '"';
    }
    Hold("{SV}sqa");
    EXPECT_EQ(getFunctionalTestKind(), 0);
}

TEST_F(FunctionalTests, GuiListsDecideTheResult) {
    Enable();
    const struct {
        const char* tags;
        const char* rs;
        int64_t pauses;  // ms of pauses between the messages shown
    } cases[] = {
        // Nothing at all: passed, nothing shown.
        {"", "01", 0},
        // Two indexes, one type: nothing shown, failed.
        {"{SQIM}ZNP_DSP_HOLDER_WAIT_FOR{SQIM}ZNP_DSP_HOLDER_WAIT_FOR{SQTM}wait", "11", 0},
        // A customised message without its type.
        {"{SQCM}BONJOUR", "11", 0},
        // Two indexed then one customised message, 300 ms each.
        {"{TM0}300{SQIM}ZNP_DSP_HOLDER_WAIT_FOR{SQTM}wait{SQIM}ZNP_DSP_HTML_CARD_MUTE{SQTM}error"
         "{SQCM}BONJOUR{SQTC}OK",
         "01", 900},
        // The default pause is 2000 ms.
        {"{SQCM}BONJOUR{SQTC}OK", "01", 2000},
    };
    for (const auto& c : cases) {
        const int64_t slept = clock.slept;
        const size_t calls = TerminalCalls();
        const auto sent = Run(std::string("{SV}sqa{CD}cs1") + c.tags);
        // Something reached the terminal only when a message was shown.
        EXPECT_EQ(TerminalCalls() > calls, c.pauses > 0) << c.tags;
        ASSERT_EQ(sent.size(), 2u) << c.tags;
        // Acknowledged first, then answered.
        EXPECT_EQ(sent[0], "0") << c.tags;
        EXPECT_EQ(sent[1], AnswerHead().substr(0, AnswerHead().find("{SS}")) + "{SV}sqa{CD}cs1{SS}A{RS}" + c.rs + "{F}")
            << c.tags;
        EXPECT_GE(clock.slept - slept, c.pauses) << c.tags;
    }
    EXPECT_TRUE(trace.Contains("Number of indexes is not corresponding to number of message type"));
    EXPECT_TRUE(trace.Contains("Number of messages is not corresponding to number of customized message type"));
}

TEST_F(FunctionalTests, GuiRebootsTheTerminalOfTheKindAsked) {
    Enable();
    const struct {
        const char* tm16;
        const char* trace;  // the reboot's trace, null for none
    } cases[] = {{"", nullptr}, {"{TM16}0", nullptr}, {"{TM16}-1", nullptr},
                 {"{TM16}1", "Soft Reset"}, {"{TM16}2", "Hard Reboot"}, {"{TM16}3", "RUDA Reboot"}};
    for (const auto& c : cases) {
        TraceCapture capture;
        const auto sent = Run(std::string("{SV}sqa{CD}cs1") + c.tm16);
        ASSERT_EQ(sent.size(), 2u) << c.tm16;
        EXPECT_EQ(Tag(sent[1], "RS"), "01") << c.tm16;
        const bool rebooted = capture.Contains("[REBOOT]");
        EXPECT_EQ(rebooted, c.trace != nullptr) << c.tm16;
        if (c.trace != nullptr) {
            EXPECT_TRUE(capture.Contains(c.trace)) << c.tm16;
        }
    }
}

TEST_F(FunctionalTests, GuiValueLongerThanItsSlotFailsTheTest_Mended) {
    Enable();
    const std::string fits(49, 'A'), over(50, 'A');
    auto sent = Run("{SV}sqa{CD}cs1{TM0}1{SQCM}" + fits + "{SQTC}OK");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Tag(sent[1], "RS"), "01");
    sent = Run("{SV}sqa{CD}cs1{TM0}1{SQCM}" + over + "{SQTC}OK");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(Tag(sent[1], "RS"), "11");
}

TEST_F(FunctionalTests, QrTestNeedsItsCode_Mended) {
    Enable();
    epap.copiers[166] = [](va_list args) {
        const char* content = va_arg(args, const char*);
        const char* second = va_arg(args, const char*);
        return std::string(content) + "|" + second;
    };
    auto sent = Run("{SV}sqa{CD}cs2{SQTQ}1");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "0");
    EXPECT_EQ(Tag(sent[1], "RS"), "11");
    EXPECT_TRUE(trace.Contains("QR Code absent de la requete"));
    EXPECT_TRUE(epap.callsOf("set").empty());

    sent = Run("{SV}sqa{CD}cs2{SQQR}https://example.test/q?a=1{SQTQ}2");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], "0");
    EXPECT_EQ(Tag(sent[1], "RS"), "01");
    const auto sets = epap.callsOf("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].function, 4);
    EXPECT_EQ(sets[0].command, 166);
    EXPECT_EQ(sets[0].args, "https://example.test/q?a=1|2");
}

TEST_F(FunctionalTests, RequestTestParse) {
    const std::string stripe = cardsim::ToHex(rudasim::StripeEvent("", "4970100000000006=2912", ""));
    const struct {
        std::string tags;
        int parse;
        std::string request;  // the embedded request taken
        std::string input;
    } cases[] = {
        {"{SQISO2}" + stripe + "{SQRQ}{SS}R{PS}7{SV}s0{CD}c1{D10}500{F}", 0, "{SS}R{PS}7{SV}s0{CD}c1{D10}500{F}",
         stripe},
        // The first present of CSALL, ISO2, ATR.
        {"{SQATR }3B00{SQISO2}9000{SQCSALL}6F00{SQRQ}{SV}s1{CD}c2{F}", 0, "{SV}s1{CD}c2{F}", "6F00"},
        {"{SQATR }3B00{SQRQ}{SV}s1{CD}c2{F}", 0, "{SV}s1{CD}c2{F}", "3B00"},
        // Tags after the embedded request's end are not the test's.
        {"{SQRQ}{SV}s0{CD}c1{F}{SQISO2}9000", 1, "", ""},
        {"{SQISO2}9000", 1, "", ""},
        {"{SQISO2}9000{SQRQ}{CD}c1{F}", 1, "", ""},
        {"{SQISO2}9000{SQRQ}{SV}s0{F}", 1, "", ""},
        {"{SQISO2}9000{SQRQ}{SV}s0123{CD}c1{F}", 1, "", ""},
        {"{SQISO2}9000{SQRQ}{F}", 1, "", ""},
    };
    for (const auto& c : cases) {
        Hold("{SV}sqa{CD}cs3" + c.tags);
        FunctionalTest_Req test;
        EXPECT_EQ(test.parse(), c.parse) << c.tags;
        if (c.parse != 0) continue;
        EXPECT_EQ(test.request, c.request) << c.tags;
        EXPECT_EQ(test.getSimulatedInput(), c.input) << c.tags;
        EXPECT_EQ(std::string(context->posRequest), c.request) << c.tags;
        EXPECT_EQ(std::string(record->service), Tag(c.request, "SV"));
        EXPECT_EQ(std::string(record->command), Tag(c.request, "CD"));
    }
    // A request without any end tag: the embedded one runs to its end and
    // gets one.
    HoldText("{SS}R{PS}7{SV}sqa{CD}cs3{SQISO2}9000{SQRQ}{SV}s0{CD}c3{D10}1");
    {
        FunctionalTest_Req test;
        EXPECT_EQ(test.parse(), 0);
        EXPECT_EQ(test.request, "{SV}s0{CD}c3{D10}1{F}");
    }
    // The process tag reader keeps its separators whatever the parse met.
    ATAG_BUFFER* tags = TAG_GetProcessBuffer();
    EXPECT_STREQ(tags->openSeparator, "{");
    EXPECT_STREQ(tags->closeSeparator, "}");
    EXPECT_STREQ(tags->endTag, "{F}");
    EXPECT_TRUE(trace.Contains("Requete absente de la requete de tests"));
    EXPECT_TRUE(trace.Contains("Aucun parametre present pour la requete a traiter"));
    EXPECT_TRUE(trace.Contains("Piste ISO2 parametree"));
    EXPECT_TRUE(trace.Contains("ATR parametre"));
    EXPECT_TRUE(trace.Contains("CSALL parametre"));
}

TEST_F(FunctionalTests, RequestTestWithoutPaymentAnswersWithoutTransaction_Mended) {
    Enable();
    const auto sent = Run("{SV}sqa{CD}cs3{SQISO2}9000{SQRQ}{SV}s1{CD}c1{F}");
    ASSERT_EQ(sent.size(), 2u);
    // Acknowledged as every request, though no transaction runs.
    EXPECT_EQ(sent[0], "0");
    EXPECT_EQ(Tag(sent[1], "SV"), "sqa");
    EXPECT_EQ(Tag(sent[1], "CD"), "cs3");
    EXPECT_EQ(Tag(sent[1], "RS"), "01");
    EXPECT_EQ(TerminalCalls(), 0u);
    EXPECT_EQ(context->runningRequestTest, nullptr);
}

TEST_F(FunctionalTests, RequestTestThatCannotParseAnswersThreeThenFailed) {
    Enable();
    for (const char* tags : {"{SQRQ}{SV}s0{CD}c1{F}", "{SQISO2}9000", "{SQISO2}9000{SQRQ}{CD}c1{F}"})
        ExpectRefusedThenFailed(tags);
    EXPECT_EQ(TerminalCalls(), 0u);
}

TEST_F(FunctionalTests, RequestTestOfADroppedTransactionFails_Mended) {
    Enable();
    // A payment command its start does not serve: acknowledged '3' and
    // dropped (loop state 0), never reaching the end of a transaction.
    ExpectRefusedThenFailed("{SQISO2}9000{SQRQ}{SV}s0{CD}c99x{F}");
}

// The card reading of a request test is answered once from the simulated
// input, decoded by the RUDA decoder; the next reading asks the terminal.
TEST_F(FunctionalTests, CardResultTakenOnceFromTheSimulatedAnswer) {
    testsupport::RudaLineStation terminal("", "EFT_CAM_1");
    ASSERT_TRUE(terminal.ready());
    context->papBox = EPAP_GetBox();
    Hold("{SV}sqa{CD}cs3{SQISO2}" + cardsim::ToHex(rudasim::StripeEvent("", ";4970100000000006=29121010000000000?", "")) +
         "{SQRQ}{SV}s0{CD}c1{F}");
    FunctionalTest_Req test;
    ASSERT_EQ(test.parse(), 0);
    context->runningRequestTest = &test;
    std::memset(&record->cardReadRecord, 0, sizeof record->cardReadRecord);
    // Nothing armed: the simulated answer stands for an armed reading.
    EXPECT_EQ(TermGetCardResult(100), 0);
    EXPECT_TRUE(test.isSimulatedInputUsed());
    const CardReadRecord& card = record->cardReadRecord;
    EXPECT_EQ(card.technology, 2);
    EXPECT_NE(std::string(card.eventData, sizeof card.eventData).find("4970100000000006D2912"), std::string::npos) << card.eventData;
    // Nothing went to the terminal for it.
    EXPECT_TRUE(epap.callsOf("get").empty());
    // The second reading is the terminal's.
    TermGetCardResult(100);
    EXPECT_EQ(epap.callsOf("get").size(), 1u);
    context->runningRequestTest = nullptr;
    // The simulated terminal's box goes with it.
    context->papBox = nullptr;
}

TEST_F(FunctionalTests, InjectionWithoutFunctionOrDataGivesOne) {
    Hold("{SV}sqa{CD}cs3");
    KT_EPERIPH_API* saved = context->papBox;
    context->papBox = nullptr;
    EXPECT_EQ(FunctionalTest_InjectTerminalAnswer(4, 100, 1, "9000", 4, &record->cardReadRecord), 1);
    context->papBox = saved;
    EXPECT_EQ(FunctionalTest_InjectTerminalAnswer(4, 100, 1, "", 0, &record->cardReadRecord), 1);
    EXPECT_EQ(FunctionalTest_InjectTerminalAnswer(4, 100, 1, "9", 1, &record->cardReadRecord), 1);
    EXPECT_TRUE(trace.Contains("Donnee simulee invalide"));
}

// The level-2 test against the RUDA terminal simulator (its "l2"
// statements), on the real clock: the test is run as state 200 runs it and
// its answer read from the POS answer buffer.
class FunctionalTestLevel2 : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        scoped.reset();
        Options.FunctionalTests = 1;
    }
    void TearDown() override {
        terminal.reset();
        context->papBox = nullptr;
        AppSessionTest::TearDown();
    }
    bool Start(const std::string& scenario) {
        terminal.reset();
        terminal.emplace(scenario, "EFT_CAM_1");
        context->papBox = EPAP_GetBox();
        // The terminal's port is the one the trace marker goes to.
        PortVPSL(terminal->pty.port, nullptr);
        return terminal->ready();
    }
    // Runs "cs4" with these tags: the answer written for the cash register.
    std::string RunL2(const std::string& tags) {
        clock.Serve();  // the previous acknowledgement taken
        const std::string text = "{SS}R{PS}" + std::to_string(station) + "{SV}sqa{CD}cs4" + tags + "{F}";
        std::memset(context->posRequest, 0, sizeof context->posRequest);
        std::memcpy(context->posRequest, text.data(), text.size());
        std::memset(context->posAnswer, 0, sizeof context->posAnswer);
        // As the dispatch of every request does.
        ClearCardRecords();
        EFTOC_StartTimer(context, 7200);
        context->loopState = 200;
        runFunctionalTests();
        EXPECT_EQ(context->loopState, 100) << tags;
        clock.Serve();
        return context->posAnswer;
    }
    rudasim::RudaLevel2Record Level2() { return terminal->terminal().level2Record(); }

    static constexpr const char* kCard =
        "l2 candidates A0000000421010:CB\n"
        "l2 card pan=4970100000000006 exp=291231 aip=1800 cdol1=9F02069F1A02 cdol2=8A02 cid=40 "
        "ac=1122334455667788 tvr=0000008000 tsi=E800\n";
    static constexpr const char* kAmount = "{D10}1500{D0}978{SQCD}c1";

    std::optional<testsupport::RudaLineStation> terminal;
    TraceCapture trace;
};

TEST_F(FunctionalTestLevel2, SecondContinueOutcomeDecidesTheResult) {
    const struct {
        const char* outcome;
        const char* rs;
        const char* trace;
    } cases[] = {
        {"E3", "01", nullptr},
        {"E5", "11", "AAC demande par le terminal et correspond au TAC DENIAL donc refus"},
        {"E4", "11", "Erreur de recuperation du crypto acquereur"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.outcome);
        ASSERT_TRUE(Start(std::string(kCard) + "l2 outcome 184 " + c.outcome + "\n"));
        TraceCapture capture;
        // From the start of the transaction in the terminal.
        const std::string answer = RunL2(std::string("{SQL2ST}1") + kAmount);
        EXPECT_EQ(Tag(answer, "SV"), "sqa");
        EXPECT_EQ(Tag(answer, "CD"), "cs4");
        EXPECT_EQ(Tag(answer, "RS"), c.rs) << answer;
        const auto l2 = Level2();
        EXPECT_EQ(l2.starts, 1);
        EXPECT_EQ(l2.prevalidations, 0);  // one candidate
        EXPECT_EQ(l2.firstContinues, 1);
        EXPECT_EQ(l2.secondContinues, 1);
        EXPECT_TRUE(capture.Contains("TVR correspond avec les TACs DENIAL demande du 2nd continue"));
        if (c.trace != nullptr) {
            EXPECT_TRUE(capture.Contains(c.trace));
        }
        // The candidate chosen is the record's.
        EXPECT_EQ(record->offlineAidLength, 7);
        EXPECT_EQ(std::string(record->offlineLabel), "CB");
    }
}

TEST_F(FunctionalTestLevel2, CardWaitThatCannotShowItsScreenFails) {
    // A card reader without a display: the wait screen fails, so the card
    // is never asked for and the dialogue never starts.
    ASSERT_TRUE(Start(std::string(kCard) + "event chip A0000000421010\nl2 outcome 184 E3\n"));
    const std::string answer = RunL2(kAmount);
    EXPECT_EQ(Tag(answer, "RS"), "11") << answer;
    EXPECT_TRUE(trace.Contains(" Error during card insert"));
    for (const auto& e : terminal->exchanges()) {
        const std::string apdu = cardsim::ToHex(e.apdu);
        EXPECT_NE(apdu.rfind("D060", 0), 0u) << apdu;
        EXPECT_NE(apdu.rfind("DE", 0), 0u) << apdu;
    }
}

TEST_F(FunctionalTestLevel2, FirstSubStepTakenFromTheRequest) {
    ASSERT_TRUE(Start(std::string(kCard) + "l2 outcome 184 E3\n"));
    // SQL2ST 4: the second continue is the first thing the terminal gets.
    const std::string answer = RunL2(std::string("{SQL2ST}4") + kAmount);
    EXPECT_EQ(Tag(answer, "RS"), "01") << answer;
    const auto l2 = Level2();
    EXPECT_EQ(l2.starts, 0);
    EXPECT_EQ(l2.firstContinues, 0);
    EXPECT_EQ(l2.secondContinues, 1);
    ASSERT_FALSE(terminal->exchanges().empty());
    EXPECT_EQ(cardsim::ToHex(terminal->exchanges().front().apdu).substr(0, 4), "DED2");
    // The marker of the test in the terminal's port trace.
    WComTraceClose();
    std::string traced;
    for (const auto& r : testsupport::ReadTraceRecords(terminal->pty.trace))
        if (r.status == '*') traced.push_back(static_cast<char>(r.byte));
    EXPECT_NE(traced.find("55555555"), std::string::npos);
}

TEST_F(FunctionalTestLevel2, MissingAmountOrCommandFailsWithoutTerminal_Mended) {
    ASSERT_TRUE(Start(std::string(kCard) + "l2 outcome 184 E3\n"));
    for (const char* tags : {"{SQL2ST}1{D0}978{SQCD}c1", "{SQL2ST}1{D10}1500{SQCD}c1", "{SQL2ST}1{D10}1500{D0}978"}) {
        const std::string answer = RunL2(tags);
        EXPECT_EQ(Tag(answer, "RS"), "11") << tags;
    }
    const auto l2 = Level2();
    EXPECT_EQ(l2.starts + l2.firstContinues + l2.secondContinues, 0);
}

TEST_F(FunctionalTestLevel2, FailedFirstContinueEndsTheDialogue_Mended) {
    // A card without its AIP: the checks after the first continue refuse it.
    ASSERT_TRUE(Start("l2 candidates A0000000421010:CB\n"
                      "l2 card pan=4970100000000006 exp=291231 cdol1=9F02069F1A02 cdol2=8A02 cid=40 ac=1122334455667788 "
                      "tvr=0000008000 tsi=E800\n"
                      "l2 outcome 184 E3\n"));
    const std::string answer = RunL2(std::string("{SQL2ST}1") + kAmount);
    EXPECT_EQ(Tag(answer, "RS"), "11") << answer;
    const auto l2 = Level2();
    EXPECT_EQ(l2.firstContinues, 1);
    // An approving second continue could otherwise turn it into a pass.
    EXPECT_EQ(l2.secondContinues, 0);
}

TEST_F(FunctionalTestLevel2, CandidatesFromTheRequest_Mended) {
    ASSERT_TRUE(Start(std::string(kCard) + "l2 outcome 184 E3\n"));
    // Twelve candidates: ten slots, the rest ignored and said so.
    std::string tags = std::string("{SQL2ST}5") + kAmount;
    for (int i = 0; i < 12; ++i) {
        char aid[32];
        std::snprintf(aid, sizeof aid, "A00000004210%02d", i);
        tags += std::string("{MD838}") + aid + "{MD892}APP" + std::to_string(i);
    }
    const std::string answer = RunL2(tags);
    EXPECT_EQ(Tag(answer, "RS"), "01") << answer;
    EXPECT_TRUE(trace.Contains("Plus de dix candidats : 2 ignores"));

    // A candidate value that does not fit its slot fails the test.
    for (const char* bad : {"{MD838}A0000000421010{BF0C}" , "{MD838}A00000004210101122334455667788AABB", "{MD838}A0G0"}) {
        std::string t = std::string("{SQL2ST}5") + kAmount + bad;
        if (std::string(bad).find("BF0C") != std::string::npos) t += std::string(2 * 257, 'F');
        EXPECT_EQ(Tag(RunL2(t), "RS"), "11") << bad;
    }
}

TEST_F(FunctionalTestLevel2, CandidateSlotsFilledByRank) {
    const std::string text = "{SS}R{PS}7{SV}sqa{CD}cs4{D10}1{D0}978{SQCD}c2{MD838}A0000000421010{MD838}A0000000041010"
                             "{MD892}CB{MD892}MC{MD861}01{BF0C}9F4D020B0A{F}";
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    std::memcpy(context->posRequest, text.data(), text.size());
    FunctionalTest_L2 test;
    ASSERT_EQ(test.parse(), 0);
    EXPECT_EQ(test.slots[0].inUse, 1);
    EXPECT_EQ(test.slots[0].aidLength, 7);
    EXPECT_EQ(std::string(test.slots[0].label), "CB");
    EXPECT_EQ(test.slots[0].priorityPresent, 1);
    EXPECT_EQ(test.slots[0].priority[0], 0x01);
    EXPECT_EQ(test.slots[0].dataLength, 5);
    EXPECT_EQ(std::string(test.slots[1].label), "MC");
    EXPECT_EQ(test.slots[1].priorityPresent, 0);
    EXPECT_EQ(test.slots[1].dataPresent, 0);
    EXPECT_EQ(test.slots[2].inUse, 0);
    EXPECT_EQ(record->amount, 1);
    EXPECT_EQ(record->currency, 978);
    EXPECT_EQ(std::string(record->command), "c2");
    // Parsed once: a second call changes nothing.
    test.slots[0].inUse = 0;
    EXPECT_EQ(test.parse(), 0);
    EXPECT_EQ(test.slots[0].inUse, 0);
}

}  // namespace
