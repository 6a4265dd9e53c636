// The offline mode manager in an open session: the choice of the mode type
// over options, card, service, command, terminal protocol and software;
// the limits on what may be stored (against real transaction files); the
// expiry check; the state and purge of the files; the operator's
// confirmation through the cash register's key dialogue; the end of a mode.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/param_file.h"
#include "offline/offline_manager.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "offline_session.h"
#include "station/net_resources.h"
#include "support/trace_capture.h"

using testsupport::TraceCapture;

namespace {

// A mode whose steps the test sets: one step that puts `outcome` in result.
class ScriptedMode : public OfflineModeManager {
public:
    // Runs the base class's start, whose result is ignored here, then sets step 1 and always
    // reports success, so a test's run starts from a known step.
    bool start() override {
        OfflineModeManager::start();
        step = 1;
        return true;
    }
    // The mode's only step: it copies `outcome` into `result` and jumps to step 13, the same step
    // askOfflineConfirmation is given as its refusal target below, so EndOfModeAnswers can reach
    // each end of mode from a single step.
    void processStep() override {
        result = outcome;
        step = 13;
    }
    // Closes the mode with the base class's own ending, where the answer to the cash register is
    // built.
    void end() override { endOfflineMode(); }
    // Reports a version-2 mode with no tags of its own, so only the base class's behaviour is
    // tested.
    int getOfflineVersion() override { return 2; }
    int addSpecificTags() override { return 0; }
    // The value the step puts in `result`: 0 accepted, 1 refused, 4 checks refused, 5 no answer, 6
    // no reply, 8 failure, as EndOfModeAnswers maps them.
    int outcome = 0;
};

// Fixture over an open offline session; its helpers put a terminal's identification in the record,
// store card records through the transaction files and prepare a chip debit, before a test calls
// the manager's functions.
class ModeManager : public testsupport::OfflineSession {
protected:
    // The terminal as its identification left it: model, software.
    void Terminal(int model, const char* version) {
        // The record's own model number; FamilyFromTheModelNumberTheTerminalTold shows it counts
        // only when the terminal told no model.
        record->terminalModel = model;
        record->terminalInfo.parts[0].modelFound = 1;
        // A non-empty identifier; TerminalInformationFailureRefuses empties it to make the manager
        // ask the terminal for its information again.
        std::snprintf(record->terminalInfo.identifier, sizeof(record->terminalInfo.identifier), "%s", "T1");
        std::snprintf(record->terminalInfo.parts[0].applicationVersion,
                      sizeof(record->terminalInfo.parts[0].applicationVersion), "%s", version);
    }
    // Stores n card records of the given amount (totals kept).
    void Store(int n, int64_t amount) {
        // Each record needs its own request in the context before it is added; an ASSERT failing
        // here only leaves this helper, and the calling test goes on.
        for (int i = 0; i < n; ++i) {
            Request("{SS}R{PS}7{SV}s0{CD}c1{D10}" + std::to_string(amount) + "{D0}978{F}");
            // Adds the record with the amount so the files' totals grow; e.g. Store(2, 3000)
            // leaves two records and 6000 stored. The call returns 1 on success.
            ASSERT_EQ(TOF_TrsFileAddRequest(context, 1, 1, amount), 1);
        }
    }
    // A chip debit of 15.00 EUR on a RUDA terminal, the options cleared but
    // the contact offline mode.
    void ChipDebitOnRuda() {
        // Starts from cleared options, so only the contact bit of OfflineMode and what each case
        // sets afterwards matter.
        ClearOptionValues();
        Options.OfflineMode = 1;
        // Terminal protocol 16 is the one that allows version-2 modes in the cases below;
        // protocols 2 and 11 do not.
        epap.protocols[4] = 16;
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
        record->amount = 1500;
        // Technology 4 is the chip card; the cases below use 10 for contactless and 7 for cheques.
        record->cardReadRecord.technology = 4;
    }
    // The texts the cash register was asked to show.
    bool Shown(const std::string& text) const { return !clock.With(text).empty(); }
};

}  // namespace

TEST_F(ModeManager, ModeTypeFollowsCardCommandTerminalAndServer) {
    // `expected` is the mode type: 0 none, 1 card version 1, 2 chip version 2, 3 contactless, 4
    // write, 5 cheque. OfflineMode holds bits: 1 contact, 4 cheques, 8 contactless.
    struct Case {
        const char* name;
        int offlineMode;
        int technology;
        const char* sv;
        const char* cd;
        int protocol;
        const char* version;
        int model;
        int serverV2;
        int expected;
    } cases[] = {
        {"chip debit, level 2 in the terminal", 1, 4, "s0", "c1", 16, "6.1.0.0", 640, 1, 2},
        {"letter case of CD ignored", 1, 4, "S0", "C1", 16, "6.1.0.0", 640, 1, 2},
        {"chip pre-authorisation", 1, 4, "s0", "c5", 16, "6.0.0.0", 640, 1, 2},
        {"software 5.9.9.9: no version-2 mode", 1, 4, "s0", "c1", 16, "5.9.9.9", 640, 1, 0},
        {"family 2 terminal", 1, 4, "s0", "c1", 16, "6.1.0.0", 200, 1, 0},
        {"contact bit off", 8, 4, "s0", "c1", 16, "6.1.0.0", 640, 1, 0},
        {"contactless", 8, 10, "s0", "c1", 16, "6.1.0.0", 640, 1, 3},
        {"contactless without its bit", 1, 10, "s0", "c1", 16, "6.1.0.0", 640, 1, 0},
        {"contactless on 5.9.9.9", 8, 10, "s0", "c1", 16, "5.9.9.9", 640, 1, 0},
        {"write: MPA whatever the bits", 0, 0, "s0", "c8", 16, "6.1.0.0", 640, 1, 4},
        {"write c10", 0, 4, "s0", "c10", 16, "6.1.0.0", 640, 1, 4},
        {"write on 5.9.9.9", 0, 4, "s0", "c9", 16, "5.9.9.9", 640, 1, 0},
        {"server not version 2: card version 1", 1, 4, "s0", "c1", 16, "6.1.0.0", 640, 0, 1},
        {"version 1 on DORAN", 1, 4, "s0", "c1", 2, "", 0, 0, 1},
        {"DORAN never gives version 2", 1, 4, "s0", "c1", 2, "6.1.0.0", 640, 1, 0},
        {"cheque debit", 4, 7, "s1", "c1", 16, "6.1.0.0", 640, 1, 5},
        {"cheque without a terminal", 4, 7, "s1", "c1", 11, "", 0, 1, 5},
        {"cheque bit off", 1, 7, "s1", "c1", 16, "6.1.0.0", 640, 1, 0},
        {"credit", 1, 4, "s0", "c2", 16, "6.1.0.0", 640, 1, 0},
        {"other terminal protocol", 1, 4, "s0", "c1", 11, "6.1.0.0", 640, 1, 0},
    };
    // Cases share the fixture and are not reset between them; each one sets every field the choice
    // reads, so no value carries over from the previous case.
    for (const Case& c : cases) {
        Options.OfflineMode = c.offlineMode;
        Options.IsServerCompatibleV2 = c.serverV2;
        epap.protocols[4] = c.protocol;
        Payment(c.sv, c.cd, std::string("{SS}R{PS}7{SV}") + c.sv + "{CD}" + c.cd + "{D10}1500{D0}978{F}");
        record->amount = 1500;
        record->cardReadRecord.technology = c.technology;
        Terminal(c.model, c.version);
        // Collects only this case's trace, so a refusal message cannot come from an earlier case.
        TraceCapture trace;
        EXPECT_EQ(Offline_SelectModeType(), c.expected) << c.name;
        // Every refusal in this table must be explained by the one generic trace line.
        if (c.expected == 0) {
            EXPECT_TRUE(trace.Contains(
                "Offline mode forbidden : the context is not associated with any allowed offline mode"))
                << c.name;
        }
    }
}

TEST_F(ModeManager, ModeTypeRefusals) {
    struct Case {
        const char* name;
        // Changes the options, the record or the context, in that order of arguments, before the
        // choice.
        void (*set)(OptionValues&, TransactionRecord*, EFTCBox*);
        int expected;
        const char* trace;
    } cases[] = {
        {"pinpad wait with direct connection",
         [](OptionValues& o, TransactionRecord*, EFTCBox*) { o.WaitForPinpad = 1, o.DirectServerConnection = 1; }, 0,
         nullptr},
        {"pinpad wait, direct connection 2 is not 1",
         [](OptionValues& o, TransactionRecord*, EFTCBox*) { o.WaitForPinpad = 1, o.DirectServerConnection = 2; }, 2,
         nullptr},
        {"cash register offline as well",
         [](OptionValues& o, TransactionRecord*, EFTCBox*) { o.OfflineModeWithSZEL = 1; }, 0,
         "Offline mode not allowed : OfflineModeWithSZEL and OfflineMode are both activated (configuration is "
         "incorrect)"},
        {"DAJ 2 in the request",
         [](OptionValues&, TransactionRecord*, EFTCBox* c) {
             // DAJ 2 in the request refuses offline mode, while DAJ 1 leaves the type unchanged.
             std::snprintf(c->serverRequest, sizeof(c->serverRequest), "%s",
                           "{SS}R{PS}7{SV}s0{CD}c1{DAJ}2{D10}1500{D0}978{F}");
         },
         0, nullptr},
        {"DAJ 1 does not refuse",
         [](OptionValues&, TransactionRecord*, EFTCBox* c) {
             // Same request with DAJ 1, to prove the refusal is tied to the value 2.
             std::snprintf(c->serverRequest, sizeof(c->serverRequest), "%s",
                           "{SS}R{PS}7{SV}s0{CD}c1{DAJ}1{D10}1500{D0}978{F}");
         },
         2, nullptr},
        {"amount above the maximum",
         [](OptionValues&, TransactionRecord* r, EFTCBox*) { r->amount = 50001; }, 0,
         "Offline mode not allowed : Transaction amount (50001) is higher than the maximal amount (50000)"},
        {"amount at the maximum", [](OptionValues&, TransactionRecord* r, EFTCBox*) { r->amount = 50000; }, 2,
         nullptr},
        {"maximum only for version-2 servers",
         [](OptionValues& o, TransactionRecord* r, EFTCBox*) { r->amount = 90000, o.IsServerCompatibleV2 = 0; }, 1,
         nullptr},
        {"no transaction allowed", [](OptionValues& o, TransactionRecord*, EFTCBox*) { o.OfflineTotalTrs = 0; }, 0,
         "Offline mode not allowed : OfflineTotalTrs or OfflineTotalTrs is 0"},
    };
    // The payment is prepared again for each case, so one case's change does not leak into the
    // next.
    for (const Case& c : cases) {
        ChipDebitOnRuda();
        // Family 3 model with version-2 software, so any refusal comes from the case's change
        // alone.
        Terminal(640, "6.2.0.0");
        c.set(Options, record, context);
        TraceCapture trace;
        // The clock's sleep total before the choice, to measure how long a refusal message stays
        // on display.
        const int64_t before = clock.slept;
        EXPECT_EQ(Offline_SelectModeType(), c.expected) << c.name;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
        // Only the refusal on OfflineTotalTrs is checked for "HORS LIGNE REFUSE" and a pause of at
        // least 2000.
        if (c.expected == 0 && c.trace != nullptr && std::string(c.trace).find("OfflineTotalTrs") != std::string::npos) {
            EXPECT_TRUE(Shown("HORS LIGNE REFUSE")) << c.name;
            EXPECT_GE(clock.slept - before, 2000) << c.name;
        }
        // An amount over 50000 shows "MONTANT TROP ELEVE" with the same pause; 50000 itself
        // passes, and the maximum does not apply when the server is not version 2.
        if (c.trace != nullptr && std::string(c.trace).find("maximal amount") != std::string::npos) {
            EXPECT_TRUE(Shown("MONTANT TROP ELEVE")) << c.name;
            EXPECT_GE(clock.slept - before, 2000) << c.name;
        }
    }
}

// When the terminal's model name is unknown, OfflineTerminalModelNumber is used as a default only
// if it names a known row.
TEST_F(ModeManager, UnknownModelTakesAValidDefaultNumber) {
    Options.OfflineMode = 1;
    record->cardReadRecord.technology = 4;
    Terminal(0, "6.1.0.0");
    record->terminalInfo.parts[0].modelFound = 0;
    std::snprintf(record->terminalInfo.modelName, sizeof(record->terminalInfo.modelName), "%s", "ZX9");

    // 641 has no row, so the choice refuses and the record's model fields are left untouched.
    Options.TerminalModelNumber = 641;  // no such row
    {
        TraceCapture trace;
        EXPECT_EQ(Offline_SelectModeType(), 0);
        EXPECT_TRUE(trace.Contains("Unknown terminal model: ZX9, and bad default terminal number: 641"));
        EXPECT_EQ(record->terminalInfo.parts[0].modelFound, 0);
        EXPECT_EQ(record->terminalModel, 0);
    }
    // 640 is a known family-3 model, so it is written into the record, modelFound becomes 1, and
    // type 2 follows.
    Options.TerminalModelNumber = 640;
    {
        TraceCapture trace;
        EXPECT_EQ(Offline_SelectModeType(), 2);  // LR510: family 3
        EXPECT_TRUE(trace.Contains("Unknown terminal model: ZX9, using default number: 640"));
        EXPECT_EQ(record->terminalInfo.parts[0].modelFound, 1);
        EXPECT_EQ(record->terminalModel, 640);
    }
}

// An empty identifier makes the manager ask the terminal again; the scripted reply 5 to "get"
// makes that request fail, and offline mode is refused.
TEST_F(ModeManager, TerminalInformationFailureRefuses) {
    Options.OfflineMode = 1;
    record->cardReadRecord.technology = 4;
    Terminal(640, "6.1.0.0");
    record->terminalInfo.identifier[0] = '\0';  // asked again, and the terminal fails
    epap.script("get", {5});
    TraceCapture trace;
    EXPECT_EQ(Offline_SelectModeType(), 0);
    EXPECT_TRUE(trace.Contains("Offline mode not allowed because getAllTerminalInfo has failed"));
}

// A limit of -1 means no limit, and 0 refuses every card payment, while writes (c8, c10) ignore
// all limits. The count must stay below its limit (4 of 5 passes, 5 of 5 refuses). The stored
// total plus the new amount must stay below the amount limit: 6000 + 4000 = 10000 refuses, 6000 +
// 3999 passes.
TEST_F(ModeManager, LimitsOnStoredTransactions) {
    struct Case {
        const char* name;
        int totalTrs;
        int totalAmount;
        const char* cd;
        int storedCount;
        int64_t storedAmount;
        int32_t amount;
        bool allowed;
    } cases[] = {
        {"no limits", -1, -1, "c1", 3, 1000, 1000, true},
        {"count 0 refuses everything", 0, -1, "c1", 0, 0, 100, false},
        {"count 0 never limits a write", 0, -1, "c8", 0, 0, 100, true},
        {"write c10 over every limit", 1, 10, "c10", 2, 6000, 9000, true},
        {"five pending of five", 5, -1, "c1", 5, 100, 100, false},
        {"four pending of five", 5, -1, "c1", 4, 100, 100, true},
        {"total reached exactly", -1, 10000, "c1", 1, 6000, 4000, false},
        {"total one unit under", -1, 10000, "c1", 1, 6000, 3999, true},
    };
    for (const Case& c : cases) {
        // Empties the transaction files, so each case counts only the records it stores itself.
        ASSERT_EQ(TOF_TrsFileEpure(context), 1) << c.name;
        // Spreads the stored amount over the records with integer division: the "no limits" case
        // stores three records of 333, which makes 999.
        Store(c.storedCount, c.storedCount > 0 ? c.storedAmount / c.storedCount : 0);
        Options.OfflineTotalTrs = c.totalTrs;
        Options.OfflineTotalAmount = c.totalAmount;
        CopyField(record->command, c.cd);
        record->amount = c.amount;
        EXPECT_EQ(isOfflineAllowed(), c.allowed) << c.name;
    }
}

// With the transaction directory gone, the counters cannot be read, and the limits allow the
// payment rather than refuse it.
TEST_F(ModeManager, LimitsAllowWhenTheFilesCannotBeRead) {
    std::filesystem::remove_all(tree.file("WTRS"));
    Options.OfflineTotalTrs = 1;
    Options.OfflineTotalAmount = 10;
    record->amount = 5000;
    TraceCapture trace;
    EXPECT_TRUE(isOfflineAllowed());
    EXPECT_TRUE(trace.Contains("Offline mode allowed : get oper params failed, maybe not created yet"));
}

// A YYMM expiry counts as the 31st of its month. Years below 50 are 20YY and 50 and above are
// 19YY. An expiry of any length other than 4 or 6 counts as expired, and cheques (isCard 0) are
// never checked. The result is 1 when the card has expired.
TEST_F(ModeManager, ExpiryComparedWithTheTransactionDate) {
    struct Case {
        const char* expiry;
        const char* date;
        int isCard;
        int expected;
    } cases[] = {
        {"2411", "20241130", 1, 0},    // YYMM is the 31st of its month
        {"2411", "20241201", 1, 1},
        {"2411", "241130", 1, 0},      // a six-character date takes the same century rule
        {"2411", "241201", 1, 1},
        {"241115", "20241115", 1, 0},  // YYMMDD
        {"241115", "20241116", 1, 1},
        {"4912", "20241201", 1, 0},    // 49: 2049
        {"5012", "20241201", 1, 1},    // 50: 1950
        {"24113", "20241101", 1, 1},   // neither 4 nor 6 characters: expired
        {"", "20241101", 1, 1},        // no expiry
        {"2001", "20241101", 0, 0},    // cheques are never checked
    };
    // One mode serves every case; the check reads only the record fields set in each iteration.
    ScriptedMode mode;
    for (const Case& c : cases) {
        CopyField(record->expiryDate, c.expiry);
        // The length is taken from the text itself, so "24113" gives 5 and "" gives 0, the two
        // cases handled apart from the date.
        record->expiryDateLength = static_cast<int32_t>(std::strlen(c.expiry));
        CopyField(record->transactionDate, c.date);
        TraceCapture trace;
        EXPECT_EQ(mode.checkTransactionDateByPass(c.isCard), c.expected) << c.expiry << " on " << c.date;
        // Without an expiry the card counts as expired, untraced.
        EXPECT_EQ(trace.Contains("Carte perimee"), c.expected == 1 && c.expiry[0] != '\0')
            << c.expiry << " on " << c.date;
    }
}

// Results: 0 for a valid request, 8 when the request cannot be parsed (empty, garbage, or a line
// break inside D10), and 4 when a value is invalid. Invalid values are a missing D10 or D0,
// currency 826, an amount of 3000000000, or c5 with D13 1.
TEST_F(ModeManager, RequestChecks) {
    struct Case {
        const char* cd;
        std::string request;
        int technology;
        int expected;
        const char* e6;
        const char* e7;
    } cases[] = {
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{E6}PO-1{E7}INV-22{F}", 4, 0, "PO-1", "INV-22"},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{E6}1234567890123{E7}123456789012{F}", 4, 0, "",
         "123456789012"},
        {"c1", "", 4, 8, "", ""},
        {"c1", "garbage", 4, 8, "", ""},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}15\r\n00{D0}978{F}", 4, 8, "", ""},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D0}978{F}", 4, 4, "", ""},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{F}", 4, 4, "", ""},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}826{F}", 4, 4, "", ""},
        {"c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}3000000000{D0}978{F}", 4, 4, "", ""},
        {"c5", "{SS}R{PS}7{SV}s0{CD}c5{D10}1500{D0}978{D13}1{F}", 4, 4, "", ""},
        {"c5", "{SS}R{PS}7{SV}s0{CD}c5{D10}1500{D0}978{D13}0{F}", 4, 0, "", ""},
    };
    // A fresh mode for each case, so purchaseOrder and invoiceNumber hold only what this request
    // gave.
    for (const Case& c : cases) {
        ScriptedMode mode;
        CopyField(record->command, c.cd);
        record->cardReadRecord.technology = c.technology;
        Request(c.request);
        EXPECT_EQ(mode.checkTransactionParams(), c.expected) << c.request;
        // On success E6 and E7 are copied, but an E6 of 13 characters is left empty while an E7 of
        // 12 is kept; the amount and currency go into the record.
        if (c.expected == 0) {
            EXPECT_STREQ(mode.purchaseOrder, c.e6) << c.request;
            EXPECT_STREQ(mode.invoiceNumber, c.e7) << c.request;
            EXPECT_EQ(record->amount, 1500);
            EXPECT_EQ(record->currency, 978);
        }
    }
}

// Each accepted chip pre-authorisation advances the three-digit offline number, wrapping from 999
// to 001 and skipping 000, and saves it to the options file; a debit does not touch it.
TEST_F(ModeManager, ChipPreAuthorisationAdvancesTheOfflineSequence) {
    ScriptedMode mode;
    CopyField(record->command, "c5");
    record->cardReadRecord.technology = 4;
    Request("{SS}R{PS}7{SV}s0{CD}c5{D10}1500{D0}978{F}");
    // Starts two steps before the wrap, so two checks cover both the plain increment and the wrap.
    CopyField(Options.OfflineTransactionNumber, "998");
    EXPECT_EQ(mode.checkTransactionParams(), 0);
    EXPECT_STREQ(Options.OfflineTransactionNumber, "999");
    EXPECT_EQ(mode.checkTransactionParams(), 0);
    EXPECT_STREQ(Options.OfflineTransactionNumber, "001");
    // Written back to the options file.
    const std::string options = testsupport::ReadFileText(tree.file("WPAF/znpop_00.wt"));
    // The new value is written back to the options file, not only changed in memory.
    EXPECT_NE(options.find("[OfflineTransactionNumber:001]"), std::string::npos);
    // A debit leaves it.
    CopyField(record->command, "c1");
    // With command c1, the same check leaves the number as it was.
    EXPECT_EQ(mode.checkTransactionParams(), 0);
    EXPECT_STREQ(Options.OfflineTransactionNumber, "001");
}

// The state check purges the files only when nothing stored is still waiting; with nothing stored,
// the purge creates the files, which the check of oper_00.wt shows.
TEST_F(ModeManager, FilesStatePurgesOnlyWhenEverythingWasSent) {
    ScriptedMode mode;
    // Nothing stored yet: purged (files made), true.
    EXPECT_TRUE(mode.checkOfflineFilesState());
    EXPECT_TRUE(std::filesystem::exists(tree.file("WTRS/oper_00.wt")));
    // One stored, not sent: kept.
    Store(1, 100);
    EXPECT_TRUE(mode.checkOfflineFilesState());
    EXPECT_EQ(mode.storedCount, 1);
    EXPECT_EQ(mode.sentCount, 0);
    EXPECT_TRUE(std::filesystem::exists(tree.file("WTRS/ses0_00.wt")));
    // Sent and accepted: the next check purges.
    std::snprintf(context->serverAnswer, sizeof(context->serverAnswer), "%s", "{SS}A{RS}01{F}");
    ASSERT_EQ(TOF_TrsFileGetNextRequestToSend(context, 1), 1);
    // Counts the record as sent with result 1; the next state check then finds nothing pending,
    // purges the files, and reports zero stored.
    ASSERT_EQ(TOF_TrsFileOneMoreSent(context, 1, 1, 1), 1);
    EXPECT_TRUE(mode.checkOfflineFilesState());
    EXPECT_EQ(mode.storedCount, 0);
    EXPECT_FALSE(std::filesystem::exists(tree.file("WTRS/ses0_00.wt")));
}

TEST_F(ModeManager, FilesStateKeepsRefusedRecords) {
    ScriptedMode mode;
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    Store(1, 100);
    // A refusal (RS 11) counted as sent leaves the record in ses0_00.wt after the check, unlike
    // the accepted case above.
    std::snprintf(context->serverAnswer, sizeof(context->serverAnswer), "%s", "{SS}A{RS}11{F}");
    ASSERT_EQ(TOF_TrsFileGetNextRequestToSend(context, 1), 1);
    ASSERT_EQ(TOF_TrsFileOneMoreSent(context, 1, 1, 11), 1);
    EXPECT_TRUE(mode.checkOfflineFilesState());
    EXPECT_TRUE(std::filesystem::exists(tree.file("WTRS/ses0_00.wt")));  // evidence of the refusal kept
}

// HEAD_CARD holds the card record counter: 9998 still passes, while 9999 or more reports full
// files and a counter that is not a number reports unreadable files; either way the check returns
// false.
TEST_F(ModeManager, FilesStateRefusesFullOrUnreadableFiles_Mended) {
    ScriptedMode mode;
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    const std::string oper = tree.file("WTRS/oper_00.wt");
    struct Case {
        const char* head;
        bool expected;
        const char* trace;
    } cases[] = {
        {"9998", true, nullptr},
        {"9999", false, "Fichiers pleins"},
        {"12000", false, "Fichiers pleins"},  // mended: beyond the limit as well
        {"12X4", false, "Fichiers illisibles"},
    };
    // The freshly purged operations file, copied again for each case so only the counter differs.
    const std::string zero = testsupport::ReadFileText(oper);
    ASSERT_NE(zero.find("[HEAD_CARD:0000]"), std::string::npos);
    for (const Case& c : cases) {
        std::string text = zero;
        // 16 is the length of "[HEAD_CARD:0000]", so only that tag is replaced.
        text.replace(text.find("[HEAD_CARD:0000]"), 16, std::string("[HEAD_CARD:") + c.head + "]");
        text.replace(text.find("[FOOT_CARD:0000]"), 16, std::string("[FOOT_CARD:0000]"));
        // Rewrites the operations file directly, the way the manager would find it on disk.
        std::ofstream(oper, std::ios::binary | std::ios::trunc) << text;
        TraceCapture trace;
        EXPECT_EQ(mode.checkOfflineFilesState(), c.expected) << c.head;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.head;
        }
    }
}

// askOfflineConfirmation(3, 13) moves to step 3 on acceptance and to step 13 on refusal. 'v'
// accepts, while another key or no reply refuses. With OfflineModeInhibitAbort set, another key
// asks the question again, but a time-out still refuses.
TEST_F(ModeManager, ConfirmationOnTheCashRegister) {
    struct Case {
        const char* name;
        std::vector<std::string> keys;  // answers of the key dialogue, in order
        int inhibitAbort;
        int expectedResult;
        int expectedStep;
        size_t questions;
        const char* trace;
    } cases[] = {
        {"V accepts", {"v"}, 0, 0, 3, 1, nullptr},
        {"another key refuses", {"x"}, 0, 1, 13, 1, nullptr},
        {"no key refuses", {}, 0, 1, 13, 1, nullptr},
        {"abort inhibited: asked again", {"x", "v"}, 1, 0, 3, 2,
         "Key 'A' has been hit on offline mode confirmation message, but parameter OfflineModeInhibitAbort forbids "
         "cancelation"},
        {"abort inhibited: the time-out still refuses", {}, 1, 1, 13, 1,
         "Parameter OfflineModeInhibitAbort forbids cancelation of offline mode transaction, but confirmation "
         "message has timed out"},
    };
    for (const Case& c : cases) {
        Options.OfflineModeInhibitAbort = static_cast<uint8_t>(c.inhibitAbort);
        // Queue of the cash register's replies to the key waits (c21); an empty queue means no
        // reply, so the wait times out.
        clock.replies["c21"].clear();
        for (const std::string& k : c.keys) clock.replies["c21"].push_back("{SS}R{PS}7{SV}s6{CD}c21{EF}" + k + "{F}");
        clock.received.clear();
        // Set beforehand so that the reset of both fields to 0 on a refusal can be seen.
        context->abortInhibition = 1;
        context->abortCode = 3;
        ScriptedMode mode;
        TraceCapture trace;
        mode.askOfflineConfirmation(3, 13);
        EXPECT_EQ(mode.result, c.expectedResult) << c.name;
        EXPECT_EQ(mode.step, c.expectedStep) << c.name;
        // How many key waits were sent: 2 only when the inhibited abort made the question be asked
        // again.
        EXPECT_EQ(clock.With("{SV}s6{CD}c21").size(), c.questions) << c.name;
        if (c.expectedResult != 0) {
            EXPECT_EQ(context->abortInhibition, 0) << c.name;
            EXPECT_EQ(context->abortCode, 0) << c.name;
        } else {
            EXPECT_TRUE(Shown("PAIEMENT HORS LIGNE")) << c.name;
        }
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        }
    }
}

// A forced offline payment, payment types 45, 46 and 48, and bit 0x80 of PosGuiOptions each accept
// without a key wait. The message still stays for OfflineMsgDisplayTime, checked through the
// clock's sleep total.
TEST_F(ModeManager, NoConfirmationAskedWhenForcedOrNotWanted) {
    struct Case {
        const char* name;
        uint8_t forced;
        int paymentType;
        int guiOptions;
    } cases[] = {
        {"forced offline", 1, 10, 0},
        {"payment type 45", 0, 45, 0},
        {"payment type 46", 0, 46, 0},
        {"payment type 48", 0, 48, 0},
        {"POS GUI bit 7", 0, 10, 0x80},
    };
    for (const Case& c : cases) {
        Options.OfflinePaymentType = c.paymentType;
        Options.PosGuiOptions = c.guiOptions;
        Options.OfflineMsgDisplayTime = 1500;
        clock.received.clear();
        ScriptedMode mode;
        mode.offlineForced = c.forced;
        const int64_t before = clock.slept;
        mode.askOfflineConfirmation(3, 13);
        EXPECT_EQ(mode.result, 0) << c.name;
        EXPECT_EQ(mode.step, 3) << c.name;
        EXPECT_TRUE(clock.With("{SV}s6{CD}c21").empty()) << c.name;
        EXPECT_GE(clock.slept - before, 1500) << c.name;
    }
}

// Outcome to answer RS: 0 gives 01, 6 gives 30, and 1 or 8 give 11, even over a previous 01. A
// check failure (4) gives 31 only when no RS was set, and 5 builds no answer. An abort during a
// terminal wait makes run return 33.
TEST_F(ModeManager, EndOfModeAnswers) {
    struct Case {
        const char* name;
        int outcome;
        const char* rsBefore;
        uint8_t abortInCallback;
        int runResult;
        const char* rs;  // RS of the answer built, null: no answer
    } cases[] = {
        {"accepted", 0, "", 0, 0, "01"},
        {"no reply to the flash information", 6, "", 0, 0, "30"},
        {"card refused", 1, "", 0, 0, "11"},
        {"technical failure", 8, "01", 0, 0, "11"},
        {"checks refused, no RS yet", 4, "", 0, 0, "31"},
        {"checks refused, RS kept", 4, "05", 0, 0, "05"},
        {"no answer", 5, "", 0, 0, nullptr},
        {"abort during a terminal wait", 8, "", 1, 33, "11"},
    };
    for (const Case& c : cases) {
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
        // The RS already in the record before the mode ends, which only the check failure keeps.
        CopyField(record->resultCode, c.rsBefore);
        context->abortInCallback = c.abortInCallback;
        // Set non-zero to show that every end of mode clears the terminal's candidate list.
        record->terminalResultArea.candidateCount = 3;
        ScriptedMode mode;
        mode.outcome = c.outcome;
        EXPECT_EQ(mode.run(), c.runResult) << c.name;
        if (c.rs == nullptr) {
            EXPECT_EQ(context->serverAnswer[0], '\0') << c.name;
        } else {
            EXPECT_EQ(Tag(context->serverAnswer, "RS"), c.rs) << c.name;
            EXPECT_EQ(Tag(context->serverAnswer, "SV"), "s0") << c.name;
        }
        EXPECT_EQ(record->terminalResultArea.candidateCount, 0) << c.name;
        EXPECT_TRUE(Offline_IsPending()) << c.name;
        // Cleared so the next case starts without an abort.
        context->abortInCallback = 0;
    }
}

// Types 0, 1, 6 and -1 name no mode: RunMode returns 33 and clears the reconnecting flag.
TEST_F(ModeManager, RunModeWithoutAModeAnswers33) {
    for (int type : {0, 1, 6, -1}) {
        record->reconnecting = 1;
        EXPECT_EQ(Offline_RunMode(type, 0), 33) << type;
        EXPECT_EQ(record->reconnecting, 0) << type;
    }
}

// True only when server 3 is the single enabled server; none enabled, or 3 together with 0, gives
// false.
TEST_F(ModeManager, DegradedServerOnly) {
    struct Case {
        std::vector<int> enabled;
        int expected;
    } cases[] = {{{3}, 1}, {{0, 3}, 0}, {{}, 0}, {{0, 1, 2}, 0}};
    for (const Case& c : cases) {
        // Starts each case with no server enabled.
        TOC_ClearServerFlags();
        for (int s : c.enabled) TOC_EnableServer(s);
        EXPECT_EQ(Offline_IsDegradedServerOnly(), c.expected) << c.enabled.size();
    }
}

// Returns 0 when no verification record is stored and 1 once one is added; when the counter
// NB_VERIF cannot be read, it returns a negative value.
TEST_F(ModeManager, VerificationRecordsWaiting) {
    ASSERT_EQ(TOF_TrsFileEpure(context), 1);
    EXPECT_EQ(Offline_HasVerifRecords(), 0);
    Request("{SS}R{PS}7{SV}s0{CD}c5{D10}5000{D0}978{F}");
    ASSERT_GE(TOF_TrsFileAddVerifRequest(context, 0, 5000), 0);
    EXPECT_EQ(Offline_HasVerifRecords(), 1);
    // Unreadable files: the error of the counters.
    const std::string oper = tree.file("WTRS/oper_00.wt");
    std::string text = testsupport::ReadFileText(oper);
    // 15 is the length of "[NB_VERIF:0001]"; a letter in the counter makes it unreadable.
    text.replace(text.find("[NB_VERIF:0001]"), 15, "[NB_VERIF:00X1]");
    std::ofstream(oper, std::ios::binary | std::ios::trunc) << text;
    EXPECT_LT(Offline_HasVerifRecords(), 0);
}

// The family comes from the model number the terminal told in its
// information (a program never sets the record's own number otherwise); the
// record's number counts only for a terminal that told none (the default
// number).
TEST_F(ModeManager, FamilyFromTheModelNumberTheTerminalTold) {
    // A told 600 is family 3 and gives type 2 even with 0 in the record. A told 200 refuses even
    // though the record holds 640. With nothing told, the record's 640 is used.
    struct Case {
        const char* name;
        int told;         // model number of the terminal information, 0 none
        int recordModel;  // the record's number before the choice
        int expected;
    } cases[] = {
        {"TQ202 of family QX told (600), nothing in the record", 600, 0, 2},
        {"TQ202 of family QT told (200): not family 3, whatever the record held", 200, 640, 0},
        {"none told: the default number in the record", 0, 640, 2},
    };
    for (const Case& c : cases) {
        ChipDebitOnRuda();
        Terminal(c.recordModel, "6.2.0.0");
        // Whether the terminal told a model, and which one; the record's number also serves as the
        // default model number.
        record->terminalInfo.parts[0].modelFound = c.told != 0 ? 1 : 0;
        record->terminalInfo.parts[0].modelNumber = c.told;
        Options.TerminalModelNumber = c.recordModel;
        EXPECT_EQ(Offline_SelectModeType(), c.expected) << c.name;
    }
}
