// The manual card and cheque entries of the hidden service menu, in a
// session of the program whose POS display window "P5" is the cash
// register's (the test clock plays it: each zone entry is answered with the
// text the test gives), and the cheque given back before a manual cheque
// entry.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "protocols/module_contract.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/program_hooks.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "transactions/cheque_reading.h"
#include "transactions/manual_entry.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

class ManualEntry : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        AddPosWindow(4, 40);
        Options.PosGuiOptions = 0x100;  // the cash register shows the lists
    }
    // The cash register's keys for the next zone entries, one at a time:
    // each answer is the final key ('V' validates) and the digits typed
    // before it.
    void Entries(const std::vector<std::string>& answers) {
        for (const std::string& a : answers) {
            for (size_t i = 1; i < a.size(); ++i) Key(std::string(1, a[i]));
            Key(a.substr(0, 1));
        }
    }
    void Key(const std::string& key) {
        clock.replies["c21"].push_back("{SS}R{PS}1{SV}s6{CD}c21{EF}" + key + "{F}");
    }
    bool Shown(const std::string& text) const { return !clock.With(text).empty(); }
};

}  // namespace

TEST_F(ManualEntry, CardNumberAndExpiryGiveTheKeyboardRead) {
    Entries({"V4970100000000014", "V1230"});
    TraceCapture trace;
    record->step = 1;
    ASSERT_EQ(EnterCardManually(), 0);
    const CardReadRecord& card = record->cardReadRecord;
    EXPECT_STREQ(card.eventData, "4970100000000014D3012");
    EXPECT_EQ(card.eventLength, 21);
    EXPECT_EQ(card.technology, 0);
    EXPECT_EQ(card.presentCount, 1);
    EXPECT_EQ(card.dataValid, 1);
    EXPECT_EQ(card.origin, 0);
    EXPECT_EQ(record->processingMode, 2);
    EXPECT_EQ(record->step, 3);
    EXPECT_EQ(record->manualEntryActive, 0);
    EXPECT_TRUE(Shown("NUMERO DE CARTE"));
    EXPECT_TRUE(Shown("DATE DE FIN MMAA"));
    // The number never reaches a trace in clear.
    for (const auto& line : trace.Snapshot()) EXPECT_EQ(line.find("4970100000000014"), std::string::npos) << line;
}

TEST_F(ManualEntry, CardEntryAbandoned) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
    } cases[] = {
        {"number not validated", {"A"}},
        {"expiry not validated", {"V4970100000000014", "A"}},
        {"expiry of three digits", {"V4970100000000014", "V123"}},
        {"no answer", {}},
    };
    for (const Case& c : cases) {
        clock.received.clear();
        clock.replies.clear();
        Entries(c.answers);
        record->step = 1;
        record->processingMode = 1;
        EXPECT_EQ(EnterCardManually(), 1) << c.name;
        EXPECT_TRUE(Shown("ABANDON")) << c.name;
        EXPECT_EQ(record->manualEntryActive, 0) << c.name;
        EXPECT_EQ(record->step, 1) << c.name;
        EXPECT_EQ(record->processingMode, 1) << c.name;
        EXPECT_EQ(std::string(record->cardReadRecord.eventData).find("4970"), std::string::npos) << c.name;
    }
}

TEST_F(ManualEntry, ChequeLineTypedInItsThreeParts) {
    Entries({"V0012345", "V000123456789", "V987654321012"});
    record->step = 0;
    ASSERT_EQ(EnterChequeManually(), 0);
    const CardReadRecord& card = record->cardReadRecord;
    EXPECT_STREQ(card.eventData, "D0012345D000123456789F987654321012B");
    EXPECT_EQ(Cmc7LineCheck(card.eventData, std::strlen(card.eventData), nullptr, nullptr), 1);
    EXPECT_EQ(IsCmc7TrackValid(), 1);
    EXPECT_EQ(card.eventLength, 35);
    EXPECT_EQ(card.technology, 0);
    EXPECT_EQ(card.presentCount, 1);
    EXPECT_EQ(card.dataValid, 1);
    EXPECT_EQ(record->processingMode, 3);
    EXPECT_EQ(record->step, 1);
    for (const char* prompt : {"NUMERO DU CHEQUE", "CODE BANQUE", "NUMERO DE COMPTE"}) EXPECT_TRUE(Shown(prompt));
}

TEST_F(ManualEntry, ChequeEntryAbandoned) {
    struct Case {
        const char* name;
        std::vector<std::string> answers;
    } cases[] = {
        {"cancelled at the number", {"A"}},
        {"bank code too short: the account never comes", {"V0012345", "V00012345", "V987654321012"}},
        {"account not validated", {"V0012345", "V000123456789", "C"}},
    };
    for (const Case& c : cases) {
        clock.received.clear();
        clock.replies.clear();
        Entries(c.answers);
        record->step = 0;
        EXPECT_EQ(EnterChequeManually(), 1) << c.name;
        EXPECT_TRUE(Shown("ABANDON")) << c.name;
        EXPECT_EQ(record->cardReadRecord.presentCount, 0) << c.name;
        EXPECT_STREQ(record->cardReadRecord.eventData, "") << c.name;
        EXPECT_EQ(record->step, 0) << c.name;
    }
}

// The hidden menu's manual cheque entry gives back the cheque left in the
// reader first, and the invisible-cheque variant is dropped.
TEST_F(ManualEntry, MenuChequeEntryGivesTheChequeBackFirst) {
    EpapFake fake;
    fake.protocols[3] = 6;
    fake.events = {{0, 'A'}};
    fake.copiers[O_T_EVENT] = [](va_list a) { return std::to_string(va_arg(a, CardReadRecord*)->chequeOptions); };
    context->pinpadProtocolClass = 3;
    Options.ManualMode = 2;
    Options.TelechMode = 0;
    Options.IsInvisibleCheck = 1;
    CopyField(record->service, "s1");
    CopyField(record->command, "c1");
    CardReadRecord& card = record->cardReadRecord;
    card.presentCount = 1;
    card.technology = 7;
    record->readerSet = 0x8000;
    clock.replies["c44"].push_back("{SS}R{PS}1{SV}s6{CD}c44{EK}2{F}");
    Key("V");
    Entries({"V0012345", "V000123456789", "V987654321012"});
    RunHiddenServiceMenu();
    std::vector<std::string> commands;
    for (const auto& c : fake.callsOf("set"))
        if (c.function == 3) commands.push_back(c.args);
    EXPECT_EQ(commands, std::vector<std::string>{"64"});
    EXPECT_EQ(Options.IsInvisibleCheck, 0);
    EXPECT_STREQ(card.eventData, "D0012345D000123456789F987654321012B");
    EXPECT_EQ(record->step, 1);

    // Without a cheque in the reader nothing is given back.
    fake.calls.clear();
    Options.IsInvisibleCheck = 1;
    std::memset(&card, 0, sizeof card);
    clock.replies["c44"].push_back("{SS}R{PS}1{SV}s6{CD}c44{EK}2{F}");
    Key("V");
    Entries({"V0012345", "V000123456789", "V987654321012"});
    RunHiddenServiceMenu();
    EXPECT_TRUE(fake.callsOf("set").empty());
    EXPECT_EQ(Options.IsInvisibleCheck, 1);
}
