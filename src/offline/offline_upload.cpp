// Upload of the transactions stored offline: one server exchange per stored
// record, cards then cheques, each record marked with the server's verdict,
// then the transfer ticket.
#include "offline/offline_upload.h"

#include <openssl/evp.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_display.h"
#include "offline/offline_manager.h"
#include "offline/offline_protection.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "periph/interface_box.h"
#include "platform/clock.h"
#include "platform/test_hooks.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "transactions/card_checks.h"
#include "transactions/server_dialogue.h"
#include "transactions/terminal_commands.h"

namespace {

// Size of the heap copy of the server answer taken at start, for the ticket. start copies sizeof
// serverAnswer bytes into it, so it must not be smaller.
constexpr int kAnswerCopySize = 10242;
// What TOF_TrsFileGetNextRequestToSend gives for a record already marked,
// and for a counted record it cannot find.
constexpr int kTofNextMarked = 2;
constexpr int kTofNextMissing = -8;
// Ticket width; Rule fills every column.
constexpr int kTicketColumns = 24;

// Tag of a message bound for reading: true when present (value in out).
bool ReadTag(char* message, const char* code, char* out, int size) {
    // out is emptied first, so false always leaves an empty string. This reader goes through the
    // shared TAG_InitRead.
    out[0] = '\0';
    if (TAG_InitRead(message, kPosBufferSize, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// An empty text is not all digits. Example: "09" is true, while "9a" is false.
bool AllDigits(const char* text) {
    if (text[0] == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return false;
    return true;
}

// Writes one line of ticket text in zone F5, with the alignment letter passed to
// TOC_ZoneWriteAligned.
void Line(const char* text, char alignment) { TOC_ZoneWriteAligned("F5", text, alignment, kTicketColumns); }

void Rule(char c) {
    char text[kTicketColumns + 1];
    std::memset(text, c, kTicketColumns);
    text[kTicketColumns] = '\0';
    Line(text, 'C');
}

// All but the last four characters replaced by 'X'.
std::string MaskAllButLastFourX(const std::string& number) {
    // Example: "4970123456789012" gives "XXXXXXXXXXXX9012". Four characters or fewer are returned
    // unchanged.
    std::string masked = number;
    for (size_t i = 0; i + 4 < masked.size(); ++i) masked[i] = 'X';
    return masked;
}

void ClearInterfaceScripts() { ISAP_ClearAll(); }

// The same record again: its request back, the maintenance mark and the
// answer cleared, connect again.
void PrepareResend(OfflineTransactionUploader& up, EFTCBox* c, TransactionRecord* r) {
    // Step 1 makes the next processStep connect again with the request as it was sent.
    std::memcpy(c->serverRequest, up.savedRequest, sizeof up.savedRequest);
    up.step = 1;
    r->maintenanceInProgress = 0;
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    ClearInterfaceScripts();
}

// The terminal serial number into MF of the request (nothing when the
// terminal gives none): replaced when it differs, added when missing.
void AddUploadSerialNumber(EFTCBox* c, TransactionRecord* r) {
    // The serial number is fetched once when unknown; if still unknown, the request is left as it
    // is.
    if (!TerminalSerialNumberKnown()) GetTerminalSerialNumber();
    if (!TerminalSerialNumberKnown()) return;
    char serial[sizeof r->terminalSerialNumber];
    CopyText(serial, sizeof serial, r->terminalSerialNumber);
    char mf[sizeof r->terminalSerialNumber + 8];
    const bool present = ReadTag(c->serverRequest, "MF", mf, sizeof mf);
    // The same value already in MF means no write.
    if (present && std::strcmp(mf, serial) == 0) return;
    if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) != 1) return;
    if (present) TAG_Replace("MF", serial);
    else TAG_Set("MF", serial);
}

// A record stored without UUID (an older store) gets one made from its
// kind, its index and its text: the same on every send, so that the server
// books it once. Its index is the first record of the kind not sent yet.
void AddDerivedUuid(EFTCBox* c, int kind) {
    // The text is saved before the lookups, because TOF_TrsGetOneTransactionBySequence loads each
    // record into the server request; the text is put back before hashing. The index is the first
    // sequence with status 0, or 0 when none is found.
    char uuid[64];
    if (ReadTag(c->serverRequest, "UUID", uuid, sizeof uuid) && uuid[0] != '\0') return;
    const std::string text(c->serverRequest);
    int index = 0;
    for (int i = 1; i <= kTofFullCount; ++i) {
        int status = 0;
        if (TOF_TrsGetOneTransactionBySequence(c, kind, i, &status) != 1) break;
        if (status == 0) {
            index = i;
            break;
        }
    }
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    std::memcpy(c->serverRequest, text.data(), text.size());
    const std::string source = std::to_string(kind) + ":" + std::to_string(index) + ":" + text;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    // The UUID is SHA-256 of "kind:index:text". Its version nibble is set to 4 and its variant
    // bits to 10, and its first 16 bytes are written as 8-4-4-4-12 hex. A failed digest leaves the
    // request without a UUID.
    if (EVP_Digest(source.data(), source.size(), digest, &length, EVP_sha256(), nullptr) != 1 || length < 16) return;
    digest[6] = static_cast<unsigned char>((digest[6] & 0x0F) | 0x40);
    digest[8] = static_cast<unsigned char>((digest[8] & 0x3F) | 0x80);
    std::snprintf(uuid, sizeof uuid,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", digest[0], digest[1],
                  digest[2], digest[3], digest[4], digest[5], digest[6], digest[7], digest[8], digest[9], digest[10],
                  digest[11], digest[12], digest[13], digest[14], digest[15]);
    if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1) TAG_Set("UUID", uuid);
}

// Step 0 fetches the next record of the current kind. When the cards are exhausted, it turns to
// the cheques with service "s1". When the cheques are exhausted, it shows "all sent" and finishes.
// A marked or missing record is counted with verdict 0. Another negative result stops the upload.
// A record to send moves on to step 1.
void NextRecord(OfflineTransactionUploader& up) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // Without a time limit, abort is allowed while a record is chosen; Exchange inhibits it again
    // after each exchange.
    if (up.timeLimit == 0) c->abortInhibition = 0;
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    up.step = 1;
    up.result = TOF_TrsFileGetNextRequestToSend(c, up.isCard);
    if (up.result == 0) {
        if (up.isCard != 0) {
            up.firstPass = 1;
            up.isCard = 0;
            CopyText(r->service, sizeof r->service, "s1");
            up.step = 0;
            return;
        }
        ClearInterfaceScripts();
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_OFF_ALL_SENT");
        WSleep(2000);
        ClearInterfaceScripts();
        up.step = 3;
        return;
    }
    if (up.result == kTofNextMarked || up.result == kTofNextMissing) {
        // A record marked before a stop (its header not moved yet) is
        // completed without being sent again; a counted record that is
        // missing is passed over (counted refused), so that the records
        // behind it still go.
        if (TOF_TrsFileOneMoreSent(c, up.isCard, Options.OfflineTotalAmount > 0 ? 1 : 0, 0) < 1) {
            WSysError("-- ERROR --  Echec de marquage de transaction");
            up.step = 3;
            return;
        }
        up.step = 0;
        return;
    }
    if (up.result < 0) {
        up.step = 3;
        return;
    }
    up.retries = 0;
    AddDerivedUuid(c, up.isCard);
    char cd[sizeof r->command + 8];
    if (ReadTag(c->serverRequest, "CD", cd, sizeof cd) && cd[0] != '\0') {
        CopyText(r->command, sizeof r->command, cd);
        char dbd[16];
        // Without a numeric DBD, recordVersion keeps the previous record's value, which starts at
        // 1.
        if (ReadTag(c->serverRequest, "DBD", dbd, sizeof dbd) && AllDigits(dbd)) up.recordVersion = std::atoi(dbd);
        // Version 1 stored the number protected: the server wants it clear.
        if (up.recordVersion == 1) restoreClearPan();
    } else {
        // A record without CD is handled as "c1".
        CopyText(r->command, sizeof r->command, "c1");
    }
    // A short pause between records, after the first.
    if (up.firstPass == 0) WSleep(100);
}

// step is set to 2 before connecting, so a connection makes the next call exchange. Any
// connectionState other than 1 ends the upload.
void Connect(OfflineTransactionUploader& up) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    up.step = 2;
    ConnectServer(up.firstPass);
    if (c->connectionState != 1) {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
        up.step = 3;
    }
}

// Sends the record once and marks it with the server's RS. savedRequest is forced to end with a
// terminator. A DealServer result of 20 or more counts as booked; anything less ends the upload
// after this record.
void Exchange(OfflineTransactionUploader& up) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (up.firstPass != 0) {
        ClearInterfaceScripts();
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_OFF_SENDING");
        WSleep(3000);
        ClearInterfaceScripts();
    }
    up.step = 0;
    AddUploadSerialNumber(c, r);
    std::memcpy(up.savedRequest, c->serverRequest, sizeof up.savedRequest);
    up.savedRequest[sizeof up.savedRequest - 1] = '\0';

    r->uploading = 1;
    const int dealt = DealServer();
    r->uploading = 0;
    const bool counted = dealt >= 20;
    // The server has booked it, the record is not marked yet: a stop here
    // sends it again with its UUID.
    if (counted) plat::CrashPoint("upload.answer");
    if (counted) ++up.sentCount;
    else up.step = 3;
    if (up.timeLimit == 0) c->abortInhibition = 1;

    char rs[16];
    const bool rsPresent = ReadTag(c->serverAnswer, "RS", rs, sizeof rs) && rs[0] != '\0';
    const int rsValue = rsPresent ? std::atoi(rs) : 0;
    bool resend = false, interrupted = false;
    // With a maintenance started, an answer counted with an all-digit RS of 9 or less keeps the
    // record booked. Otherwise the count is undone: RS absent or below 11 sends it again, and 11
    // or more stops. Example: RS "10" resends, while "12" stops.
    if (r->maintenanceInProgress != 0) {
        // A maintenance began during the exchange. An answer that accepted
        // the record has booked it: it is marked below, never sent again.
        const bool accepted = counted && rsPresent && AllDigits(rs) && rsValue <= 9;
        if (!accepted) {
            interrupted = true;
            CopyField(r->resultCode, "");
            if (counted) --up.sentCount;
            if (!rsPresent || rsValue < 11) {
                WSysError("** INFO. ** Maintenance lancee lors d'un transfert de transactions degradees, renvoi de la "
                          "transaction courante");
                PrepareResend(up, c, r);
            } else {
                WSysError("-- ERROR -- Maintenance lancee et echouee lors d'un transfert de transactions degradees, "
                          "arret transmission.");
                std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
                ClearInterfaceScripts();
                up.step = 3;
            }
        } else {
            r->maintenanceInProgress = 0;
        }
    }
    if (interrupted) {
        // Sent again or stopped above: nothing to mark.
    } else if (!rsPresent) {
        WSysError("-- ERROR -- Extraction acceptation serveur echouee");
        up.step = 3;
    } else {
        CopyField(r->resultCode, rs);
        // RS 10 or more sends the record again up to min(option, 99) times. Example: an option of
        // 3 gives three resends, and then the record is marked with its RS.
        if (rsValue >= 10) {
            if (up.retries < std::min(Options.TrsUploadNbRetryOnFail, 99)) {
                PrepareResend(up, c, r);
                resend = true;
                ++up.retries;
                WSysError("** INFO. ** RS indique un echec, nouvelle tentative d'envoi, numero de reessai : %d",
                          up.retries);
            } else {
                WSysError("** INFO. ** RS indique un echec, nombre de tentatives d'envoi depasse");
            }
        }
        // Marking works on the request as it was sent. No mark is made when DealServer returned -5
        // or a resend is prepared; a failed mark stops the upload.
        std::memcpy(c->serverRequest, up.savedRequest, sizeof up.savedRequest);
        if (dealt != -5 && !resend &&
            TOF_TrsFileOneMoreSent(c, up.isCard, Options.OfflineTotalAmount > 0 ? 1 : 0, rsValue) < 1) {
            WSysError("-- ERROR --  Echec de marquage de transaction");
            up.step = 3;
        }
    }
    TOC_CloseServer(c);
    showPendingOfflineCount(0);
    // Example: with a limit of 30000 and 31000 ms elapsed since start, the upload finishes after
    // this record.
    if (up.timeLimit > 0 && plat::MonotonicMs() - up.startTime >= up.timeLimit) up.step = 3;
    up.firstPass = 0;
}

}  // namespace

// step stays at 3 until start, so isFinished is true for an uploader never started.
OfflineTransactionUploader::OfflineTransactionUploader(int limit) {
    result = 0;
    step = 3;  // never started: finished at once
    startTime = 0;
    sentCount = 0;
    std::memset(savedRequest, 0, sizeof savedRequest);
    std::memset(savedSv, 0, sizeof savedSv);
    std::memset(savedCd, 0, sizeof savedCd);
    firstPass = 1;
    isCard = 1;
    timeLimit = limit;
    recordVersion = 1;
    retries = 0;
    savedAnswer = nullptr;
    ticketPrinted = 0;
}

OfflineTransactionUploader::~OfflineTransactionUploader() { delete[] savedAnswer; }

// False without a context or record. It keeps a copy of the current answer for the ticket, marks
// uploads as pending and stamps the start time. It saves the service and command for end, and runs
// the upload as service "s0", beginning with the cards.
bool OfflineTransactionUploader::start() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return false;
    delete[] savedAnswer;
    savedAnswer = new char[kAnswerCopySize]();
    std::memcpy(savedAnswer, c->serverAnswer, sizeof c->serverAnswer);
    step = 0;
    Offline_SetPending(true);
    startTime = plat::MonotonicMs();
    firstPass = 1;
    isCard = 1;
    sentCount = 0;
    WGetLocalDateTime(r->transactionDate, r->transactionTime);
    CopyText(savedSv, sizeof savedSv, r->service);
    CopyText(savedCd, sizeof savedCd, r->command);
    CopyText(r->service, sizeof r->service, "s0");
    return true;
}

bool OfflineTransactionUploader::isFinished() { return step == 3; }

// One step per call: 0 picks a record, 1 connects, 2 exchanges. Any other value ends the upload.
void OfflineTransactionUploader::processStep() {
    switch (step) {
        case 0: NextRecord(*this); break;
        case 1: Connect(*this); break;
        case 2: Exchange(*this); break;
        default:
            WSysError("-- ERROR -- OfflineTransactionUploader::processStep : unknown step %d", step);
            step = 3;
            break;
    }
}

// Shows the count, prints the ticket from the saved answer, then clears both server buffers and
// restores the service and command saved by start.
void OfflineTransactionUploader::end() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    showPendingOfflineCount(1);
    editTransferTicket();
    delete[] savedAnswer;
    savedAnswer = nullptr;
    if (c != nullptr) {
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
        if (timeLimit == 0) c->abortInhibition = 0;
    }
    if (r != nullptr) {
        CopyText(r->service, sizeof r->service, savedSv);
        CopyText(r->command, sizeof r->command, savedCd);
    }
}

namespace {

// "MM/YY" of an expiry that starts YYMM; empty when it does not.
std::string ExpiryText(const char* yymm) {
    // Example: "2512" gives "12/25".
    if (std::strlen(yymm) < 4) return "";
    return std::string(yymm + 2, 2) + "/" + std::string(yymm, 2);
}

// The lines of the ticket text D3L of the answer kept at the start, each
// without up to six leading blanks.
void PrintAnswerTicket(char* answer) {
    // D3L is cut at CR, LF or CR LF. Empty lines are not printed, and up to six leading whitespace
    // characters are dropped. Example: "   TOTAL\r\nOK" prints "TOTAL" and then "OK".
    std::string d3l(kPosBufferSize, '\0');
    if (answer == nullptr || !ReadTag(answer, "D3L", d3l.data(), static_cast<int>(d3l.size()))) return;
    d3l.resize(std::strlen(d3l.c_str()));
    size_t at = 0;
    while (at < d3l.size()) {
        size_t end = d3l.find_first_of("\r\n", at);
        if (end == std::string::npos) end = d3l.size();
        std::string line = d3l.substr(at, end - at);
        size_t skip = 0;
        while (skip < 6 && skip < line.size() && std::isspace(static_cast<unsigned char>(line[skip])) != 0) ++skip;
        if (end > at) Line(line.c_str() + skip, 'G');
        at = end;
        // CR LF ends one line.
        if (at < d3l.size() && d3l[at] == '\r' && at + 1 < d3l.size() && d3l[at + 1] == '\n') at += 2;
        else if (at < d3l.size()) ++at;
    }
}

// The card lines of a stored card record: false when the record cannot give
// them (the ticket stops).
bool PrintCardLines(EFTCBox* c, TransactionRecord* r) {
    // DBD "2" takes the expiry from a six-character MD853 and the number from D1A of at most 31
    // characters; a missing value is logged and printed as an empty line. Any other DBD restores
    // the clear number and reads TC3 into the event data. The lines are printed only when
    // CheckIso2Track gives 1.
    char dbd[16];
    ReadTag(c->serverRequest, "DBD", dbd, sizeof dbd);
    std::string number, expiry;
    if (std::strcmp(dbd, "2") == 0) {
        char md853[16], d1a[64];
        if (ReadTag(c->serverRequest, "MD853", md853, sizeof md853) && std::strlen(md853) == 6)
            expiry = ExpiryText(md853);
        else
            WSysError("[OfflineTransactionUploader::editTransferTicket] Application expiry date (tag %s) not found "
                      "into V2 transaction",
                      "MD853");
        if (ReadTag(c->serverRequest, "D1A", d1a, sizeof d1a) && d1a[0] != '\0' && std::strlen(d1a) <= 31)
            number = MaskAllButLastFourX(d1a);
        else
            WSysError("[OfflineTransactionUploader::editTransferTicket] Truncated PAN (tag %s) not found into V2 "
                      "transaction",
                      "D1A");
    } else {
        restoreClearPan();
        CardReadRecord& card = r->cardReadRecord;
        char tc3[sizeof card.eventData];
        if (!ReadTag(c->serverRequest, "TC3", tc3, sizeof tc3)) return false;
        CopyText(card.eventData, sizeof card.eventData, tc3);
        card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
        const bool split = CheckIso2Track() == 1;
        if (split) {
            number = MaskAllButLastFourX(std::string(r->cardNumber, strnlen(r->cardNumber, sizeof r->cardNumber)));
            expiry = ExpiryText(r->expiryDate);
        }
        // The clear number read back goes no further than these lines.
        std::memset(card.eventData, 0, sizeof card.eventData);
        card.eventLength = 0;
        ClearCardTrackFields();
        // The request is wiped here; editTransferTicket puts it back from its own copy.
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        if (!split) return false;
    }
    Line(number.c_str(), 'G');
    Line(expiry.c_str(), 'G');
    return true;
}

}  // namespace

// Prints only when bit 4 of OfflineTicket is set; ticketPrinted is set before any line, so a
// ticket stopped halfway still counts. Cards (kind 1) come before cheques (kind 0), each with its
// header once. Returns 0 when a record cannot give its lines, else 1.
int OfflineTransactionUploader::editTransferTicket() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr || (Options.OfflineTicket & 4) == 0) return 0;
    ticketPrinted = 1;
    PrintAnswerTicket(savedAnswer);
    int printed = 0;
    for (const int kind : {1, 0}) {
        bool headerDone = false;
        for (int index = 1;; ++index) {
            int status = 0;
            if (TOF_TrsGetOneTransactionBySequence(c, kind, index, &status) != 1) break;
            // Records with status 0 are skipped. Status 1 prints "ACCEPTE", and status 2 prints
            // the failure text of debit or credit.
            if (status != 1 && status != 2) continue;
            if (!headerDone) {
                headerDone = true;
                Rule('=');
                Line(kind == 1 ? "CARTES DEGRADEES" : "CHEQUES DEGRADES", 'C');
                char when[64] = "";
                formatTicketDateTime(r->transactionDate, r->transactionTime, when);
                Line(when, 'C');
                if (Options.Enseigne[0] != '\0') Line(Options.Enseigne, 'C');
            }
            Rule('-');
            char cd[16];
            if (kind == 1) {
                if (!ReadTag(c->serverRequest, "CD", cd, sizeof cd)) return 0;
                // The v1 lines read the request again: kept apart.
                const std::string request(c->serverRequest);
                if (!PrintCardLines(c, r)) return 0;
                std::memset(c->serverRequest, 0, sizeof c->serverRequest);
                std::memcpy(c->serverRequest, request.data(), request.size());
            } else {
                ReadTag(c->serverRequest, "CD", cd, sizeof cd);
                char tc3[128];
                if (!ReadTag(c->serverRequest, "TC3", tc3, sizeof tc3)) return 0;
                // The cheque line masked as in the traces: a spooled ticket
                // is a file like any other.
                char masked[sizeof tc3];
                MaskCmc7Line(tc3, masked, sizeof masked);
                Line(masked, 'G');
            }
            char d10[32], d0[16];
            if (!ReadTag(c->serverRequest, "D10", d10, sizeof d10) || !ReadTag(c->serverRequest, "D0", d0, sizeof d0))
                return 0;
            Line("MONTANT", 'G');
            char amount[64] = "";
            formatAmountText(amount, std::strtoll(d10, nullptr, 10));
            // Another currency than ours is printed without a name.
            if (std::atoi(d0) != Options.NumericalCurrency) {
                const std::string ours = std::string(" ") + Options.AlphabeticalCurrency;
                const size_t length = std::strlen(amount);
                if (length >= ours.size() && ours.size() > 1 && std::strcmp(amount + length - ours.size(), ours.c_str()) == 0)
                    amount[length - ours.size()] = '\0';
            }
            Line(amount, 'C');
            // "c1", in any case, is a debit; every other code prints as a credit.
            const bool debit = strcasecmp(cd, "c1") == 0;
            char verdict[64];
            std::snprintf(verdict, sizeof verdict, "%s: %s", debit ? "DEBIT" : "CREDIT",
                          status == 1 ? "ACCEPTE" : (debit ? "ECHEC ENREGISTREMENT SERVEUR" : "REFUSE"));
            Line(verdict, 'G');
            ++printed;
        }
    }
    // The closing lines are printed only when at least one record was printed.
    if (printed > 0) {
        Rule('=');
        Line("TICKET A CONSERVER", 'G');
        Rule('=');
        Line("", 'C');
    }
    return 1;
}

int Offline_UploadTransactions(int timeLimit) {
    OfflineTransactionUploader uploader(timeLimit);
    uploader.run();
    // The number of records the server booked, after the uploader ran.
    return uploader.sentCount;
}

int Offline_UploadTransactionsWithTicket(int timeLimit, int* count) {
    OfflineTransactionUploader uploader(timeLimit);
    uploader.run();
    // count is optional; the return value tells only whether the ticket was printed.
    if (count != nullptr) *count = uploader.sentCount;
    return uploader.ticketPrinted != 0 ? 1 : 0;
}
