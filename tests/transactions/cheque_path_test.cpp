// The cheque path of the transaction, request to final answer, in a session
// of the program on a copy of the example tree: the cash register's side of
// the POS link played by the test clock, a recording fake of the terminal
// script API standing for the cheque reader (its answers by the operation
// asked: read, write, give back), and the payment server played by the
// acquirer simulator on loopback.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "netsim/acquirer.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "core/param_file.h"
#include "core/protected_pan.h"
#include "support/app_session.h"
#include "support/bin_records.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "transactions/transaction_phase.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;

namespace {

constexpr const char* kGoodLine = "D0012345D000123456789F987654321012B";
constexpr const char* kBadLine = "D0012345D0001234X6789F987654321012B";

class ChequePath : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        AddPosWindow(4, 40);
        fake.protocols[0] = 16;
        fake.protocols[3] = 6;
        fake.protocols[4] = 16;
        fake.copiers[O_T_EVENT] = [](va_list a) {
            const CardReadRecord* r = va_arg(a, CardReadRecord*);
            return std::to_string(r->chequeOptions) + "/" + std::string(r->eventData);
        };
        fake.writers[O_T_EVENT] = [this](va_list a) {
            CardReadRecord* r = va_arg(a, CardReadRecord*);
            const int kind = r->chequeOptions & 0xF0;
            r->answerValid = 1;
            r->errorSource = 0;
            r->presentCount = 1;
            r->technology = 7;
            if (kind == 16) {
                r->status = static_cast<int32_t>(lineStatus);
                CopyText(r->eventData, sizeof r->eventData, line.c_str());
                r->eventLength = static_cast<int32_t>(line.size());
            } else {
                r->status = 0;
            }
        };
        // The reader announces every answer at once.
        for (int i = 0; i < 20; ++i) fake.events.push_back({0, 'A'});
        // A D5500 cheque reader of its own on the till.
        context->pinpadProtocolClass = 3;
        context->chequeReaderPrepared = 0;
        // The options as the options file would give them (it is read
        // again for each request).
        optionsHook() = [](OptionValues& o) {
            o.IsInvisibleCheck = 0;
            o.ManualMode = 0;
            o.TelechMode = 0;
            o.TouchMode = 0;
            o.SpecialMenu = 0;
            o.OfflineMode = 0;
            o.DeactivateOfflineValidation = 1;
            std::snprintf(o.Beneficiaire, sizeof o.Beneficiaire, "%-32s", "TALVO");
            std::snprintf(o.Lieu, sizeof o.Lieu, "%-32s", "PARIS");
        };
    }
    void TearDown() override {
        if (server) server->stop();
        AppSessionTest::TearDown();
    }
    // The principal server: the acquirer simulator with this scenario, or
    // (empty scenario) a port where nobody listens.
    void UseServer(const std::string& scenario) {
        NetResource& resource = context->netResources[context->netResourceIndex];
        int port = 1;
        if (!scenario.empty()) {
            std::string error;
            auto parsed = netsim::AcquirerScenario::Parse(scenario, &error);
            ASSERT_TRUE(parsed) << error;
            server = std::make_unique<netsim::AcquirerSim>(*parsed);
            ASSERT_TRUE(server->start());
            port = server->port();
        }
        CopyField(resource.servers[kServerPrincipal].host, "127.0.0.1");
        CopyField(resource.servers[kServerPrincipal].service, std::to_string(port).c_str());
        for (int s : {kServerSecours, kServerTertiaire}) CopyField(resource.servers[s].service, "");
        TOC_EnableAllServers();
    }
    // The request sent and the loop run until idle: the messages the cash
    // register received.
    std::vector<std::string> Pay(const std::string& tags) {
        Send("{SS}R{PS}" + std::to_string(station) + tags + "{F}");
        RunUntilIdle(200);
        // One pass more at idle writes what is still waiting for the cash
        // register.
        RunLoopPass();
        clock.Serve();
        return clock.received;
    }
    std::vector<std::string> ChequeCommands() const {
        std::vector<std::string> out;
        for (const auto& c : fake.callsOf("set"))
            if (c.function == 3 && c.command == static_cast<int>(O_T_EVENT)) out.push_back(c.args);
        return out;
    }
    std::string FinalAnswer() const {
        const auto answers = clock.With("{SS}A");
        return answers.empty() ? "" : answers.back();
    }
    static std::string Tag(const std::string& message, const std::string& code) {
        const size_t at = message.find("{" + code + "}");
        if (at == std::string::npos) return "<none>";
        const size_t from = at + code.size() + 2;
        return message.substr(from, message.find('{', from) - from);
    }
    bool Shown(const std::string& text) const { return !clock.With(text).empty(); }

    EpapFake fake;
    std::unique_ptr<netsim::AcquirerSim> server;
    std::string line = kGoodLine;
    uint32_t lineStatus = 0x4000;
};

const std::string kWritten =
    std::string(15, ' ') + "TALVO" + std::string(9, ' ') + "PARIS010124*9.05*";

}  // namespace

// A debit by cheque: the line read and checked, sent to the server with the
// cheque tags, the approved cheque written with the answer's amount and
// date, and given back at the end.
TEST_F(ChequePath, ChequeReadAuthorisedWrittenAndGivenBack) {
    UseServer("default answer reply rs=00 d11=905 d1e=010124\n");
    const auto received = Pay("{SV}s1{CD}c1{D10}905{D0}978");
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(received.front(), "0");
    EXPECT_EQ(ChequeCommands(), (std::vector<std::string>{"16/", "32/" + kWritten, "64/"}));
    ASSERT_EQ(server->requests().size(), 1u);
    const std::string request = server->requests()[0].M;
    EXPECT_EQ(Tag(request, "TC1"), "7");
    EXPECT_EQ(Tag(request, "TC2"), "0");
    EXPECT_EQ(Tag(request, "TC3"), kGoodLine);
    EXPECT_NE(Tag(request, "TT"), "<none>");
    EXPECT_EQ(Tag(FinalAnswer(), "RS"), "00") << FinalAnswer();
    EXPECT_EQ(Tag(FinalAnswer(), "SV"), "s1");
    EXPECT_TRUE(Shown("LECTURE CHEQUE"));
    EXPECT_TRUE(Shown("ECRITURE CHEQUE"));
    // The reader's echo was awaited on the cheque function.
    bool waitedOnReader = false;
    for (const auto& c : fake.callsOf("wait")) waitedOnReader = waitedOnReader || c.function == 3;
    EXPECT_TRUE(waitedOnReader);
}

// Outcomes without a writing: each case's final RS, whether the reader read,
// whether the server was asked.
TEST_F(ChequePath, OutcomesOfTheCheque) {
    struct Case {
        const char* name;
        std::string request;
        std::string line;
        uint32_t status;
        std::string serverScenario;  // empty: nobody listens
        const char* rs;
        std::vector<std::string> commands;
        size_t serverRequests;
        const char* shown;
    } cases[] = {
        // Given back when the line is refused, and again by the end's
        // terminal reset.
        {"bad line read", "{SV}s1{CD}c1{D10}905{D0}978", kBadLine, 0x4000, "default answer reply rs=00\n", "99",
         {"16/", "64/", "64/"}, 0, "CHEQUE NON LU"},
        {"no line read", "{SV}s1{CD}c1{D10}905{D0}978", "", 0x8000, "default answer reply rs=00\n", "99",
         {"16/", "64/", "64/"}, 0, "CHEQUE NON LU"},
        {"bad line given", std::string("{SV}s1{CD}c1{D15}0{D40}") + kBadLine, "", 0,
         "default answer reply rs=00\n", "11", {"64/"}, 0, "NUMERO INCORRECT"},
        {"good line given", std::string("{SV}s1{CD}c1{D15}0{D40}") + kGoodLine, "", 0,
         "default answer reply rs=00 d11=905 d1e=010124\n", "00", {"64/"}, 1, nullptr},
        {"no server, no offline mode", "{SV}s1{CD}c1{D10}905{D0}978", kGoodLine, 0x4000, "", "31",
         {"16/", "64/"}, 0, nullptr},
        {"writing not asked", "{SV}s1{CD}c1{D10}905{D0}978{CMC7PRN}0", kGoodLine, 0x4000,
         "default answer reply rs=00 d11=905 d1e=010124\n", "00", {"16/", "64/"}, 1, nullptr},
        {"refused cheque", "{SV}s1{CD}c1{D10}905{D0}978", kGoodLine, 0x4000,
         "default answer reply rs=10 d11=905 d1e=010124\n", "10", {"16/", "64/"}, 1, nullptr},
        {"approved without amount", "{SV}s1{CD}c1{D10}905{D0}978", kGoodLine, 0x4000,
         "default answer reply rs=00 d11=12a d1e=010124\n", "00", {"16/", "64/"}, 1, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        fake.events.clear();
        for (int i = 0; i < 20; ++i) fake.events.push_back({0, 'A'});
        clock.received.clear();
        if (server) server->stop();
        server.reset();
        UseServer(c.serverScenario);
        line = c.line;
        lineStatus = c.status;
        Pay(c.request);
        EXPECT_EQ(Tag(FinalAnswer(), "RS"), c.rs) << FinalAnswer();
        EXPECT_EQ(ChequeCommands(), c.commands);
        EXPECT_EQ(server ? server->requests().size() : 0u, c.serverRequests);
        if (c.shown != nullptr) { EXPECT_TRUE(Shown(c.shown)) << c.shown; }
        EXPECT_EQ(context->loopState, 0);
    }
}

// A line given in the request that cannot fit the record is refused, not
// cut into a line that could pass.
TEST_F(ChequePath, OverlongLineGivenIsRefused_Mended) {
    UseServer("default answer reply rs=00\n");
    const std::string longLine = std::string(kGoodLine) + std::string(115, '0');
    Pay("{SV}s1{CD}c1{D40}" + longLine);
    EXPECT_EQ(Tag(FinalAnswer(), "RS"), "11") << FinalAnswer();
    EXPECT_TRUE(server->requests().empty());
}

TEST_F(ChequePath, CommandsOtherThanPaymentsAreNotServed) {
    UseServer("default answer reply rs=00\n");
    for (const char* cd : {"c2", "c4", "c9"}) {
        clock.received.clear();
        fake.calls.clear();
        Pay(std::string("{SV}s1{CD}") + cd);
        ASSERT_FALSE(clock.received.empty()) << cd;
        EXPECT_EQ(clock.received.front(), "3") << cd;
        EXPECT_TRUE(ChequeCommands().empty()) << cd;
        EXPECT_TRUE(server->requests().empty()) << cd;
    }
}

// A cancellation ("c3") reads and authorises the cheque but writes none.
TEST_F(ChequePath, CancellationWritesNoCheque) {
    UseServer("default answer reply rs=00 d11=905 d1e=010124\n");
    Pay("{SV}s1{CD}c3{D10}905{D0}978");
    EXPECT_EQ(Tag(FinalAnswer(), "RS"), "00");
    EXPECT_EQ(ChequeCommands(), (std::vector<std::string>{"16/", "64/"}));
}

// The cash register aborts while the reader waits for the cheque: the
// payment ends with RS 33 and the reader is told to give the cheque back.
TEST_F(ChequePath, AbortDuringTheChequeWaitGivesTheChequeBack) {
    UseServer("default answer reply rs=00\n");
    fake.events.clear();  // the reader never answers
    Send("{SS}R{PS}" + std::to_string(station) + "{SV}s1{CD}c1{D10}905{D0}978{F}");
    for (int i = 0; i < 50 && ChequeCommands().empty(); ++i) {
        RunLoopPass();
        clock.Serve();
    }
    ASSERT_EQ(ChequeCommands(), std::vector<std::string>{"16/"});
    Send("{SS}R{PS}" + std::to_string(station) + "{SV}s3{CD}c0{F}");
    RunUntilIdle(200);
    RunLoopPass();
    clock.Serve();
    EXPECT_EQ(Tag(FinalAnswer(), "RS"), "33") << FinalAnswer();
    EXPECT_EQ(ChequeCommands(), (std::vector<std::string>{"16/", "64/"}));
    EXPECT_TRUE(server->requests().empty());
}

// A cheque whose line cannot be read is keyed in from the hidden menu
// (manual cheque entry allowed): the typed line is checked, authorised as a
// keyed line and the cheque written.
TEST_F(ChequePath, LineNotReadIsKeyedFromTheHiddenMenu) {
    UseServer("default answer reply rs=00 d11=905 d1e=010124\n");
    auto base = optionsHook();
    optionsHook() = [base](OptionValues& o) {
        base(o);
        o.ManualMode = 2;
        o.PosGuiOptions = 0x100;  // the cash register shows the menu
    };
    line = "";
    lineStatus = 0x8000;
    const auto key = [this](const std::string& k) {
        clock.replies["c21"].push_back("{SS}R{PS}1{SV}s6{CD}c21{EF}" + k + "{F}");
    };
    clock.replies["c44"].push_back("{SS}R{PS}1{SV}s6{CD}c44{EK}2{F}");  // manual cheque entry
    key("V");                                                            // confirmed
    for (const std::string part : {"0012345", "000123456789", "987654321012"}) {
        for (char digit : part) key(std::string(1, digit));
        key("V");
    }
    Pay("{SV}s1{CD}c1{D10}905{D0}978");
    EXPECT_EQ(Tag(FinalAnswer(), "RS"), "00") << FinalAnswer();
    ASSERT_EQ(server->requests().size(), 1u);
    EXPECT_EQ(Tag(server->requests()[0].M, "TC1"), "0");
    EXPECT_EQ(Tag(server->requests()[0].M, "TC3"), kGoodLine);
    // The unread cheque is given back before the line is keyed; the writing
    // takes it again.
    EXPECT_EQ(ChequeCommands(), (std::vector<std::string>{"16/", "64/", "32/" + kWritten, "64/"}));
    EXPECT_TRUE(Shown("CHEQUE NON LU"));
}

// The BIN table rewrites the answer's D16 (and, for a record of kind PAN,
// the start of the cheque line the answer gives back) before it reaches the
// cash register.
TEST_F(ChequePath, BinTableRewritesTheAnswer) {
    struct Case {
        std::string record;
        const char* d16;
        std::string line;
    } cases[] = {
        {testsupport::BinRecord("D001", "D001", "CB", "77"), "77", kGoodLine},
        {testsupport::BinRecord("D001", "D001", "CB", "78", "PAN", "999999"), "78",
         std::string("999999") + (kGoodLine + 6)},
        {testsupport::BinRecord("D5", "D6", "CB", "79"), "CB", kGoodLine},  // no match
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.record);
        KTDK_FILE* file = FILE_NewFile(tree.file("WPAF/bins_00.wt").c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(FILE_SetFileContent(file, int32_t(c.record.size()), c.record.data()), 1);
        ASSERT_EQ(FILE_PutRecordSignat(file), 1);
        ASSERT_GT(FILE_OpenWriteClose(file), 0);
        FILE_FreeFile(file);
        if (server) server->stop();
        server.reset();
        clock.received.clear();
        UseServer(std::string("default answer reply rs=00 d16=CB d1a=") + kGoodLine + " d11=905 d1e=010124\n");
        Pay("{SV}s1{CD}c1{D10}905{D0}978");
        EXPECT_EQ(Tag(FinalAnswer(), "D16"), c.d16) << FinalAnswer();
        EXPECT_EQ(Tag(FinalAnswer(), "D1A"), c.line);
    }
}

// In touch mode the start of the cheque read opens the hidden service menu
// (here one entry, taken at once: the menu is left); then the cheque is
// read, authorised and written. Out of touch mode no menu is opened.
TEST_F(ChequePath, TouchModeOpensTheHiddenMenuBeforeTheRead) {
    UseServer("default answer reply rs=00 d11=905 d1e=010124\n");
    const auto base = optionsHook();  // the fixture's options
    for (int touchMode : {1, 0}) {
        SCOPED_TRACE(touchMode);
        fake.calls.clear();
        clock.received.clear();
        optionsHook() = [base, touchMode](OptionValues& o) {
            base(o);
            o.TouchMode = touchMode;
        };
        testsupport::TraceCapture trace;
        Pay("{SV}s1{CD}c1{D10}905{D0}978");
        EXPECT_EQ(trace.Contains("Saisie : 1"), touchMode == 1);
        EXPECT_EQ(Options.TouchMode, touchMode == 1 ? 2 : 0);
        EXPECT_EQ(Tag(FinalAnswer(), "RS"), "00") << FinalAnswer();
        EXPECT_EQ(ChequeCommands(), (std::vector<std::string>{"16/", "32/" + kWritten, "64/"}));
    }
}
