// The end of the card path around the server's answer: the chained second
// exchange after an approved payment (to a payment server simulator on
// loopback, or with no server at all), where the link failure of the answer
// wait is shown, the card-removal mark of the cash register's messages, the
// protected card number stored from the answer, and the socket supervision
// on the echo of a relayed terminal answer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "netsim/acquirer.h"
#include "netsim/net_frame.h"
#include "comm/com_resources.h"
#include "periph/terminal_box.h"
#include "protocols/terminal_display.h"
#include "station/display_zones.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "support/answering_terminal.h"
#include "support/app_session.h"
#include "support/bin_records.h"
#include "support/net_config.h"
#include "support/payment_station.h"
#include "support/trace_capture.h"
#include "support/window_text.h"
#include "transactions/answer_rewrite.h"
#include "transactions/pos_answer.h"
#include "transactions/sale_steps.h"
#include "transactions/server_dialogue.h"
#include "transactions/server_messages.h"
#include "transactions/transaction_phase.h"

using testsupport::AnsweringTerminal;
using testsupport::TraceCapture;
using testsupport::WindowText;

namespace {

const char* const kApproved = "{SS}A{PS}7{SV}s0{CD}c1{RS}00{D16}A1{F}";

class CardPathEnd : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.protocols[4] = 2;
        p5 = AddPosWindow();
        CopyField(record->station, "7");
        CopyField(record->service, "s0");
        CopyField(record->command, "c1");
        CardMode = 1;
    }
    void TearDown() override {
        Options.ConnectedMode = 0;
        TOC_CloseServer(context);
        for (auto& sim : sims) sim->stop();
        Options.ActivateFIRAI = 0;
        Options.OfflineMode = 0;
        CardMode = 1;
        AppSessionTest::TearDown();
    }
    // One payment server simulator (PRINCIPAL) playing the scenario.
    void Server(const std::string& scenario, const std::string& label = "TALVO") {
        std::string error;
        auto parsed = netsim::AcquirerScenario::Parse(scenario, &error);
        ASSERT_TRUE(parsed) << error;
        sims.push_back(std::make_unique<netsim::AcquirerSim>(*parsed));
        ASSERT_TRUE(sims.back()->start());
        const std::vector<std::string> lines = {
            "[NTY_000:2]", "[LTY_000:" + label + "]", "[HO1_000:127.0.0.1]",
            "[SV1_000:" + std::to_string(sims.back()->port()) + "]", "[TO1_000:2000]"};
        ASSERT_TRUE(testsupport::WriteNetFile(tree.str(), lines));
        ASSERT_EQ(TOC_OpenNetResources(context), 1);
        scoped.reset();  // the server waits are the kernel's
        EFTOC_SetApplicationCode(context, "1400");
        EFTOC_StartTimer(context, 3600);
        TOC_EnableAllServers();
        for (int s : {1, 2, 3}) TOC_DisableServer(s);
        record->answerReceived = 0;
    }
    // The payment's answer, ready for the end of the transaction.
    void PaymentAnswered(const std::string& answer) {
        CopyField(context->posAnswer, answer.c_str());
        record->posAnswerState = 1;
        context->loopState = 100;
        clock.received.clear();
    }
    // What the end wrote to the cash register.
    std::vector<std::string> Written() {
        clock.Serve();
        return clock.received;
    }

    // Keeps the fields of each text the terminal's display gets in shown.
    void WatchDisplay() {
        fake.copiers[2] = [this](va_list args) {
            const TermDisplayBlock* block = va_arg(args, TermDisplayBlock*);
            std::string fields(block->text, static_cast<size_t>(std::max(0, block->textLength)));
            std::replace(fields.begin(), fields.end(), '\0', '|');
            shown.push_back(fields);
            return fields;
        };
    }

    AnsweringTerminal fake;
    KT_TEXT_WINDOW* p5 = nullptr;
    std::vector<std::string> shown;
    std::vector<std::unique_ptr<netsim::AcquirerSim>> sims;
};

// The chained exchange runs only when armed (1 to 126) after an answer
// whose RS is 9 or below; then the transaction goes back to state 40 for
// the card's removal without answering, and the next end is the normal one,
// which writes the payment's answer once. On the cheque path the normal end
// follows at once.
TEST_F(CardPathEnd, ChainedExchangeOnlyAfterAnArmedApprovedPayment) {
    Options.OfflineMode = 0x80;  // no server: the chained request cannot leave
    struct Case {
        const char* what;
        uint8_t firai;
        const char* rs;
        unsigned char cardMode;
        bool backTo40;
    } cases[] = {
        {"armed, 00", 1, "00", 1, true},
        {"armed, 09", 3, "09", 1, true},
        {"armed, 10", 1, "10", 1, false},
        {"armed, RS not a number", 1, "0A", 1, false},
        {"not armed", 0, "00", 1, false},
        {"second pass done (-1)", 0xFF, "00", 1, false},
        {"chained one running (127)", 127, "00", 1, false},
        {"cheque path", 1, "00", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Options.ActivateFIRAI = c.firai;
        CardMode = c.cardMode;
        const std::string answer = std::string("{SS}A{PS}7{SV}s0{CD}c1{RS}") + c.rs + "{F}";
        PaymentAnswered(answer);
        EFT_FINISHStandard();
        if (c.backTo40) {
            EXPECT_EQ(context->loopState, 40);
            EXPECT_EQ(record->step, 1);
            EXPECT_EQ(record->processingMode, 4);
            EXPECT_TRUE(Written().empty()) << "the answer waits for the normal end";
            EXPECT_EQ(std::string(context->posAnswer), answer);
            EXPECT_EQ(SecondPassState(), -1);
            EFT_FINISHStandard();
        }
        EXPECT_EQ(context->loopState, 103);
        const std::vector<std::string> written = Written();
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(written.front(), answer);
        // (On the cheque path the end resets the pad, which fails here
        // without a terminal and answers again.)
        if (c.cardMode == 1) {
            EXPECT_EQ(written.size(), 1u);
        }
        if (c.firai >= 1 && c.firai <= 126 && c.cardMode == 0) {
            EXPECT_EQ(SecondPassState(), -1) << "the cheque path ends the second pass too";
        }
        CardMode = 1;
    }
}

// With a server: " VISITORS-BOOK" is the title of the terminal's display,
// the direct-mode request leaves (D16 "A2", a typed dummy track), the
// server's answer does not replace the payment's, which the cash register
// receives once.
TEST_F(CardPathEnd, ChainedExchangeSendsTheDirectModeRequest) {
    Server("default answer 1400 reply rs=00 d16=77\n");
    WatchDisplay();
    Options.ActivateFIRAI = 1;
    record->amount = 1500;
    PaymentAnswered(kApproved);
    EFT_FINISHStandard();
    ASSERT_TRUE(sims[0]->waitForRequests(1, 5000));
    const std::string sent = netsim::DecodeFieldBody(sims[0]->requests()[0].M).value_or("");
    EXPECT_EQ(netsim::TagValue(sent, "SV"), "s0");
    EXPECT_EQ(netsim::TagValue(sent, "D16"), "A2");
    EXPECT_EQ(netsim::TagValue(sent, "D15"), "0");
    EXPECT_EQ(netsim::TagValue(sent, "D2F"), "9999999999999999999D1212");
    EXPECT_EQ(netsim::TagValue(sent, "D10"), "1500");
    bool titled = false;
    for (const std::string& fields : shown) titled = titled || fields.find(" VISITORS-BOOK") != std::string::npos;
    EXPECT_TRUE(titled) << "texts shown: " << shown.size();
    EXPECT_EQ(context->loopState, 40);
    EXPECT_EQ(std::string(context->posAnswer), kApproved);
    EXPECT_EQ(std::string(context->serverAnswer), kApproved);
    EXPECT_EQ(context->abortInhibition, 1);
    scoped.emplace(&clock);  // the cash register takes the answer
    EFT_FINISHStandard();
    const std::vector<std::string> written = Written();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written.front(), kApproved);
    EXPECT_EQ(sims[0]->requests().size(), 1u) << "one chained request only";
}

// A RUDA reader connected by the network (a link of the "CONNECTED" type):
// a failure echo starts the non-answer timer, which closes the reader's
// socket once 90 s have passed without a working relay (counted 10); a
// closed socket is opened again; a maintenance in progress keeps the timer
// off; the socket-close flag closes it at once.
TEST_F(CardPathEnd, NonAnswerTimerOfAConnectedReader) {
    fake.protocols[4] = 16;
    Options.WaitForPinpad = 0;
    record->resetRequired = 1;
    record->maintenanceInProgress = 0;
    context->papBox = EPAP_GetBox();
    const KT_PERES* reader = TWEP_FindFunction(context->papBox, 4, 1);
    ASSERT_NE(reader, nullptr);
    ComResource* com = WCOM_GetResourceByNum(reader->port);
    ASSERT_NE(com, nullptr);
    // The link seen as an open network link another process holds (closing
    // it here leaves it alone).
    const ComResource saved = *com;
    com->type = WCOM_TYPE_CONNECTED;
    com->handle = 3;
    com->ownerPid = -2;
    com->reseauType = 0;

    NonAnswerTimer timer{};
    int result = 21;
    SuperviseSockets('!', &result, &timer);
    EXPECT_EQ(timer.running, 1);
    EXPECT_EQ(result, 21);
    clock.advance(kNonAnswerLimitMs - 1);
    SuperviseSockets('"', &result, &timer);
    EXPECT_EQ(timer.running, 1);
    EXPECT_EQ(result, 21);
    clock.advance(1);
    SuperviseSockets(' ', &result, &timer);
    EXPECT_EQ(timer.running, 0);
    EXPECT_EQ(result, 31);
    // Other echoes never touch the timer.
    SuperviseSockets('A', &result, &timer);
    EXPECT_EQ(timer.running, 0);

    // Maintenance in progress: no timer.
    record->maintenanceInProgress = 1;
    SuperviseSockets(' ', &result, &timer);
    EXPECT_EQ(timer.running, 0);
    record->maintenanceInProgress = 0;

    // The close flag: closed at once and cleared.
    record->terminalSocketClose = 1;
    SuperviseSockets(' ', &result, &timer);
    EXPECT_EQ(record->terminalSocketClose, 0);

    // A closed socket: opened again (it fails here: no such link), no timer,
    // nothing counted.
    com->handle = -1;
    NonAnswerTimer other{};
    const int before = result;
    SuperviseSockets(' ', &result, &other);
    EXPECT_EQ(other.running, 0);
    EXPECT_EQ(result, before);

    *com = saved;
    context->papBox = nullptr;
}

// The link lost during the answer wait is shown on the terminal ("E5")
// while a second pass is armed, else on the cash register's "P5".
TEST_F(CardPathEnd, LinkFailureZoneFollowsTheSecondPass) {
    Server("close\n");
    WatchDisplay();
    struct Case {
        uint8_t firai;
        bool onTerminal;
    } cases[] = {{0, false}, {1, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.firai));
        TOC_EnableAllServers();
        for (int s : {1, 2, 3}) TOC_DisableServer(s);
        record->answerReceived = 0;
        record->posAnswerState = 1;
        CopyField(record->resultCode, "");
        ASSERT_EQ(ConnectServer(0), 0);
        ASSERT_EQ(BuildDirectModeRequest(0), 0);
        shown.clear();
        scoped.emplace(&clock);  // the cash register's window answers on the test clock
        TOC_DisplayById("P5", nullptr, "ZNP_DSP_TITLE_DEBIT");
        Options.ActivateFIRAI = c.firai;
        EXPECT_EQ(DealServer(), -5);
        scoped.reset();
        Options.ActivateFIRAI = 0;
        EXPECT_STREQ(record->resultCode, "31");
        bool onTerminal = false;
        for (const std::string& fields : shown) onTerminal = onTerminal || fields.find("ERREUR RESEAU") != std::string::npos;
        EXPECT_EQ(onTerminal, c.onTerminal);
        EXPECT_EQ(WindowText(p5).find("ERREUR RESEAU") != std::string::npos, !c.onTerminal) << WindowText(p5);
    }
}

// A pad-service request on a "PN40" resource in reading phase 3: the
// server's answer keeps the connection and gets the BIN table's D16 for its
// card; D1A stays as the server gave it, once.
TEST_F(CardPathEnd, Pn40ExchangeTakesTheBinTableD16) {
    const std::string card = "4970101010101018";
    ASSERT_TRUE(testsupport::WriteBinTable(context->mainPath,
                                           testsupport::BinRecord("497010", "497019", "A1", "B2", "PAN  ", "400000")));
    // The link of a PN40 resource first carries an empty message, left
    // unanswered; then the request.
    Server("silent\ndefault answer 1400 tags=\"{SS}A{PS}7{SV}s4{CD}c9{RS}00{D16}A1{D1A}" + card + "{F}\"\n", "PN40");
    struct Case {
        const char* d16;
        const char* sent;
    } cases[] = {{"A1", "B2"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.d16);
        CopyField(record->service, "s4");
        CopyField(record->command, "c9");
        record->processingMode = 3;
        context->connectionState = 0;
        ASSERT_EQ(BuildDirectModeRequest(0), 0);
        CopyField(context->posRequest, "{SS}R{PS}7{SV}s4{CD}c9{F}");
        PN40_SaleStep3();
        EXPECT_EQ(record->step, 10);
        EXPECT_EQ(record->processingMode, 4);
        ASSERT_FALSE(sims[0]->requests().empty());
        const std::string sent = netsim::DecodeFieldBody(sims[0]->requests().back().M).value_or("");
        EXPECT_EQ(netsim::TagValue(sent, "SV"), "s4") << sent;
        EXPECT_EQ(context->posRequest[0], '\0') << "the POS request is cleared before the exchange";
        const std::string answer = context->serverAnswer;
        EXPECT_EQ(netsim::TagValue(answer, "D16"), c.sent) << answer;
        EXPECT_EQ(netsim::TagValue(answer, "D1A"), card) << answer;
        EXPECT_EQ(answer.find("{D1A}") , answer.rfind("{D1A}")) << answer;
        EXPECT_EQ(context->connectionState, 1) << "a PN40 exchange keeps its link";
    }
}

// Only a D3G message whose whole RS is "01" is marked "35".
TEST(CardRemovalMark, OnlyAWholeRs01IsRewritten_Mended) {
    struct Case {
        const char* request;
        bool marked;
        const char* after;
    } cases[] = {
        {"{SS}R{D3G}x{RS}01{F}", true, "{SS}R{D3G}x{RS}35{F}"},
        {"{SS}R{RS}01{D3G}x{F}", true, "{SS}R{RS}35{D3G}x{F}"},
        {"{SS}R{D3G}x{RS}01", true, "{SS}R{D3G}x{RS}35"},
        {"{SS}R{D3G}x{RS}010{F}", false, "{SS}R{D3G}x{RS}010{F}"},
        {"{SS}R{D3G}x{RS}0{F}", false, "{SS}R{D3G}x{RS}0{F}"},
        {"{SS}R{D3G}x{RS}00{F}", false, "{SS}R{D3G}x{RS}00{F}"},
        {"{SS}R{RS}01{F}", false, "{SS}R{RS}01{F}"},
        {"{SS}R{D3G}x{F}", false, "{SS}R{D3G}x{F}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.request);
        char buffer[64];
        std::snprintf(buffer, sizeof buffer, "%s", c.request);
        EXPECT_EQ(MarkCardRemovedInRequest(buffer), c.marked);
        EXPECT_STREQ(buffer, c.after);
    }
    EXPECT_FALSE(MarkCardRemovedInRequest(nullptr));
}

// The protected card number is stored from the answer only for a card
// number read, a storage certificate named and no D8Z in the answer.
TEST_F(CardPathEnd, SecuredCardNumberOnlyWithCertificateAndNoD8Z) {
    struct Case {
        const char* what;
        int numberLength;
        const char* cert;
        const char* answer;
        int stored;
    } cases[] = {
        {"all there", 16, "storage.crt", "{SS}A{RS}00{D1A}4970101010101018{F}", 1},
        {"answer with D8Z", 16, "storage.crt", "{SS}A{RS}00{D8Z}1{F}", 0},
        {"no certificate", 16, nullptr, "{SS}A{RS}00{F}", 0},
        {"empty certificate", 16, "", "{SS}A{RS}00{F}", 0},
        {"no card number", 0, "storage.crt", "{SS}A{RS}00{F}", 0},
    };
    char* savedCert = Options.StorageCert;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        record->cardNumberLength = c.numberLength;
        Options.StorageCert = c.cert != nullptr ? const_cast<char*>(c.cert) : nullptr;
        EXPECT_EQ(StoreAnswerSecuredPan(c.answer, std::strlen(c.answer) + 1), c.stored);
    }
    Options.StorageCert = savedCert;
    record->cardNumberLength = 0;
}

// Only the relay's failure echoes (' ', '!', '"') act; with WaitForPinpad a
// terminal socket the probe byte cannot leave (the session's terminal line
// does not exist) cuts both links and counts 10. The probe takes the
// emission's error letter as a failure.
TEST_F(CardPathEnd, SocketSupervisionActsOnFailureEchoesOnly_Mended) {
    // The maintenance indicator lives under the current directory: the
    // station's tree for this test.
    struct InTree {
        explicit InTree(const std::filesystem::path& dir) : previous(std::filesystem::current_path()) {
            std::filesystem::current_path(dir);
        }
        ~InTree() { std::filesystem::current_path(previous); }
        std::filesystem::path previous;
    } inTree(tree.path());
    fake.protocols[4] = 16;
    Options.WaitForPinpad = 1;
    struct Case {
        int echo;
        bool acts;
    } cases[] = {{' ', true}, {'!', true}, {'"', true}, {'A', false}, {0, false}, {'#', false}, {0x1f, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.echo);
        record->socketCut = 0;
        record->maintenanceInProgress = 1;
        std::filesystem::create_directories("WOUT");
        ASSERT_EQ(SetMaintenanceIndicator(1), 0);
        int result = 21;
        NonAnswerTimer timer{};
        TraceCapture trace;
        SuperviseSockets(c.echo, &result, &timer);
        EXPECT_EQ(result, c.acts ? 31 : 21);
        EXPECT_EQ(record->socketCut, c.acts ? 1 : 0);
        EXPECT_EQ(record->maintenanceInProgress, c.acts ? 0 : 1);
        EXPECT_EQ(std::filesystem::exists("WOUT/update.tmp"), !c.acts);
        EXPECT_EQ(trace.Contains("Coupure socket client/serveur et client/lecteur"), c.acts);
        SetMaintenanceIndicator(0);
    }
    // Not a RUDA reader: nothing.
    fake.protocols[4] = 2;
    int result = 21;
    NonAnswerTimer timer{};
    SuperviseSockets(' ', &result, &timer);
    EXPECT_EQ(result, 21);
    Options.WaitForPinpad = 0;
}

// ---------------------------------------------------------------------------
// End to end: the client library, trv_71, the RUDA terminal simulator and the
// payment server simulator
// ---------------------------------------------------------------------------

bool WaitApdu(rudasim::RudaSim& terminal, const std::string& prefix, int timeoutMs) {
    for (size_t n = 1;; ++n) {
        if (!terminal.waitExchanges(n, timeoutMs)) return false;
        if (cardsim::ToHex(terminal.exchanges()[n - 1].apdu).rfind(prefix, 0) == 0) return true;
    }
}

// A chip debit on the till, its answer returned.
bool ChipDebit(testsupport::PaymentStation& till, std::string* answer, std::string* error) {
    int ack = -1;
    if (!till.Send({{"SV", "s0"}, {"CD", "c1"}, {"D10", "500"}, {"D0", "978"}}, &ack, error) || ack != 0) return false;
    rudasim::RudaSim& terminal = till.terminal();
    if (!WaitApdu(terminal, "D0601F01", 20000)) return false;
    terminal.pushEvent(rudasim::ChipEvent({{0xA0, 0x00, 0x00, 0x00, 0x42, 0x10, 0x10}}));
    if (!WaitApdu(terminal, "D06043", 30000)) return false;
    terminal.pushEvent({0xE0, 0x04, 0x48, 0x02, 0x00, 0x00, 0x90, 0x00});
    return till.WaitAnswer(60000, answer, error);
}

// The server's D16 goes to the cash register as the BIN table maps it for
// the answer's card; a card the table does not hold keeps it.
TEST(CardPathEndToEnd, AnswerD16FromTheBinTable) {
    struct Case {
        const char* card;
        const char* d16;
    } cases[] = {{"4970101010101018", "B2"}, {"6011000000000004", "A1"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.card);
        testsupport::PaymentStationSetup setup;
        setup.servers = {std::string("default answer reply rs=00 d16=A1 d1a=") + c.card};
        setup.directories = {"WOut", "WPAF"};
        testsupport::PaymentStation till(setup);
        ASSERT_TRUE(testsupport::WriteBinTable(till.dir().str(),
                                               testsupport::BinRecord("497010", "497019", "A1", "B2", "     ")));
        std::string error, answer;
        ASSERT_TRUE(till.Start(&error)) << error;
        ASSERT_TRUE(ChipDebit(till, &answer, &error)) << error;
        EXPECT_EQ(testsupport::PaymentStation::Tag(answer, "RS"), "00") << answer;
        EXPECT_EQ(testsupport::PaymentStation::Tag(answer, "D16"), c.d16) << answer;
    }
}

// ActivateFIRAI bit 0 with chip payments allowed: after the approved debit
// a second request in direct mode goes to the server, and the cash register
// gets the payment's answer once.
TEST(CardPathEndToEnd, ChainedSecondExchangeAfterAnApprovedDebit) {
    testsupport::PaymentStationSetup setup;
    setup.servers = {"default answer reply rs=00 d16=42"};
    setup.options = {{"ActivateFIRAI", "1"}, {"FIRAIPaymentType", "1"}};
    setup.directories = {"WOut"};
    testsupport::PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    ASSERT_TRUE(ChipDebit(till, &answer, &error)) << error;
    EXPECT_EQ(testsupport::PaymentStation::Tag(answer, "RS"), "00") << answer;
    netsim::AcquirerSim& server = till.server(0);
    ASSERT_TRUE(server.waitForRequests(2, 10000)) << server.requests().size();
    const std::string second = netsim::DecodeFieldBody(server.requests()[1].M).value_or("");
    EXPECT_EQ(netsim::TagValue(second, "D16"), "A2") << second;
    EXPECT_EQ(netsim::TagValue(second, "D15"), "0") << second;
    EXPECT_EQ(netsim::TagValue(second, "SV"), "s0") << second;
}

}  // namespace
