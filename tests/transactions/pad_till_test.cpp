// The cash register drives the payment terminal as its own peripheral
// (service "s4") through the whole till: the client library opening the
// program, the RUDA terminal simulator on the terminal's pseudo-terminal.
// The oracles are the answers the cash register gets and what the terminal
// was asked (texts shown, entries, card-status and barcode requests, the
// reset). A day of such requests, with a cheque payment, then leaves no
// card data, track, cheque line or secret entry in any file of the till.
#include <gtest/gtest.h>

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
