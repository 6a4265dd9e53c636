// The functional tests on a whole till: the program started by the client
// library on a copy of the example tree, its terminal the RUDA simulator on a
// pseudo-terminal, its server the acquirer simulator.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "cardsim/emv_card.h"
#include "rudasim/ruda_terminal.h"
#include "support/payment_station.h"

using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;

namespace {

constexpr const char* kStripePan = "4970401111111116";
constexpr const char* kStripeTrack = ";4970401111111116=30122011234500000?";

// The text after {SQANS}: the embedded request's answer.
std::string Sqans(const std::string& answer) {
    const size_t at = answer.find("{SQANS}");
    return at == std::string::npos ? std::string() : answer.substr(at + 7);
}

}  // namespace

TEST(FunctionalTestsStation, RequestTestRunsTheEmbeddedPaymentWithTheSimulatedCard_Mended) {
    PaymentStationSetup setup;
    setup.servers = {"default answer reply rs=00\n"};
    setup.options = {{"FunctionalTests", "1"}};
    setup.directories = {"WOut"};
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;

    const std::string swipe = cardsim::ToHex(rudasim::StripeEvent("", kStripeTrack, ""));
    int ack = -1;
    ASSERT_TRUE(till.SendRaw("{SV}sqa{CD}cs3{SQISO2}" + swipe + "{SQRQ}{SV}s0{CD}c1{D10}500{D0}978{F}", "sqa", &ack,
                             &error))
        << error;
    // The embedded payment acknowledges.
    EXPECT_EQ(ack, 0);
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "SV"), "sqa") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "CD"), "cs3") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    // The payment's own answer, as the cash register would have had it.
    const std::string inner = Sqans(answer);
    EXPECT_EQ(PaymentStation::Tag(inner, "SV"), "s0") << answer;
    EXPECT_EQ(PaymentStation::Tag(inner, "CD"), "c1") << answer;
    EXPECT_EQ(PaymentStation::Tag(inner, "RS"), "00") << answer;
    // The card number is not in it in clear.
    EXPECT_EQ(answer.find(kStripePan), std::string::npos) << answer;

    // The server got the card request of the simulated card.
    const auto requests = till.server(0).requests();
    ASSERT_FALSE(requests.empty());
    bool sawCard = false;
    for (const auto& r : requests) sawCard = sawCard || r.M.find("{D10}500") != std::string::npos;
    EXPECT_TRUE(sawCard);
    // The terminal was never asked to read a card: the reading was simulated.
    for (const rudasim::Exchange& e : till.terminal().exchanges())
        EXPECT_NE(cardsim::ToHex(e.apdu).rfind("D0601F01", 0), 0u) << cardsim::ToHex(e.apdu);

    // The payment's answer went to the cash register once, inside the test's:
    // the next request gets its own answer.
    ASSERT_TRUE(till.Send({{"SV", "s12"}, {"CD", "c25"}}, &ack, &error)) << error;
    EXPECT_EQ(ack, 0);
    ASSERT_TRUE(till.WaitAnswer(30000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "SV"), "s12") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
}

TEST(FunctionalTestsStation, QrTestShowsTheCodeOnTheTerminal_Mended) {
    PaymentStationSetup setup;
    setup.options = {{"FunctionalTests", "1"}};
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    int ack = -1;
    ASSERT_TRUE(till.Send({{"SV", "sqa"}, {"CD", "cs2"}, {"SQQR", "https://example.test/pay?id=42"}, {"SQTQ", "1"}},
                          &ack, &error))
        << error;
    EXPECT_EQ(ack, 0);
    ASSERT_TRUE(till.WaitAnswer(30000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    const std::vector<std::string> codes = till.terminal().screens().qrCodes;
    ASSERT_EQ(codes.size(), 1u);
    EXPECT_EQ(codes[0], "https://example.test/pay?id=42");
}

TEST(FunctionalTestsStation, GuiTestShowsItsMessagesOnTheTerminal) {
    PaymentStationSetup setup;
    setup.options = {{"FunctionalTests", "1"}};
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    int ack = -1;
    ASSERT_TRUE(till.Send({{"SV", "sqa"},
                           {"CD", "cs1"},
                           {"TM0", "10"},
                           {"SQIM", "ZNP_DSP_HOLDER_WAIT_FOR"},
                           {"SQTM", "wait"},
                           {"SQCM", "BONJOUR TEST"},
                           {"SQTC", "OK"}},
                          &ack, &error))
        << error;
    EXPECT_EQ(ack, 0);
    ASSERT_TRUE(till.WaitAnswer(30000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    const rudasim::ScreenRecord screens = till.terminal().screens();
    // The holder wait text is the terminal's own wait screen (2).
    EXPECT_EQ(screens.screenIds, std::vector<int>{2});
    // The customised text reached the screen, as a page or as text.
    bool shown = false;
    for (const std::string& t : screens.texts) shown = shown || t.find("BONJOUR TEST") != std::string::npos;
    for (const auto& page : screens.pages)
        for (const auto& [name, value] : page.second) shown = shown || value == "BONJOUR TEST";
    EXPECT_TRUE(shown);
}

TEST(FunctionalTestsStation, LevelTwoTestFromTheCardWaitToTheSecondContinue) {
    PaymentStationSetup setup;
    setup.terminal =
        "l2 candidates A0000000421010:CB\n"
        "l2 card pan=4970100000000006 exp=291231 aip=1800 cdol1=9F02069F1A02 cdol2=8A02 cid=40 "
        "ac=1122334455667788 tvr=0000008000 tsi=E800\n"
        "l2 outcome 184 E3\n"
        "event chip A0000000421010\n";
    setup.options = {{"FunctionalTests", "1"}};
    PaymentStation till(setup);
    std::string error, answer;
    ASSERT_TRUE(till.Start(&error)) << error;
    int ack = -1;
    ASSERT_TRUE(till.Send({{"SV", "sqa"}, {"CD", "cs4"}, {"D10", "1500"}, {"D0", "978"}, {"SQCD", "c1"}}, &ack,
                          &error))
        << error;
    EXPECT_EQ(ack, 0);
    ASSERT_TRUE(till.WaitAnswer(60000, &answer, &error)) << error;
    EXPECT_EQ(PaymentStation::Tag(answer, "SV"), "sqa") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "CD"), "cs4") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    // The card wait's screen, the readers armed, then the dialogue.
    const rudasim::ScreenRecord screens = till.terminal().screens();
    EXPECT_NE(std::find(screens.screenIds.begin(), screens.screenIds.end(), 13), screens.screenIds.end());
    size_t armed = 0, started = 0, second = 0, index = 0;
    for (const rudasim::Exchange& e : till.terminal().exchanges()) {
        ++index;
        const std::string apdu = cardsim::ToHex(e.apdu);
        if (armed == 0 && apdu.rfind("D060", 0) == 0) armed = index;
        if (started == 0 && apdu.rfind("DED1", 0) == 0) started = index;
        if (apdu.rfind("DED2", 0) == 0) second = index;
    }
    EXPECT_GT(armed, 0u);
    EXPECT_GT(started, armed);
    EXPECT_GT(second, started);
    // Ended with the soft reset of the terminal.
    EXPECT_EQ(cardsim::ToHex(till.terminal().exchanges().back().apdu).substr(0, 4), "D000");
}
