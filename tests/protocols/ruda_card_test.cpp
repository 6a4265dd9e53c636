// RUDA card reading on recorded answers: the card status and event requests
// by the record's mode and options, the application selection through the
// candidate table, the card-removal check, the abort, presence and cancel
// answers, the contactless start table over its status words, the online
// PIN and the prevalidation steps.
#include "protocols/ruda/ruda_card.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "cardsim/emv_card.h"
#include "core/helpers.h"
#include "support/apdu_bytes.h"
#include "support/trace_capture.h"

namespace {

using cardsim::Bytes;
using cardsim::Concat;
using cardsim::Element;
using testsupport::Hex;
using testsupport::Text;
using testsupport::WithSw;

// Runs a builder that hands back an allocated APDU through an out pointer and a length, copies it
// into Bytes and releases the buffer with WFree. Any return other than 1 gives an empty Bytes, so
// tests check a refused request with empty().
template <typename Builder>
Bytes Take(Builder builder) {
    unsigned char* apdu = nullptr;
    int length = 0;
    if (builder(&apdu, &length) != 1) return {};
    // The copy is made before WFree because the builder's buffer is released on the next line.
    Bytes b(apdu, apdu + length);
    WFree(apdu);
    return b;
}

// SetUp gives each test a fresh heap CardReadRecord and TerminalResultArea. TraceCapture records
// the logged lines, so tests can check messages with Contains or scan lines().
class RudaCard : public ::testing::Test {
protected:
    void SetUp() override {
        record = std::make_unique<CardReadRecord>();
        area = std::make_unique<TerminalResultArea>();
    }
    // Feeds a recorded contactless start answer and its size to RUDA_DealStartCtlsAnswer with the
    // fixture's record and area. restart defaults to 0; the start table passes 1 only for its
    // restart case.
    int Start(const Bytes& answer, int restart = 0) {
        return RUDA_DealStartCtlsAnswer(answer.data(), static_cast<int>(answer.size()), record.get(), area.get(),
                                        restart);
    }
    std::unique_ptr<CardReadRecord> record;
    std::unique_ptr<TerminalResultArea> area;
    testsupport::TraceCapture trace;
};

// Each case sets only the mode and the chip, stripe and key-abort fields on a zeroed record, then
// builds with the event flag false. Each expected APDU therefore pins how those fields shape the
// status request. Mode 4 and mode 8 give a D061 command, while the other modes give D060.
TEST_F(RudaCard, CardStatusRequestsFollowTheRecord) {
    struct Case {
        const char* name;
        uint8_t mode;
        int chip;
        uint8_t chipOptions;
        int iso;
        uint8_t isoOptions;
        int keyWord;
        uint8_t keyByte;
        Bytes apdu;
    } cases[] = {
        {"chip and stripe with options, key abort", 1, 1, 0x10, 1, 0x10, 1, 1, Hex("D0601F01")},
        {"stripe without its option", 1, 1, 0x10, 1, 0x00, 1, 1, Hex("D0600301")},
        {"nothing asked", 1, 0, 0x00, 0, 0x00, 0, 0, Hex("D060C100")},
        {"key abort word only", 1, 1, 0x00, 1, 0x00, 1, 0, Hex("D0600100")},
        {"removal detection", 2, 1, 0x10, 1, 0x10, 1, 1, Hex("D0600200")},
        {"contactless only", 4, 0, 0, 0, 0, 0, 0, Hex("D0610300")},
        {"contactless stop", 8, 0, 0, 0, 0, 0, 0, Hex("D0610000")},
        {"stop", 0, 0, 0, 0, 0, 0, 0, Hex("D0600000")},
    };
    for (const Case& c : cases) {
        *record = CardReadRecord{};
        record->mode = c.mode;
        record->chipRequested = c.chip;
        record->chipOptions = c.chipOptions;
        record->isoRequested = c.iso;
        record->isoOptions = c.isoOptions;
        record->keyAbortRequested = c.keyWord;
        record->keyAbortRequestedByte = c.keyByte;
        EXPECT_EQ(Take([&](unsigned char** a, int* n) { return RUDA_BuildCardStatusRequest(record.get(), false, a, n); }),
                  c.apdu)
            << c.name;
    }
    // The event request always starts the readers.
    record->mode = 2;
    record->chipRequested = 1;
    record->chipOptions = 0x10;
    record->isoRequested = 1;
    record->isoOptions = 0x10;
    record->keyAbortRequested = 1;
    record->keyAbortRequestedByte = 1;
    EXPECT_EQ(Take([&](unsigned char** a, int* n) { return RUDA_BuildCardStatusRequest(record.get(), true, a, n); }),
              Hex("D0601F01"));
    // The event build writes mode 1 back into the record, so a later call sees mode 1 and not 2.
    EXPECT_EQ(record->mode, 1);
    unsigned char* apdu = nullptr;
    int length = 0;
    // With a null record the builder returns -1. Valid out pointers are passed, so only the record
    // argument is at stake.
    EXPECT_EQ(RUDA_BuildCardStatusRequest(nullptr, true, &apdu, &length), -1);
}

TEST_F(RudaCard, OnlyTheFirstSelectAfterACardStatusCarriesTheAid) {
    // A chip card's status answer carries its ATR in 63.
    const Bytes status = WithSw(Element(0xE0, Concat({Element(0x48, {0x03, 0x00}), Element(0x63, Hex("3B6500002063CB6600"))})), 0x9000);
    // With mode 1 and a chip requested, the E0 template holding 48 and 63 is read as a chip card.
    // technology becomes chip, the ATR from 63 goes into eventData as lowercase hex, and the
    // peripheral code is set to 2801.
    record->mode = 1;
    record->chipRequested = 1;
    ASSERT_EQ(RUDA_DealRUDACARD_STATUSAnswer(status.data(), static_cast<int>(status.size()), record.get(), area.get(), 0), 0);
    EXPECT_EQ(record->technology, CARD_TECH_CHIP);
    EXPECT_STREQ(record->eventData, "3b6500002063cb6600");
    EXPECT_STREQ(area->peripheralCode, "2801");

    // The builder is called afresh on each use, so the test can show that its output depends on
    // the answers dealt with in between.
    const auto select = [] { return Take([](unsigned char** a, int* n) { return RUDA_BuildSelectAidRequest(a, n); }); };
    // The first select after the status answer carries the seven-byte AID A0000000421010 behind Lc
    // 07, followed by Le 00.
    EXPECT_EQ(select(), Hex("00A4040007A000000042101000"));
    // The FCI holds the DF name in 84 and, inside A5, the label 50 "CB" and the priority 87.
    // Dealing with it adds exactly one candidate, with the AID stored as lowercase hex text and
    // the label as given.
    const Bytes fci = WithSw(Element(0x6F, Concat({Element(0x84, Hex("A0000000421010")),
                                                   Element(0xA5, Concat({Element(0x50, Text("CB")), Element(0x87, {1})}))})),
                             0x9000);
    ASSERT_EQ(RUDA_DealSelectAnswer(fci.data(), static_cast<int>(fci.size()), area.get()), 0);
    EXPECT_EQ(area->candidateCount, 1);
    EXPECT_STREQ(area->candidates[0], "a0000000421010");
    EXPECT_STREQ(area->labels[0], "CB");
    // After one select answer the next select has Lc 00 and no AID.
    EXPECT_EQ(select(), Hex("00A4040000"));

    // An FCI without its A5 template is refused with 32.
    const Bytes noA5 = WithSw(Element(0x6F, Element(0x84, Hex("A0000000421010"))), 0x9000);
    EXPECT_EQ(RUDA_DealSelectAnswer(noA5.data(), static_cast<int>(noA5.size()), area.get()), 32);
    // A bare 6A82 status word returns 0, the same value as a good FCI.
    const Bytes notFound = Hex("6A82");
    EXPECT_EQ(RUDA_DealSelectAnswer(notFound.data(), 2, area.get()), 0);
}

// Value 01 in tag 48 means the card was removed. CheckCardRemoval then returns 1, rewrites the
// buffer in place and shrinks length to 2, so the caller sees only 9F0D. It also logs the removal
// at INFO level.
TEST_F(RudaCard, CardRemovalTurnsAnswersInto9F0D) {
    Bytes answer = WithSw(Concat({Element(0xE0, Element(0x48, {0x01})), Element(0xDF8301, Text("X"))}), 0x9000);
    int length = static_cast<int>(answer.size());
    EXPECT_EQ(RUDA_CheckCardRemoval(answer.data(), &length), 1);
    EXPECT_EQ(Bytes(answer.begin(), answer.begin() + length), Hex("9F0D"));
    EXPECT_TRUE(trace.Contains("** INFO. ** [analyseDetectionRetraitCarte] Retrait carte detecte"));
    // With 48 set to 00 the check returns 0 and leaves both the buffer and its length as they
    // were.
    Bytes kept = WithSw(Element(0xE0, Element(0x48, {0x00})), 0x9000);
    length = static_cast<int>(kept.size());
    EXPECT_EQ(RUDA_CheckCardRemoval(kept.data(), &length), 0);
    EXPECT_EQ(length, static_cast<int>(kept.size()));
}

TEST_F(RudaCard, FixedRequestsAndTheirAnswers) {
    // Each operation code maps to a fixed four-byte command.
    const auto fixed = [](int op, int n) {
        return Take([&](unsigned char** a, int* l) { return RUDA_BuildFixedRequest(op, n, a, l); });
    };
    EXPECT_EQ(fixed(14, 0), Hex("D0FF0000"));
    EXPECT_EQ(fixed(130, 0), Hex("C0010000"));
    EXPECT_EQ(fixed(132, 0), Hex("C0C00000"));
    // For 159 the second argument lands in the third byte: n = 1 gives D05F0100.
    EXPECT_EQ(fixed(159, 1), Hex("D05F0100"));
    // Operation 180 yields the same bytes as the removal detection status request.
    EXPECT_EQ(fixed(180, 0), Hex("D0600200"));
    // Code 15 has no fixed command, so the builder fails and Take returns an empty Bytes.
    EXPECT_TRUE(fixed(15, 0).empty());

    const Bytes blocked = Hex("9F50");
    // A 9F50 abort answer gives 81 and logs the locked-terminal error, while 9000 gives 0.
    EXPECT_EQ(RUDA_DealAbortAnswer(blocked.data(), 2), 81);
    EXPECT_TRUE(trace.Contains("-- ERROR -- Terminal bloque (cadenas)"));
    const Bytes ok = Hex("9000");
    EXPECT_EQ(RUDA_DealAbortAnswer(ok.data(), 2), 0);
    const Bytes busy = Hex("9FFF");
    // The cancel answer maps 9FFF to 83 and a bare 9000 to 64. A 9000 that also carries key DFA205
    // 1B and DFDF30 FB gives 2.
    EXPECT_EQ(RUDA_DealCancelCtlsAnswer(busy.data(), 2, record.get(), area.get()), 83);
    EXPECT_EQ(RUDA_DealCancelCtlsAnswer(ok.data(), 2, record.get(), area.get()), 64);
    const Bytes key = WithSw(Concat({Element(0xDFA205, {0x1B}), Element(0xDFDF30, {0xFB})}), 0x9000);
    EXPECT_EQ(RUDA_DealCancelCtlsAnswer(key.data(), static_cast<int>(key.size()), record.get(), area.get()), 2);

    // inserted starts at -1, so the test proves that both outcomes are written. 48 with 03 sets it
    // to 1. A bare 9000 sets it to 0 and logs "No ATR". Both calls return 0.
    int32_t inserted = -1;
    const Bytes present = WithSw(Element(0xE0, Element(0x48, {0x03})), 0x9000);
    EXPECT_EQ(RUDA_DealRUDA_CheckCardInserted_Answer(present.data(), static_cast<int>(present.size()), &inserted), 0);
    EXPECT_EQ(inserted, 1);
    EXPECT_EQ(RUDA_DealRUDA_CheckCardInserted_Answer(ok.data(), 2, &inserted), 0);
    EXPECT_EQ(inserted, 0);
    EXPECT_TRUE(trace.Contains("** INFO. ** RUDA_DealRUDA_CheckCardInserted_Answer No ATR"));
}

// Each case zeroes the record, then sets technology to -1, asks for the stripe and sets
// chipOptions to 0x12. 9F41 gives 1 and a bare 9000 gives 32. Neither of these touches technology
// or eventData.
TEST_F(RudaCard, EventAnswers) {
    struct Case {
        const char* name;
        Bytes answer;
        int result;
        int technology;
        const char* eventData;
    } cases[] = {
        {"holder cancelled", Hex("9F41"), 1, -1, ""},
        {"no template", Hex("9000"), 32, -1, ""},
        {"key", WithSw(Element(0xE0, Element(0xDFA205, {0x0D})), 0x9000), 0, CARD_TECH_KEYBOARD, "V"},
        {"stripe", WithSw(Element(0xE0, Concat({Element(0x48, {0x00, 0x05}), Element(0x5F22, Text(";1234=5678?"))})), 0x9000),
         0, CARD_TECH_ISO2, "B1234D5678F"},
    };
    // Key DFA205 0D becomes keyboard technology with eventData "V". The stripe case turns track
    // ";1234=5678?" into "B1234D5678F": ';' becomes B, '=' becomes D and '?' becomes F.
    for (const Case& c : cases) {
        *record = CardReadRecord{};
        record->technology = -1;
        record->isoRequested = 1;
        record->chipOptions = 0x12;
        EXPECT_EQ(RUDA_DealEventAnswer(c.answer.data(), static_cast<int>(c.answer.size()), record.get()), c.result)
            << c.name;
        EXPECT_EQ(record->technology, c.technology) << c.name;
        EXPECT_STREQ(record->eventData, c.eventData) << c.name;
    }
    // Checked after the last case, the stripe read: the zeroed status stays 0.
    EXPECT_EQ(record->status, 0);
}

// Every case resets record and area and sets status to -1. An expected status of -1 therefore
// means the answer's handling left status unwritten.
TEST_F(RudaCard, ContactlessStartOverItsStatusWords) {
    // The PAN and the 9F6B track are reused across cases, so the cases differ only in status word,
    // template tag and kernel words.
    const Bytes pan = Element(0x5A, Hex("4970100012345678"));
    const Bytes track = Element(0x9F6B, Hex("4970100012345678D25122010F"));
    // Status words alone: 9000 gives 64; 9F24 gives 16; 9F36 gives 64 with status 7. 9F51, 9F53,
    // 9F54 and 9F55 give 82. 9F11 and 9F21 give 8, while 6F00, 9F50 and 9F52 give 1.
    struct Case {
        const char* name;
        Bytes answer;
        int restart;
        int result;
        int status;
        const char* eventData;
    } cases[] = {
        {"status word alone", Hex("9000"), 0, 64, -1, ""},
        {"out of sequence", Hex("9F24"), 0, 16, -1, ""},
        {"no application, restart asked", WithSw(pan, 0x9F28), 1, 64, 4, ""},
        {"card to remove", Hex("9F36"), 0, 64, 7, ""},
        {"key exchange 9F51", Hex("9F51"), 0, 82, -1, ""},
        {"key exchange 9F53", Hex("9F53"), 0, 82, -1, ""},
        {"key exchange 9F54", Hex("9F54"), 0, 82, -1, ""},
        {"key exchange 9F55", Hex("9F55"), 0, 82, -1, ""},
        {"reader inactive", Hex("9F11"), 0, 8, -1, ""},
        {"syntax", Hex("9F21"), 0, 8, -1, ""},
        {"other", Hex("6F00"), 0, 1, -1, ""},
        {"terminal locked", Hex("9F50"), 0, 1, -1, ""},
        {"9F52", Hex("9F52"), 0, 1, -1, ""},
        {"read", WithSw(Element(0xE3, Concat({pan, Element(0xDF25, {0x00})})), 0x9000), 0, 0, 0, ""},
        {"expired card", WithSw(Element(0xE3, Concat({pan, Element(0xDFC037, {0x26, 0x01})})), 0x9000), 0, 0, 0, "EXPCARD"},
        {"card not genuine", WithSw(Element(0xE3, Concat({pan, Element(0xDFC037, {0x27, 0x90, 0x00})})), 0x9000), 0, 0, 0, "CNG"},
        {"collision", WithSw(Element(0xE3, Concat({pan, Element(0xDFC037, {0x42})})), 0x9000), 0, 0, 0, "COLL"},
        // The kernel words also on the accepted path and on the path without a track.
        {"accepted, card expired", WithSw(Element(0xE5, Concat({track, Element(0xDFC037, {0x26})})), 0x9F31), 0, 0, 0, "EXPCARD"},
        {"accepted, card not genuine", WithSw(Element(0xE5, Concat({track, Element(0xDFC037, {0x27, 0x90, 0x00})})), 0x9F31), 0,
         0, 0, "CNG"},
        {"no track, card not genuine",
         WithSw(Element(0xE5, Concat({Element(0x84, Hex("A0000000421010")), Element(0xDFC037, {0x27, 0x90, 0x00})})), 0x9F28), 0,
         64, 2, "CNG"},
        {"no track, collision forced", WithSw(Element(0xE5, Element(0xDFC037, {0x26})), 0x9F31), 0, 64, 2, "COLL"},
        {"mobile without fallback", WithSw(Element(0xE3, Concat({pan, Element(0xDF25, {0x01})})), 0x9000), 0, 64, 2, "NOFB"},
        {"collision without track", WithSw(Element(0xE3, Element(0xDFC037, {0x42})), 0x9F31), 0, 64, 2, "COLL"},
        {"removed too fast", WithSw(Element(0xE3, Element(0xDFC03B, {0x61})), 0x9F37), 0, 64, 5, ""},
        {"no application, a card number", WithSw(Element(0xE5, pan), 0x9F28), 0, 0, 0, ""},
        {"no application, nothing", WithSw(Element(0xDF61, {0x01}), 0x9F28), 0, 64, 4, ""},
    };
    // An E3 with a PAN under 9000 returns 0 with status 0. In the cases shown, DFC037 starting
    // with 26, 27 or 42 sets eventData to EXPCARD, CNG or COLL. Without a track or PAN, or with
    // DF25 01 (NOFB), the result is 64 with status 2.
    for (const Case& c : cases) {
        *record = CardReadRecord{};
        *area = TerminalResultArea{};
        record->status = -1;
        // 9F37 with DFC03B gives 64 and status 5. 9F28 returns 0 when an E5 carries a PAN, and 64
        // with status 4 when nothing is there.
        EXPECT_EQ(Start(c.answer, c.restart), c.result) << c.name;
        EXPECT_EQ(record->status, c.status) << c.name;
        EXPECT_STREQ(record->eventData, c.eventData) << c.name;
        // In the restart case the answer is not kept, so ctlsData stays empty.
        if (c.restart == 1) {
            EXPECT_EQ(record->ctlsData.length, 0) << c.name << ": nothing stored";
        }
    }
}

// The answer is 44 bytes: an E3 template of 40 bytes behind its tag and length byte, then the
// status word. ctlsData.length is 44 - 4 = 40, so only the template's value is stored, with
// outcome E3.
TEST_F(RudaCard, ContactlessAnswerIsStoredWithItsTrackImage) {
    const Bytes answer = WithSw(Element(0xE3, Concat({Element(0x5A, Hex("4970100012345678")),
                                                      Element(0x9F6B, Hex("4970100012345678D25122010F")),
                                                      Element(0x84, Hex("A0000000421010")), Element(0xDFDF30, {0x00})})),
                                0x9000);
    ASSERT_EQ(Start(answer), 0);
    EXPECT_EQ(record->technology, CARD_TECH_CONTACTLESS);
    EXPECT_EQ(record->ctlsData.outcome, 0xE3);
    EXPECT_EQ(record->ctlsData.length, static_cast<int>(answer.size()) - 4);
    // The track image is "B" followed by the hex of 9F6B. The area also gets peripheral code 7001
    // and one candidate, taken from 84.
    EXPECT_STREQ(area->ctlsTrack2, "B4970100012345678D25122010F");
    EXPECT_STREQ(area->peripheralCode, "7001");
    EXPECT_EQ(area->candidateCount, 1);
    EXPECT_TRUE(trace.Contains("** INFO. ** TRS CTL OK"));

    // A template of 1025 bytes does not fit the record.
    const Bytes big = WithSw(Element(0xE3, Concat({Element(0x5A, Hex("4970100012345678")), Element(0x9F10, Bytes(1013, 1))})),
                             0x9000);
    // The oversized template makes Start return 1 and log the lack of room.
    EXPECT_EQ(Start(big), 1);
    EXPECT_TRUE(trace.Contains("Pas assez de place pour stocker la reponse de la carte"));
}

// Kernel ID 99 in DF61 with a 9000 status word gives 64 and eventData NOFB, even though DF25 is
// 00. A warning naming kernel ID 99 is logged.
TEST_F(RudaCard, TheOneHardCodedCardIsRefusedWithoutFallback) {
    const Bytes answer = WithSw(
        Element(0xE3, Concat({Element(0xDF61, {0x99}), Element(0x84, Hex("A0000000041010")),
                              Element(0x5A, Hex("5071009999501905")), Element(0x9F07, Hex("AB00")),
                              Element(0x94, Hex("080101001001020118010400")), Element(0xDF25, {0x00})})),
        0x9000);
    EXPECT_EQ(Start(answer), 64);
    EXPECT_STREQ(record->eventData, "NOFB");
    EXPECT_TRUE(trace.Contains("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9000 mais KERNEL ID a 99"));
}

// The numeric fields are sent as BCD digits. dfed0d 12 becomes 0012, amount 1000 becomes
// 000000001000, df24 978 becomes 0978 and dfa20e 20 becomes 0020. The PAN goes under 5A with
// length 08.
TEST_F(RudaCard, OnlinePinRequestAndAnswerMended) {
    auto pin = std::make_unique<RudaPinRecord>();
    pin->dfec05 = 1;
    pin->dfed0d = 12;
    pin->amount = 1000;
    pin->df24 = 978;
    pin->df1c = 3;
    std::strcpy(pin->pan, "4970100012345678");
    pin->dfa20e = 20;
    const Bytes request = Take([&](unsigned char** a, int* n) { return RUDA_BuildOnlinePinRequest(pin.get(), a, n); });
    EXPECT_EQ(request, Hex("DED60200 34 E032 DFEC050101 DFED0D020012 DF1706000000001000 DF24020978 DF1C0103 "
                           "5A084970100012345678 DFED040104 DFA20E020020"));
    // Building the request leaves the record's status at 0.
    EXPECT_EQ(pin->status, 0);

    const Bytes block = Hex("0123456789ABCDEF");
    const Bytes answer = WithSw(Concat({Element(0xDFED6C, block), Element(0xDFED03, {0x01, 0x02})}), 0x9000);
    // The eight bytes of DFED6C are copied into pinBlock with their length. DFED03 records its
    // length of 2, and after becomes 255.
    EXPECT_EQ(RUDA_DealOnlinePinAnswer(answer.data(), static_cast<int>(answer.size()), pin.get()), 0);
    EXPECT_EQ(Bytes(pin->pinBlock, pin->pinBlock + pin->pinBlockLength), block);
    EXPECT_EQ(pin->dfed03Length, 2);
    EXPECT_EQ(pin->after, 255);
    // No logged line holds the block's digits, so the PIN block never reaches the trace.
    for (const std::string& line : trace.lines()) EXPECT_EQ(line.find("0123456789"), std::string::npos) << line;

    // Longer than the record's area: refused, nothing copied.
    const Bytes longBlock = WithSw(Element(0xDFED6C, Bytes(kRudaPinBlockMax + 1, 0x11)), 0x9000);
    // A block one byte over kRudaPinBlockMax is refused with 32, and pinBlockLength is left at 0.
    EXPECT_EQ(RUDA_DealOnlinePinAnswer(longBlock.data(), static_cast<int>(longBlock.size()), pin.get()), 32);
    EXPECT_EQ(pin->pinBlockLength, 0);
    const Bytes timeout = WithSw(Element(0xDFDF30, {0x02}), 0x9F41);
    // 9F41 carrying DFDF30 02 gives 34.
    EXPECT_EQ(RUDA_DealOnlinePinAnswer(timeout.data(), static_cast<int>(timeout.size()), pin.get()), 34);
}

// Step 181 sends DED10000, then the length, then an E0 built from the POT. Amount 1000 goes under
// 9F02 and currency 978 under 5F2A. Type 0 goes under 9C. The eight-character date keeps its last
// six digits as three BCD bytes under 9A, and DFA204 and DFA226 are added.
TEST_F(RudaCard, PrevalidationStepsFillTheRecord) {
    auto pot = std::make_unique<POT>();
    pot->amount = PotNumber{1, 1000};
    pot->currencyCode = PotNumber{1, 978};
    std::strcpy(pot->transactionDate.text, "20261210");
    pot->transactionDate.length = 8;
    pot->transactionType = PotNumber{1, 0};
    const Bytes e0 = Element(0xE0, Hex("9F0206000000001000 5F2A020978 9A03261210 DFA20401 00 DFA2260101 9C0100"));
    EXPECT_EQ(Take([&](unsigned char** a, int* n) { return RUDA_BuildPrevalRequest(181, pot.get(), nullptr, nullptr, a, n); }),
              Concat({Hex("DED10000"), Bytes{static_cast<uint8_t>(e0.size())}, e0}));
    RudaCandidateEntry list[2] = {};
    // Step 182 with a zeroed list sends an empty E0, so Lc is 02.
    EXPECT_EQ(Take([&](unsigned char** a, int* n) { return RUDA_BuildPrevalRequest(182, pot.get(), list, nullptr, a, n); }),
              Hex("DED2000002E000"));

    RudaCandidateRecord candidates[kRudal2CandidateMax] = {};
    const Bytes answer = WithSw(Element(0xE3, Concat({Element(0x9F06, Hex("A0000000421010")), Element(0x50, Text("CB")),
                                                      Element(0x5A, Hex("4970100012345678")), Element(0x9F27, {0x80})})),
                                0x9000);
    // A good 181 answer sets authorisationMode to 64 and marks the first candidate as found. It
    // also copies the PAN from 5A into the POT as text.
    EXPECT_EQ(RUDA_DealPrevalAnswer(181, answer.data(), static_cast<int>(answer.size()), pot.get(), candidates,
                                    kRudal2CandidateMax),
              0);
    EXPECT_EQ(pot->authorisationMode.value, 64);
    EXPECT_EQ(candidates[0].found, 1);
    EXPECT_EQ(std::string(pot->pan.text), "4970100012345678");

    const Bytes pending = WithSw(Element(0xE6, {}), 0x9000);
    // An empty E6 for 183 gives 64. An empty E0 for 184 gives 32 and sets services[0].state to 4.
    EXPECT_EQ(RUDA_DealPrevalAnswer(183, pending.data(), static_cast<int>(pending.size()), pot.get(), nullptr, 0), 64);
    const Bytes gone = WithSw(Element(0xE0, {}), 0x9000);
    EXPECT_EQ(RUDA_DealPrevalAnswer(184, gone.data(), static_cast<int>(gone.size()), pot.get(), nullptr, 0), 32);
    EXPECT_EQ(pot->services[0].state, 4);
    const Bytes cancelled = Hex("9F41");
    // 9F41 for 184 gives 32, sets services[8].state to 5 and logs a serious error.
    EXPECT_EQ(RUDA_DealPrevalAnswer(184, cancelled.data(), 2, pot.get(), nullptr, 0), 32);
    EXPECT_EQ(pot->services[8].state, 5);
    EXPECT_TRUE(trace.Contains("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): erreur grave (9f41)"));
    // A null POT for 182 returns 1 and logs an inconsistent context.
    EXPECT_EQ(RUDA_DealPrevalAnswer(182, answer.data(), static_cast<int>(answer.size()), nullptr, nullptr, 0), 1);
    EXPECT_TRUE(trace.Contains("-- ERROR -- [RUDA_DealRUDA_PrevalContinueTransaction_Answer] contexte incoherent"));
}

// The level-2 context words: the pending step set by each request and
// cleared by its answer (181 only once extracted), the ten request pairs of
// 182 cleared by a good answer of 182 or 183, and the answer room.
TEST_F(RudaCard, LevelTwoContextWordsFollowEachOperation) {
    const Bytes candidatesAnswer =
        WithSw(Element(0xE2, Concat({Element(0x9F06, Hex("A0000000421010")), Element(0x50, Text("CB")),
                                     Element(0x9F06, Hex("A0000000041010")), Element(0x50, Text("MC"))})),
               0x9000);
    const Bytes continueAnswer = WithSw(Element(0xE3, Concat({Element(0x9F27, {0x40}), Element(0x95, Hex("0000008000"))})),
                                        0x9000);
    const Bytes refused = Hex("6A82");
    struct Case {
        int operation;
        bool good;
        int32_t pendingAfter;
        int32_t requestsAfter;  // pending word of the first two request pairs
    };
    // Refused answers leave 181 pending, while every other step returns to 0. The two request
    // pairs are cleared only by a good 182 or 183 answer.
    const Case cases[] = {
        {181, true, 0, 1},   {181, false, 181, 1}, {182, true, 0, 0}, {182, false, 0, 1},
        {183, true, 0, 0},   {183, false, 0, 1},   {184, true, 0, 1}, {184, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.operation << (c.good ? " answered" : " refused"));
        auto pot = std::make_unique<POT>();
        pot->amount = PotNumber{1, 1000};
        pot->currencyCode = PotNumber{1, 978};
        pot->transactionType = PotNumber{1, 0};
        // Two entries sent by an earlier 182 still pending.
        RudaCandidateEntry list[kRudaCandidateListMax] = {};
        // Two entries sent by 182 mark l2Requests[0] and [1] pending, set [1].candidate to 1 and
        // leave [2] clear.
        for (int i = 0; i < 2; ++i) {
            list[i].aidLength = 14;
            std::memcpy(list[i].aid, i ? "A0000000041010" : "A0000000421010", 14);
        }
        ASSERT_FALSE(Take([&](unsigned char** a, int* n) {
                         return RUDA_BuildPrevalRequest(182, pot.get(), list, nullptr, a, n);
                     }).empty());
        EXPECT_EQ(pot->l2Requests[0].pending, 1);
        EXPECT_EQ(pot->l2Requests[1].pending, 1);
        EXPECT_EQ(pot->l2Requests[1].candidate, 1);
        EXPECT_EQ(pot->l2Requests[2].pending, 0);

        const RudaContinueValues values{"0003", nullptr, "0000000000", "0000000000", "0000000000"};
        ASSERT_FALSE(Take([&](unsigned char** a, int* n) {
                         return RUDA_BuildPrevalRequest(c.operation, pot.get(), list,
                                                        c.operation == 183 ? &values : nullptr, a, n);
                     }).empty());
        EXPECT_EQ(pot->l2PendingStep, c.operation);
        // Only a 184 request sets the larger answer room; the other steps leave it at 0.
        EXPECT_EQ(pot->l2Room, c.operation == 184 ? kPotL2RoomSecond : 0);

        RudaCandidateRecord candidates[kRudal2CandidateMax] = {};
        // Good answers to 181 and 182 get the E2 candidate list, and good answers to 183 and 184
        // get the E3 continue answer. Every refused case gets the same 6A82.
        const Bytes& answer = !c.good ? refused : c.operation <= 182 ? candidatesAnswer : continueAnswer;
        const int result = RUDA_DealPrevalAnswer(c.operation, answer.data(), static_cast<int>(answer.size()), pot.get(),
                                                 candidates, kRudal2CandidateMax);
        EXPECT_EQ(result, c.good ? 0 : 32);
        EXPECT_EQ(pot->l2PendingStep, c.pendingAfter);
        EXPECT_EQ(pot->l2Requests[0].pending, c.requestsAfter);
        EXPECT_EQ(pot->l2Requests[1].pending, c.requestsAfter);
    }
}

TEST_F(RudaCard, LevelTwoAnswersLongerThanTheirRoomAreRefused) {
    // An answer of about 5000 bytes: above the default room, within the room
    // the request of 184 sets.
    const Bytes big = WithSw(Element(0xE3, Concat({Element(0x9F27, {0x40}), Element(0xDF7E, Bytes(5000, 0x11))})),
                             0x9000);
    ASSERT_GT(big.size(), static_cast<size_t>(kPotL2RoomDefault));
    ASSERT_LT(big.size(), static_cast<size_t>(kPotL2RoomSecond));
    auto pot = std::make_unique<POT>();
    pot->amount = PotNumber{1, 1000};
    // No 184 request was built, so the roughly 5000-byte answer is measured against the default
    // room, refused with 32 and logged as carrying no TLV.
    EXPECT_EQ(RUDA_DealPrevalAnswer(183, big.data(), static_cast<int>(big.size()), pot.get(), nullptr, 0), 32);
    EXPECT_TRUE(trace.Contains("-- ERROR -- [RUDA_DealRUDA_PrevalContinueTransaction_Answer] pas de tlv"));

    ASSERT_FALSE(Take([&](unsigned char** a, int* n) {
                     return RUDA_BuildPrevalRequest(184, pot.get(), nullptr, nullptr, a, n);
                 }).empty());
    // After the 184 request raises the room, the same answer is accepted and authorisationMode
    // becomes 64.
    EXPECT_EQ(RUDA_DealPrevalAnswer(184, big.data(), static_cast<int>(big.size()), pot.get(), nullptr, 0), 0);
    EXPECT_EQ(pot->authorisationMode.value, 64);

    const Bytes huge = WithSw(Element(0xE3, Element(0xDF7E, Bytes(9000, 0x11))), 0x9000);
    // The 9000-byte answer exceeds even the 184 room, so it is refused with 32 and the E3 tag is
    // logged.
    EXPECT_EQ(RUDA_DealPrevalAnswer(184, huge.data(), static_cast<int>(huge.size()), pot.get(), nullptr, 0), 32);
    EXPECT_TRUE(trace.Contains("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): pas de tlv, tag: E3"));
}

}  // namespace
