// The terminal side of the maintenance and the pad reset. In a session of
// the program with a recording fake of the terminal script API: the values
// "c43" may write into "znpop", the tags a maintenance request carries for a
// RUDA terminal, the group's answer when the terminal link stays down, the
// pad reset and the time since the terminal's reboot (DBX). End to end (the
// client library, trv_71, the RUDA terminal simulator on a pseudo-terminal
// and the acquirer simulator): a terminal maintenance and a status request
// with the terminal's information, the marker in the port trace and the
// restart of the terminal after the exchange.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "netsim/net_frame.h"
#include "protocols/terminal_info.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/config_tree.h"
#include "support/epap_fake.h"
#include "support/payment_station.h"
#include "support/trace_capture.h"
#include "transactions/maintenance.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_restart.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;
using testsupport::TraceCapture;

namespace {

std::optional<std::string> Tag(const std::string& message, const std::string& code) {
    const std::string key = "{" + code + "}";
    const size_t at = message.find(key);
    if (at == std::string::npos) return std::nullopt;
    const size_t from = at + key.size();
    return message.substr(from, message.find('{', from) - from);
}

size_t Count(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

class Maintenance : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.protocols[4] = 16;
        fake.protocols[0] = 16;
        CopyField(record->station, "7");
        CopyField(record->service, "s2");
        CopyField(record->replyCommand, "");
        // The serial number is known: the request does not ask for it.
        CopyField(record->terminalSerialNumber, "TERM00000042");
        record->terminalSerialNumberLength = 12;
        record->terminalInfoStatus = 0;
        record->timeSinceReboot = 0;
    }
    void TearDown() override {
        Options.ActivateFIRAI = 0;
        AppSessionTest::TearDown();
    }
    std::string OptionsFile() const { return testsupport::ReadFileText(tree.file("WPAF/znpop_00.wt")); }
    // A maintenance request from the cash register, read by step 0.
    void Request(const char* cd, const std::string& tags = "") {
        CopyField(record->command, cd);
        std::snprintf(context->posRequest, sizeof context->posRequest, "{SS}R{PS}7{SV}s2{CD}%s%s{F}", cd,
                      tags.c_str());
    }

    EpapFake fake;
};

// "c43" writes only bounded decimal time-outs and hexadecimal POS options:
// anything else answers RS "11" and leaves the options file as it was.
TEST_F(Maintenance, OptionsUpdateRefusesValuesTheFileCannotHold_Mended) {
    const std::string before = OptionsFile();
    ASSERT_FALSE(before.empty());
    const char* refused[] = {
        "{D6H}abc",          "{D6H}99999999", "{D6H}3600001", "{D6H}-5",    "{D6H}",
        "{D6I}30000\r\n",    "{D6I}1 000",    "{D91}G1",      "{D91}123456789",
        "{D6H}45000{D91}0x1F",
    };
    for (const char* tags : refused) {
        SCOPED_TRACE(tags);
        Request("c43", tags);
        TraceCapture trace;
        EXPECT_EQ(UpdateTerminalOptions(), 0);
        EXPECT_EQ(record->step, 10);
        EXPECT_EQ(Tag(context->serverAnswer, "RS"), "11");
        EXPECT_EQ(Tag(context->serverAnswer, "D6H"), std::nullopt);
        EXPECT_TRUE(trace.Contains("Mise a jour des options echouee"));
        EXPECT_EQ(OptionsFile(), before);
    }
}

TEST_F(Maintenance, OptionsUpdateWritesTheKeysGivenAndAnswersTheReloadedTimeouts) {
    Request("c43", "{D6H}45000{D91}1F");
    EXPECT_EQ(UpdateTerminalOptions(), 0);
    EXPECT_EQ(record->step, 10);
    EXPECT_EQ(Tag(context->serverAnswer, "RS"), "01");
    EXPECT_EQ(Tag(context->serverAnswer, "D6H"), "45000");
    EXPECT_EQ(Options.DetectionTimeout, 45000);
    EXPECT_EQ(Options.PosGuiOptions, 0x1F);
    const std::string file = OptionsFile();
    EXPECT_NE(file.find("[DetectionTimeout:45000]"), std::string::npos);
    EXPECT_NE(file.find("[PosGuiOptions:1F]"), std::string::npos);
    // Only D91: the time-outs stay; the answer gives them as reloaded.
    const int removal = Options.RemovalTimeout;
    Request("c43", "{D91}0");
    EXPECT_EQ(UpdateTerminalOptions(), 0);
    EXPECT_EQ(Tag(context->serverAnswer, "RS"), "01");
    EXPECT_EQ(Tag(context->serverAnswer, "D6H"), "45000");
    EXPECT_EQ(Tag(context->serverAnswer, "D6I"), std::to_string(removal));
    EXPECT_EQ(Options.PosGuiOptions, 0);
}

// The request of a RUDA terminal that answers carries the terminal's serial
// number, DBU for a forced reboot of kind 1 or 2 and DBF for a login turned
// into maintenance or "c4d", once.
TEST_F(Maintenance, RequestTagsOfTheTerminal) {
    struct Case {
        const char* what;
        const char* cd;
        const char* replyCd;
        const char* requestTags;
        int protocol;
        int forcedReboot;
        int filesLevel;
        std::optional<std::string> mf, dbu, dbf;
    } cases[] = {
        {"nothing forced", "c4d", "", "", 16, 0, 0, "TERM00000042", std::nullopt, std::nullopt},
        {"soft reboot, files", "c4d", "", "", 16, 1, 3, "TERM00000042", "1", "3"},
        {"hard reboot", "c4d", "", "", 16, 2, 0, "TERM00000042", "2", std::nullopt},
        {"kind 3 adds no DBU", "c4d", "", "", 16, 3, 0, "TERM00000042", std::nullopt, std::nullopt},
        {"DBF of the request kept", "c4d", "", "{DBF}7", 16, 0, 3, "TERM00000042", std::nullopt, "7"},
        {"login turned into maintenance", "c1c", "c2g", "", 16, 0, 5, "TERM00000042", std::nullopt, "5"},
        {"maintenance without login", "c1c", "", "", 16, 0, 5, "TERM00000042", std::nullopt, std::nullopt},
        {"status", "c41", "", "", 16, 1, 5, "TERM00000042", "1", std::nullopt},
        {"not a RUDA terminal", "c4d", "", "", 2, 1, 3, std::nullopt, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.protocols[4] = c.protocol;
        Options.ForcedMaintenanceReboot = c.forcedReboot;
        Options.FilesToDownloadLevel = c.filesLevel;
        Options.UploadNeeded = 0;
        CopyField(record->replyCommand, c.replyCd);
        Request(c.cd, c.requestTags);
        ASSERT_EQ(UpdateTerminalOptions(), 0);
        ASSERT_EQ(record->step, 1);
        fake.calls.clear();
        MaintenanceWithForcedReboot();
        const std::string request = context->serverRequest;
        EXPECT_EQ(Tag(request, "MF"), c.mf) << request;
        EXPECT_EQ(Tag(request, "DBU"), c.dbu) << request;
        EXPECT_EQ(Tag(request, "DBF"), c.dbf) << request;
        EXPECT_LE(Count(request, "{DBF}"), 1u) << request;
        // The terminal was asked what it is (command 93) only when RUDA.
        bool asked = false;
        for (const auto& s : fake.callsOf("set")) asked = asked || s.command == 93;
        EXPECT_EQ(asked, c.protocol == 16);
        EXPECT_EQ(Tag(request, "SV"), "s2");
    }
}

TEST_F(Maintenance, TerminalGroupAnswers32OnlyWhenTheLinkStaysDown) {
    Request("c1c");
    ASSERT_EQ(UpdateTerminalOptions(), 0);
    // A link failure the recovery cannot mend (no other port is found).
    record->terminalInfoStatus = 33;
    TraceCapture trace;
    EXPECT_NE(MaintenanceWithForcedReboot(), 0);
    EXPECT_STREQ(record->resultCode, "32");
    EXPECT_EQ(record->step, 10);
    EXPECT_TRUE(trace.Contains("Lecteur toujours inaccessible"));
    EXPECT_EQ(std::string(context->serverRequest).find("{MF}"), std::string::npos);
    // A terminal that answers again after its language is chosen goes on.
    Request("c1c");
    ASSERT_EQ(UpdateTerminalOptions(), 0);
    record->terminalInfoStatus = 1;
    CopyField(record->resultCode, "");
    MaintenanceWithForcedReboot();
    EXPECT_EQ(record->terminalInfoStatus, 0);
    EXPECT_STRNE(record->resultCode, "32");
    EXPECT_NE(std::string(context->serverRequest).find("{MF}TERM00000042"), std::string::npos);
}

// A terminal maintenance whose terminal is not engaged (the recovery did not
// bring it back) answers RS "32" without an exchange with the server.
TEST_F(Maintenance, UploadWithoutTheTerminalAnswers32) {
    Request("c1c");
    ASSERT_EQ(UpdateTerminalOptions(), 0);
    record->resetRequired = 0;
    CopyField(record->resultCode, "");
    context->serverAnswer[0] = '\0';
    EXPECT_EQ(UploadTerminalSoftware(), 0);
    EXPECT_STREQ(record->resultCode, "32");
    EXPECT_EQ(record->step, 10);
    EXPECT_EQ(context->serverAnswer[0], '\0');
    EXPECT_TRUE(fake.callsOf("set").empty()) << "no restart of a terminal that is not there";
}

TEST_F(Maintenance, PadResetKeepsThePosRequestOnlyForASecondPass) {
    struct Case {
        int secondPass;
        bool kept;
    } cases[] = {{0, false}, {1, false}, {-1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.secondPass);
        Options.ActivateFIRAI = c.secondPass;
        CopyField(record->service, "s0");
        CopyField(record->command, "c1");
        context->pinpadProtocolClass = 0;
        record->resetRequired = 0;
        record->readerSet = kReaderBoth;
        CopyField(context->posRequest, "{SS}R{PS}7{SV}s0{CD}c1{F}");
        context->loopState = 40;
        record->step = 3;
        fake.calls.clear();
        ResetPad(0);
        EXPECT_EQ(context->posRequest[0] != '\0', c.kept);
        EXPECT_EQ(context->loopState, 0);
        EXPECT_EQ(record->step, 0);
        EXPECT_EQ(context->abortCode, 3);
        EXPECT_EQ(record->readerSet, 0u);
        // Not engaged and no cheque: nothing goes to the terminal.
        EXPECT_TRUE(fake.callsOf("set").empty());
        EXPECT_TRUE(fake.callsOf("wait").empty());
    }
}

TEST_F(Maintenance, TimeSinceRebootIsAddedOnceToANonEmptyAnswer) {
    struct Case {
        const char* what;
        int flag;
        int32_t kept;
        const char* answer;
        int infoStatus;       // of the information request
        int32_t terminalSays;  // seconds since power-up in its answer
        std::optional<std::string> dbx;
        int32_t keptAfter;
    } cases[] = {
        {"read again", 1, 42, "{SS}A{RS}00{F}", 0, 77, "77", 0},
        {"terminal silent: the kept value", 1, 42, "{SS}A{RS}00{F}", 18, 77, "42", 0},
        {"terminal gives none: the kept value", 1, 42, "{SS}A{RS}00{F}", 0, 0, "42", 0},
        {"flag 0", 0, 42, "{SS}A{RS}00{F}", 0, 77, std::nullopt, 42},
        {"no reboot", 1, 0, "{SS}A{RS}00{F}", 0, 77, std::nullopt, 0},
        {"no answer to add it to", 1, 42, "", 0, 77, std::nullopt, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake.calls.clear();
        fake.writers.clear();
        const int32_t says = c.terminalSays;
        fake.writers[93] = [says](va_list a) { va_arg(a, TerminalInfoArea*)->secondsSincePowerUp = says; };
        fake.script("get", {c.infoStatus});
        record->timeSinceReboot = c.kept;
        char answer[256];
        CopyField(answer, c.answer);
        AddTimeSinceReboot(answer, sizeof answer, c.flag);
        EXPECT_EQ(Tag(answer, "DBX"), c.dbx) << answer;
        EXPECT_EQ(record->timeSinceReboot, c.keptAfter);
        if (c.dbx) {
            EXPECT_EQ(Tag(answer, "RS"), "00");
            EXPECT_EQ(Count(answer, "{F}"), 1u);
        }
        fake.script("get", {});
    }
}

// A reboot keeps the terminal's time since power-up; the final answer of the
// request carries it as DBX, once.
TEST_F(Maintenance, RebootTimeReachesTheFinalAnswer) {
    fake.writers[93] = [](va_list a) { va_arg(a, TerminalInfoArea*)->secondsSincePowerUp = 42; };
    record->rebootKind = kRebootRuda;
    ASSERT_EQ(RebootTerminal(), 0);
    EXPECT_EQ(record->timeSinceReboot, 42);
    CopyField(record->service, "s0");
    CopyField(record->command, "c2h");
    record->rebootKind = 0;
    CopyField(record->resultCode, "00");
    record->posAnswerState = 0;
    context->posAnswer[0] = '\0';
    EFT_FINISHStandard();
    clock.Serve();
    bool found = false;
    for (const std::string& m : clock.received)
        if (Tag(m, "RS") == "00") {
            EXPECT_EQ(Tag(m, "DBX"), "42") << m;
            found = true;
        }
    EXPECT_TRUE(found);
    EXPECT_EQ(record->timeSinceReboot, 0);
}

// ---------------------------------------------------------------------------
// End to end
// ---------------------------------------------------------------------------

// The bytes of the marker records of a port trace (direction 1, '*').
std::string PortTraceMarks(const std::string& trace) {
    std::string marks;
    for (size_t i = 0; i + 2 < trace.size(); i += 3)
        if (trace[i] == 1 && trace[i + 1] == '*') marks += trace[i + 2];
    return marks;
}

std::string RequestText(const netsim::NetMessage& m) { return netsim::DecodeFieldBody(m.M).value_or(m.M); }

// Index of the first APDU that begins with prefix, from index from; -1 none.
int FindApdu(const std::vector<rudasim::Exchange>& exchanges, const std::string& prefix, int from = 0) {
    for (size_t i = static_cast<size_t>(from); i < exchanges.size(); ++i)
        if (cardsim::ToHex(exchanges[i].apdu).rfind(prefix, 0) == 0) return static_cast<int>(i);
    return -1;
}

TEST(MaintenanceEndToEnd, TerminalMaintenanceAndStatusWithTheTerminal) {
    PaymentStationSetup setup;
    setup.terminal = "card ../../cardsim/scenarios/chip_card.scn\nserial RUDASIM00077\n";
    setup.servers = {"answer 1500 reply rs=01\nanswer 1500 reply rs=01 d60=2\nanswer 1500 reply rs=01\n"};
    setup.options = {{"ForcedMaintenanceReboot", "2"}, {"FilesToDownloadLevel", "4"}};
    setup.lineTrace = "WANALY";
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    int ack = -1;
    rudasim::RudaSim& terminal = till.terminal();

    // The terminal maintenance group: information, exchange, restart.
    ASSERT_TRUE(till.Send({{"SV", "s2"}, {"CD", "c1c"}}, &ack, &error)) << error;
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    ASSERT_EQ(till.server(0).requests().size(), 1u);
    const std::string request = RequestText(till.server(0).requests()[0]);
    EXPECT_EQ(netsim::TagValue(request, "MF"), "RUDASIM00077") << request;
    EXPECT_EQ(netsim::TagValue(request, "DBU"), "2") << request;
    EXPECT_EQ(request.find("{DBF}"), std::string::npos) << request;  // not a login
    std::vector<rudasim::Exchange> exchanges = terminal.exchanges();
    const int info = FindApdu(exchanges, "D0000001");
    ASSERT_GE(info, 0);
    // The reset after the exchange (D0 00 with another operation than the
    // information) restarts the terminal.
    int reset = -1;
    for (int i = info + 1; i < static_cast<int>(exchanges.size()); ++i) {
        const std::string hex = cardsim::ToHex(exchanges[static_cast<size_t>(i)].apdu);
        if (hex.rfind("D000", 0) == 0 && hex != "D0000001") reset = i;
    }
    EXPECT_GT(reset, info) << "the terminal restarts after the maintenance";
    EXPECT_NE(PortTraceMarks(testsupport::ReadFileText(till.dir().file("WLOG/pinpad.log"))).find("99999999"),
              std::string::npos);

    // The status: RS "01" with the server's D60 2, and the terminal restarts.
    const size_t before = terminal.exchanges().size();
    ASSERT_TRUE(till.Send({{"SV", "s2"}, {"CD", "c40"}}, &ack, &error)) << error;
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    exchanges = terminal.exchanges();
    ASSERT_GT(exchanges.size(), before);
    EXPECT_GE(FindApdu(exchanges, "D000002F", static_cast<int>(before)), 0);

    // "c4d" only adds DBF.
    ASSERT_TRUE(till.Send({{"SV", "s2"}, {"CD", "c4d"}}, &ack, &error)) << error;
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    ASSERT_EQ(till.server(0).requests().size(), 3u);
    EXPECT_EQ(netsim::TagValue(RequestText(till.server(0).requests()[2]), "DBF"), "4");
}

}  // namespace

namespace {

// The holder's wait message of a terminal maintenance: a terminal that
// refuses it still runs its maintenance (RS "01"); one that stops answering
// is looked for again, and, not found, the maintenance answers RS "32"
// without an exchange with the server.
TEST(MaintenanceEndToEnd, WaitMessageRefusedOrUnanswered) {
    struct Case {
        const char* what;
        const char* terminal;
        const char* rs;
        size_t requests;
    } cases[] = {
        {"refused", "display-status 9F55\n", "01", 1},
        {"no answer", "answer D201 => 9000 silence\n", "32", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PaymentStationSetup setup;
        setup.terminal = std::string("card ../../cardsim/scenarios/chip_card.scn\n") + c.terminal;
        setup.servers = {"default answer 1500 reply rs=01\n"};
        PaymentStation till(setup);
        std::string error, answer;
        ASSERT_TRUE(till.Start(&error)) << error;
        int ack = -1;
        ASSERT_TRUE(till.Send({{"SV", "s2"}, {"CD", "c1c"}}, &ack, &error)) << error;
        ASSERT_TRUE(till.WaitAnswer(90000, &answer, &error)) << error;
        EXPECT_EQ(PaymentStation::Tag(answer, "RS"), c.rs) << answer;
        EXPECT_EQ(till.server(0).requests().size(), c.requests);
    }
}

}  // namespace
