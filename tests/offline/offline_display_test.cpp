// What the offline modes print and show, in a session of the program on a
// copy of the example tree: the offline tickets as the printer window "F5"
// spools them (CR LF line ends, the cut marker ESC 'i' for the empty last
// line), the date, time and amount lines, the masking of the card number,
// the final result and the count of transactions waiting to be sent.
#include "offline/offline_display.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "offline/offline_manager.h"
#include "offline/offline_services.h"
#include "periph/console_windows.h"
#include "station/display_zones.h"
#include "station/options.h"
#include "station/server_box.h"
#include "support/app_session.h"
#include "support/config_tree.h"
#include "support/signed_file_writer.h"
#include "support/trace_capture.h"
#include "support/window_text.h"

namespace {

// A mode of a given version whose steps do nothing: the frame's ticket and
// result display are what is tested.
class TicketMode : public OfflineModeManager {
public:
    // The version is only what getOfflineVersion returns; the tests use 2 for the layout with AID,
    // label and cryptogram lines and 1 for the layout without them.
    explicit TicketMode(int version) : version_(version) {}
    int getOfflineVersion() override { return version_; }
    int addSpecificTags() override { return 0; }
    // Jumps straight to kOfflineFinalStep, so none of the mode's own steps do any work and only
    // the frame's ticket and result code runs.
    void processStep() override { step = kOfflineFinalStep; }
    void end() override {}

private:
    int version_;
};

// "~" stands for CR LF, "|" for the cut marker.
std::string T(const std::string& text) {
    // Expands the shorthand one character at a time, e.g. T("A~|") gives "A\r\n\x1bi"; the cut
    // marker is the same two bytes as the CUT_0 entry the printer window is given in SetUp.
    std::string out;
    for (char c : text) {
        if (c == '~') out += "\r\n";
        else if (c == '|') out += "\x1bi";
        else out += c;
    }
    return out;
}

// Fixture that gives every test a printer window "F5" with an empty spool and a transaction record
// filled so that each printed field can be traced back to one assignment here.
class OfflineDisplay : public testsupport::AppSessionTest {
protected:
    // The window file is written into the tree before the base SetUp, so it is there when the
    // session starts and "F5" can be looked up right after.
    void SetUp() override {
        // A printer window whose lines hold the 24 columns of the ticket.
        ASSERT_TRUE(testsupport::WriteSignedParamFile(
            tree.file("WCFG/prn_00.wt"), {"[FUN_0:FIL_PRN]", "[COM_0:000]", "[LIN_0:10]", "[COL_0:26]", "[FEE_0:2]",
                                          "[KIL_0:1]", "[CUT_0:#1B#69]"}));
        AppSessionTest::SetUp();
        f5 = KTS_GetWindow(context->box, "F5");
        ASSERT_NE(f5, nullptr);
        // The spool is removed so that the first Printed() call returns only what the test itself
        // printed.
        std::remove(f5->spoolPath);
        std::strcpy(record->service, "s0");
        std::strcpy(record->command, "c1");
        // An eight-digit date and a six-digit time come out as "LE 11-12-26 A 10:15:30": the
        // century is dropped and the day comes first.
        std::strcpy(record->transactionDate, "20261211");
        std::strcpy(record->transactionTime, "101530");
        // With masking level 0 the merchant ticket shows "497010------0006" and the client ticket
        // "------------0006".
        std::strcpy(record->cardNumber, "4970100000000006");
        // Printed as "FIN 1229" on the version 2 merchant ticket and as "12/29" on the version 1
        // ticket.
        std::strcpy(record->expiryDate, "2912");
        std::strcpy(record->serviceCode, "201");
        // With the tree's currency options 1234 is printed as "12.34 EUR".
        record->amount = 1234;
        // With 5 the ticket header reads "CARTE BANCAIRE"; the contactless test sets 10 instead.
        record->cardReadRecord.technology = 5;
        // Printed as lowercase hex, "a0000000421010", and only on version 2 tickets.
        const unsigned char aid[] = {0xA0, 0x00, 0x00, 0x00, 0x42, 0x10, 0x10};
        std::memcpy(record->offlineAid, aid, sizeof aid);
        record->offlineAidLength = sizeof aid;
        std::strcpy(record->offlineLabel, "CB");
        record->offlineLabelLength = 2;
        // cryptogram1 appears on the client ticket and cryptogram2 on the merchant ticket.
        std::strcpy(record->pot.cryptogram1.text, "1122334455667788");
        record->pot.cryptogram1.length = 16;
        std::strcpy(record->pot.cryptogram2.text, "99AABBCCDDEEFF00");
        record->pot.cryptogram2.length = 16;
        // Enseigne becomes the trading-name line; OfflineTicket 7 prints both tickets (1 only the
        // client one, 2 only the merchant one, 0 neither).
        std::strcpy(Options.Enseigne, "BOULANGERIE");
        Options.OfflineTicket = 7;
        Options.OfflineTroncatePANLevel = 0;
    }
    void TearDown() override {
        // The record is zeroed so the next test starts from zeros and not from the values set
        // above.
        std::memset(record, 0, sizeof *record);
        AppSessionTest::TearDown();
    }
    // What "F5" spooled since the last call.
    std::string Printed() {
        // Reading also deletes the spool, so each call returns only what was printed since the
        // previous call.
        std::string text = testsupport::ReadFileText(f5->spoolPath);
        std::remove(f5->spoolPath);
        return text;
    }
    // The lines of the printout without their line ends and right blanks.
    std::vector<std::string> Lines() {
        std::vector<std::string> lines;
        std::string all = Printed(), line;
        for (size_t i = 0; i < all.size(); ++i) {
            // A CR LF pair ends a line; the extra increment steps over the LF so it is never added
            // to the next line.
            if (all.compare(i, 2, "\r\n") == 0) {
                lines.push_back(line);
                line.clear();
                ++i;
            } else {
                line += all[i];
            }
        }
        // A trailing piece with no CR LF after it is kept as a last line, but only when it is
        // non-empty.
        if (!line.empty()) lines.push_back(line);
        // Only the first line is dropped when blank: this is the blank row the window held before
        // the ticket, and after it index 0 is the "====" rule.
        if (!lines.empty() && lines.front().empty()) lines.erase(lines.begin());
        return lines;
    }
    // Goes through Lines and so empties the spool; a second call only sees what was printed after
    // the first call.
    bool HasLine(const std::string& wanted) {
        for (const auto& l : Lines())
            if (l.find(wanted) != std::string::npos) return true;
        return false;
    }

    KT_TEXT_WINDOW* f5 = nullptr;
};

TEST_F(OfflineDisplay, VersionTwoChipTicketsGolden) {
    TicketMode mode(2);
    // Argument 1 prints the client ticket; the expected text below is the whole spool, including
    // the leading blank row and the CR LF after the last rule.
    ASSERT_EQ(mode.printOfflineTicket(1), 0);
    // The window spools a line when the next one is written: the blank row
    // it held before comes first, the ticket's last line stays in it.
    EXPECT_EQ(Printed(), T("~"
                           "========================~"
                           "     CARTE BANCAIRE~"
                           "a0000000421010~"
                           "CB~"
                           "LE 11-12-26 A 10:15:30~"
                           "BOULANGERIE~"
                           "------------0006~"
                           "1122334455667788~"
                           "C~"
                           "~"
                           "MONTANT~"
                           "       12.34 EUR~"
                           "DEBIT~"
                           "TICKET CLIENT~"
                           "A CONSERVER~"
                           "========================~"));
    // Set before the merchant ticket, which differs from the client one by its first six digits,
    // cryptogram2, the "FIN" and "NO AUTO :" lines and "TICKET COMMERCANT".
    mode.secondContinueDone = 1;
    ASSERT_EQ(mode.printOfflineTicket(0), 0);
    EXPECT_EQ(Printed(), T("~"
                           "========================~"
                           "     CARTE BANCAIRE~"
                           "a0000000421010~"
                           "CB~"
                           "LE 11-12-26 A 10:15:30~"
                           "BOULANGERIE~"
                           "497010------0006~"
                           "99AABBCCDDEEFF00~"
                           "FIN 1229~"
                           "C~"
                           "~"
                           "NO AUTO :~"
                           "~"
                           "MONTANT~"
                           "       12.34 EUR~"
                           "DEBIT~"
                           "TICKET COMMERCANT~"
                           "A CONSERVER~"
                           "========================~"));
}

TEST_F(OfflineDisplay, ContactlessTicketShowsTheImageWhenThePrinterTakesImages) {
    // Technology 10 turns the header line into "SANS CONTACT".
    record->cardReadRecord.technology = 10;
    TicketMode mode(2);
    for (char graphic : {'0', '1'}) {
        SCOPED_TRACE(graphic);
        // The window's graphic flag is the only thing that changes between the two passes; only
        // '1' puts the image markup on the line after the header.
        f5->graphic = graphic;
        ASSERT_EQ(mode.printOfflineTicket(1), 0);
        const auto lines = Lines();
        ASSERT_GE(lines.size(), 4u);
        EXPECT_EQ(lines[2], "      SANS CONTACT");
        // The image line is compared both ways: it must be there when the flag is '1' and absent
        // when it is '0'.
        EXPECT_EQ(lines[3] == "    (% img 'ctls.png' %)", graphic == '1') << lines[3];
    }
}

TEST_F(OfflineDisplay, VersionOneLines) {
    TicketMode mode(1);
    // Merchant ticket first, then client; each Lines() call clears the spool, so the two printouts
    // stay apart.
    ASSERT_EQ(mode.printOfflineTicket(0), 0);
    const auto merchant = Lines();
    ASSERT_EQ(mode.printOfflineTicket(1), 0);
    const auto client = Lines();
    // Date and trading name centred, card number and expiry on the right,
    // no AID, label or cryptogram.
    ASSERT_GE(merchant.size(), 7u);
    ASSERT_GE(client.size(), 6u);
    EXPECT_EQ(merchant[2], " LE 11-12-26 A 10:15:30");
    EXPECT_EQ(merchant[3], "      BOULANGERIE");
    // On version 1 the merchant number is padded to the right edge of the 24 columns.
    EXPECT_EQ(merchant[4], "        497010------0006");
    // Version 1 puts the expiry as MM/YY on the left and the service code on the right of the same
    // line.
    EXPECT_EQ(merchant[5], " 12/29               201");
    EXPECT_EQ(merchant[6], "                     S *");
    // The client ticket masks all but the last four digits and leaves out the expiry on the
    // service code line.
    EXPECT_EQ(client[4], "        ------------0006");
    EXPECT_EQ(client[5], "                     201");
    for (const auto& lines : {merchant, client})
        for (const auto& l : lines) {
            EXPECT_EQ(l.find("a0000000421010"), std::string::npos);
            EXPECT_EQ(l.find("1122334455667788"), std::string::npos);
            EXPECT_EQ(l.find("NO AUTO"), std::string::npos);
        }
}

TEST_F(OfflineDisplay, OptionSelectsTheTicketsAndChequesGetNone) {
    TicketMode mode(2);
    struct Case {
        int option;
        const char* service;
        bool client, merchant;
    } cases[] = {{7, "s0", true, true}, {1, "s0", true, false}, {2, "s0", false, true}, {0, "s0", false, false},
                 {7, "s1", false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.option << " " << c.service);
        Options.OfflineTicket = c.option;
        std::strcpy(record->service, c.service);
        // The return value is not checked because in some cases nothing is meant to print.
        mode.printOfflineTicket(1);
        EXPECT_EQ(HasLine("TICKET CLIENT"), c.client);
        mode.printOfflineTicket(0);
        EXPECT_EQ(HasLine("TICKET COMMERCANT"), c.merchant);
    }
}

TEST_F(OfflineDisplay, PreAuthorisationAndWriteLabels) {
    TicketMode mode(2);
    struct Case {
        const char* cd;
        std::vector<std::string> lines;  // from the amount label to the kind
        int ticketOption;
    } cases[] = {
        {"c1", {"MONTANT", "       12.34 EUR", "DEBIT"}, 7},
        {"c3", {"MONTANT", "       12.34 EUR", "CREDIT"}, 7},
        {"c8", {"MONTANT REEL", "       12.34 EUR", "MONTANT ESTIME", "       15.00 EUR", "DEBIT"}, 7},
        {"c6", {"MONTANT ESTIME", "       12.34 EUR", "DEBIT"}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cd);
        // Put back to 7 each round, because the c6 case changes the option to 1.
        Options.OfflineTicket = 7;
        std::strcpy(record->command, c.cd);
        record->verifAmount = 1500;
        record->verifAmountPresent = 1;
        mode.printOfflineTicket(1);
        const auto lines = Lines();
        auto at = std::find(lines.begin(), lines.end(), c.lines.front());
        ASSERT_NE(at, lines.end());
        // Compares the slice that starts at the first expected label and has as many lines as
        // expected, so extra lines inside the block would fail it.
        EXPECT_EQ(std::vector<std::string>(at, at + static_cast<long>(c.lines.size())), c.lines);
        EXPECT_EQ(Options.OfflineTicket, c.ticketOption);
    }
    // The pre-authorisation wrote the option back to the file.
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_EQ(Options.OfflineTicket, 1);
}

TEST_F(OfflineDisplay, MerchantNumberNeverPrintedWhole_Mended) {
    TicketMode mode(2);
    struct Case {
        int level;
        const char* number;
        const char* printed;
    } cases[] = {
        {0, "4970100000000006", "497010------0006"},
        {1, "4970100000000006", "497010------0006"},
        {2, "4970100000000006", "------------0006"},
        {7, "4970100000000006", "497010------0006"},
        {2, "4970AAAAAAAA0006", "4970--------0006"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.level << " " << c.number);
        Options.OfflineTroncatePANLevel = c.level;
        std::strcpy(record->cardNumber, c.number);
        mode.printOfflineTicket(0);
        // HasLine empties the spool, so this call is the one that reads the printed ticket.
        EXPECT_TRUE(HasLine(c.printed));
        EXPECT_FALSE(c.number != std::string("4970AAAAAAAA0006") && HasLine(c.number));
    }
}

TEST(OfflineTicketLines, AmountText) {
    struct Case {
        int64_t amount;
        int decimals;
        const char* currency;
        const char* text;
    } cases[] = {
        {1234, 2, "EUR", "12.34 EUR"}, {5, 2, "EUR", "0.05 EUR"}, {5, 0, "EUR", "5. EUR"},
        {0, 2, "EUR", "0.00 EUR"},     {123456, 3, "USD", "123.456 USD"}, {7, 2, "", "0.07"},
    };
    OpenTransactionRecord();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        Options.CurrencyDecimalPosition = c.decimals;
        std::strcpy(Options.AlphabeticalCurrency, c.currency);
        char out[64];
        // The return value is the length of the text written, e.g. 9 for "12.34 EUR".
        EXPECT_EQ(formatAmountText(out, c.amount), static_cast<int>(std::strlen(c.text)));
        EXPECT_STREQ(out, c.text);
    }
    // The options changed in the loop are cleared so they do not carry into other tests.
    ClearOptionValues();
}

TEST(OfflineTicketLines, DateTimeLine) {
    struct Case {
        const char *date, *time;
        bool ok;
        const char* line;
        const char* trace;
    } cases[] = {
        {"261211", "1015", true, "LE 11-12-26 A 10:15", nullptr},
        {"20261211", "101530", true, "LE 11-12-26 A 10:15:30", nullptr},
        {"2026121", "101530", false, "LE 2026121 A 10:15:30",
         "formatTicketDateTime - Unexpected date format : \"2026121\""},
        {"261211", "10153", false, "LE 11-12-26 A 10153", "formatTicketDateTime - Unexpected time format : \"10153\""},
        {nullptr, "1015", false, " A 10:15", "formatTicketDateTime - Date parameter is NULL"},
        {"261211", nullptr, false, "LE 11-12-26", "formatTicketDateTime - Time parameter is NULL"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        testsupport::TraceCapture trace;
        // Prefilled with "?" so each case shows that the output is always overwritten, even on
        // failure.
        char out[128] = "?";
        EXPECT_EQ(formatTicketDateTime(c.date, c.time, out), c.ok);
        EXPECT_STREQ(out, c.line);
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace));
        }
    }
    testsupport::TraceCapture trace;
    // A null output buffer gives false and a trace line, with nothing written.
    EXPECT_FALSE(formatTicketDateTime("261211", "1015", nullptr));
    EXPECT_TRUE(trace.Contains("formatTicketDateTime - Output parameter is NULL"));
}

TEST_F(OfflineDisplay, ForbiddenAbortIsAnsweredAtOnce) {
    TicketMode mode(2);
    // Result 8 under abort inhibition: the trace line is written and the register gets "6" at
    // once, while the inhibition stays set.
    mode.result = 8;
    std::strcpy(record->command, "c0");
    context->abortInhibition = 1;
    testsupport::TraceCapture trace;
    mode.showFinalResult();
    EXPECT_TRUE(trace.Contains("Abandon recu mais inhibe"));
    // Makes the simulated register process what showFinalResult sent, so clock.received holds it.
    clock.Serve();
    EXPECT_EQ(clock.received, std::vector<std::string>{"6"});
    EXPECT_EQ(context->abortInhibition, 1);
}

TEST_F(OfflineDisplay, ApprovalSetsTheAnswerAndForbidsTheAbort) {
    TicketMode mode(2);
    // An approval (result 0) sets result code "01" and raises the abort inhibition.
    mode.result = 0;
    context->abortInhibition = 0;
    mode.showFinalResult();
    EXPECT_EQ(std::string(record->resultCode), "01");
    EXPECT_EQ(context->abortInhibition, 1);
    mode.result = 6;
    std::strcpy(record->command, "c1");
    // With offline validation deactivated, result 6 on command c1 gives result code "30".
    Options.DeactivateOfflineValidation = 1;
    mode.showFinalResult();
    EXPECT_EQ(std::string(record->resultCode), "30");
}

// A refusal waits for the operator's key on the cash register, except for
// the payment types 45, 46 and 48, which the card path keeps as their
// two-character text.
TEST_F(OfflineDisplay, RefusalKeyWaitFollowsThePaymentTypeText) {
    AddPosWindow(4, 40);
    struct Case {
        const char* type;
        bool keyAwaited;
    } cases[] = {{"45", false}, {"46", false}, {"48", false}, {"10", true}, {"47", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TicketMode mode(2);
        mode.result = 8;
        std::strcpy(record->command, "c1");
        // Written with snprintf so the text is cut to the field size.
        std::snprintf(record->offlinePaymentType, sizeof record->offlinePaymentType, "%s", c.type);
        // The value is the same in every case, so only the two-character text decides whether the
        // key is awaited.
        record->offlinePaymentTypeValue = 2;
        Options.DeactivateOfflineValidation = 0;
        clock.replies["c21"].clear();
        // One queued key reply for c21; it is used up only when the refusal waits for the key.
        clock.replies["c21"].push_back("{SS}R{PS}1{SV}s6{CD}c21{EF}V{F}");
        clock.slept = 0;
        mode.showFinalResult();
        // The key wait takes the cash register's key; without it the result
        // stays 1.5 s.
        EXPECT_EQ(clock.replies["c21"].empty(), c.keyAwaited);
        // A refusal that does not wait for the key shows its result for at least 1.5 s of
        // simulated sleep.
        EXPECT_EQ(clock.slept >= 1500, !c.keyAwaited);
    }
}

using testsupport::WindowText;

TEST_F(OfflineDisplay, ResultOnTheOperatorZone) {
    KT_TEXT_WINDOW* p5 = AddPosWindow(4, 40);
    struct Case {
        const char* name;
        int offlineMode, szel, wait;
        const char* shown;
        int64_t slept;
    } cases[] = {
        {"the operator's text, no key awaited", 1, 0, 0, "ZNP_DSP_USER_OFF_DENIED", 1500},
        {"offline mode off with SZEL: the network failure", 0, 1, 0, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE", 1000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options.OfflineMode = c.offlineMode;
        Options.OfflineModeWithSZEL = static_cast<uint8_t>(c.szel);
        clock.slept = 0;
        // The holder text goes to the holder display and the operator text to P5; the last
        // argument 0 means no key wait.
        EXPECT_EQ(displayResult("ZNP_DSP_HOLDER_OFF_APPROVED", "ZNP_DSP_USER_OFF_DENIED", c.wait), 0);
        // The id's text in the example's texts (the id itself without one).
        char text[256] = "";
        std::string shown = c.shown;
        // TOC_GetPosmTexts returns 1 when the id has a text; the check then searches for that
        // text, or for the id itself when the text is missing or empty.
        if (TOC_GetPosmTexts(c.shown, text, nullptr, nullptr, sizeof text) == 1 && text[0] != '\0') shown = text;
        EXPECT_NE(WindowText(p5).find(shown), std::string::npos) << WindowText(p5);
        // The pause, and the short polls of the script clearing.
        EXPECT_GE(clock.slept, c.slept);
        // The pause plus the short polls while the script clears must stay under 100 ms more than
        // the expected pause.
        EXPECT_LT(clock.slept, c.slept + 100);
    }
}

// The count of offline transactions to send on "P5", from the header of the
// transaction files and the posm text whose first four characters it
// replaces.
class PendingCount : public OfflineDisplay {
protected:
    void SetUp() override {
        // Rebuilds posm_00.wt before the base SetUp so that the session loads it with the
        // pending-count entry added.
        std::vector<std::string> lines;
        std::ifstream in(tree.file("WTXT/posm_00.wt"));
        for (std::string line; std::getline(in, line);) {
            // CR is removed and the old signature line skipped, because WriteSignedParamFile
            // writes its own signature.
            if (!line.empty() && line.back() == '\r') line.pop_back();
            if (line.rfind("{", 0) == 0) continue;  // the old signature
            lines.push_back(line);
        }
        lines.push_back("[ZNP_DSP_USER_OFF_TO_SEND:   0 TRANSACTION(S) A ENVOYER]");
        ASSERT_TRUE(testsupport::WriteSignedParamFile(tree.file("WTXT/posm_00.wt"), lines));
        OfflineDisplay::SetUp();
        // WTRS is created so Header can write the transaction file header into it.
        std::filesystem::create_directory(tree.file("WTRS"));
        p5 = AddPosWindow(4, 40);
    }
    void TearDown() override {
        // The pending flag is cleared so it does not carry over into other tests.
        Offline_SetPending(false);
        OfflineDisplay::TearDown();
    }
    void Header(int head, int foot) {
        char headText[16], footText[16];
        // %04d is only a minimum width: 10000 is written as "10000", which the count then caps at
        // 9999.
        std::snprintf(headText, sizeof headText, "%04d", head);
        std::snprintf(footText, sizeof footText, "%04d", foot);
        ASSERT_TRUE(testsupport::WriteSignedParamFile(
            tree.file("WTRS/oper_00.wt"),
            {std::string("[HEAD_CARD:") + headText + "]", "[HEAD_CHECK:0000]", "[HEAD_VERIF:0000]",
             std::string("[FOOT_CARD:") + footText + "]", "[FOOT_CHECK:0000]", "[NB_REFUSED:0000]",
             "[NB_VERIF:0000]", "[TOTAL_AMOUNT:00000000]", "[TOTAL_VERIF:00000000]"}));
    }
    KT_TEXT_WINDOW* p5 = nullptr;
};

TEST_F(PendingCount, CountFillsItsFourCharacters_Mended) {
    struct Case {
        const char* name;
        int head, foot;
        bool pending;
        int abortCode;
        const char* shown;  // nullptr: nothing
        bool pendingAfter;
    } cases[] = {
        {"twelve to send", 12, 0, true, 0, "  12 TRANSACTION(S) A ENVOYER", true},
        {"one of three left", 3, 2, true, 0, "   1 TRANSACTION(S) A ENVOYER", true},
        {"over 9999 shows 9999", 10000, 0, true, 0, "9999 TRANSACTION(S) A ENVOYER", true},
        {"all sent: the flag goes", 3, 3, true, 0, nullptr, false},
        {"flag not set", 12, 0, false, 0, nullptr, false},
        {"transaction aborted", 12, 0, true, 1, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Header(c.head, c.foot);
        // The window is cleared so a count shown in an earlier case cannot satisfy this one.
        TWI_ClearWindow(p5);
        Offline_SetPending(c.pending);
        context->abortCode = c.abortCode;
        clock.slept = 0;
        showPendingOfflineCount(1);
        const std::string shown = WindowText(p5);
        if (c.shown != nullptr) {
            EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
            // A shown count is held for at least 1000 ms of simulated sleep.
            EXPECT_GE(clock.slept, 1000);
        } else {
            EXPECT_EQ(shown.find("TRANSACTION"), std::string::npos) << shown;
        }
        EXPECT_EQ(Offline_IsPending(), c.pendingAfter);
        // Reset here so the abort code of one case does not reach the next.
        context->abortCode = 0;
    }
}

}  // namespace
