// The cash register drives the payment terminal as its own peripheral
// (service "s4") through the whole till: the client library opening the
// program, the RUDA terminal simulator on the terminal's pseudo-terminal.
// The oracles are the answers the cash register gets and what the terminal
// was asked (texts shown, entries, card-status and barcode requests, the
// reset). A day of such requests, with a cheque payment, then leaves no
// card data, track, cheque line or secret entry in any file of the till.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardsim/emv_card.h"
#include "chequesim/cheque_reader.h"
#include "rudasim/ruda_terminal.h"
#include "support/card_data_scan.h"
#include "support/payment_station.h"

using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;
using testsupport::TagList;

namespace {

// A card outside the private ranges, swiped.
constexpr const char* kPan = "4970100000000014";
constexpr const char* kTrack2 = "4970100000000014=25121010000012345";
// The secret the holder keys in (a value no file of the till holds by
// chance).
constexpr const char* kSecret = "93718264";
constexpr const char* kChequeLine = "D0012345D000123456789F987654321012B";

std::string Tag(const std::string& message, const std::string& code) {
    return PaymentStation::Tag(message, code).value_or("<none>");
}

// Waits for the terminal's next request (from exchange `from` on) whose APDU
// begins with prefix (hexadecimal); its index, or -1.
int WaitApdu(rudasim::RudaSim& terminal, size_t from, const std::string& prefix, int timeoutMs) {
    for (size_t n = from + 1;; ++n) {
        if (!terminal.waitExchanges(n, timeoutMs)) return -1;
        if (cardsim::ToHex(terminal.exchanges()[n - 1].apdu).rfind(prefix, 0) == 0) return static_cast<int>(n - 1);
    }
}

// The APDUs of the exchanges from `from` on, in hexadecimal.
std::vector<std::string> ApdusFrom(rudasim::RudaSim& terminal, size_t from) {
    std::vector<std::string> out;
    const auto exchanges = terminal.exchanges();
    for (size_t i = from; i < exchanges.size(); ++i) out.push_back(cardsim::ToHex(exchanges[i].apdu));
    return out;
}

bool AnyBegins(const std::vector<std::string>& apdus, const std::string& prefix) {
    for (const std::string& a : apdus)
        if (a.rfind(prefix, 0) == 0) return true;
    return false;
}

// One "s4" request through the till and its answer (the program's own
// requests to the cash register, texts on its window, are taken and not
// answered).
struct Exchange {
    int ack = -1;
    std::string answer;
    std::vector<std::string> programRequests;  // the program's own requests before the answer
};

::testing::AssertionResult Ask(PaymentStation& till, const TagList& tags, Exchange* out) {
    std::string error;
    TagList request = {{"SV", "s4"}};
    request.insert(request.end(), tags.begin(), tags.end());
    if (!till.Send(request, &out->ack, &error)) return ::testing::AssertionFailure() << error;
    if (out->ack != 0) return ::testing::AssertionFailure() << "acknowledged " << out->ack;
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult Answer(PaymentStation& till, Exchange* out) {
    std::string error;
    if (!till.WaitAnswer(30000, &out->answer, &error, [out](const std::string& r) -> std::optional<TagList> {
            out->programRequests.push_back(r);
            return std::nullopt;
        }))
        return ::testing::AssertionFailure() << error;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(PadTill, CashRegisterDrivesTheTerminalThroughTheProgram) {
    PaymentStationSetup setup;
    setup.terminal = "card ../../cardsim/scenarios/chip_card.scn\n"
                     "entry \"4321\"\n"
                     "barcode \"3017620422003\"\n";
    setup.servers = {"default answer reply rs=00\n"};
    PaymentStation till(setup);
    std::string error;
    ASSERT_TRUE(till.Start(&error)) << error;
    rudasim::RudaSim& terminal = till.terminal();

    // A text alone: shown on the terminal, answered at once.
    {
        SCOPED_TRACE("text");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c15"}, {"TM2", "BONJOUR"}}, &e));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "CD"), "c15") << e.answer;
        EXPECT_EQ(Tag(e.answer, "RS"), "01") << e.answer;
        EXPECT_TRUE(AnyBegins(ApdusFrom(terminal, from), "D201")) << "no text shown";
        bool shown = false;
        for (const std::string& t : terminal.screens().texts) shown = shown || t.find("BONJOUR") != std::string::npos;
        EXPECT_TRUE(shown);
    }
    // An entry with message ids: the terminal's entry with the ids' pairs,
    // the value back in TM91.
    {
        SCOPED_TRACE("entry");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c15"}, {"TM2", "CODE"}, {"TM3", "6"}, {"TM4", "4"}, {"TM7", "241250255"},
                               {"TM0", "300"}},
                        &e));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "RS"), "01") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM91"), "4321") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM90"), "V") << e.answer;
        const std::vector<std::string> apdus = ApdusFrom(terminal, from);
        bool pairs = false;
        for (const std::string& a : apdus)
            pairs = pairs || (a.rfind("D204", 0) == 0 && a.find("DFA2060600F100FA0000") != std::string::npos);
        EXPECT_TRUE(pairs) << ::testing::PrintToString(apdus);
    }
    // A card event: the chip card inserted once the reader watches.
    {
        SCOPED_TRACE("chip inserted");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c18"}, {"TM10", "1"}, {"TM0", "300"}}, &e));
        // The detection finds no card and the readers go off; the event
        // goes to the watch that follows.
        const int off = WaitApdu(terminal, from, "D0600000", 20000);
        ASSERT_GE(off, 0) << ::testing::PrintToString(ApdusFrom(terminal, from));
        const int watch = WaitApdu(terminal, static_cast<size_t>(off) + 1, "D06043", 20000);
        ASSERT_GE(watch, 0) << ::testing::PrintToString(ApdusFrom(terminal, from));
        terminal.pushEvent(rudasim::ChipEvent({{0xA0, 0x00, 0x00, 0x00, 0x42, 0x10, 0x10}}));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "CD"), "c18") << e.answer;
        EXPECT_EQ(Tag(e.answer, "RS"), "01") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM80"), "TM10") << e.answer;
    }
    // A barcode read: the code in TM20.
    {
        SCOPED_TRACE("barcode");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c50"}, {"TM25", "2"}, {"TM0", "3"}}, &e));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "CD"), "c50") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM20"), "3017620422003") << e.answer << ::testing::PrintToString(ApdusFrom(terminal, from));
        EXPECT_TRUE(AnyBegins(ApdusFrom(terminal, from), "D0B1")) << ::testing::PrintToString(ApdusFrom(terminal, from));
    }
    // The terminal reset: the reset goes to the terminal at once. (Its
    // answer comes with the terminal's echo, or when the two hours of the
    // echo wait are over: the simulator sends nothing unasked.)
    {
        SCOPED_TRACE("reset");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c1h"}}, &e));
        EXPECT_GE(WaitApdu(terminal, from, "D000", 20000), 0) << ::testing::PrintToString(ApdusFrom(terminal, from));
    }
}

// A day of the till: a cheque paid, the stripe of a card outside the
// private ranges read for the cash register, a secret keyed in on the
// terminal. Then no file of the till (traces with the terminal line's
// trace, logs, the program's output) holds the card number, its track, the
// cheque line beyond what its masking keeps, or the secret.
TEST(PadTill, DayOfChequeStripeAndSecretEntryLeavesNoCardDataInTheTill) {
    std::string error;
    auto scenario = chequesim::ChequeScenario::Parse("", &error);
    ASSERT_TRUE(scenario) << error;
    chequesim::ChequeReaderSim reader(6, *scenario);
    ASSERT_TRUE(reader.start());
    PaymentStationSetup setup;
    setup.terminal = std::string("card ../../cardsim/scenarios/chip_card.scn\nsecret \"") + kSecret + "\"\n";
    setup.servers = {"default answer reply rs=00 d11=905 d1e=010124\n"};
    setup.options = {{"Beneficiaire", "TALVO"}, {"Lieu", "PARIS"}};
    setup.chequeDriver = reader.slaveName();
    setup.chequeDevice = "D5500";
    setup.lineTrace = "WANALY";
    setup.programStreams = true;
    PaymentStation till(setup);
    ASSERT_TRUE(till.Start(&error)) << error;
    rudasim::RudaSim& terminal = till.terminal();

    // The cheque payment.
    {
        SCOPED_TRACE("cheque");
        int ack = -1;
        std::string answer;
        ASSERT_TRUE(till.Send({{"SV", "s1"}, {"CD", "c1"}, {"D10", "905"}, {"D0", "978"}}, &ack, &error)) << error;
        ASSERT_EQ(ack, 0);
        ASSERT_TRUE(till.WaitAnswer(30000, &answer, &error)) << error;
        EXPECT_EQ(Tag(answer, "RS"), "00") << answer;
        ASSERT_EQ(till.server(0).requests().size(), 1u);
        EXPECT_EQ(Tag(till.server(0).requests()[0].M, "TC3"), kChequeLine);
    }
    // The stripe: answered masked, the card being outside the private
    // ranges.
    {
        SCOPED_TRACE("stripe");
        const size_t from = terminal.exchanges().size();
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c18"}, {"TM13", "1"}, {"TM0", "300"}}, &e));
        const int off = WaitApdu(terminal, from, "D0600000", 20000);
        ASSERT_GE(off, 0) << ::testing::PrintToString(ApdusFrom(terminal, from));
        // The watch of the stripe reader.
        ASSERT_GE(WaitApdu(terminal, static_cast<size_t>(off) + 1, "D060", 20000), 0)
            << ::testing::PrintToString(ApdusFrom(terminal, from));
        terminal.pushEvent(rudasim::StripeEvent("", kTrack2, ""));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "RS"), "01") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM80"), "TM13") << e.answer;
        const std::string tm82 = Tag(e.answer, "TM82");
        EXPECT_EQ(tm82.find(kPan), std::string::npos);
        EXPECT_EQ(tm82.rfind("497010", 0), 0u) << tm82;
    }
    // The secret entry: the cash register gets the value.
    {
        SCOPED_TRACE("secret");
        Exchange e;
        ASSERT_TRUE(Ask(till, {{"CD", "c15"}, {"TM2", "CODE"}, {"TM3", "8"}, {"TM4", "8"}, {"TM5", "2"},
                               {"TM7", "241250255"}, {"TM0", "300"}},
                        &e));
        ASSERT_TRUE(Answer(till, &e));
        EXPECT_EQ(Tag(e.answer, "RS"), "01") << e.answer;
        EXPECT_EQ(Tag(e.answer, "TM91"), kSecret);
    }
    till.Stop();

    const std::string line = kChequeLine;
    const std::vector<std::string> secrets = {kPan,
                                              testsupport::PackedDigits(kPan),
                                              kTrack2,
                                              kSecret,
                                              line,
                                              // between the cheque number and the last five
                                              // positions, which the masking keeps
                                              line.substr(9, line.size() - 9 - 5),
                                              "000123456789",
                                              "9876543210"};
    const testsupport::CardDataScan scan =
        testsupport::ScanForCardData(till.dir().path(), secrets, [](const std::string& file) {
            return file.rfind(".bin/", 0) == 0 || file.rfind("trv_71_pay_", 0) == 0;  // the program and its script
        });
    for (const std::string& leak : scan.leaks) ADD_FAILURE() << leak;
    for (const std::string& file : {std::string("WLOG/pinpad.log"), std::string("program.out")})
        EXPECT_NE(std::find(scan.files.begin(), scan.files.end(), file), scan.files.end()) << file;
}
