// The tag messages of an offline mode in an open session: the stored record
// (offline type, tags and their order, version-1 protection of the number,
// sequence, UUID), the answer to the cash register (date, masked number,
// cheque line), and the flash information with the cash register's reply
// played by the test clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/card_masking.h"
#include "offline/offline_manager.h"
#include "offline_session.h"
#include "support/trace_capture.h"

using testsupport::TraceCapture;

namespace {

// A mode of the given record version and kind, with the shared slots.
class RecordMode : public OfflineModeManager {
public:
    // A mode whose record version and kind are chosen by the test. Every other hook does nothing,
    // so only the base class's tag and answer logic is exercised.
    RecordMode(int version, bool card) : version_(version) { isCard = card ? 1 : 0; }
    void processStep() override { step = 13; }
    void end() override {}
    int getOfflineVersion() override { return version_; }
    int addSpecificTags() override { return 0; }

private:
    int version_;
};

class OfflineRecord : public testsupport::OfflineSession {
protected:
    // The codes written behind the request by the record step.
    std::string Added(const std::string& request) const {
        // The record step rewrites from the request's "{F}" onward. Taking the codes from there,
        // without the trailing " F", gives just the added tags, for example "D16 E6 ... UUID".
        const std::string text = context->serverRequest;
        std::string codes = Codes(text.substr(request.size() - 3));  // from the request's end tag
        return codes.size() >= 2 && codes.compare(codes.size() - 2, 2, " F") == 0 ? codes.substr(0, codes.size() - 2)
                                                                                 : codes;
    }
    std::string Answer(const char* code) const { return Tag(context->serverAnswer, code); }
    // The cash register's reply to the next flash information.
    void Reply(const std::string& reply) {
        // The reply is queued on the test clock, which plays it as the cash register's answer.
        clock.toSend.push_back(reply);
        clock.Serve();
    }
};

}  // namespace

TEST_F(OfflineRecord, OfflineTransactionType) {
    struct Case {
        int paymentType;
        int technology;
        const char* expected;
    } cases[] = {
        {45, 4, "27"}, {45, 10, "27"}, {46, 4, "24"}, {46, 10, "53"}, {48, 2, "24"},
        {48, 10, "53"}, {10, 4, "20"}, {10, 10, "53"}, {2, 2, "20"},
    };
    RecordMode mode(2, true);
    for (const Case& c : cases) {
        // The type the card path chose for the transaction (its text, of
        // length 2), else the option.
        for (bool chosen : {false, true}) {
            // An empty text makes the option the source. When chosen, the text is set to the same
            // number while the option is set to 47, so a correct result shows that the text wins.
            record->offlinePaymentType[0] = '\0';
            Options.OfflinePaymentType = c.paymentType;
            if (chosen) {
                std::snprintf(record->offlinePaymentType, sizeof(record->offlinePaymentType), "%d", c.paymentType);
                record->offlinePaymentTypeValue = 2;
                Options.OfflinePaymentType = 47;
            }
            record->cardReadRecord.technology = c.technology;
            EXPECT_STREQ(mode.getOfflineTransactionType(), c.expected) << c.paymentType << "/" << c.technology;
        }
    }
    record->offlinePaymentType[0] = '\0';
}

TEST_F(OfflineRecord, VersionTwoRecordTagsInOrder) {
    struct Case {
        const char* cd;
        int paymentType;
        int technology;
        const char* numTrs;
        const char* d1s;
        const char* added;
    } cases[] = {
        {"c1", 10, 4, "", "102100", "D16 E6 E7 D32 D45 TT DBD D1S UUID"},
        {"c1", 48, 10, "", "102000", "D16 E6 E7 D32 D45 TT DBD D1S UUID"},
        {"c1", 10, 2, "", "102500", "D16 E6 E7 D32 D45 TT DBD D1S UUID"},
        {"c1", 10, 4, "0042", "102100", "D16 E6 E7 D32 D45 TT D90 DBD D1S UUID"},
        {"c5", 10, 4, "", "102100", "D16 E6 E7 D32 D45 TT DBD D1S D17 UUID"},
        {"C5", 10, 4, "", "102100", "D16 E6 E7 D32 D45 TT DBD D1S UUID"},  // only the exact command
    };
    for (const Case& c : cases) {
        const std::string request = std::string("{SS}R{PS}7{SV}s0{CD}") + c.cd + "{D10}1500{D0}978{F}";
        Payment("s0", c.cd, request);
        Options.OfflinePaymentType = c.paymentType;
        CopyField(Options.NumTrsMonCaisse, c.numTrs);
        record->cardReadRecord.technology = c.technology;
        // No card tags are present, so the added codes are only the record tags.
        record->cardReadRecord.presentCount = 0;  // no card tags
        record->d90Added = 0;
        RecordMode mode(2, true);
        CopyField(mode.purchaseOrder, "PO1");
        CopyField(mode.invoiceNumber, "INV9");
        ASSERT_EQ(mode.prepareRecordTags(), 0) << c.cd;
        EXPECT_EQ(Added(request), c.added) << c.cd << " " << c.paymentType << " " << c.technology;
        EXPECT_EQ(Tag(context->serverRequest, "D1S"), c.d1s);
        EXPECT_EQ(Tag(context->serverRequest, "DBD"), "2");
        EXPECT_EQ(Tag(context->serverRequest, "E6"), "PO1");
        EXPECT_EQ(Tag(context->serverRequest, "E7"), "INV9");
        EXPECT_EQ(Tag(context->serverRequest, "TT"), "3");
        EXPECT_EQ(Tag(context->serverRequest, "UUID").size(), 36u);
        EXPECT_EQ(record->d90Added, c.numTrs[0] != '\0' ? 1 : 0);
    }
}

TEST_F(OfflineRecord, SequenceTagFromStationAndCounter) {
    struct Case {
        const char* station;
        int technology;
        const char* expected;
    } cases[] = {
        {"7", 4, "007004"},
        {"123", 4, "123004"},
        {"7", 10, "007815"},  // contactless: the transaction number
    };
    CopyField(Options.OfflineTransactionNumber, "004");
    CopyField(Options.TransactionNumber, "815");
    RecordMode mode(2, true);
    for (const Case& c : cases) {
        CopyField(record->station, c.station);
        record->cardReadRecord.technology = c.technology;
        char buffer[kPosBufferSize] = "{SS}R{D17}old{F}";
        EXPECT_EQ(mode.addSequenceTag(buffer), 0);
        EXPECT_EQ(Tag(buffer, "D17"), c.expected) << c.station;
        EXPECT_EQ(std::string(buffer).find("old"), std::string::npos);  // replaced, not added
    }
}

TEST_F(OfflineRecord, RecordKeepsAGivenUuid) {
    const std::string request = "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{UUID}0b6e35c2-3d2a-4c5e-9d6f-2f1f5b0e7a11{F}";
    Payment("s0", "c1", request);
    RecordMode mode(2, true);
    ASSERT_EQ(mode.prepareRecordTags(), 0);
    // A UUID already in the request is kept, and the second search shows no second UUID tag is
    // added.
    EXPECT_EQ(Tag(context->serverRequest, "UUID"), "0b6e35c2-3d2a-4c5e-9d6f-2f1f5b0e7a11");
    EXPECT_EQ(std::string(context->serverRequest).find("{UUID}", std::string(context->serverRequest).find("{UUID}") + 1),
              std::string::npos);
}

TEST_F(OfflineRecord, VersionOneProtectsEveryCopyOfTheNumber_Mended) {
    const char* pan = "4970123456789014";
    const std::string request =
        std::string("{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{ZZ1}") + pan + "{ZZ2}x" + pan + "x{F}";
    Payment("s0", "c1", request);
    ChipCard(pan);
    record->cardReadRecord.technology = 2;
    record->cardReadRecord.presentCount = 0;
    RecordMode mode(1, true);
    ASSERT_EQ(mode.prepareRecordTags(), 0);
    const std::string stored = context->serverRequest;
    EXPECT_EQ(stored.find(pan), std::string::npos) << stored;
    // Every copy is masked to its last four digits with '-'.
    EXPECT_EQ(Tag(stored, "ZZ1"), "------------9014");
    EXPECT_EQ(Tag(stored, "ZZ2"), "x------------9014x");
    EXPECT_EQ(record->cardReadRecord.technology, 4);  // a version-1 card record is a chip record
    EXPECT_EQ(Tag(stored, "DBD"), "1");
    EXPECT_EQ(Tag(stored, "D1S"), "");
    // D8Z gives the number back with the program's key.
    std::string d8z = Tag(stored, "D8Z");
    ASSERT_EQ(d8z.size(), 64u);
    char clear[kProtectedClearSize] = {};
    // Mode 0 reveals the 64-hex-digit D8Z back to the clear number.
    ASSERT_EQ(ProtectCardValue(0, clear, d8z.data()), 1);
    EXPECT_STREQ(clear, pan);
}

TEST_F(OfflineRecord, ChequeRecordIsTypeSeventy) {
    const std::string request = "{SS}R{PS}7{SV}s1{CD}c1{D10}1500{D0}978{F}";
    Payment("s1", "c1", request);
    record->cardNumber[0] = '\0';
    RecordMode mode(1, false);
    ASSERT_EQ(mode.prepareRecordTags(), 0);
    // A mode that is not a card mode writes type 70 and no D8Z.
    EXPECT_EQ(Tag(context->serverRequest, "D16"), "70");
    EXPECT_EQ(Tag(context->serverRequest, "D8Z"), "");
}

TEST_F(OfflineRecord, AnswerTagsInOrder) {
    Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
    ChipCard("4970123456789014", "2812");
    CopyField(record->serviceCode, "201");
    record->amount = 1500;
    record->amountPresent = 1;
    record->currency = 978;
    record->currencyPresent = 1;
    CopyField(record->transactionDate, "20241130");
    CopyField(record->transactionTime, "101530");
    CopyField(record->resultCode, "01");
    const unsigned char aid[] = {0xA0, 0, 0, 0, 0x42, 0x10, 0x10};
    std::memcpy(record->offlineAid, aid, sizeof(aid));
    record->offlineAidLength = sizeof(aid);
    CopyField(record->offlineLabel, "CB");
    record->offlineLabelLength = 2;
    CopyField(Options.Beneficiaire, "BOULANGERIE");
    CopyField(Options.OfflineTransactionNumber, "004");
    RecordMode mode(2, true);
    CopyField(mode.purchaseOrder, "PO1");
    CopyField(mode.invoiceNumber, "INV9");
    mode.formatAnswer();
    const std::string answer = context->serverAnswer;
    EXPECT_EQ(Codes(answer),
              "ZNP SS PS SV CD RS E6 E7 D0 D1 D10 D11 D1E D1F D15 D1A D18 D1K D16 D3E D1S MD838 MD892 D28 D32 VWAY "
              "D17 F");
    EXPECT_EQ(Answer("SS"), "A");
    EXPECT_EQ(Answer("RS"), "01");
    // D1E turns the date into day, month and two-digit year: "20241130" becomes "301124". D1A
    // keeps the first six and last four digits and puts zeros between. VWAY carries the record
    // version.
    EXPECT_EQ(Answer("D1E"), "301124");
    EXPECT_EQ(Answer("D1A"), "4970120000009014");
    EXPECT_EQ(Answer("D15"), "2");
    EXPECT_EQ(Answer("D16"), "20");
    EXPECT_EQ(Answer("D1S"), "102100");
    EXPECT_EQ(Answer("MD838"), "a0000000421010");
    EXPECT_EQ(Answer("D28"), "BOULANGERIE");
    EXPECT_EQ(Answer("VWAY"), "4");
    EXPECT_EQ(Answer("D17"), "007004");
}

TEST_F(OfflineRecord, AnswerDateAndDefaults) {
    struct Case {
        const char* date;
        const char* d1e;
        bool warn;
    } cases[] = {{"20241130", "301124", false}, {"241130", "301124", false}, {"2024113", "", true},
                 {"", "", true}};
    for (const Case& c : cases) {
        CopyField(record->transactionDate, c.date);
        CopyField(record->resultCode, "");
        std::memset(Options.Beneficiaire, ' ', sizeof(Options.Beneficiaire) - 1);
        RecordMode mode(2, true);
        TraceCapture trace;
        mode.formatAnswer();
        EXPECT_EQ(Answer("D1E"), c.d1e) << c.date;
        EXPECT_NE(std::string(context->serverAnswer).find("{D1E}"), std::string::npos) << c.date;
        EXPECT_EQ(trace.Contains("formatAnswer - Unexpected date length = " + std::to_string(std::strlen(c.date)) +
                                 " chars"),
                  c.warn)
            << c.date;
        // An empty result code gives RS "31", and a Beneficiaire of only blanks leaves D28 out.
        EXPECT_EQ(Answer("RS"), "31") << c.date;  // no RS yet
        EXPECT_EQ(Answer("D28"), "");              // Beneficiaire all blanks: not set
    }
}

TEST_F(OfflineRecord, ChequeAnswerKeepsBothD1A) {
    Payment("s1", "c1", "{SS}R{PS}7{SV}s1{CD}c1{D10}1500{D0}978{F}");
    CopyField(record->cardNumber, "1234567890123");
    CardReadRecord& card = record->cardReadRecord;
    card.technology = 7;
    card.presentCount = 1;
    CopyField(card.eventData, "0001234 567890123456 1234567");
    card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
    RecordMode mode(1, false);
    mode.formatAnswer();
    const std::string answer = context->serverAnswer;
    EXPECT_EQ(Answer("D16"), "70");
    EXPECT_EQ(Answer("D15"), "7");
    const size_t first = answer.find("{D1A}");
    ASSERT_NE(first, std::string::npos);
    // The first D1A is the masked 13-digit number: its first six, then zeros, then its last four.
    // A second D1A carries the read event data unchanged.
    EXPECT_EQ(answer.substr(first, answer.find('{', first + 1) - first), "{D1A}1234560000123");
    EXPECT_NE(answer.find("{D1A}0001234 567890123456 1234567", first + 1), std::string::npos);
    EXPECT_EQ(Answer("VWAY"), "");  // version 1
}

TEST_F(OfflineRecord, FlashInformationAndTheCashRegistersReply) {
    struct Case {
        const char* name;
        int kind;
        const char* reply;  // null: none
        int expected;
        const char* acknowledgement;
        const char* trace;
    } cases[] = {
        {"accepted with RS 10", 0, "{SS}R{PS}7{SV}s11{CD}c1{RS}10{D10}1500{D0}978{F}", 0, "0", nullptr},
        {"refused with RS 11", 0, "{SS}R{PS}7{SV}s11{CD}c1{RS}11{D10}1500{D0}978{F}", 1, "1", nullptr},
        {"currency 826", 0, "{SS}R{PS}7{SV}s11{CD}c1{RS}00{D10}1500{D0}826{F}", 1, "1",
         "[parseFlashInfoResponse] --> Monnaie de transaction non acceptable"},
        {"no currency", 0, "{SS}R{PS}7{SV}s11{CD}c1{RS}00{D10}1500{F}", 1, "1",
         "[parseFlashInfoResponse] --> Monnaie de transaction absente"},
        {"CD in another case", 0, "{SS}R{PS}7{SV}s11{CD}C1{RS}00{D10}1500{D0}978{F}", 1, "1", nullptr},
        {"credit command", 0, "{SS}R{PS}7{SV}s11{CD}c2{RS}00{D10}1500{D0}978{F}", 1, "1", nullptr},
        {"after the store: only RS", 1, "{SS}R{PS}7{SV}s11{CD}c2{RS}05{F}", 0, "0", nullptr},
        {"after the store: RS 11", 1, "{SS}R{PS}7{SV}s11{RS}11{F}", 1, "1", nullptr},
        {"no reply", 0, nullptr, 6, nullptr, "[dealFlashInfo] --> Reponse au flash info non-recu a temps"},
    };
    for (const Case& c : cases) {
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
        ChipCard();
        record->amount = 1500;
        record->amountPresent = record->currencyPresent = 1;
        record->currency = 978;
        // With no AID stored on the record, MD838 can come only from the argument, which is
        // written only for kind 1.
        record->offlineAidLength = 0;  // the AID of the answer: the one given to the flash only
        CopyField(record->pot.cryptogram1.text, "1122334455667788");
        record->pot.cryptogram1.length = 16;
        clock.received.clear();
        if (c.reply != nullptr) Reply(c.reply);
        RecordMode mode(2, true);
        TraceCapture trace;
        const int64_t before = clock.slept;
        const unsigned char aid[] = {0xA0, 0, 0, 0, 0x42, 0x10, 0x10};
        EXPECT_EQ(mode.DealFlashInfoLevel1(c.kind, aid, sizeof(aid)), c.expected) << c.name;
        // Collects what the call sent. The first message is the flash information, and the second,
        // when present, is the "0" or "1" acknowledgement.
        clock.Serve();
        ASSERT_FALSE(clock.received.empty()) << c.name;
        const std::string flash = clock.received.front();
        EXPECT_EQ(Tag(flash, "SV"), "s11") << c.name;
        // Kind 0 sends "fgs" with no card data. Kind 1 sends "ftr" with cryptogram 1, D1I "*" and
        // the AID once. Neither kind sends the clear number.
        EXPECT_EQ(Tag(flash, "D3G"), c.kind == 0 ? "fgs" : "ftr") << c.name;
        EXPECT_EQ(Tag(flash, "D1Z"), c.kind == 1 ? "1122334455667788" : "") << c.name;
        EXPECT_EQ(Tag(flash, "D1I"), c.kind == 1 ? "*" : "") << c.name;
        EXPECT_EQ(Tag(flash, "MD838"), c.kind == 1 ? "a0000000421010" : "") << c.name;
        EXPECT_EQ(flash.find("{MD838}", flash.find("{MD838}") + 1), std::string::npos) << c.name;
        EXPECT_EQ(flash.find("4970123456789014"), std::string::npos) << c.name;
        if (c.acknowledgement != nullptr) {
            ASSERT_EQ(clock.received.size(), 2u) << c.name;
            EXPECT_EQ(clock.received[1], c.acknowledgement) << c.name;
        } else {
            EXPECT_EQ(clock.received.size(), 1u) << c.name;
            EXPECT_GE(clock.slept - before, 60000) << c.name;
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
    }
}

TEST_F(OfflineRecord, FlashWithoutWaitingAndWrongKind) {
    // 'n' sends the flash without waiting for a reply, so the call returns 0 after less than 1000
    // units. Kind 2 is refused with -1 and nothing is sent.
    Options.OfflineFlashInfoBehavior = 'n';
    RecordMode mode(2, true);
    clock.received.clear();
    const int64_t before = clock.slept;
    EXPECT_EQ(mode.DealFlashInfoLevel1(0, nullptr, 0), 0);
    clock.Serve();
    EXPECT_EQ(clock.received.size(), 1u);
    EXPECT_LT(clock.slept - before, 1000);

    TraceCapture trace;
    clock.received.clear();
    EXPECT_EQ(mode.DealFlashInfoLevel1(2, nullptr, 0), -1);
    EXPECT_TRUE(trace.Contains("[DealFlashInfoLevel1] --> Wrong type of flash info set"));
    clock.Serve();
    EXPECT_TRUE(clock.received.empty());
}

TEST_F(OfflineRecord, FlashReplyAmountChecks_Mended) {
    struct Case {
        const char* name;
        const char* reply;
        int maxAmount;
        int expected;
        int32_t amount;
        const char* trace;
    } cases[] = {
        {"new amount taken", "{SS}R{CD}c1{RS}00{D10}2000{D0}978{F}", 50000, 0, 2000, nullptr},
        {"no amount keeps the amount", "{SS}R{CD}c1{RS}00{D0}978{F}", 50000, 0, 1500,
         "[parseFlashInfoResponse] --> Montant de transaction absent"},
        {"new amount over the maximum", "{SS}R{CD}c1{RS}00{D10}60000{D0}978{F}", 50000, 1, 60000, nullptr},
        {"amount that is no number", "{SS}R{CD}c1{RS}00{D10}12a{D0}978{F}", 50000, 1, 1500, nullptr},
    };
    for (const Case& c : cases) {
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D11}1500{D0}978{F}");
        record->amount = 1500;
        record->amountPresent = 1;
        Options.OfflineMaxAmount = c.maxAmount;
        // The reply is placed directly in posRequest, which parseFlashInfoResponse reads, so no
        // clock exchange is needed.
        std::snprintf(context->posRequest, sizeof(context->posRequest), "%s", c.reply);
        RecordMode mode(2, true);
        TraceCapture trace;
        EXPECT_EQ(mode.parseFlashInfoResponse(0), c.expected) << c.name;
        EXPECT_EQ(record->amount, c.amount) << c.name;
        if (c.expected == 0) {
            EXPECT_EQ(Tag(context->serverRequest, "D10"), std::to_string(c.amount)) << c.name;
            EXPECT_EQ(Tag(context->serverRequest, "D11"), std::to_string(c.amount)) << c.name;
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
    }
}
