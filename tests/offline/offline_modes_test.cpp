// The offline modes in an open session: the AID filter, the contactless
// reader's result read into the record, the contactless amount limit, the
// card data removed from a record before it is stored (and the refusal of a
// record that still holds a clear number), the read cheque check, and the
// MPA write against verification requests stored in real transaction files.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "protocols/ruda/ruda_preval.h"
#include "offline_session.h"
#include "support/hot_list.h"
#include "support/run_program.h"
#include "support/trace_capture.h"

using testsupport::TraceCapture;

namespace {

// Drives the offline payment modes inside a session fixture whose record, request and answer
// buffers, transaction files, cash-register stub (clock) and terminal stub (epap) are shared by
// the tests. The helpers turn case tables of hex text into inputs: Hex reads pairs of characters
// as base-16 bytes and drops an odd trailing character, so "123" gives the single byte 0x12; Tlv
// builds BER-TLV elements as hex text; Candidate and AidOf build and read back AID slots. Most
// tests set a mode's step field, call processStep once and check result, step and record fields.
// Others run a whole mode with Offline_RunMode and read back what was written to the transaction
// files. Because the record and files persist from case to case, each loop iteration first resets
// what it relies on, through Payment, ChipCard, CardDataComplete or TOF_TrsFileEpure.
std::vector<unsigned char> Hex(const std::string& text) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<unsigned char>(std::stoul(text.substr(i, 2), nullptr, 16)));
    return out;
}

// One BER-TLV element: tag (hex), value (hex).
std::string Tlv(const std::string& tag, const std::string& value) {
    // The length is the value's hex length halved, as two upper-case hex digits: Tlv("82", "1980")
    // gives "82021980", the prefix the masking test looks for in the reader data.
    char length[8];
    std::snprintf(length, sizeof(length), "%02X", static_cast<unsigned>(value.size() / 2));
    return tag + length + value;
}

// Zero-initialised, so every field other than the AID starts empty, the label included; inUse 1
// marks the slot as filled and aidLength is the byte count, 7 for a 14-digit AID.
OfflineCandidate Candidate(const std::string& aid) {
    OfflineCandidate c{};
    const std::vector<unsigned char> bytes = Hex(aid);
    c.inUse = 1;
    c.aidLength = static_cast<uint16_t>(bytes.size());
    std::memcpy(c.aid, bytes.data(), bytes.size());
    return c;
}

// Reads back only the first aidLength bytes, as upper-case hex, so a cleared slot gives an empty
// string and the result compares directly with the upper-case AIDs in the case tables.
std::string AidOf(const OfflineCandidate& c) {
    std::string out;
    char two[3];
    for (int i = 0; i < c.aidLength; ++i) {
        std::snprintf(two, sizeof(two), "%02X", c.aid[i]);
        out += two;
    }
    return out;
}

// Adds to the session fixture the ways these tests put a contactless reader result and a
// verification request into the shared record and files, and two read-backs: a text exchanged with
// the cash register and the count of stored records.
class OfflineModes : public testsupport::OfflineSession {
protected:
    // The reader's contactless result: outcome byte and the data elements.
    void CtlsResult(uint8_t outcome, const std::string& elements) {
        // Hex("") gives no bytes, so the length becomes 0 and nothing is copied; the empty-result
        // test relies on this.
        const std::vector<unsigned char> bytes = Hex(elements);
        auto& data = record->cardReadRecord.ctlsData;
        data.outcome = outcome;
        data.length = static_cast<int32_t>(bytes.size());
        if (!bytes.empty()) std::memcpy(data.bytes, bytes.data(), bytes.size());
        // Every contactless case uses this technology value; the card number, expiry and service
        // code are cleared so that each case's values can only come from the parsed elements and
        // not from the previous case.
        record->cardReadRecord.technology = 10;
        record->cardNumber[0] = record->expiryDate[0] = record->serviceCode[0] = '\0';
        // The POT is restarted so that fields parsed in an earlier case, the authorisation mode
        // among them, cannot carry over.
        POT_StartTransaction(&record->pot);
    }
    // Stores a verification request (an offline pre-authorisation).
    void StoreVerif(int64_t amount, const std::string& e7) {
        // The request holds the amount, currency 978, an optional E7 reference and a card number
        // already masked; the MPA tests later write against the stored amount.
        Request("{SS}R{PS}7{SV}s0{CD}c5{D10}" + std::to_string(amount) + "{D0}978" +
                (e7.empty() ? "" : "{E7}" + e7) + "{MD838}a0000000421010{D1A}497012------9014{F}");
        // An ASSERT inside a void helper only returns from the helper, so the calling test goes on
        // and a failed store also shows up in its later count checks.
        ASSERT_GE(TOF_TrsFileAddVerifRequest(context, 0, amount), 0);
    }
    // True when clock.With finds at least one message holding the text; the tests use it for the
    // refusal and expiry texts.
    bool Shown(const std::string& text) const { return !clock.With(text).empty(); }
    int Stored() {
        int stored = 0, sent = 0, verif = 0;
        // TOF_TrsFileGetState fills all three counters; only the stored count is returned and the
        // others are dropped.
        TOF_TrsFileGetState(context, &stored, &sent, &verif);
        return stored;
    }
};

// A track-2 image: card number, separator D, expiry YYMM 2812 and service code 201, then F
// padding; the tests expect the expiry 281231 and service code 201 to be taken from it.
const std::string kTrack2 = Tlv("57", "4970123456789014D28122010000000F");

}  // namespace

// Each case fills the slots in offer order and checks that the filter keeps at most one AID, in
// slot 0, chosen by the accepted list's order and not the offer order: the first case keeps the
// second AID it offered.
TEST_F(OfflineModes, AidFilterPrefersInListOrder) {
    struct Case {
        std::vector<std::string> offered;
        bool accepted;
        std::string kept;
        int selected;
    } cases[] = {
        {{"A0000000041010", "A0000000421010"}, true, "A0000000421010", 1},
        {{"A0000000031010", "A0000000041010"}, true, "A0000000031010", 1},
        {{"A000000004101001"}, true, "A000000004101001", 1},  // begins with an accepted AID
        {{"A0000000032010"}, false, "", 0},
        {{"A0000000422010", "A0000000043060"}, false, "", 0},
        {{"A00000000410"}, false, "", 0},  // shorter than the accepted AID
        {{}, false, "", 0},
    };
    for (const Case& c : cases) {
        // Fresh zeroed slots for each case, so a candidate from the previous case cannot remain
        // and every unused slot has aidLength 0.
        OfflineCandidate slots[kOfflineCandidateSlots] = {};
        for (size_t i = 0; i < c.offered.size(); ++i) slots[i] = Candidate(c.offered[i]);
        int32_t selected = 0;
        TraceCapture trace;
        // The offered count is printed to tell failures apart; selected must be 1 on acceptance
        // and stay 0 on refusal.
        EXPECT_EQ(filterCandidateAids(slots, &selected), c.accepted) << c.offered.size();
        EXPECT_EQ(selected, c.selected);
        if (c.accepted) {
            EXPECT_EQ(AidOf(slots[0]), c.kept);
            // Acceptance clears every other slot, so only the kept AID is left for later steps.
            for (int i = 1; i < kOfflineCandidateSlots; ++i) EXPECT_EQ(slots[i].aidLength, 0) << i;
        } else {
            // Every refusal, the empty offer included, must leave the trace.
            EXPECT_TRUE(trace.Contains("Card does not contain accepted AID"));
        }
    }
}

// Maps the reader's outcome byte to a return and an authorisation mode: approvals give 0 and mode
// 64, authorisation requests 1 and mode 128, refusals and unknown bytes 1 and mode 0; the flag is
// set to 1 in every case.
TEST_F(OfflineModes, ContactlessOutcomes) {
    // The third case shows an E7 outcome whose 9F27 element is 40 traced as inconsistent and
    // forced: the mode becomes 0 while the return stays 0.
    struct Case {
        uint8_t outcome;
        std::string extra;
        int expected;
        int mode;
        const char* trace;
    } cases[] = {
        {0xE3, "", 0, 64, "Paiement approuve par le lecteur"},
        {0xE7, "", 0, 64, "Approuve en e7 par le lecteur"},
        {0xE7, Tlv("9F27", "40"), 0, 0, "Resultat transac incoherent e7. Forcage a e5"},
        {0xE2, "", 1, 128, "Demande Auto par le lecteur, on refuse la transaction"},
        {0xE4, "", 1, 128, "Demande Auto par le lecteur, on refuse la transaction"},
        {0xE5, "", 1, 0, "Paiement refuse par le lecteur"},
        {0x00, "", 1, 0, "Paiement refuse par le lecteur"},
    };
    for (const Case& c : cases) {
        // Every case carries the same AIP, track and expiry elements, so only the outcome byte and
        // the extra element differ between cases.
        CtlsResult(c.outcome, Tlv("82", "1980") + kTrack2 + Tlv("5F24", "281231") + c.extra);
        OfflineModeContactless mode;
        TraceCapture trace;
        // The outcome is printed in hex on failure because the cases have no names.
        EXPECT_EQ(mode.parseContactlessResult(), c.expected) << std::hex << int(c.outcome);
        EXPECT_EQ(record->pot.authorisationMode.flag, 1);
        EXPECT_EQ(record->pot.authorisationMode.value, c.mode) << std::hex << int(c.outcome);
        EXPECT_TRUE(trace.Contains(c.trace)) << c.trace;
    }
}

// Parses one approved result holding most known elements and checks where each lands: number,
// expiry and service code from the track, AIP, ATC, cryptogram, action codes and CVM list in the
// POT, form factor and customer data in the mode.
TEST_F(OfflineModes, ContactlessDataIntoTheRecord) {
    // The FF7C value nests a DF837F element of 64 'A' characters, 32 bytes, so the outer length is
    // 68 bytes (44 in hex), within a single length byte.
    CtlsResult(0xE3, Tlv("82", "1980") + kTrack2 + Tlv("5F24", "281231") + Tlv("9F36", "0042") +
                         Tlv("9F26", "1122334455667788") + Tlv("9F27", "40") + Tlv("9F0D", "FC50A80000") +
                         Tlv("8E", "000000000000000042031E031F00") + Tlv("9F6E", "20700000") +
                         Tlv("9F7C", "0102") + Tlv("FF7C", Tlv("DF837F", std::string(64, 'A'))));
    // The selected AID comes from the terminal result area's first candidate as text; parsing
    // turns it into 7 bytes in offlineAid.
    record->terminalResultArea.candidateCount = 1;
    CopyField(record->terminalResultArea.candidates[0], "A0000000421010");
    OfflineModeContactless mode;
    ASSERT_EQ(mode.parseContactlessResult(), 0);
    EXPECT_STREQ(record->cardNumber, "4970123456789014");
    EXPECT_STREQ(record->expiryDate, "281231");
    EXPECT_STREQ(record->serviceCode, "201");
    EXPECT_STREQ(record->pot.aip.text, "1980");
    EXPECT_EQ(record->pot.atc.flag, 1);
    EXPECT_EQ(record->pot.atc.value, 0x42);
    EXPECT_STREQ(record->pot.cryptogram1.text, "1122334455667788");
    // Hex elements are stored as lower-case text, as the IAC default and the form factor show.
    EXPECT_STREQ(record->pot.iacDefault.text, "fc50a80000");
    // 28 is the element's 14 bytes written as hex characters.
    EXPECT_EQ(record->pot.cvmList.length, 28);
    // The form factor keeps its tag and length byte: 9f6e, then 04, then the four value bytes.
    EXPECT_STREQ(mode.formFactor, "9f6e0420700000");
    EXPECT_EQ(mode.customerDataLength, 2);
    // The nested DF837F value, 32 bytes, is stored back as its 64 hex characters.
    EXPECT_EQ(record->pot.ff7cDf837f.length, 64);
    EXPECT_EQ(record->offlineAidLength, 7);
    // Byte 4 of A0000000421010 is 0x42, which shows the candidate text was converted to bytes.
    EXPECT_EQ(record->offlineAid[4], 0x42);
}

// Checks how expiry and number are derived when elements are missing, malformed or repeated, and
// which return each fault gives: -1 for an issuer action code of the wrong size, 8 for the other
// faults.
TEST_F(OfflineModes, ContactlessExpiryAndNumberEdges) {
    // The number, expiry and trace fields are null when a case does not check them.
    struct Case {
        std::string data;
        int expected;
        const char* pan;
        const char* expiry;
        const char* trace;
    } cases[] = {
        // No 5F24: the track's YYMM completed with the month's last day.
        {kTrack2, 0, "4970123456789014", "281231", nullptr},
        {Tlv("57", "4970123456789014D24022010000000F"), 0, "4970123456789014", "240229", nullptr},
        {Tlv("57", "4970123456789014D23022010000000F"), 0, "4970123456789014", "230228", nullptr},
        {Tlv("57", "4970123456789014D25042010000000F"), 0, "4970123456789014", "250430", nullptr},
        {Tlv("57", "4970123456789014D24132010000000F"), 0, "4970123456789014", "2413", nullptr},
        // A 5F24 of the wrong size keeps the track's date.
        {kTrack2 + Tlv("5F24", "2812"), 0, "4970123456789014", "281231",
         "Erreur de Format sur recuperation 5F24, mais ce n'est pas grave car on a extrait la date de la track2"},
        // A 19-digit number loses its 'F' padding.
        {kTrack2 + Tlv("5A", "4970123456789014123F"), 0, "4970123456789014123", "281231", nullptr},
        {Tlv("82", "1980") + Tlv("82", "1980") + kTrack2, 8, nullptr, nullptr, "Donnee redondante en CTLS"},
        {kTrack2 + Tlv("9F0D", "FC50A8000000"), -1, nullptr, nullptr, "IAC DEFAULT incorrect"},
        {kTrack2 + Tlv("9F0E", "FC50A8000000"), -1, nullptr, nullptr, "IAC DENIAL incorrect"},
        {kTrack2 + Tlv("5F25", "24010100"), 8, nullptr, nullptr, "Date de validite incorrecte"},
        {kTrack2 + Tlv("9F07", "FF0000"), 8, nullptr, nullptr, "AUC redondant"},
        {Tlv("82", "1980"), 8, nullptr, nullptr, "Fi_ApplicationEndOfValidity == 0"},
        {Tlv("57", "12"), 8, nullptr, nullptr, "Erreur de recuperation des donnees ISO2"},
    };
    // For the track-only cases the day is the month's last: a leap-year February ends on 29,
    // another February on 28, an April on 30, and month 13 is left as the four YYMM characters.
    for (const Case& c : cases) {
        CtlsResult(0xE3, c.data);
        OfflineModeContactless mode;
        TraceCapture trace;
        // The element string is printed on failure because the cases have no names.
        EXPECT_EQ(mode.parseContactlessResult(), c.expected) << c.data;
        // Null fields are skipped, so the faulty cases check only the return and the trace.
        if (c.pan != nullptr) {
            EXPECT_STREQ(record->cardNumber, c.pan) << c.data;
        }
        if (c.expiry != nullptr) {
            EXPECT_STREQ(record->expiryDate, c.expiry) << c.data;
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.data;
        }
    }
}

TEST_F(OfflineModes, ContactlessWithoutResult) {
    // Even an approval outcome is refused with 8 when no element comes with it.
    CtlsResult(0xE3, "");
    OfflineModeContactless mode;
    TraceCapture trace;
    EXPECT_EQ(mode.parseContactlessResult(), 8);
    EXPECT_TRUE(trace.Contains("Erreur de recuperation du tag CSRS"));
}

// Step 10 refuses an amount above 3000, with result 1 and step 13, when the AIP text is 1980 or
// empty; 3000 itself passes, and the AIP 1B80, one bit apart in its first byte, passes at 3001.
TEST_F(OfflineModes, ContactlessAmountLimitNeedsTheOfflineCapableCard) {
    struct Case {
        const char* aip;
        int32_t amount;
        int expected;
    } cases[] = {{"1980", 3001, 1}, {"1B80", 3001, 0}, {"1980", 3000, 0}, {"", 3001, 1}};
    for (const Case& c : cases) {
        CopyField(record->pot.aip.text, c.aip);
        record->pot.aip.length = static_cast<int32_t>(std::strlen(c.aip));
        record->amount = c.amount;
        OfflineModeContactless mode;
        // Result and step are set by hand so processStep runs only the limit step; a pass moves to
        // step 12, a refusal to step 13.
        mode.result = 0;
        mode.step = 10;
        TraceCapture trace;
        mode.processStep();
        EXPECT_EQ(mode.result, c.expected) << c.aip << " " << c.amount;
        EXPECT_EQ(mode.step, c.expected != 0 ? 13 : 12);
        // The expected trace holds its accented character as the single byte \xE9, so the capture
        // is compared byte for byte.
        EXPECT_EQ(trace.Contains("Montant de transaction > Montant max autoris\xE9"), c.expected != 0);
    }
}

// Parses, scrubs and adds the contactless tags on a request holding both a CSALL and a clear
// track, and checks that the stored request keeps masked values only.
TEST_F(OfflineModes, ContactlessRecordMasksTheReaderData_Mended) {
    const std::string request = "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{CSALL}0102{D2F}4970123456789014D2812{F}";
    Payment("s0", "c1", request);
    CtlsResult(0xE3, Tlv("82", "1980") + kTrack2 + Tlv("5A", "4970123456789014") + Tlv("9F6B", "4970123456789014D2812201"));
    OfflineModeContactless mode;
    ASSERT_EQ(mode.parseContactlessResult(), 0);
    // The request is loaded into serverRequest first because the scrub and the tag step both work
    // on that buffer.
    LoadTagMessage(context->serverRequest, kPosBufferSize, 0);
    scrubRecordCardData();
    ASSERT_EQ(mode.addSpecificTags(), 0);
    const std::string stored = context->serverRequest;
    EXPECT_EQ(Tag(stored, "CSRS"), "E3");
    // The stored number keeps its first six and last four digits and replaces the six in between
    // with dashes.
    EXPECT_EQ(Tag(stored, "D1A"), "497012------9014");
    EXPECT_EQ(Tag(stored, "D16"), "53");
    // D2F held the clear track in the request and must be gone.
    EXPECT_EQ(Tag(stored, "D2F"), "");
    const std::string csall = Tag(stored, "CSALL");
    ASSERT_FALSE(csall.empty());
    // A second {CSALL} searched for after the first proves the reader data replaced the request's
    // CSALL instead of being appended to it.
    EXPECT_EQ(stored.find("{CSALL}", stored.find("{CSALL}") + 1), std::string::npos);  // replaced, not added
    // Neither the number's bytes nor the track's remain in the reader data.
    EXPECT_EQ(csall.find("4970123456789014"), std::string::npos);
    // The masked reader data still begins with the AIP element, so the elements before the card
    // data are kept as they were.
    EXPECT_EQ(csall.find("82021980"), 0u);
    // The scrubbed record passes the clear-data check with 0.
    EXPECT_EQ(checkRecordCardData(), 0);
}

// Each case scrubs a request and then runs the clear-data check: track and chip-trace tags are
// removed, while a clear number left in an unknown tag or a number tag refuses the record with 8
// and the trace.
TEST_F(OfflineModes, ClearCardDataRemovedOrRefused_Mended) {
    struct Case {
        const char* name;
        std::string request;
        int technology;
        int expected;
        std::vector<std::string> gone;
    } cases[] = {
        {"tracks and chip traces removed",
         "{SS}R{D10}1{D2F};4970123456789014=2812?{D6J}B4970{D6K}xx{CSGPO}aa{CSRED}bb{CSGAC}cc{CSSUP}dd{CSALL}ee{TC3}"
         "4970123456789014=2812{F}",
         2, 0, {"D2F", "D6J", "D6K", "CSGPO", "CSRED", "CSGAC", "CSSUP", "CSALL", "TC3"}},
        {"chip TC3 kept", "{SS}R{D10}1{TC3}3B6500{F}", 4, 0, {}},
        {"clear number elsewhere refused", "{SS}R{D10}1{ZZ9}4970123456789014{F}", 4, 8, {}},
        {"card-number tag refused", "{SS}R{D10}1{DATA_PAN}497012{F}", 4, 8, {}},
    };
    for (const Case& c : cases) {
        Payment("s0", "c1", c.request);
        // ChipCard resets the card fields; the technology is then set per case, 2 for the tracks
        // case and 4 for the chip cases.
        ChipCard();
        record->cardReadRecord.technology = c.technology;
        // The event data holds a clear track, so the read record also has card data for the scrub
        // to find.
        CopyField(record->cardReadRecord.eventData, "4970123456789014=2812");
        scrubRecordCardData();
        TraceCapture trace;
        EXPECT_EQ(checkRecordCardData(), c.expected) << c.name;
        // Each listed code must be absent from the request once the scrub ran.
        for (const std::string& code : c.gone)
            EXPECT_EQ(std::string(context->serverRequest).find("{" + code + "}"), std::string::npos) << c.name << code;
        EXPECT_EQ(trace.Contains("Donnees carte en clair dans l'enregistrement"), c.expected != 0) << c.name;
    }
    // The chip's TC3 stays when it holds no card data.
    Payment("s0", "c1", "{SS}R{D10}1{TC3}3B6500{F}");
    ChipCard();
    scrubRecordCardData();
    // The value 3B6500 holds no card number, so the tag is kept with its value unchanged.
    EXPECT_EQ(Tag(context->serverRequest, "TC3"), "3B6500");
}

// checkChequeData accepts only a cheque service (s1) with a cheque read (technology 7) or typed
// entry (technology 0) and data present; every other case gives 8, and isCard stays 0 in all of
// them.
TEST_F(OfflineModes, ReadChequeCheck) {
    struct Case {
        const char* name;
        const char* sv;
        int technology;
        int present;
        int expected;
    } cases[] = {
        {"cheque read", "s1", 7, 1, 0},
        {"typed cheque", "s1", 0, 1, 0},
        {"nothing read", "s1", 7, 0, 8},
        {"card service", "s0", 7, 1, 8},
        {"a card", "s1", 4, 1, 8},
    };
    for (const Case& c : cases) {
        Payment(c.sv, "c1", "{SS}R{PS}7{SV}s1{CD}c1{D10}1500{D0}978{F}");
        CardReadRecord& card = record->cardReadRecord;
        card.technology = c.technology;
        // The present count and the data-valid flag move together; eventLength 28 matches the line
        // of 7, 12 and 7 characters with two spaces, and is 0 when nothing was read.
        card.presentCount = card.dataValid = c.present;
        CopyField(card.eventData, "0001234 567890123456 1234567");
        card.eventLength = c.present ? 28 : 0;
        OfflineModeCheque mode;
        EXPECT_EQ(mode.checkChequeData(), c.expected) << c.name;
        EXPECT_EQ(mode.isCard, 0);
    }
}

TEST_F(OfflineModes, MpaWithoutVerificationAnswersNothing) {
    // TOF_TrsFileEpure returns 1 once the files are emptied; each test that counts stored records
    // or verifications starts from it.
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    Payment("s0", "c8", "{SS}R{PS}7{SV}s0{CD}c8{D10}1500{D0}978{F}");
    TraceCapture trace;
    // With no verification stored the MPA mode returns 33, answers nothing and stores nothing.
    EXPECT_EQ(Offline_RunMode(4, 0), 33);
    EXPECT_TRUE(trace.Contains("Aucun Verif enregistre : Write impossible"));
    EXPECT_EQ(context->serverAnswer[0], '\0');
    EXPECT_EQ(Stored(), 0);
}

// One verification of 5000 with reference INV1 is stored, then a write is run: writes up to 5000
// are stored and use the verification, 5001 is refused with 98, and a flash refused with RS 11
// gives 98 before anything is written.
TEST_F(OfflineModes, MpaWriteAgainstTheVerificationAmount) {
    struct Case {
        int32_t write;
        const char* flashReply;  // the cash register's reply to the flash, null: no flash asked
        int run;
        int stored;
    } cases[] = {
        {5000, nullptr, 0, 1},
        {5001, nullptr, 98, 0},
        {1, nullptr, 0, 1},
        {4000, "{SS}R{PS}7{SV}s11{RS}10{F}", 0, 1},
        {4000, "{SS}R{PS}7{SV}s11{RS}11{F}", 98, 0},  // refused before anything is written
    };
    for (const Case& c : cases) {
        ASSERT_EQ(TOF_TrsFileEpure(context), 1);
        StoreVerif(5000, "INV1");
        Payment("s0", "c8", "{SS}R{PS}7{SV}s0{CD}c8{D10}" + std::to_string(c.write) + "{D0}978{E7}INV1{F}");
        // No card is presented for the write.
        record->cardReadRecord.presentCount = 0;
        // flashLevel 2 asks for the cash register's flash; the reply is queued and served before
        // the run so the mode finds it waiting.
        record->flashLevel = c.flashReply != nullptr ? 2 : 0;
        if (c.flashReply != nullptr) {
            clock.toSend.push_back(c.flashReply);
            clock.Serve();
        }
        TraceCapture trace;
        EXPECT_EQ(Offline_RunMode(4, 0), c.run) << c.write;
        EXPECT_EQ(Stored(), c.stored) << c.write;
        int head = 0, nb = 0;
        ASSERT_EQ(TOF_TrsFileGetVerifCounters(context, &head, &nb), 0);
        // The verification count falls from 1 to 0 only when the write is stored; a refused write
        // leaves it at 1.
        EXPECT_EQ(nb, c.stored == 1 ? 0 : 1) << c.write;  // the verification is used only with the write
        if (c.run == 98) {
            if (c.flashReply == nullptr) {
                // The traced amounts, 5001 against 5000, are checked only for the amount refusal,
                // not for the flash refusal.
                EXPECT_TRUE(trace.Contains("Montant du write (5001) > Montant Verif (5000) => Write refuse"));
            }
        } else {
            // An accepted write answers with the request's service code c8 and the amount written.
            EXPECT_EQ(Tag(context->serverAnswer, "CD"), "c8");
            EXPECT_EQ(Tag(context->serverAnswer, "D10"), std::to_string(c.write));
        }
    }
}

namespace {

// A contactless mode whose record step only takes the request as it is and
// whose tickets are counted, to follow the store, flash and ticket order.
class CountingCtls : public OfflineModeContactless {
public:
    // Skips the record tag step so the request is stored as Payment built it.
    int prepareRecordTags() override { return 0; }
    // Records each ticket kind in call order instead of printing; the tests expect 1 before 0, the
    // client ticket before the merchant's.
    int printOfflineTicket(int kind) override {
        tickets.push_back(kind);
        return 0;
    }
    // Does nothing, so the mode's result and tickets stay readable after the loop.
    void end() override {}
    // Ticket kinds in the order asked; empty when no ticket was printed.
    std::vector<int> tickets;
};

}  // namespace

// Runs the contactless mode from step 12 to its end and checks the order of store, flash and
// tickets: a refused flash takes the stored record back and prints nothing, a failed store sends
// no flash and prints nothing.
TEST_F(OfflineModes, StoredBeforeTicketsAndTakenBackOnRefusal_Mended) {
    struct Case {
        const char* name;
        bool files;
        const char* reply;  // flash reply after the store, null: no flash asked
        int result;
        int stored;
        std::vector<int> tickets;
    } cases[] = {
        {"stored, flash accepted: client then merchant ticket", true, "{SS}R{PS}7{SV}s11{RS}10{F}", 0, 1, {1, 0}},
        {"stored without flash", true, nullptr, 0, 1, {1, 0}},
        {"flash refused: record taken back, no ticket", true, "{SS}R{PS}7{SV}s11{RS}11{F}", 1, 0, {}},
        {"store failed: no flash, no ticket", false, "{SS}R{PS}7{SV}s11{RS}10{F}", 1, 0, {}},
    };
    for (const Case& c : cases) {
        // WTRS is recreated for each case because the store-failure case removes it.
        std::filesystem::create_directories(tree.file("WTRS"));
        ASSERT_EQ(TOF_TrsFileEpure(context), 1);
        // Removing WTRS after the purge makes the store fail.
        if (!c.files) std::filesystem::remove_all(tree.file("WTRS"));
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
        record->amount = 1500;
        record->flashLevel = c.reply != nullptr ? 2 : 0;
        // Received messages are cleared so the flash check sees only this case's messages.
        clock.received.clear();
        if (c.reply != nullptr) {
            clock.toSend.push_back(c.reply);
            clock.Serve();
        }
        CountingCtls mode;
        // The loop below calls processStep from step 12 until isFinished, so it covers the store,
        // the flash and the tickets.
        mode.step = 12;
        mode.result = 0;
        while (!mode.isFinished()) mode.processStep();
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_EQ(mode.tickets, c.tickets) << c.name;
        if (c.files) {
            // The stored count is checked only while WTRS exists.
            EXPECT_EQ(Stored(), c.stored) << c.name;
        }
        // No flash information is sent for a record that was not stored.
        EXPECT_EQ(clock.With("{SV}s11").empty(), c.reply == nullptr || !c.files) << c.name;
        // The queued reply is dropped so a reply left unsent cannot reach the next case.
        clock.toSend.clear();
    }
}

namespace {

// POT of a card whose data the terminal gave in full, the cardholder
// verification done (TSI bit 0x40: no first continue is asked).
void CardDataComplete(POT& pot) {
    // Restarting the POT first clears what an earlier case set, such as CVM results or a TVR.
    POT_StartTransaction(&pot);
    // Sets the text and its length together; the tests that make an element absent set only the
    // length to 0, which shows the length decides presence.
    auto text = [](auto& slot, const char* value) {
        std::snprintf(slot.text, sizeof(slot.text), "%s", value);
        slot.length = static_cast<int32_t>(std::strlen(value));
    };
    text(pot.pan, "4970123456789014");
    text(pot.aip, "1980");
    text(pot.expiryDate, "281231");
    text(pot.cdol1, "9F0206");
    text(pot.cdol2, "8A02");
    // TSI 4800: the first byte 0x48 has bit 0x40 set.
    text(pot.tsi, "4800");
    text(pot.tvr, "0000000000");
}

}  // namespace

// Step 3 with a complete card asks no first continue, checks the CVM results against the payment
// type and moves to 12, or to 10 when the terminal asks to go online; refusals give 8.
TEST_F(OfflineModes, FirstContinueCardholderMethods_Mended) {
    // paymentType 46 is one of the MPA types without confirmation, under which signature (1E0300)
    // and no CVM (3F0000) are refused; under type 10 a signature sets signatureRequired to 1.
    struct Case {
        const char* name;
        const char* cvm;
        int paymentType;
        int modeFlag;
        int mode;
        int result;
        int step;
        int signature;
        const char* trace;
    } cases[] = {
        {"signature", "1E0300", 10, 0, 0, 0, 12, 1, nullptr},
        {"online PIN", "420300", 46, 0, 0, 0, 12, 0, nullptr},
        {"signature refused without confirmation", "1E0300", 46, 0, 0, 8, 12, 1,
         "Invalid CVM in MPA (ERT: 46) transaction: 1E0300"},
        {"no CVM refused without confirmation", "3F0000", 46, 0, 0, 8, 12, 0,
         "Invalid CVM in MPA (ERT: 46) transaction: 3F0000"},
        {"one character: no method (mended)", "5", 46, 0, 0, 0, 12, 0, nullptr},
        {"no CVM results", "", 46, 0, 0, 0, 12, 0, nullptr},
        {"the card declines", "420300", 10, 1, 0, 8, 12, 0, nullptr},
        {"the terminal asks to go online", "420300", 10, 1, 128, 0, 10, 0, nullptr},
    };
    for (const Case& c : cases) {
        CardDataComplete(record->pot);
        // The CVM text and its length are set together; an empty text gives length 0 and a single
        // character length 1, both treated as no method.
        std::snprintf(record->pot.cvmResults.text, sizeof(record->pot.cvmResults.text), "%s", c.cvm);
        record->pot.cvmResults.length = static_cast<int32_t>(std::strlen(c.cvm));
        // With the flag set, mode 0 is the card's decline and refuses with 8, while mode 128 sends
        // the step to 10.
        record->pot.authorisationMode.flag = c.modeFlag;
        record->pot.authorisationMode.value = c.mode;
        Options.OfflinePaymentType = c.paymentType;
        clock.received.clear();
        epap.calls.clear();
        OfflineModeLevel2Terminal mode;
        mode.step = 3;
        TraceCapture trace;
        mode.processStep();
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_EQ(mode.step, c.step) << c.name;
        EXPECT_EQ(mode.signatureRequired, c.signature) << c.name;
        // The first-continue text is the same in every case, the refused ones included.
        EXPECT_STREQ(mode.l2Context.firstContinueText, "DC70B8000000000000000000000000") << c.name;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
        // Every refusal in this step shows the invalid-card text.
        if (c.result == 8) {
            EXPECT_TRUE(Shown("CARTE INVALIDE")) << c.name;
        }
        // Nothing asked of the card reader (the refusal's text may go to the
        // display, function 0).
        size_t readerCommands = 0;
        // Only set calls with a function other than 0 count as reader commands, since the display
        // call uses function 0.
        for (const auto& call : epap.callsOf("set"))
            if (call.function != 0) ++readerCommands;
        EXPECT_EQ(readerCommands, 0u) << c.name << " " << epap.sequence();
    }
}

// A missing PAN or CDOL2 shows the invalid-card text, and a 20-digit number with neither track-2
// image nor expiry shows the card-incident text; all three give 8.
TEST_F(OfflineModes, CardDataMissingOrTrackImpossible) {
    struct Case {
        const char* name;
        void (*spoil)(POT&);
        const char* shown;
    } cases[] = {
        {"no PAN", [](POT& p) { p.pan.length = 0; }, "CARTE INVALIDE"},
        {"no CDOL2", [](POT& p) { p.cdol2.length = 0; }, "CARTE INVALIDE"},
        {"no track-2 image and a number too long for one",
         [](POT& p) {
             std::snprintf(p.pan.text, sizeof(p.pan.text), "%s", "49701234567890141234");
             p.pan.length = 20;
             p.track2Equivalent.length = 0;
             p.expiryDate.length = 0;
         },
         "INCIDENT CARTE"},
    };
    for (const Case& c : cases) {
        CardDataComplete(record->pot);
        // spoil changes one field of the complete card, so each case isolates one missing element.
        c.spoil(record->pot);
        clock.received.clear();
        epap.calls.clear();
        OfflineModeLevel2Terminal mode;
        mode.step = 3;
        mode.processStep();
        EXPECT_EQ(mode.result, 8) << c.name;
        EXPECT_TRUE(Shown(c.shown)) << c.name;
    }
}

// Step 10 always sends one second continue and then goes to 12; only the card's approval (mode 64
// back) with a terminal status of 0 gives result 0.
TEST_F(OfflineModes, SecondContinueOnlyTheCardsApprovalAccepts_Mended) {
    struct Case {
        const char* name;
        const char* tvr;
        int status;       // of the terminal's answer
        int cardMode;     // the mode the card gave
        int askedMode;    // the mode sent with the second continue
        int result;
        const char* trace;
    } cases[] = {
        {"approved by the card", "0000000000", 0, 64, 64, 0, nullptr},
        {"declined by the card (mended: refused)", "0000000000", 0, 0, 64, 8,
         "AAC demande par le terminal donc refus"},
        {"TVR meets the denial codes", "8000000000", 0, 0, 0, 8,
         "AAC demande par le terminal et correspond au TAC DENIAL donc refus"},
        {"no cryptogram mode", "0000000000", 0, 128, 64, 8, "Erreur de recuperation du crypto acquereur"},
        {"terminal failure", "0000000000", 5, 64, 64, 8, "Erreur du 2nd continue"},
    };
    for (const Case& c : cases) {
        CardDataComplete(record->pot);
        // A TVR of 8000000000 meets the denial codes, so the step asks mode 0 instead of 64.
        std::snprintf(record->pot.tvr.text, sizeof(record->pot.tvr.text), "%s", c.tvr);
        record->pot.authorisationMode.flag = 1;
        record->pot.authorisationMode.value = 128;
        epap.calls.clear();
        // asked starts at -1 so a second continue that was never sent cannot match an expected
        // mode.
        int asked = -1;
        // Command 184's copier takes the POT as the first variadic argument and reads the mode the
        // step sends.
        epap.copiers[184] = [&asked](va_list args) {
            asked = static_cast<int>(va_arg(args, POT*)->authorisationMode.value);
            return std::string();
        };
        const int cardMode = c.cardMode;
        // The writer then puts the case's card mode into the POT, as if the terminal had returned
        // it.
        epap.writers[184] = [cardMode](va_list args) { va_arg(args, POT*)->authorisationMode.value = cardMode; };
        // getEx answers with the case's status; a non-zero status fails the continue with 8 and
        // leaves secondContinueDone at 0.
        epap.script("getEx", {c.status});
        OfflineModeLevel2Terminal mode;
        mode.step = 10;
        TraceCapture trace;
        mode.processStep();
        EXPECT_EQ(epap.callsOf("set").size(), 1u) << c.name;  // always sent
        EXPECT_EQ(asked, c.askedMode) << c.name;
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_EQ(mode.step, 12) << c.name;
        EXPECT_EQ(mode.secondContinueDone, c.status == 0 ? 1 : 0) << c.name;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
    }
}

// Writes a hot list of two 64-character keys at levels '0' and '1' and runs step 11 of both modes
// on each key: only level '1' forces mode 0, the step ends at 0 and the flag is left as it was.
TEST_F(OfflineModes, BlackListDecidesTheAuthorisationMode) {
    // HotListKey gives the 64-character key form; the last case passes the raw 20-character text
    // instead, which is not found.
    const std::string listed0 = testsupport::HotListKey("4970123456789014AAAA");
    const std::string listed1 = testsupport::HotListKey("4970999999999999BBBB");
    ASSERT_TRUE(testsupport::WriteHotList(tree.file("WPAF/apl_trv.wt"), {{listed0, '0'}, {listed1, '1'}}));
    struct Case {
        const char* name;
        std::string key;
        int level2Mode;  // the mode the level-2 step leaves
        int ctlsMode;    // the mode the contactless step leaves (it was 64)
        const char* trace;  // the level is traced as the character's code
    } cases[] = {
        {"not listed", testsupport::HotListKey("5555"), 64, 64, nullptr},
        {"listed with level 0", listed0, 64, 64, "Carte presente dans la liste noire, niveau = 48"},
        {"listed with level 1", listed1, 0, 0, "Carte presente dans la liste noire, niveau = 49"},
        {"no key of 64 characters", "4970999999999999BBBB", 64, 64, nullptr},
    };
    for (const Case& c : cases) {
        for (bool contactless : {false, true}) {
            POT_StartTransaction(&record->pot);
            std::snprintf(record->pot.ff7cDf837f.text, sizeof(record->pot.ff7cDf837f.text), "%s", c.key.c_str());
            record->pot.ff7cDf837f.length = static_cast<int32_t>(c.key.size());
            record->pot.authorisationMode.flag = 0;
            // The level-2 step starts from 128 and the contactless one from 64; both end at 64
            // unless the card is listed at level '1'.
            record->pot.authorisationMode.value = contactless ? 64 : 128;
            TraceCapture trace;
            std::unique_ptr<OfflineModeManager> mode;
            if (contactless)
                mode = std::make_unique<OfflineModeContactless>();
            else
                mode = std::make_unique<OfflineModeLevel2Terminal>();
            mode->step = 11;
            mode->processStep();
            EXPECT_EQ(mode->step, 0) << c.name;
            EXPECT_EQ(record->pot.authorisationMode.value, contactless ? c.ctlsMode : c.level2Mode) << c.name;
            EXPECT_EQ(record->pot.authorisationMode.flag, 0) << c.name;  // its flag is left alone
            // The level is traced as the character's code: 48 for '0', 49 for '1'.
            EXPECT_EQ(trace.Contains("Carte presente dans la liste noire"), c.trace != nullptr) << c.name;
            if (c.trace != nullptr) {
                EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
            }
        }
    }
}

// Constructing OfflineModeMPA rewrites two options in memory for payment types 45, 46 and 48
// (ticket 1, validation deactivated), while types 10 and 47 keep ticket 7 and 0.
TEST_F(OfflineModes, MpaWithoutConfirmationTypesPrintAndShowWithoutWaiting) {
    struct Case {
        int paymentType;
        int ticket;
        int deactivate;
    } cases[] = {{45, 1, 1}, {46, 1, 1}, {48, 1, 1}, {10, 7, 0}, {47, 7, 0}};
    for (const Case& c : cases) {
        // Both options are reset each case so a value left by the previous construction cannot
        // pass for this one.
        Options.OfflineTicket = 7;
        Options.DeactivateOfflineValidation = 0;
        Options.OfflinePaymentType = c.paymentType;
        OfflineModeMPA mode;
        EXPECT_EQ(Options.OfflineTicket, c.ticket) << c.paymentType;
        EXPECT_EQ(Options.DeactivateOfflineValidation, c.deactivate) << c.paymentType;
    }
    // In memory only: the options file keeps its values.
    const std::string options = testsupport::ReadFileText(tree.file("WPAF/znpop_00.wt"));
    // The options file must not hold the deactivation the constructor set.
    EXPECT_EQ(options.find("[DeactivateOfflineValidation:1]"), std::string::npos);
}

// A cheque run through mode 5 without a RUDA terminal is answered with RS 01 and D16 70, and
// stored with DBD 1, no D1S and a 36-character UUID.
TEST_F(OfflineModes, ChequeStoredAsVersionOne) {
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    epap.protocols[4] = 11;  // no RUDA terminal: no application selection
    Payment("s1", "c1", "{SS}R{PS}7{SV}s1{CD}c1{D10}2500{D0}978{F}");
    CardReadRecord& card = record->cardReadRecord;
    card.technology = 7;
    card.presentCount = card.dataValid = 1;
    CopyField(card.eventData, "0001234 567890123456 1234567");
    card.eventLength = 28;
    record->cardNumber[0] = '\0';
    // The cash register's reply to the c21 exchange is queued before the run, which waits for it.
    clock.replies["c21"].push_back("{SS}R{PS}7{SV}s6{CD}c21{EF}v{F}");
    EXPECT_EQ(Offline_RunMode(5, 0), 0);
    EXPECT_EQ(Tag(context->serverAnswer, "RS"), "01");
    EXPECT_EQ(Tag(context->serverAnswer, "D16"), "70");
    EXPECT_EQ(Tag(context->serverAnswer, "D10"), "2500");
    int status = 0;
    // A return of 1 here reads the stored record back into serverRequest, replacing the request.
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(context, 0, 1, &status), 1);
    const std::string stored = context->serverRequest;
    EXPECT_EQ(Tag(stored, "DBD"), "1");
    EXPECT_EQ(Tag(stored, "D16"), "70");
    EXPECT_EQ(Tag(stored, "D1S"), "");
    EXPECT_EQ(Tag(stored, "UUID").size(), 36u);
    // A YYMMDD stamp is six characters long, so index 6 holds the terminator.
    EXPECT_EQ(record->transactionDate[6], '\0');  // stamped YYMMDD
}

// Step 2 filters the candidates, pre-validates the kept one only when several were offered, checks
// the expiry and sends the flash when flashLevel is 1; it goes to 11 on success and 13 on failure.
TEST_F(OfflineModes, LevelTwoCandidatesStep) {
    struct Case {
        const char* name;
        std::vector<std::string> offered;
        std::vector<int> prevalStatuses;  // the terminal's answers to the pre-validation
        const char* expiry;
        int flashLevel;
        const char* flashReply;
        int result;
        int step;
        size_t prevalidations;
        const char* aid;    // the AID kept in the record
        const char* label;  // the record's label (the single candidate's once the filter leaves one)
        const char* trace;
    } cases[] = {
        {"two candidates: the preferred one pre-validated", {"A0000000041010", "A0000000421010"}, {0}, "2812", 0,
         nullptr, 0, 11, 1, "a0000000421010", "CB", nullptr},
        {"one candidate: no pre-validation", {"A0000000421010"}, {}, "2812", 0, nullptr, 0, 11, 0,
         "a0000000421010", "VISA", nullptr},
        {"pre-validation fails", {"A0000000041010", "A0000000421010"}, {5}, "2812", 0, nullptr, 8, 13, 1, "", "VISA",
         " Step ZNP_OFFLINE_CHECKING_PREREQUISITES : Error during preval Continue Transaction command"},
        {"no accepted AID", {"A0000000032010"}, {}, "2812", 0, nullptr, 8, 13, 0, "", "",
         "Card does not contain accepted AID"},
        {"expired card", {"A0000000421010"}, {}, "2001", 0, nullptr, 8, 13, 0, "", "VISA", "Carte perimee"},
        {"flash refused", {"A0000000421010"}, {}, "2812", 1, "{SS}R{PS}7{SV}s11{CD}c1{RS}11{D10}1500{D0}978{F}", 1,
         13, 0, "a0000000421010", "VISA", nullptr},
        {"flash accepted", {"A0000000421010"}, {}, "2812", 1, "{SS}R{PS}7{SV}s11{CD}c1{RS}10{D10}1500{D0}978{F}", 0,
         11, 0, "a0000000421010", "VISA", nullptr},
    };
    for (const Case& c : cases) {
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
        ChipCard("4970123456789014", c.expiry);
        CopyField(record->transactionDate, "20241130");
        record->amount = 1500;
        record->amountPresent = record->currencyPresent = 1;
        record->currency = 978;
        // The AID and label lengths are cleared so the record shows only what this step writes.
        record->offlineAidLength = record->offlineLabelLength = 0;
        // flashLevel 1 sends the flash information s11; a reply with RS 11 refuses with result 1,
        // RS 10 accepts.
        record->flashLevel = c.flashLevel;
        record->resultCode[0] = '\0';
        clock.received.clear();
        if (c.flashReply != nullptr) {
            clock.toSend.push_back(c.flashReply);
            clock.Serve();
        }
        // The terminal keeps the first accepted candidate, labelled "CB".
        epap.calls.clear();
        // The pre-validation's getEx answers: 0 passes, 5 fails with result 8.
        epap.script("getEx", c.prevalStatuses);
        // Command 182's writer skips the POT argument to reach the records pointer and fills the
        // first record with the 7-byte AID and the label CB.
        epap.writers[182] = [](va_list args) {
            va_arg(args, POT*);
            RudaCandidateRecord* records = va_arg(args, RudaCandidateRecord*);
            const unsigned char aid[] = {0xA0, 0, 0, 0, 0x42, 0x10, 0x10};
            records[0].aidLength = sizeof aid;
            std::memcpy(records[0].aid, aid, sizeof aid);
            records[0].labelLength = 2;
            std::memcpy(records[0].label, "CB", 2);
            records[0].found = 1;
        };
        OfflineModeLevel2Terminal mode;
        // Each offered candidate carries the same four-letter label, so a CB label in the record
        // shows the pre-validation's choice.
        for (size_t i = 0; i < c.offered.size(); ++i) {
            mode.candidates[i] = Candidate(c.offered[i]);
            std::snprintf(mode.candidates[i].label, sizeof(mode.candidates[i].label), "%s", "VISA");
            mode.candidates[i].labelPresent = 1;
        }
        mode.step = 2;
        TraceCapture trace;
        mode.processStep();
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_EQ(mode.step, c.step) << c.name;
        EXPECT_EQ(epap.callsOf("set").size(), c.prevalidations) << c.name;
        std::string aid;
        // The record's AID is rebuilt in lower-case hex to compare with the table; an empty
        // expected AID means nothing was kept.
        for (int i = 0; i < record->offlineAidLength; ++i) {
            char two[3];
            std::snprintf(two, sizeof(two), "%02x", record->offlineAid[i]);
            aid += two;
        }
        EXPECT_EQ(aid, c.aid) << c.name;
        // The label length is clamped at 0 before the string is built, so a negative length cannot
        // turn into a huge size.
        EXPECT_EQ(std::string(record->offlineLabel, static_cast<size_t>(std::max(record->offlineLabelLength, 0))),
                  c.label)
            << c.name;
        if (c.result == 0) {
            EXPECT_STREQ(record->resultCode, "01") << c.name;
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
        // The s11 message appears only when flashLevel is 1, whether refused or accepted.
        EXPECT_EQ(!clock.With("{SV}s11").empty(), c.flashLevel == 1) << c.name;
        // The expired-card text is shown only in the expired-card case.
        EXPECT_EQ(Shown("CARTE EXPIREE"), std::string(c.name) == "expired card") << c.name;
        clock.toSend.clear();
    }
}

// On a RUDA terminal (protocol 16) step 2 selects the cheque application: success leaves code 2801
// first, clears the candidate count and goes to step 0, a failing selection returns its status 5
// and goes to 13; protocol 11 skips the selection.
TEST_F(OfflineModes, ChequeApplicationSelectedOnARudaTerminal) {
    struct Case {
        const char* name;
        int protocol;
        std::vector<int> selectAnswer;
        int result;
        int step;
        const char* code;  // first application code left
    } cases[] = {
        {"RUDA terminal", 16, {0}, 0, 0, "2801"},
        {"RUDA selection fails", 16, {5}, 5, 13, ""},
        {"no RUDA terminal", 11, {}, 0, 0, ""},
    };
    for (const Case& c : cases) {
        Payment("s1", "c1", "{SS}R{PS}7{SV}s1{CD}c1{D10}1500{D0}978{F}");
        CardReadRecord& card = record->cardReadRecord;
        card.technology = 7;
        card.presentCount = card.dataValid = 1;
        CopyField(card.eventData, "0001234 567890123456 1234567");
        card.eventLength = 28;
        // The result area is zeroed and given two candidates, so a count of 0 afterwards shows the
        // selection ran.
        std::memset(&record->terminalResultArea, 0, sizeof(record->terminalResultArea));
        record->terminalResultArea.candidateCount = 2;
        record->transactionDate[0] = '\0';
        epap.protocols[4] = c.protocol;
        epap.calls.clear();
        // The selection's answer comes through get, unlike the level-2 commands answered through
        // getEx.
        epap.script("get", c.selectAnswer);
        OfflineModeCheque mode;
        mode.step = 2;
        mode.processStep();
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_EQ(mode.step, c.step) << c.name;
        EXPECT_STREQ(record->terminalResultArea.applicationCodes[0], c.code) << c.name;
        EXPECT_EQ(record->terminalResultArea.candidateCount, c.protocol == 16 ? 0 : 2) << c.name;
        // A cheque taken: its date and time stamped as YYMMDD and HHMMSS.
        EXPECT_EQ(std::strlen(record->transactionDate), c.result == 0 ? 6u : 0u) << c.name;
    }
}

// Runs a full contactless payment through mode 3 with a fresh RSA key and checks that the answer
// masks the number with zeros while the stored version-two record holds only enciphered and
// dash-masked card data.
TEST_F(OfflineModes, ContactlessPaymentStoredWithoutClearCardData) {
    // The record key of the version-2 records.
    ASSERT_EQ(testsupport::RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-out", tree.file("key.pem")}),
              0);
    // The public half is written in SubjectPublicKeyInfo form with openssl pkey -pubout, to the
    // file the version-two records use.
    ASSERT_EQ(testsupport::RunProgram({"openssl", "pkey", "-in", tree.file("key.pem"), "-pubout", "-out",
                                       tree.file("WCERT/offlinemodev02.pem")}),
              0);
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    // The request's E7 INV42 and CSALL 0102 are both checked in the stored record: E7 kept, CSALL
    // replaced by the reader data.
    Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{E7}INV42{CSALL}0102{F}");
    CtlsResult(0xE3, Tlv("82", "1980") + kTrack2 + Tlv("5A", "4970123456789014") + Tlv("5F24", "281231") +
                         Tlv("9F26", "1122334455667788") + Tlv("9F36", "0042"));
    // presentCount 1 marks the card as read, unlike the MPA writes.
    record->cardReadRecord.presentCount = 1;
    record->terminalResultArea.candidateCount = 1;
    CopyField(record->terminalResultArea.candidates[0], "A0000000421010");
    CopyField(record->transactionDate, "20241130");
    CopyField(record->transactionTime, "101530");
    record->flashLevel = 0;
    clock.replies["c21"].push_back("{SS}R{PS}7{SV}s6{CD}c21{EF}v{F}");
    EXPECT_EQ(Offline_RunMode(3, 0), 0);
    const std::string answer = context->serverAnswer;
    EXPECT_EQ(Tag(answer, "RS"), "01");
    EXPECT_EQ(Tag(answer, "D16"), "53");
    EXPECT_EQ(Tag(answer, "D15"), "10");
    // The answer masks the middle digits with zeros, 497012 then six zeros then 9014, while the
    // stored D1A uses dashes.
    EXPECT_EQ(Tag(answer, "D1A"), "4970120000009014");
    EXPECT_EQ(Tag(answer, "MD838"), "a0000000421010");
    // The stored record: enciphered and masked card data only.
    int status = 0;
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(context, 1, 1, &status), 1);
    const std::string stored = context->serverRequest;
    EXPECT_EQ(Tag(stored, "DBD"), "2");
    EXPECT_EQ(Tag(stored, "D16"), "53");
    EXPECT_EQ(Tag(stored, "D1S"), "102100");
    EXPECT_EQ(Tag(stored, "D1A"), "497012------9014");
    EXPECT_EQ(Tag(stored, "CSRS"), "E3");
    EXPECT_EQ(Tag(stored, "E7"), "INV42");
    EXPECT_FALSE(Tag(stored, "D8Z").empty());
    EXPECT_FALSE(Tag(stored, "DBB").empty());
    EXPECT_EQ(Tag(stored, "DB9").size(), 64u);
    EXPECT_EQ(Tag(stored, "UUID").size(), 36u);
    EXPECT_EQ(stored.find("{CSALL}", stored.find("{CSALL}") + 1), std::string::npos);
    EXPECT_NE(Tag(stored, "CSALL"), "0102");
    // Every file in WTRS is scanned as text, so neither the clear number nor the track's number
    // with its expiry can be left anywhere on disk.
    for (const auto& entry : std::filesystem::directory_iterator(tree.file("WTRS"))) {
        const std::string text = testsupport::ReadFileText(entry.path().string());
        EXPECT_EQ(text.find("4970123456789014"), std::string::npos) << entry.path();
        EXPECT_EQ(text.find("4970123456789014D2812"), std::string::npos) << entry.path();
    }
}

// Three verifications of 1000, 2000 and 3000 are stored without a reference: a write of 2500 uses
// the newest and marks the two older ones refused, while 3001 is refused with 98 and writes no
// status at all.
TEST_F(OfflineModes, MpaRefusesDuplicatesOnlyWithTheWrite_Mended) {
    struct Case {
        int32_t write;
        int run;
        int nbVerif;  // left after the run
        const char* statuses;  // of 2_0001, 2_0002, 2_0003
    } cases[] = {
        {2500, 0, 0, "-REFUS- -REFUS- - OK  -"},  // the newest is used, the two others refused with it
        {3001, 98, 3, "-     - -     - -     -"},  // refused: nothing is written, not even the refusals
    };
    for (const Case& c : cases) {
        ASSERT_EQ(TOF_TrsFileEpure(context), 1);
        for (int64_t amount : {1000, 2000, 3000}) StoreVerif(amount, "");
        Payment("s0", "c8", "{SS}R{PS}7{SV}s0{CD}c8{D10}" + std::to_string(c.write) + "{D0}978{F}");
        record->cardReadRecord.presentCount = 0;
        EXPECT_EQ(Offline_RunMode(4, 0), c.run) << c.write;
        int head = 0, nb = 0;
        ASSERT_EQ(TOF_TrsFileGetVerifCounters(context, &head, &nb), 0);
        // The head stays at 3 in both cases; only the remaining count shows whether the
        // verifications were consumed.
        EXPECT_EQ(head, 3) << c.write;
        EXPECT_EQ(nb, c.nbVerif) << c.write;
        const std::string verif = testsupport::ReadFileText(tree.file("WTRS/verif_00.wt"));
        std::string statuses;
        for (const char* key : {"[2_0001:", "[2_0002:", "[2_0003:"}) {
            const size_t at = verif.find(key);
            ASSERT_NE(at, std::string::npos) << key;
            if (!statuses.empty()) statuses += ' ';
            // Each key is 8 characters, so the status field starts right after it and is 7
            // characters wide, such as -REFUS- or - OK  -.
            statuses += verif.substr(at + 8, 7);
        }
        EXPECT_EQ(statuses, c.statuses) << c.write;
    }
}

// Runs a full level-2 chip payment through mode 2 with the card data already complete and checks
// that only the start command was sent, the answer masks the number with zeros and the stored
// record lists the offline tags in order with no clear number.
TEST_F(OfflineModes, LevelTwoChipPaymentStored) {
    ASSERT_EQ(testsupport::RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                                       "-out", tree.file("key.pem")}),
              0);
    // This key is written with -RSAPublicKey_out, the PKCS#1 form, where the contactless test
    // wrote the SubjectPublicKeyInfo form to the same file.
    ASSERT_EQ(testsupport::RunProgram({"openssl", "rsa", "-in", tree.file("key.pem"), "-RSAPublicKey_out", "-out",
                                       tree.file("WCERT/offlinemodev02.pem")}),
              0);
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{E6}PO7{F}");
    ChipCard("4970123456789014", "2812");
    // The read's event data is emptied, so no clear track can reach the stored record from it.
    record->cardReadRecord.eventData[0] = '\0';
    record->cardReadRecord.eventLength = 0;
    CopyField(record->transactionDate, "20241130");
    CopyField(record->transactionTime, "101530");
    // The card's data as the terminal left them, the cardholder verified
    // (no first continue is asked of the terminal).
    CardDataComplete(record->pot);
    std::snprintf(record->pot.cvmResults.text, sizeof(record->pot.cvmResults.text), "%s", "420300");
    record->pot.cvmResults.length = 6;
    std::snprintf(record->pot.cryptogram1.text, sizeof(record->pot.cryptogram1.text), "%s", "1122334455667788");
    record->pot.cryptogram1.length = 16;
    // The terminal lists one candidate at the start.
    epap.writers[181] = [](va_list args) {
        // Command 181's writer skips the POT argument and fills the first candidate with the
        // 7-byte AID and the label CB, which the stored MD838 and MD892 then show.
        va_arg(args, POT*);
        RudaCandidateRecord* records = va_arg(args, RudaCandidateRecord*);
        const unsigned char aid[] = {0xA0, 0, 0, 0, 0x42, 0x10, 0x10};
        records[0].aidLength = sizeof aid;
        std::memcpy(records[0].aid, aid, sizeof aid);
        records[0].labelLength = 2;
        std::memcpy(records[0].label, "CB", 2);
        records[0].found = 1;
    };
    clock.replies["c21"].push_back("{SS}R{PS}7{SV}s6{CD}c21{EF}v{F}");
    EXPECT_EQ(Offline_RunMode(2, 0), 0);
    // Of the level-2 operations only the start: the card needed neither
    // pre-validation nor continue, the terminal asked for no online check.
    std::vector<int> level2;
    // Only set calls with commands 181 to 184 are kept; in these tests 181 is the start, 182 the
    // pre-validation and 184 the second continue.
    for (const auto& call : epap.callsOf("set"))
        if (call.command >= 181 && call.command <= 184) level2.push_back(call.command);
    EXPECT_EQ(level2, std::vector<int>{181});
    const std::string answer = context->serverAnswer;
    EXPECT_EQ(Tag(answer, "RS"), "01");
    EXPECT_EQ(Tag(answer, "D16"), "20");
    EXPECT_EQ(Tag(answer, "D1A"), "4970120000009014");
    EXPECT_EQ(Tag(answer, "E6"), "PO7");
    int status = 0;
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(context, 1, 1, &status), 1);
    const std::string stored = context->serverRequest;
    // The record: the request, then the offline tags in their order.
    EXPECT_EQ(Codes(stored).rfind("SS PS SV CD D10 D0 E6 D16 E6 E7 D32 D45 TT ", 0), 0u) << Codes(stored);
    EXPECT_EQ(Tag(stored, "D1A"), "497012------9014");
    EXPECT_EQ(Tag(stored, "MD838"), "a0000000421010");
    EXPECT_EQ(Tag(stored, "MD892"), "CB");
    EXPECT_EQ(Tag(stored, "MD847"), "420300");
    EXPECT_EQ(Tag(stored, "MD836"), "1122334455667788");
    // D1E is the last six characters of the transaction date, in YYMMDD form.
    EXPECT_EQ(Tag(stored, "D1E"), "241130");
    EXPECT_FALSE(Tag(stored, "D8Z").empty());
    EXPECT_EQ(Tag(stored, "DB9").size(), 64u);
    for (const auto& entry : std::filesystem::directory_iterator(tree.file("WTRS")))
        EXPECT_EQ(testsupport::ReadFileText(entry.path().string()).find("4970123456789014"), std::string::npos)
            << entry.path();
}

// A chip card on a RUDA terminal leaves the record without its number and
// expiry (level 2 runs in the terminal, whose card data come with the first
// continue). Mended: the candidates step passes such a card, and the first
// continue takes the number and expiry of the card's data into the record
// and checks the expiry there; a card the record knew keeps its own. The
// mode stamps the date the chip read left empty.
TEST_F(OfflineModes, LevelTwoExpiryCheckedOnTheCardDataWhenTheReadToldNone_Mended) {
    Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
    // ChipCard with empty number and expiry stands for a chip read that gave neither.
    ChipCard("", "");
    CopyField(record->transactionDate, "20241130");
    record->amount = 1500;
    record->amountPresent = record->currencyPresent = 1;
    record->currency = 978;
    {
        OfflineModeLevel2Terminal mode;
        mode.candidates[0] = Candidate("A0000000421010");
        mode.step = 2;
        TraceCapture trace;
        // With no expiry in the record, the candidates step has nothing to check against yet and
        // moves on to step 11.
        mode.processStep();
        EXPECT_EQ(mode.result, 0);
        EXPECT_EQ(mode.step, 11);
        EXPECT_FALSE(trace.Contains("Carte perimee"));
    }
    struct Case {
        const char* name;
        const char* recordPan;
        const char* recordExpiry;
        const char* cardPan;
        const char* cardExpiry;
        int result;
        const char* pan;     // the record's afterwards
        const char* expiry;  // the record's afterwards
    } cases[] = {
        {"valid: taken into the record", "", "", "4970123456789014", "291231", 0, "4970123456789014", "291231"},
        {"an F filler cut from the number", "", "", "4970123456789014F", "291231", 0, "4970123456789014", "291231"},
        {"expired on the card's data", "", "", "4970123456789014", "241031", 8, "4970123456789014", "241031"},
        {"the record's own kept", "4970120000000006", "2812", "4970123456789014", "241031", 0, "4970120000000006",
         "2812"},
    };
    for (const Case& c : cases) {
        // The record's number and expiry come from ChipCard and the card's from the POT; only an
        // empty record takes the card's values, with an F filler removed.
        ChipCard(c.recordPan, c.recordExpiry);
        CardDataComplete(record->pot);
        std::snprintf(record->pot.pan.text, sizeof(record->pot.pan.text), "%s", c.cardPan);
        record->pot.pan.length = static_cast<int32_t>(std::strlen(c.cardPan));
        std::snprintf(record->pot.expiryDate.text, sizeof(record->pot.expiryDate.text), "%s", c.cardExpiry);
        record->pot.expiryDate.length = static_cast<int32_t>(std::strlen(c.cardExpiry));
        clock.received.clear();
        OfflineModeLevel2Terminal mode;
        mode.step = 3;
        TraceCapture trace;
        // Step 3 checks the card's expiry against the transaction date set before the cases; a
        // past expiry refuses with 8, traces it and shows the expired text.
        mode.processStep();
        EXPECT_EQ(mode.result, c.result) << c.name;
        EXPECT_STREQ(record->cardNumber, c.pan) << c.name;
        EXPECT_STREQ(record->expiryDate, c.expiry) << c.name;
        EXPECT_EQ(trace.Contains("Carte perimee"), c.result != 0) << c.name;
        EXPECT_EQ(Shown("CARTE EXPIREE"), c.result != 0) << c.name;
    }
    // The date: stamped when the read left none, kept otherwise.
    record->transactionDate[0] = '\0';
    {
        OfflineModeLevel2Terminal mode;
        // start stamps the date and time when transactionDate is empty; only a length of at least
        // six characters is checked.
        mode.start();
        EXPECT_GE(std::strlen(record->transactionDate), 6u);
        EXPECT_NE(std::strlen(record->transactionTime), 0u);
    }
    // A date already present is kept by start.
    CopyField(record->transactionDate, "20241130");
    {
        OfflineModeLevel2Terminal mode;
        mode.start();
        EXPECT_STREQ(record->transactionDate, "20241130");
    }
}
