// The upload of the stored offline transactions in a session of the program
// on a copy of the example tree, against a payment-server simulator on
// loopback: the store is filled through the transaction files as the
// payment modes fill it, then the uploader sends, marks and prints. Order
// (cards, then cheques), the server's verdicts and the retries, stops that
// leave the record for the next upload, a maintenance begun mid-exchange,
// the time limit, the terminal serial number, the transfer ticket, and the
// upload that follows an online payment.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "netsim/acquirer.h"
#include "netsim/net_frame.h"
#include "offline/offline_services.h"
#include "offline/offline_upload.h"
#include "offline/tof_files.h"
#include "periph/console_windows.h"
#include "platform/test_hooks.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "upload_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "transactions/server_dialogue.h"
#include "transactions/transaction_phase.h"

using testsupport::TraceCapture;

using OfflineUpload = testsupport::UploadSession;

TEST_F(OfflineUpload, NothingStoredSendsNothing) {
    Begin("default answer reply rs=01\n");
    int count = -1;
    EXPECT_EQ(Offline_UploadTransactionsWithTicket(0, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(Offline_UploadTransactions(0), 0);
    EXPECT_TRUE(Received().empty());
    // The record's SV and CD are the caller's again.
    EXPECT_STREQ(record->service, "s0");
    EXPECT_STREQ(record->command, "cj");
}

TEST_F(OfflineUpload, CardsGoFirstThenChequesEachMarkedOnce) {
    Begin("default answer reply rs=01\n");
    Store(0, Cheque(300, "u-3"));
    Store(1, Card(100, "u-1"));
    Store(1, Card(200, "u-2"));
    ASSERT_EQ(Pending(), 3);
    EXPECT_EQ(Offline_UploadTransactions(0), 3);
    EXPECT_EQ(ReceivedTag("D10"), (std::vector<std::string>{"100", "200", "300"}));
    EXPECT_EQ(ReceivedTag("SV"), (std::vector<std::string>{"s0", "s0", "s1"}));
    EXPECT_EQ(ReceivedTag("MF"), (std::vector<std::string>{"123456789012", "123456789012", "123456789012"}));
    EXPECT_EQ(Status(1, 1), 1);
    EXPECT_EQ(Status(1, 2), 1);
    EXPECT_EQ(Status(0, 1), 1);
    EXPECT_EQ(Pending(), 0);
    // A second upload finds nothing more to send.
    EXPECT_EQ(Offline_UploadTransactions(0), 0);
    EXPECT_EQ(Received().size(), 3u);
    EXPECT_STREQ(record->service, "s0");
    EXPECT_STREQ(record->command, "cj");
}

// The server's verdict by RS, with the retries of "TrsUploadNbRetryOnFail":
// a failure (RS 10 or more) is sent again while retries remain, then marked
// refused; the same request (and UUID) each time.
TEST_F(OfflineUpload, VerdictsAndRetries) {
    Begin("");
    struct Case {
        int retries;
        std::vector<const char*> answers;
        size_t sends;
        int status;
    } cases[] = {
        {2, {"20", "20", "20"}, 3, 2},
        {0, {"20"}, 1, 2},
        {2, {"20", "01"}, 2, 1},
        {0, {"09"}, 1, 1},
        {0, {"10"}, 1, 2},
        {5, {"30", "11", "00"}, 3, 1},
    };
    for (const Case& c : cases) {
        std::string scenario;
        for (const char* rs : c.answers) scenario += std::string("answer reply rs=") + rs + "\n";
        scenario += "default answer reply rs=01\n";
        Renew(scenario);
        Options.TrsUploadNbRetryOnFail = c.retries;
        Store(1, Card(100, "u-retry"));
        Store(1, Card(200, "u-next"));
        Offline_UploadTransactions(0);
        const std::vector<std::string> d10 = ReceivedTag("D10");
        ASSERT_EQ(d10.size(), c.sends + 1) << c.sends;
        for (size_t i = 0; i < c.sends; ++i) EXPECT_EQ(d10[i], "100") << i;
        EXPECT_EQ(d10.back(), "200");
        for (size_t i = 0; i < c.sends; ++i) EXPECT_EQ(ReceivedTag("UUID")[i], "u-retry");
        EXPECT_EQ(Status(1, 1), c.status) << c.sends;
        EXPECT_EQ(Status(1, 2), 1);
        int stored = 0, sent = 0, verif = 0;
        EXPECT_EQ(TOF_TrsFileGetState(context, &stored, &sent, &verif), c.status == 2 ? 2 : 1);
    }
}

// A stop without a verdict (no RS, a link cut) leaves the record unsent and
// stops the upload; the next upload sends it again with the same UUID.
TEST_F(OfflineUpload, StopWithoutVerdictResumesAtTheNextUpload) {
    Begin("");
    for (const char* first : {"answer reply omit=RS", "close"}) {
        Renew(std::string(first) + "\ndefault answer reply rs=01\n");
        Store(1, Card(100, "u-first"));
        Store(1, Card(200, "u-second"));
        TraceCapture trace;
        Offline_UploadTransactions(0);
        EXPECT_EQ(ReceivedTag("D10"), (std::vector<std::string>{"100"})) << first;
        EXPECT_EQ(Status(1, 1), 0) << first;
        EXPECT_EQ(Pending(), 2) << first;
        EXPECT_TRUE(trace.Contains("-- ERROR -- Extraction acceptation serveur echouee")) << first;

        Serve("default answer reply rs=01\n");
        EXPECT_EQ(Offline_UploadTransactions(0), 2) << first;
        EXPECT_EQ(ReceivedTag("UUID"), (std::vector<std::string>{"u-first", "u-second"})) << first;
        EXPECT_EQ(Status(1, 1), 1) << first;
        EXPECT_EQ(Pending(), 0) << first;
    }
}

// A maintenance begun by the server during the exchange: an answer that
// accepted the record has booked it, so the record is marked and never sent
// again (mended); a failure is sent again once the maintenance is seen; an
// RS above 10 stops the upload.
TEST_F(OfflineUpload, MaintenanceDuringTheExchange_Mended) {
    Begin("");
    struct Case {
        const char* rs;
        std::vector<std::string> sent;  // D10 of each request
        int status;                     // of the first record afterwards
        const char* trace;
    } cases[] = {
        {"01", {"100", "200"}, 1, nullptr},
        {"10", {"100", "100", "200"}, 1,
         "** INFO. ** Maintenance lancee lors d'un transfert de transactions degradees, renvoi de la transaction "
         "courante"},
        {"30", {"100"}, 0,
         "-- ERROR -- Maintenance lancee et echouee lors d'un transfert de transactions degradees, arret "
         "transmission."},
    };
    for (const Case& c : cases) {
        Renew(std::string("answer reply rs=") + c.rs + " beforebody=9996:MAINT001\ndefault answer reply rs=01\n");
        Store(1, Card(100, "u-maint"));
        Store(1, Card(200, "u-after"));
        TraceCapture trace;
        Offline_UploadTransactions(0);
        EXPECT_EQ(ReceivedTag("D10"), c.sent) << c.rs;
        EXPECT_EQ(Status(1, 1), c.status) << c.rs;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.rs;
        }
        EXPECT_EQ(record->maintenanceInProgress, c.status == 1 ? 0 : 1) << c.rs;
        record->maintenanceInProgress = 0;
    }
}

// The time limit counts from the start: with 1 ms the first exchange (and
// its pause) uses it up, so exactly one record goes.
TEST_F(OfflineUpload, TimeLimitOfOneMillisecondSendsOneRecord) {
    Begin("default answer reply rs=01\n");
    for (int amount : {100, 200, 300}) Store(1, Card(amount, "u-" + std::to_string(amount)));
    EXPECT_EQ(Offline_UploadTransactions(1), 1);
    EXPECT_EQ(ReceivedTag("D10"), (std::vector<std::string>{"100"}));
    EXPECT_EQ(Pending(), 2);
}

// MF of the sent request is the terminal's serial number, once: added when
// missing, replaced when another, left when the same.
TEST_F(OfflineUpload, TerminalSerialNumberInEachRequest) {
    Begin("default answer reply rs=01\n");
    for (const char* mf : {"", "{MF}123456789012", "{MF}999999999999"}) Store(1, Card(100, "u", mf));
    EXPECT_EQ(Offline_UploadTransactions(0), 3);
    const std::vector<std::string> received = Received();
    ASSERT_EQ(received.size(), 3u);
    for (const std::string& m : received) {
        EXPECT_EQ(netsim::TagValue(m, "MF"), "123456789012") << m;
        EXPECT_EQ(m.find("{MF}"), m.rfind("{MF}")) << m;
    }
}

// A step out of range ends the machine instead of running for ever
// (mended).
TEST_F(OfflineUpload, UnknownStepIsTracedAndEnds_Mended) {
    OfflineTransactionUploader uploader(0);
    uploader.step = 7;
    EXPECT_FALSE(uploader.isFinished());
    TraceCapture trace;
    uploader.processStep();
    EXPECT_TRUE(trace.Contains("-- ERROR -- OfflineTransactionUploader::processStep : unknown step 7"));
    EXPECT_TRUE(uploader.isFinished());
}

// The upload that follows an online payment: only with "OfflineTimeout", not
// for a summary, and only when something waits; the payment's answer comes
// back, less its ticket D3L when the transfer ticket printed it.
TEST_F(OfflineUpload, UploadAfterAnOnlineExchange) {
    Begin("");
    struct Case {
        long timeout;
        const char* title;
        int ticket;
        size_t sent;
        bool d3lKept;
    } cases[] = {
        {0, "ZNP_DSP_TITLE_DEBIT", 4, 0, true},
        {60000, "ZNP_DSP_TITLE_SUMMARY", 4, 0, true},
        {60000, "ZNP_DSP_TITLE_DEBIT", 4, 1, false},
        {60000, "ZNP_DSP_TITLE_DEBIT", 3, 1, true},
    };
    const std::string answer = "{SS}A{PS}7{SV}s0{CD}c1{RS}00{D3L}  CARTE BANCAIRE\r\n  MERCI{D16}A1{F}";
    for (const Case& c : cases) {
        Renew("default answer reply rs=01\n");
        Store(1, Card(100, "u-after"));
        Options.OfflineTimeout = c.timeout;
        Options.OfflineTicket = c.ticket;
        CopyField(record->titleId, c.title);
        CopyField(record->command, "c1");
        std::memset(context->serverAnswer, 0, sizeof context->serverAnswer);
        CopyField(context->serverAnswer, answer.c_str());
        CopyField(context->posRequest, "{SS}R{PS}7{SV}s0{CD}c1{F}");
        UploadOfflineAfterExchange();
        EXPECT_EQ(Received().size(), c.sent) << c.title << c.timeout;
        EXPECT_EQ(Pending(), c.sent == 1 ? 0 : 1);
        const std::string after = context->serverAnswer;
        if (c.d3lKept) {
            EXPECT_EQ(after, answer);
        } else {
            EXPECT_EQ(after, "{SS}A{PS}7{SV}s0{CD}c1{RS}00{D16}A1{F}");
        }
        if (c.sent == 1) {
            EXPECT_STREQ(context->posRequest, "");
        }
        EXPECT_STREQ(record->command, "c1");
    }
    Options.OfflineTimeout = 0;
}

// A record stored without UUID (an older store) is sent with one made from
// the record: the same on every send of that record, another for another
// record even of the same text.
TEST_F(OfflineUpload, RecordWithoutUuidGetsAStableOne) {
    Begin("close\ndefault answer reply rs=01\n");
    const std::string text = "{SS}R{PS}7{SV}s0{CD}c1{D10}100{D0}978{DBD}2{D1A}497010------0119{F}";
    Store(1, text);
    Store(1, text);
    Offline_UploadTransactions(0);  // cut: the first record stays
    const std::vector<std::string> first = ReceivedTag("UUID");
    Serve("default answer reply rs=01\n");
    EXPECT_EQ(Offline_UploadTransactions(0), 2);
    std::vector<std::string> sends = first;
    for (const std::string& u : ReceivedTag("UUID")) sends.push_back(u);
    ASSERT_EQ(sends.size(), 3u);
    EXPECT_EQ(sends[0].size(), 36u);
    EXPECT_EQ(sends[0][14], '4');
    EXPECT_EQ(sends[0], sends[1]);
    EXPECT_NE(sends[1], sends[2]);
    EXPECT_EQ(sends[2].size(), 36u);
}

// The summary "cj" of the card step: the stored transactions go first, and
// RS says what happened: "10" nothing was waiting, "01" all sent now, "11"
// some left.
TEST_F(OfflineUpload, SummaryAnswersFromTheCounts) {
    Begin("");
    struct Case {
        int stored;
        int sentBefore;        // sent by an earlier upload
        const char* scenario;  // of the summary's upload
        const char* rs;
        int pendingAfter;
        size_t requests;  // the server read
    } cases[] = {
        {0, 0, "default answer reply rs=01\n", "10", 0, 0},
        {2, 2, "default answer reply rs=01\n", "10", 0, 0},
        {2, 0, "default answer reply rs=01\n", "01", 0, 2},
        {3, 1, "default answer reply rs=01\n", "01", 0, 2},
        {2, 0, "answer reply rs=01\nclose\n", "11", 1, 2},
        {2, 0, "close\n", "11", 2, 1},
    };
    for (const Case& c : cases) {
        Renew("default answer reply rs=01\n");
        for (int i = 1; i <= c.stored; ++i) Store(1, Card(100 * i, "u-cj-" + std::to_string(i)));
        for (int i = 0; i < c.sentBefore; ++i) {
            std::memset(context->serverAnswer, 0, sizeof context->serverAnswer);
            CopyField(context->serverAnswer, "{SS}A{RS}01{F}");
            ASSERT_EQ(TOF_TrsFileOneMoreSent(context, 1, 0, 1), 1);
        }
        Serve(c.scenario);
        CopyField(record->command, "cj");
        CopyField(record->service, "s0");
        CopyField(record->resultCode, "");
        CopyField(record->titleId, "ZNP_DSP_TITLE_SUMMARY");
        record->processingMode = 3;
        record->step = 3;
        context->loopState = 40;
        CardTransactionStep();
        EXPECT_STREQ(record->resultCode, c.rs) << c.stored << "/" << c.sentBefore << " " << c.scenario;
        EXPECT_EQ(record->step, 10);
        EXPECT_EQ(Pending(), c.pendingAfter) << c.scenario;
        EXPECT_EQ(Received().size(), c.requests) << c.scenario;
    }
}

// A version-1 card record holds its number protected (D8Z) and masked
// everywhere else: the server gets the clear number back in every place,
// while the stored record keeps it masked.
TEST_F(OfflineUpload, VersionOneSentWithTheClearNumberWhileTheStoreKeepsItMasked) {
    Begin("default answer reply rs=01\n");
    const std::string pan = "4970101234567893";
    Store(1, VersionOneCard(pan, "u-v1"));
    TraceCapture trace;
    EXPECT_EQ(Offline_UploadTransactions(0), 1);
    ASSERT_EQ(Received().size(), 1u);
    EXPECT_EQ(ReceivedTag("D1A")[0], pan);
    // The request sent is traced, its clear number masked.
    EXPECT_TRUE(trace.Contains("Requete emise"));
    for (const std::string& line : trace.Snapshot()) EXPECT_EQ(line.find(pan), std::string::npos) << line;
    EXPECT_EQ(ReceivedTag("TC3")[0], pan + "D30121011234");
    // No file of the till holds it in clear: the store, the spools, the
    // exchange logs.
    size_t files = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(tree.str())) {
        if (!entry.is_regular_file()) continue;
        ++files;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        EXPECT_EQ(text.find(pan), std::string::npos) << entry.path();
    }
    EXPECT_GT(files, 0u);
    EXPECT_EQ(Status(1, 1), 1);
}

// The transfer ticket (bit 2 of "OfflineTicket"): the ticket of the answer
// kept at the start, then per kind its records with their verdicts; nothing
// with "OfflineTicket" 3. (Mended: the cheque line printed masked as in the
// traces, its first nine and last five characters shown.)
TEST_F(OfflineUpload, TransferTicket_Mended) {
    Begin("answer reply rs=01\nanswer reply rs=20\ndefault answer reply rs=01\n");
    CopyField(Options.Enseigne, "MAGASIN");
    Store(1, Card(1500, "u-t1"));
    Store(1, Card(250, "u-t2", "", "c2"));
    Store(0, Cheque(3000, "u-t3"));
    KT_TEXT_WINDOW* f5 = KTS_GetWindow(context->box, "F5");
    ASSERT_NE(f5, nullptr);
    const std::string spool = f5->spoolPath;
    auto printed = [&] {
        std::ifstream in(spool, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    const std::string before = printed();
    CopyField(context->serverAnswer, "{SS}A{RS}00{D3L}      TICKET SERVEUR\r\n   LIGNE 2{F}");
    Options.OfflineTicket = 4;
    int count = 0;
    EXPECT_EQ(Offline_UploadTransactionsWithTicket(0, &count), 1);
    EXPECT_EQ(count, 3);
    const std::string ticket = printed().substr(before.size());
    // The date-time line is the upload's (the record's date and time).
    const std::string date(record->transactionDate), time(record->transactionTime);
    ASSERT_EQ(date.size(), 8u);
    ASSERT_EQ(time.size(), 6u);
    const std::string when = "LE " + date.substr(6, 2) + "-" + date.substr(4, 2) + "-" + date.substr(2, 2) + " A " +
                             time.substr(0, 2) + ":" + time.substr(2, 2) + ":" + time.substr(4, 2);
    // The printer window is 24 columns wide (22 usable): the 24-character
    // rules and the cheque line run onto a second line.
    const std::vector<std::string> lines = {
        "TICKET SERVEUR", "LIGNE 2",
        "======================", "          ==", "   CARTES DEGRADEES", when, "       MAGASIN",
        "----------------------", "          --", "XXXXXXXXXXXX0119", "12/30", "MONTANT", "      15.00 EUR",
        "DEBIT: ACCEPTE",
        "----------------------", "          --", "XXXXXXXXXXXX0119", "12/30", "MONTANT", "       2.50 EUR",
        "CREDIT: REFUSE",
        "======================", "          ==", "   CHEQUES DEGRADES", when, "       MAGASIN",
        "----------------------", "          --", "0123456 1****** ******", "78901", "MONTANT", "      30.00 EUR",
        "DEBIT: ACCEPTE",
        "======================", "          ==", "TICKET A CONSERVER", "======================", "          =="};
    std::string expected;
    for (const std::string& line : lines) expected += line + "\r\n";
    const size_t at = ticket.find("TICKET SERVEUR");
    ASSERT_NE(at, std::string::npos) << ticket;
    EXPECT_EQ(ticket.substr(at, expected.size()), expected);
    EXPECT_EQ(ticket.find("TICKET SERVEUR", at + 1), std::string::npos);

    // Without bit 2 nothing is printed and the upload says so.
    Renew("default answer reply rs=01\n");
    Store(1, Card(1500, "u-t4"));
    const std::string before3 = printed();
    CopyField(context->serverAnswer, "{SS}A{RS}00{D3L}TICKET SERVEUR{F}");
    Options.OfflineTicket = 3;
    EXPECT_EQ(Offline_UploadTransactionsWithTicket(0, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(printed(), before3);
}

// The summary asked by the cash register, through the main loop: every
// stored payment goes once (one request per UUID) and the cash register gets
// RS "01"; a second summary, with nothing left, is answered "01" by the
// dispatcher without any exchange.
TEST_F(OfflineUpload, SummaryOfTheCashRegisterSendsEachPaymentOnce) {
    Begin("default answer reply rs=01\n");
    Store(1, Card(1500, "u-e1"));
    Store(0, Cheque(3000, "u-e2"));
    Store(1, Card(2500, "u-e3"));
    const std::string summary = "{SS}R{PS}" + std::to_string(station) + "{SV}s0{CD}cj{F}";
    auto answered = [&](const char* rs) {
        for (const std::string& m : clock.received)
            if (m.find("{CD}cj") != std::string::npos && m.find(std::string("{RS}") + rs) != std::string::npos)
                return true;
        return false;
    };
    Send(summary);
    RunUntilIdle(200);
    EXPECT_TRUE(answered("01")) << ::testing::PrintToString(clock.received);
    EXPECT_EQ(ReceivedTag("UUID"), (std::vector<std::string>{"u-e1", "u-e3", "u-e2"}));
    EXPECT_EQ(Pending(), 0);
    clock.received.clear();
    Send(summary);
    RunUntilIdle(200);
    EXPECT_TRUE(answered("01")) << ::testing::PrintToString(clock.received);
    EXPECT_EQ(Received().size(), 3u);
}

// A record marked whose header was not moved (a stop between the two
// writes) is completed without being sent again; the next one goes.
TEST_F(OfflineUpload, MarkedRecordCompletedWithoutSending) {
    Begin("default answer reply rs=01\n");
    Store(1, Card(100, "u-marked"));
    Store(1, Card(200, "u-next"));
    CopyField(context->serverAnswer, "{SS}A{RS}01{F}");
    plat::ArmFault("tof.save", 1, "oper");
    EXPECT_EQ(TOF_TrsFileOneMoreSent(context, 1, 0, 1), -12);
    plat::ClearFaults();
    ASSERT_EQ(Status(1, 1), 1);
    ASSERT_EQ(Pending(), 2);
    EXPECT_EQ(Offline_UploadTransactions(0), 1);
    EXPECT_EQ(ReceivedTag("UUID"), (std::vector<std::string>{"u-next"}));
    EXPECT_EQ(Status(1, 1), 1);
    EXPECT_EQ(Status(1, 2), 1);
    EXPECT_EQ(Pending(), 0);
}

// A cheque taken offline by its mode while no server answers, then sent by
// the next upload: stored once, booked once (one request, its UUID), marked
// accepted.
TEST_F(OfflineUpload, ChequeTakenOfflineThenUploadedOnce) {
    Begin("default answer reply rs=01\n");
    // The terminal answers every command.
    testsupport::EpapFake epap;
    epap.protocols[4] = 16;
    Options.OfflineMode = 4;
    Options.IsServerCompatibleV2 = 1;
    CopyField(record->service, "s1");
    CopyField(record->command, "c1");
    CopyField(record->titleId, "ZNP_DSP_TITLE_DEBIT");
    std::memset(context->serverRequest, 0, sizeof context->serverRequest);
    CopyField(context->serverRequest, "{SS}R{PS}7{SV}s1{CD}c1{D10}1500{D0}978{F}");
    record->amount = 1500;
    CardReadRecord& card = record->cardReadRecord;
    card.technology = 7;
    card.presentCount = card.dataValid = 1;
    CopyField(card.eventData, "0001234 567890123456 1234567");
    card.eventLength = 28;
    EXPECT_EQ(Offline_RunMode(5, 1), 0);
    EXPECT_STREQ(record->resultCode, "01");
    ASSERT_EQ(Pending(), 1);
    ASSERT_EQ(Status(0, 1), 0);

    CopyField(record->service, "s0");
    CopyField(record->command, "cj");
    EXPECT_EQ(Offline_UploadTransactions(0), 1);
    const std::vector<std::string> received = Received();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(netsim::TagValue(received[0], "SV"), "s1");
    EXPECT_EQ(netsim::TagValue(received[0], "D10"), "1500");
    EXPECT_EQ(netsim::TagValue(received[0], "UUID").size(), 36u);
    EXPECT_EQ(Status(0, 1), 1);
    EXPECT_EQ(Pending(), 0);
}

// A version-1 card on the transfer ticket: its number read back from the
// protected value and the track, printed masked with the track's expiry;
// the clear number is not left in the record.
TEST_F(OfflineUpload, TransferTicketOfAVersionOneCard) {
    Begin("default answer reply rs=01\n");
    const std::string pan = "4970101234567893";
    Store(1, VersionOneCard(pan, "u-v1t"));
    KT_TEXT_WINDOW* f5 = KTS_GetWindow(context->box, "F5");
    ASSERT_NE(f5, nullptr);
    const std::string spool = f5->spoolPath;
    Options.OfflineTicket = 4;
    int count = 0;
    EXPECT_EQ(Offline_UploadTransactionsWithTicket(0, &count), 1);
    EXPECT_EQ(count, 1);
    std::ifstream in(spool, std::ios::binary);
    const std::string printed((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(printed.find("XXXXXXXXXXXX7893\r\n12/30\r\nMONTANT\r\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find(pan), std::string::npos);
    EXPECT_EQ(std::string(record->cardNumber), "");
    EXPECT_EQ(std::string(record->cardReadRecord.eventData), "");
}

// A write ("c8") against a stored verification request goes offline first:
// the MPA mode takes it and no server is tried; without a stored
// verification the same write goes to the server.
TEST_F(OfflineUpload, WriteAgainstAStoredVerificationGoesOfflineFirst) {
    Begin("default answer reply rs=00\n");
    testsupport::EpapFake epap;
    epap.protocols[4] = 16;
    Options.IsServerCompatibleV2 = 1;
    record->terminalModel = 640;
    record->terminalInfo.parts[0].modelFound = 1;
    CopyField(record->terminalInfo.identifier, "T1");
    CopyField(record->terminalInfo.parts[0].applicationVersion, "6.1.0.0");
    const std::string write = "{SS}R{PS}7{SV}s0{CD}c8{D10}4000{D0}978{E7}INV1{F}";
    auto pay = [&] {
        CopyField(record->service, "s0");
        CopyField(record->command, "c8");
        CopyField(record->titleId, "ZNP_DSP_TITLE_WRITE");
        CopyField(record->resultCode, "");
        std::memset(context->serverRequest, 0, sizeof context->serverRequest);
        CopyField(context->serverRequest, write.c_str());
        CopyField(context->transactionRequest, write.c_str());
        context->serverAnswer[0] = '\0';
        record->amount = 4000;
        record->cardReadRecord.presentCount = 0;
        record->flashLevel = 0;
        record->processingMode = 3;
        record->step = 3;
        context->connectionState = 0;
        context->loopState = 40;
        CardTransactionStep();
    };
    CopyField(context->serverRequest,
              "{SS}R{PS}7{SV}s0{CD}c5{D10}5000{D0}978{E7}INV1{MD838}a0000000421010{D1A}497012------9014{F}");
    ASSERT_GE(TOF_TrsFileAddVerifRequest(context, 0, 5000), 0);
    {
        TraceCapture trace;
        pay();
        EXPECT_TRUE(trace.Contains("Offline mode is forced : do not connect to any server"));
        EXPECT_EQ(sim->connections(), 0);
        EXPECT_EQ(netsim::TagValue(context->serverAnswer, "RS"), "01") << context->serverAnswer;
        EXPECT_EQ(Pending(), 1);
        EXPECT_STREQ(record->offlinePaymentType, "45");
    }
    // No verification left: the write goes to the server.
    Renew("default answer reply rs=00\n");
    TraceCapture trace;
    pay();
    EXPECT_FALSE(trace.Contains("Offline mode is forced"));
    EXPECT_EQ(sim->connections(), 1);
    EXPECT_EQ(Pending(), 0);
}

// A counted record missing from its file is passed over (counted refused)
// and the records behind it still go (mended: the upload stopped at it for
// ever).
TEST_F(OfflineUpload, MissingRecordIsPassedOver_Mended) {
    Begin("default answer reply rs=01\n");
    Store(1, Card(100, "u-lost"));
    Store(1, Card(200, "u-kept"));
    const std::string file = wtrs + "/ses0_00.wt";
    std::string text;
    {
        std::ifstream in(file, std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const size_t first = text.find("[1_0001:");
    ASSERT_NE(first, std::string::npos);
    text.erase(first, text.find("\r\n", first) + 2 - first);
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out << text;
    }
    ASSERT_EQ(Status(1, 1), -1);
    EXPECT_EQ(Offline_UploadTransactions(0), 1);
    EXPECT_EQ(ReceivedTag("UUID"), (std::vector<std::string>{"u-kept"}));
    EXPECT_EQ(Status(1, 2), 1);
    EXPECT_EQ(Pending(), 0);
    int stored = 0, sent = 0, verif = 0;
    EXPECT_EQ(TOF_TrsFileGetState(context, &stored, &sent, &verif), 2);  // one refused
}
