// Cheque path of the transaction: start (step 0), reading (step 1),
// authorisation (step 3) and end (step 10), by reading phase (the record's
// processingMode): 1 read, 3 authorisation, 4 writing of the cheque.
#include "transactions/cheque_steps.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_services.h"
#include "periph/terminal_box.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/program_hooks.h"
#include "station/protected_pan_app.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "transactions/cheque_reading.h"
#include "transactions/manual_entry.h"
#include "transactions/pos_answer.h"
#include "transactions/request_helpers.h"
#include "transactions/server_dialogue.h"
#include "transactions/server_messages.h"
#include "transactions/tag_rules.h"
#include "transactions/transaction_phase.h"
#include "transactions/wait_callback.h"

namespace {

// Low seven bits of pinpadProtocolClass for which the cheque writing waits for no echo, so
// ReadCheque moves straight on to step 3.
constexpr int kPzrProtocol = 4;
// readerSet bit meaning the line must be read by the reader through the terminal. It is set when
// the request gives no usable line, and phase 4 tests it before writing.
constexpr uint32_t kChequeFromTerminal = 0x8000;
// Written to the port trace once the cheque request has been acknowledged.
constexpr int kChequePortMarker = 7777777;
// Title of debits (c1, c5, c6, c7). PrepareWriting writes a cheque only under this title, so a
// cancellation ("c3") is never written.
constexpr const char* kDebitTitle = "ZNP_DSP_TITLE_DEBIT";

// Puts the record and context back to a blank cheque transaction. Both the server request and the
// transaction request start as copies of the POS request, so every tag the start step reads comes
// from the POS. Each copy takes the destination's size from posRequest.
void ResetChequeTransaction(EFTCBox* c, TransactionRecord* r) {
    std::memset(r->resultCode, 0, sizeof r->resultCode);
    c->abortInCallback = 0;
    SaveRequestServiceCommand("", "");
    ResetTransactionGlobals();
    r->posAnswerState = 0;
    r->echoTimedOut = 0;
    r->manualEntryActive = 0;
    if (Options.SpecialMenu != 0) Options.SpecialMenu = 3;
    c->abortCode = 0;
    r->readerSet = 0;
    r->keepAliveSec = 600;
    r->resetRequired = 0;
    r->amountPresent = r->currencyPresent = 0;
    r->amount = r->currency = 0;
    r->chequeAmount = 0;
    std::memset(r->chequeDate, 0, sizeof r->chequeDate);
    ClearCardRecords();
    SetChequeLineValid(0);
    // 1 only when a protocol class is set in the low seven bits and LabelIsTalvo holds. It governs
    // whether the writing, its answer and the closing abort happen.
    ConcurrentCheckCard = (c->pinpadProtocolClass & 0x7F) != 0 && LabelIsTalvo(c) ? 1 : 0;
    std::memcpy(c->serverRequest, c->posRequest, sizeof c->serverRequest);
    std::memcpy(c->transactionRequest, c->posRequest, sizeof c->transactionRequest);
}

// The cheque line given in the request (D1A first, else D40), when the
// resource is the company's: the reading is skipped. A line too long for the
// record is kept out and typed as a keyboard line, so that the line check
// refuses it.
void TakeLineFromRequest(EFTCBox* c, TransactionRecord* r) {
    char line[kPosBufferSize];
    const bool given = GetTagOf(c->transactionRequest, "D1A", line, sizeof line) ||
                       GetTagOf(c->transactionRequest, "D40", line, sizeof line);
    // For another label, or with no line given, the reader must read the cheque: phase 1 and the
    // terminal bit.
    if (!LabelIsTalvo(c) || !given) {
        r->readerSet |= kChequeFromTerminal;
        r->processingMode = 1;
        return;
    }
    char d15[8] = "";
    // A D15 of exactly "0" types the line as keyed; any other value, or no D15, types it as read
    // from a cheque.
    const bool keyed = GetTagOf(c->transactionRequest, "D15", d15, sizeof d15) && std::strcmp(d15, "0") == 0;
    CardReadRecord& card = r->cardReadRecord;
    const size_t length = std::strlen(line);
    // A line longer than kCardEventDataMax leaves eventData empty, so eventLength is 0 and the
    // keyboard typing sends it through the check in phase 3.
    if (length > kCardEventDataMax) {
        TraceLog(TRACE_ERROR, "[CHECK]", "Ligne CMC7 de la requete trop longue (%u caracteres)",
                 static_cast<unsigned>(length));
        card.eventData[0] = '\0';
        card.technology = CARD_TECH_KEYBOARD;
    } else {
        CopyText(card.eventData, sizeof card.eventData, line);
        card.technology = keyed ? CARD_TECH_KEYBOARD : CARD_TECH_CHEQUE;
    }
    card.origin = 0;
    card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
    card.presentCount = 1;
    card.dataValid = 1;
    // Phase 3 skips the reading: ReadCheque goes straight to the authorisation.
    r->processingMode = 3;
}

// The server answer's D16 and cheque line rewritten by the BIN table.
void RewriteByBinTable(EFTCBox* c) {
    // Nothing changes when D16 is absent, when neither line tag is present, when the answer cannot
    // be loaded or when the lookup does not return 1. D1A is preferred, and the rewritten line
    // goes back under the tag it came from.
    char d16[8] = "";
    if (!GetTagOf(c->serverAnswer, "D16", d16, sizeof d16)) return;
    const char* lineTag = "D1A";
    char line[kCardEventDataMax + 1] = "";
    if (!GetTagOf(c->serverAnswer, lineTag, line, sizeof line)) {
        lineTag = "D40";
        if (!GetTagOf(c->serverAnswer, lineTag, line, sizeof line)) return;
    }
    char code[8];
    CopyText(code, sizeof code, d16);
    // Bound for writing first: a record that names an application adds it
    // to the answer (D3V).
    if (LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return;
    if (LookupBinTable(line, sizeof line, code, sizeof code, nullptr) != 1) return;
    // Both replacements come from the writable copies that LookupBinTable was given, and they go
    // into the message loaded just before.
    TAG_Replace("D16", code);
    TAG_Replace(lineTag, line);
}

// The chained exchange stays armed only after an approved debit ("01") of a
// kind it allows.
void UpdateSecondPass(EFTCBox* c, TransactionRecord* r) {
    // An absent RS clears the chained exchange as well.
    char rs[8] = "";
    if (GetTagOf(c->serverAnswer, "RS", rs, sizeof rs) && std::strcmp(rs, "01") == 0 && CdIs(r->command, "c1") &&
        (Options.FIRAIPaymentType & 4) != 0)
        return;
    Options.ActivateFIRAI = 0;
}

// Adds VWAY, the server index counted from 1 (currentServer 0 gives 1), and SNI to the answer.
// Nothing is added when the answer cannot be loaded.
void CompleteServerAnswer(EFTCBox* c, TransactionRecord* r) {
    if (LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return;
    TAG_SetInt("VWAY", r->currentServer + 1);
    TAG_Set("SNI", GetCurrentServerSni(c, r));
}

// No server and no offline mode. A "c1" debit that has a non-empty user text for the offline
// denial gets the offline refusal screen. Any other case gets the LAN failure error. Both set RS
// "31".
void RefuseOffline(TransactionRecord* r) {
    char text[256] = "";
    if (CdIs(r->command, "c1") &&
        TOC_GetPosmTexts("ZNP_DSP_USER_OFF_DENIED", text, nullptr, nullptr, sizeof text) == 1 && text[0] != '\0') {
        Offline_DisplayResult("ZNP_DSP_HOLDER_OFF_DENIED", "ZNP_DSP_USER_OFF_DENIED",
                              Options.DeactivateOfflineValidation == 0 ? 1 : 0);
    } else {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
    }
    SetRs(r, "31");
}

// The wait callback is taken off for the "9001" abort and put back afterwards.
void AbortWithReset(int mode) {
    EPAP_SetWaitCallback(nullptr);
    AbortTransaction("9001", mode);
    EPAP_SetWaitCallback(WaitCallback);
}

// Phase 3: the authorisation with the server, or offline.
void Authorise(EFTCBox* c, TransactionRecord* r, int* status) {
    // In degraded server-only mode no connection is tried. A connection already open is still
    // used.
    if (Offline_IsDegradedServerOnly() != 0)
        TraceLog(TRACE_INFO, "[CHECK]", "Offline mode is forced : do not connect to any server");
    else if (c->connectionState == 0)
        ConnectServer(1);
    if (c->connectionState == 1) {
        // When the cheque tags cannot be added, no exchange takes place and status stays as it
        // was.
        if (LabelIsTalvo(c) && AddChequeTags() != 0) {
            TraceLog(TRACE_WARN, "[CHECK]", "Erreur lors de la creation de la requete cheque du serveur");
        } else if (DealServer() >= 20) {
            UploadOfflineAfterExchange();
            UpdateSecondPass(c, r);
            RewriteByBinTable(c);
            ApplyAdditionalPrintingFormat();
            SpoolServerTicket();
            CompleteServerAnswer(c, r);
        }
    } else {
        // A mode of 0 means no offline mode applies, so the transaction is refused.
        const int mode = Offline_SelectModeType();
        if (mode != 0)
            *status = Offline_RunMode(mode, Offline_IsDegradedServerOnly());
        else
            RefuseOffline(r);
    }
    if (Options.OfflineMode != 0) Offline_ShowPendingCount(1);
    // The phase moves to 4 whatever happened, so the next ReadCheque tries the writing.
    r->processingMode = 4;
}

// Phase 4: the amount and date to write, from an approved answer. false
// when the cheque is not to be written (no writing asked, or an answer that
// does not allow it, which ends the transaction).
bool PrepareWriting(EFTCBox* c, TransactionRecord* r, bool* endNow) {
    *endNow = false;
    // Any RS starting with '0' (e.g. "00" or "01") allows the writing. The amount and date go
    // straight into the record.
    if (Options.Cmc7Print == 0 || std::strcmp(r->titleId, kDebitTitle) != 0) return false;
    char rs[8] = "";
    if (!GetTagOf(c->serverAnswer, "RS", rs, sizeof rs) || rs[0] != '0' ||
        !ReadChequeAnswerAmountAndDate(&r->chequeAmount, r->chequeDate, sizeof r->chequeDate)) {
        TraceLog(TRACE_WARN, "[CHECK]", "Reponse serveur sans montant ou date valides : cheque non ecrit");
        *endNow = true;
        return false;
    }
    return true;
}

}  // namespace

// Step 0. Debits and cancellations are acknowledged with code 0, every other command with 3. The
// amount is kept only when D10 and D0 both read.
void StartChequeTransaction() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    ResetChequeTransaction(c, r);
    int code = 3;
    if (CdIn(r->command, {"c1", "c5", "c6", "c7"})) {
        code = 0;
        CopyText(r->titleId, sizeof r->titleId, kDebitTitle);
    } else if (CdIs(r->command, "c3")) {
        code = 0;
        CopyText(r->titleId, sizeof r->titleId, "ZNP_DSP_TITLE_CANCEL");
    }
    char value[32];
    int32_t amount = 0;
    int currency = 0;
    if (GetTagOf(c->transactionRequest, "D10", value, sizeof value) && TAG_GetLong("D10", &amount, 1) == 1 &&
        TAG_GetInt("D0", &currency, 1) == 1) {
        r->amountPresent = r->currencyPresent = 1;
        r->amount = amount;
        r->currency = currency;
    }
    if (GetTagOf(c->transactionRequest, "CMC7PRN", value, sizeof value)) {
        // CMC7PRN can only lower Cmc7Print. With Cmc7Print 2, a value of "1" gives 1 and "5"
        // leaves 2. A negative or non-numeric value gives 0, which turns the writing off.
        const int asked = std::max(0, std::atoi(value));
        if (asked < Options.Cmc7Print) Options.Cmc7Print = asked;
    }
    // TakeLineFromRequest then settles the phase: 1 to read, or 3 when the request gave the line.
    r->processingMode = 3;
    TakeLineFromRequest(c, r);
    // When the acknowledgement fails the step stays 0.
    if (!AcknowledgeRequest(c, r, code)) return;
    r->step = 1;
    EPAP_MarkPortTrace(kChequePortMarker);
}

// Step 1 arms the current phase. Step 2 means an echo is awaited; otherwise the step goes to 3, or
// to 10 on a failure.
void ReadCheque() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    CardReadRecord& card = r->cardReadRecord;
    int status = 0;
    bool echoWait = false;
    switch (r->processingMode) {
        case 1:
            // The hidden service menu runs at most once a transaction, because TouchMode becomes
            // 2. An abort code of 1 or 2 aborts; a SpecialMenu of 2 leaves the step at 1.
            if (Options.TouchMode == 1) {
                RunHiddenServiceMenu();
                Options.TouchMode = 2;
                if (c->abortCode == 1 || c->abortCode == 2) {
                    AbortWithReset(1);
                    return;
                }
                if (Options.SpecialMenu == 2) return;
            }
            if (Options.SpecialMenu != 0) Options.SpecialMenu = 1;
            // Without the concurrent card path, the end must reset the reader.
            if (ConcurrentCheckCard == 0) r->resetRequired = 1;
            status = StartChequeDetection();
            echoWait = status == 0;
            break;
        case 3:
            // A keyed line that fails the check ends the transaction with RS "11" after a 1.5 s
            // error screen.
            if (LabelIsTalvo(c) && card.technology == CARD_TECH_KEYBOARD && IsCmc7TrackValid() == 0) {
                r->step = 10;
                SetRs(r, "11");
                TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_BAD_NUMBER");
                WSleep(1500);
                return;
            }
            break;
        case 4:
            // The writing is sent only on the concurrent path, and only for a line that came with
            // a card technology or from the terminal.
            if (ConcurrentCheckCard == 1 && (card.technology != 0 || (r->readerSet & kChequeFromTerminal) != 0)) {
                bool endNow = false;
                if (PrepareWriting(c, r, &endNow)) {
                    status = StartChequeWriting();
                    echoWait = status == 0 && (c->pinpadProtocolClass & 0x7F) != kPzrProtocol;
                } else if (endNow) {
                    r->step = 10;
                    return;
                }
            }
            break;
        default: status = PV_CMD_INTERNAL; break;
    }
    r->step = 2;
    if (status != 0) {
        // A failure to send the writing is not reported, but it still ends the transaction.
        if (r->processingMode != 4) ReportTerminalResult(status);
        r->step = 10;
        return;
    }
    // Without an echo to wait for, the answer is read at once in step 3. A phase 3 with a valid
    // line gets here with status 0 and no echo.
    if (!echoWait) r->step = 3;
}

// Step 3. In phase 1 a valid line (phase now 3) sends the transaction back to step 1 for the
// authorisation. Phase 0 on this label is a cheque that was not read: error screen, hidden menu,
// ejection on the concurrent path and PV_CTL_ERROR.
int ChequeTransactionStep() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    int status = 0;
    bool goBack = false;
    switch (r->processingMode) {
        case 1:
            if (Options.SpecialMenu != 0) Options.SpecialMenu = 3;
            status = ReadChequeDetectionAnswer();
            goBack = r->processingMode > 0;
            if (r->processingMode == 0 && LabelIsTalvo(c) &&
                (r->cardReadRecord.technology == CARD_TECH_CHEQUE || ConcurrentCheckCard != 0)) {
                TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_CHECK_NOT_READ");
                WSleep(1500);
                RunHiddenServiceMenu();
                if (c->abortCode == 1 || c->abortCode == 2) {
                    AbortWithReset(1);
                    return status;
                }
                if (Options.SpecialMenu == 2) return status;
                if (ConcurrentCheckCard != 0) EjectCheque();
                status = PV_CTL_ERROR;
            }
            break;
        case 3:
            // status changes only when an offline mode ran, and a non-zero result is reported
            // below.
            Authorise(c, r, &status);
            goBack = true;
            break;
        case 4:
            if (ConcurrentCheckCard == 1) ReadChequeWritingAnswer();
            status = 0;
            break;
        default: status = PV_CMD_INTERNAL; break;
    }
    // The step moves only when loopState is 40; otherwise it is left for a later call. Once it
    // moves, a failure is reported and ends the transaction. Otherwise the authorisation and a
    // successful read go back to step 1, and the writing ends.
    if (c->loopState != 40) return status;
    r->step = 10;
    if (status != 0) {
        ReportTerminalResult(status);
        return status;
    }
    if (goBack) r->step = 1;
    return status;
}

// On the concurrent path the reader is aborted first, and resetRequired is cleared when
// Options.IsConcurrentCheckCard is set. The card path's end then runs.
int EndChequeTransaction() {
    TransactionRecord* r = GetTransactionRecord();
    if (ConcurrentCheckCard == 1) {
        AbortWithReset(0);
        if (Options.IsConcurrentCheckCard != 0 && r != nullptr) r->resetRequired = 0;
    }
    return EndCardTransaction();
}
