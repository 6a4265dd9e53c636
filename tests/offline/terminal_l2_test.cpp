// The terminal's EMV level-2 dialogue of the offline modes, against the RUDA
// terminal simulator on a pseudo-terminal: the candidates of the start, the
// pre-validation rounds, the first and second continue requests as the
// terminal gets them, and the checks of the card data after them.
#include "offline/terminal_l2.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cardsim/emv_card.h"
#include "offline/offline_protection.h"
#include "protocols/pot.h"
#include "support/ruda_line_station.h"
#include "support/trace_capture.h"

namespace {

using cardsim::Bytes;
using cardsim::Concat;
using cardsim::Element;

// Passed as the first argument of every terminal call, naming the same reader that Open gives the
// line station.
constexpr int kFunction = 4;  // the card reader, EFT_CAM_1

// Writes each byte as two uppercase hex digits, so {0x9F, 0x06} becomes "9F06"; b has room for the
// two digits and the terminator snprintf adds. The scenario texts carry TLV data in this form.
std::string HexText(const Bytes& bytes) {
    std::string out;
    char b[3];
    for (unsigned char c : bytes) {
        std::snprintf(b, sizeof b, "%02X", c);
        out += b;
    }
    return out;
}
// The characters of s as bytes, without a terminator, as a label's value is sent.
Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }
// A string that cardsim::ParseHex cannot read gives empty bytes rather than failing the test.
Bytes H(const std::string& hex) { return cardsim::ParseHex(hex).value_or(Bytes{}); }

// Copies value with its terminating zero and records its length; the slot's text must hold
// value.size() + 1 characters, which nothing here checks.
template <int N>
void Set(PotText<N>& slot, const std::string& value) {
    std::memcpy(slot.text, value.c_str(), value.size() + 1);
    slot.length = static_cast<int32_t>(value.size());
}

// The E0 of a DE D1 / DE D2 request.
Bytes RequestE0(const Bytes& apdu) {
    // Reads the request as class and instruction in bytes 0 and 1, the E0 tag at byte 5 and a
    // one-byte length at byte 6. With apdu[6] = 0x09 the nine bytes from index 7 come back. A
    // request too short or without E0 there gives empty bytes.
    if (apdu.size() < 7 || apdu[5] != 0xE0) return {};
    return Bytes(apdu.begin() + 7, apdu.begin() + 7 + apdu[6]);
}
// True when part occurs as one contiguous run of bytes somewhere in data.
bool Holds(const Bytes& data, const Bytes& part) {
    return std::search(data.begin(), data.end(), part.begin(), part.end()) != data.end();
}

class TerminalL2 : public ::testing::Test {
protected:
    // Each test starts with a new POT and zeroed slots, so every slot's inUse is 0 until a call
    // fills it.
    void SetUp() override {
        pot = std::make_unique<POT>();
        std::memset(slots, 0, sizeof slots);
    }
    // The scenario text says what the simulator answers; every terminal call of a test comes after
    // this, and a station not ready stops Open there.
    void Open(const std::string& scenario) {
        station = std::make_unique<testsupport::RudaLineStation>(scenario, "EFT_CAM_1");
        ASSERT_TRUE(station->ready());
    }
    // The requests of class DE with this instruction, in the order the station saw them: D1 for
    // the start, D2 for pre-validation and the continues.
    std::vector<Bytes> Requests(uint8_t ins) {
        std::vector<Bytes> out;
        for (const auto& e : station->exchanges())
            if (e.apdu.size() >= 2 && e.apdu[0] == 0xDE && e.apdu[1] == ins) out.push_back(e.apdu);
        return out;
    }
    // A card whose data pass every check.
    void GoodCard() {
        Set(pot->pan, "4970100000000006");
        Set(pot->expiryDate, "291231");
        Set(pot->aip, "1800");
        Set(pot->cdol1, "9F0206");
        Set(pot->cdol2, "8A02");
        Set(pot->serviceCode, "201");
        Set(pot->cvmList, "000000000000000042031E031F00");
    }

    std::unique_ptr<POT> pot;
    OfflineCandidate slots[kOfflineCandidateSlots];
    std::unique_ptr<testsupport::RudaLineStation> station;
    testsupport::TraceCapture trace;
};

// The first candidate carries a priority (87) and extra data (BF0C); the second has only its AID
// and label. A candidate's slot therefore fills only the parts its element holds.
TEST_F(TerminalL2, StartFillsTheSlotsFromTheCandidates) {
    const Bytes first = Concat({Element(0x9F06, H("A0000000421010")), Element(0x50, Text("CB")),
                                Element(0x87, {0x01}), Element(0xBF0C, H("9F4D020B0A"))});
    const Bytes second = Concat({Element(0x9F06, H("A0000000041010")), Element(0x50, Text("MASTERCARD"))});
    // The simulator answers the D1 with an E2 list of both candidates and status 9000.
    Open("answer DE D1 => " + HexText(Element(0xE2, Concat({first, second}))) + " 9000\n");
    ASSERT_EQ(startTransacTerminal(kFunction, pot.get(), 1500, 978, slots), 0);

    EXPECT_EQ(pot->amount.flag, 1);
    EXPECT_EQ(pot->amount.value, 1500);
    EXPECT_EQ(pot->currencyCode.value, 978);
    const auto starts = Requests(0xD1);
    ASSERT_EQ(starts.size(), 1u);
    // The amount is sent under 9F02 as six bytes of BCD, so 1500 becomes 000000001500; the
    // currency 978 goes under 5F2A as 0978.
    EXPECT_TRUE(Holds(RequestE0(starts[0]), H("9F0206000000001500")));
    EXPECT_TRUE(Holds(RequestE0(starts[0]), H("5F2A020978")));

    EXPECT_EQ(slots[0].inUse, 1);
    EXPECT_EQ(Bytes(slots[0].aid, slots[0].aid + slots[0].aidLength), H("A0000000421010"));
    EXPECT_EQ(std::string(slots[0].label, slots[0].labelLength), "CB");
    EXPECT_EQ(std::string(slots[0].label2, slots[0].label2Length), "CB");
    EXPECT_EQ(slots[0].priorityPresent, 1);
    EXPECT_EQ(slots[0].priorityLength, 1);
    EXPECT_EQ(slots[0].priority[0], 0x01);
    EXPECT_EQ(slots[0].dataPresent, 1);
    EXPECT_EQ(Bytes(slots[0].data, slots[0].data + slots[0].dataLength), H("9F4D020B0A"));
    EXPECT_EQ(std::string(slots[1].label, slots[1].labelLength), "MASTERCARD");
    EXPECT_EQ(slots[1].priorityPresent, 0);
    // Only two candidates came, so the third slot stays unused.
    EXPECT_EQ(slots[2].inUse, 0);
}

// A 6A82 status instead of a list gives 33, and no slot is filled.
TEST_F(TerminalL2, StartRefusedByTheTerminalGivesThirtyThree) {
    Open("answer DE D1 => 6A82\n");
    EXPECT_EQ(startTransacTerminal(kFunction, pot.get(), 1500, 978, slots), 33);
    EXPECT_EQ(slots[0].inUse, 0);
}

// With l2 statements the simulator plays start, pre-validation and both continues from one card
// description.
TEST_F(TerminalL2, LevelTwoStatementsOfTheSimulatorServeTheWholeDialogue) {
    Open("l2 candidates A0000000421010:CB A0000000041010:MC\n"
         "l2 card pan=4970100000000006 exp=291231 aip=1800 cdol1=9F02069F1A02 cdol2=8A02 cid=40 "
         "ac=1122334455667788 tvr=0000008000 tsi=E800\n"
         "l2 outcome 184 E4\n");
    ASSERT_EQ(startTransacTerminal(kFunction, pot.get(), 2500, 978, slots), 0);
    ASSERT_EQ(slots[1].aidLength, 7);
    // Only the second candidate goes on.
    slots[0] = slots[1];
    std::memset(&slots[1], 0, sizeof slots[1]);
    ASSERT_EQ(prevalContinueTransacTerminal(kFunction, pot.get(), slots), 63);
    EXPECT_EQ(std::string(slots[0].label, slots[0].labelLength), "MC");
    EXPECT_EQ(slots[1].inUse, 0);
    Set(pot->selectedAid, "A0000000041010");
    // The action code text is 30 hex characters, three codes of 10.
    ASSERT_EQ(continueTransacTerminal(kFunction, pot.get(), "0002", "DC4000A800DC4004F8000010000000"), 63);
    EXPECT_EQ(std::string(pot->pan.text), "4970100000000006");
    EXPECT_EQ(std::string(pot->cryptogram1.text), "1122334455667788");
    // 64 is 0x40, matching cid=40 on the simulator's card line.
    EXPECT_EQ(pot->authorisationMode.value, 64);
    // Built from the card's data, none being given.
    EXPECT_EQ(std::string(pot->track2Equivalent.text), "B4970100000000006D2912" + std::string(17, ' ') + "*");
    ASSERT_EQ(secondContinueTransacTerminal(kFunction, pot.get()), 63);
    EXPECT_EQ(pot->authorisationMode.value, 128);
    EXPECT_TRUE(trace.Contains("** INFO. ** [secondContinueTransacTerminal]  Envoi commande Level2_Ruda"));

    const auto level2 = station->terminal().level2Record();
    EXPECT_EQ(level2.starts, 1);
    EXPECT_EQ(level2.prevalidations, 1);
    EXPECT_EQ(level2.firstContinues, 1);
    EXPECT_EQ(level2.secondContinues, 1);
    // The pre-validation sent the one candidate left, with its label.
    ASSERT_GE(level2.continueRequests.size(), 1u);
    // The AID goes under 9F06 with length 07; the refused CB AID must not appear at all.
    EXPECT_TRUE(Holds(level2.continueRequests[0], H("9F0607A0000000041010")));
    EXPECT_FALSE(Holds(level2.continueRequests[0], H("A0000000421010")));
    EXPECT_TRUE(Holds(level2.continueRequests[0], Concat({H("5002"), Text("MC")})));
}

TEST_F(TerminalL2, PrevalidationRepeatsWhileTheTerminalAsks) {
    const Bytes list = Element(0xE2, Concat({Element(0x9F06, H("A0000000421010")), Element(0x50, Text("CB"))}));
    std::string scenario;
    // Two 6985 answers, each used once, then 9000: each 6985 makes the call ask again, so three D2
    // requests go out before it returns 63.
    for (int i = 0; i < 2; ++i) scenario += "answer DE D2 => " + HexText(list) + " 6985 once\n";
    scenario += "answer DE D2 => " + HexText(list) + " 9000\n";
    Open(scenario);
    slots[0].inUse = 1;
    slots[0].aidLength = 7;
    std::memcpy(slots[0].aid, H("A0000000421010").data(), 7);
    EXPECT_EQ(prevalContinueTransacTerminal(kFunction, pot.get(), slots), 63);
    EXPECT_EQ(Requests(0xD2).size(), 3u);
    EXPECT_EQ(std::string(slots[0].label, slots[0].labelLength), "CB");
}

// Every answer is 6985, so the rounds end at the tenth request with -1 instead of looping.
TEST_F(TerminalL2, PrevalidationStopsAfterTenRounds_Mended) {
    const Bytes list = Element(0xE2, Element(0x9F06, H("A0000000421010")));
    Open("answer DE D2 => " + HexText(list) + " 6985\n");
    slots[0].inUse = 1;
    slots[0].aidLength = 7;
    std::memcpy(slots[0].aid, H("A0000000421010").data(), 7);
    EXPECT_EQ(prevalContinueTransacTerminal(kFunction, pot.get(), slots), -1);
    EXPECT_EQ(Requests(0xD2).size(), 10u);
}

// A 6A82 ends pre-validation at its first request.
TEST_F(TerminalL2, PrevalidationRefusedGivesMinusOne) {
    Open("answer DE D2 => 6A82\n");
    slots[0].inUse = 1;
    slots[0].aidLength = 7;
    std::memcpy(slots[0].aid, H("A0000000421010").data(), 7);
    EXPECT_EQ(prevalContinueTransacTerminal(kFunction, pot.get(), slots), -1);
    EXPECT_EQ(Requests(0xD2).size(), 1u);
}

// The version is sent as 9F09 02 followed by its four hex digits. The codes text is cut into
// 10-character parts: the first goes under DFDF07, the second under DFDF08, and a third, when
// present, under DFDF06.
TEST_F(TerminalL2, FirstContinueSendsVersionAndActionCodes) {
    Open("answer DE D2 => E30395020000 9000\n");
    pot->amount = PotNumber{1, 1500};
    pot->currencyCode = PotNumber{1, 978};
    Set(pot->selectedAid, "A0000000421010");
    struct Case {
        const char* name;
        const char* codes;
        Bytes dfdf06;
    };
    const Case cases[] = {
        {"three action codes", "DC4000A800DC4004F8000010000000", Element(0xDFDF06, H("0010000000"))},
        {"two: no third text", "DC4000A800DC4004F800", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t before = Requests(0xD2).size();
        ASSERT_EQ(firstContinueTransacTerminal(kFunction, pot.get(), "008C", c.codes), 63);
        const auto requests = Requests(0xD2);
        ASSERT_EQ(requests.size(), before + 1);
        const Bytes e0 = RequestE0(requests.back());
        EXPECT_TRUE(Holds(e0, H("9F0902008C")));
        EXPECT_TRUE(Holds(e0, Element(0xDFDF07, H("DC4000A800"))));
        EXPECT_TRUE(Holds(e0, Element(0xDFDF08, H("DC4004F800"))));
        EXPECT_EQ(Holds(e0, H("DFDF06")), !c.dfdf06.empty());
        if (!c.dfdf06.empty()) {
            EXPECT_TRUE(Holds(e0, c.dfdf06));
        }
    }
    // A null or empty version or codes text gives -5 with a debug trace, and no request is sent.
    const size_t sent = Requests(0xD2).size();
    for (const auto& [version, codes] : std::vector<std::pair<const char*, const char*>>{
             {nullptr, "DC4000A800"}, {"", "DC4000A800"}, {"008C", nullptr}, {"008C", ""}}) {
        testsupport::TraceCapture capture;
        EXPECT_EQ(firstContinueTransacTerminal(kFunction, pot.get(), version, codes), -5);
        EXPECT_TRUE(capture.Contains("@@ DEBUG @@ [firstContinueTransacTerminal]  Version de l'AID ou TACs absent"));
    }
    EXPECT_EQ(Requests(0xD2).size(), sent);
}

// Every D2 is refused with 6A82, so the first and second continues each give -1.
TEST_F(TerminalL2, ContinueFailuresOfTheTerminal) {
    Open("answer DE D2 => 6A82\n");
    pot->amount = PotNumber{1, 1500};
    GoodCard();
    EXPECT_EQ(firstContinueTransacTerminal(kFunction, pot.get(), "008C", "DC4000A800DC4004F800"), -1);
    EXPECT_EQ(secondContinueTransacTerminal(kFunction, pot.get()), -1);
    // The first continue's failure is what continueTransacTerminal gives.
    EXPECT_EQ(continueTransacTerminal(kFunction, pot.get(), "008C", "DC4000A800DC4004F800"), -1);
}

// The services start at 77 so that the test can see every pair rewritten. Since the call gives 63
// with no station opened, no first continue was sent for this TSI.
TEST_F(TerminalL2, ContinuePreparesTheServicesAndSkipsAFirstContinueDone) {
    GoodCard();
    Set(pot->tsi, "6800");  // cardholder verification performed
    for (auto& s : pot->services) s = PotServicePair{77, 77};
    // No terminal: a first continue would fail.
    EXPECT_EQ(continueTransacTerminal(kFunction, pot.get(), "008C", "DC4000A800DC4004F800"), 63);
    for (int i = 0; i < kPotServiceCount; ++i) {
        // The first eleven services get one bit each, service 3 having mask 8; the rest get mask
        // 0, and every state is 0.
        EXPECT_EQ(pot->services[i].mask, i < 11 ? 1 << i : 0) << i;
        EXPECT_EQ(pot->services[i].state, 0) << i;
    }
}

// Missing or malformed card data give -70, and a missing track-2 image that cannot be built gives
// -73. The CVM list must have at least 16 characters when the AIP 1800 asks for cardholder
// verification. Expiry dates must be real: month 13 and 30 February fail, and an expiry of five
// characters fails.
TEST_F(TerminalL2, CardDataChecksAfterTheContinue) {
    struct Case {
        const char* name;
        void (*arrange)(POT*);
        int result;
        const char* trace;
    };
    const Case cases[] = {
        {"all there", [](POT*) {}, 63, nullptr},
        {"no card number", [](POT* p) { p->pan.length = 0; }, -70, "-- ERROR -- [EMV_controlePresencePAN] PAN absent"},
        {"no track-2 image and none can be built", [](POT* p) { p->expiryDate.length = 0; }, -73, nullptr},
        {"no AIP", [](POT* p) { p->aip.length = 0; }, -70, "-- ERROR -- Donnee AIP data missing"},
        {"no CDOL1", [](POT* p) { p->cdol1.length = 0; }, -70, "-- ERROR -- CDOL1 data missing"},
        {"no CDOL2", [](POT* p) { p->cdol2.length = 0; }, -70, "-- ERROR -- CDOL2 data missing"},
        {"expiry missing with an image given",
         [](POT* p) {
             // With a track-2 image given, a missing expiry is reported as itself instead of
             // stopping the image being built.
             Set(p->track2Equivalent, "4970100000000006D2912201");
             p->expiryDate.length = 0;
         },
         -70, "-- ERROR -- Application end of validity data missing"},
        {"unreadable AIP", [](POT* p) { Set(p->aip, "G800"); }, -70, nullptr},
        {"CVM list of 15 characters with cardholder verification", [](POT* p) { Set(p->cvmList, "000000000000000"); },
         -70, "-- ERROR -- CVM List sans CVR"},
        {"CVM list of 16 characters", [](POT* p) { Set(p->cvmList, "0000000000000000"); }, 63, nullptr},
        {"no CVM list", [](POT* p) { p->cvmList.length = 0; }, 63, nullptr},
        {"short CVM list without cardholder verification",
         [](POT* p) {
             // AIP 0800 differs from 1800 in the bit that asks for cardholder verification, so a
             // CVM list of two characters passes.
             Set(p->aip, "0800");
             Set(p->cvmList, "00");
         },
         63, nullptr},
        {"expiry of four characters", [](POT* p) { Set(p->expiryDate, "2912"); }, 63, nullptr},
        {"invalid expiry", [](POT* p) { Set(p->expiryDate, "291331"); }, -70,
         "-- ERROR -- Date de validite de format invalide"},
        {"expiry of five characters", [](POT* p) { Set(p->expiryDate, "29123"); }, -70,
         "-- ERROR -- Date de validite de format invalide"},
        {"invalid effective date", [](POT* p) { Set(p->effectiveDate, "250230"); }, -70,
         "-- ERROR -- Date de validite de format invalide"},
        {"valid effective date", [](POT* p) { Set(p->effectiveDate, "250228"); }, 63, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new POT and GoodCard for each case, so no earlier arrange leaks into the next.
        pot = std::make_unique<POT>();
        GoodCard();
        Set(pot->tsi, "4000");
        c.arrange(pot.get());
        testsupport::TraceCapture capture;
        EXPECT_EQ(continueTransacTerminal(kFunction, pot.get(), "008C", "DC4000A800DC4004F800"), c.result);
        if (c.trace != nullptr) {
            EXPECT_TRUE(capture.Contains(c.trace));
        }
    }
}

}  // namespace
