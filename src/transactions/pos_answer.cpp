// Answers to the cash register and the end of a transaction.
#include "transactions/pos_answer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/pos_link.h"
#include "station/process_options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "transactions/awaited_calls.h"
#include "transactions/maintenance.h"
#include "transactions/manual_entry.h"
#include "transactions/server_dialogue.h"
#include "transactions/server_messages.h"
#include "transactions/terminal_commands.h"
#include "transactions/transaction_phase.h"
#include "transactions/wait_callback.h"
#include <strings.h>

namespace {

// The SV and CD of the request being served, set by SaveRequestServiceCommand. BuildAbortAnswer
// answers with them, and AnswerAbort shows its error message only when g_savedSv is not empty.
char g_savedSv[10];
char g_savedCd[10];

}  // namespace

int BuildPosAnswer(char* buffer, int size, const char* sv, const char* cd) {
    const TransactionRecord* record = GetTransactionRecord();
    // Loads a fresh tag message (1, the value BuildFinalAnswer uses for an empty answer) and sets
    // SS "A", PS, SV and CD. It returns 1 only when every tag was written and 0 at the first
    // failure. A null sv or cd is written as an empty value, and without a record PS is empty.
    if (LoadTagMessage(buffer, size, 1) != 1) return 0;
    const char* station = record ? record->station : "";
    if (TAG_Set("SS", "A") != 1 || TAG_Set("PS", station) != 1 || TAG_Set("SV", sv ? sv : "") != 1 ||
        TAG_Set("CD", cd ? cd : "") != 1)
        return 0;
    return 1;
}

int SendPosResult(int code) {
    EFTCBox* context = GetEftContext();
    // Only a single digit from 0 to 9 is sent: code 3 becomes the one-character answer "3", which
    // SendPosAnswer traces as an acknowledgement. The request and answer buffers are wiped first.
    if (context == nullptr || code < 0 || code > 9) return -1;
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    std::memset(context->posAnswer, 0, sizeof context->posAnswer);
    context->posAnswer[0] = static_cast<char>('0' + code);
    return SendPosAnswer(context->posAnswer, sizeof context->posAnswer, 0, context->posTimeout);
}

int SendPosAnswer(char* text, int size, int signal, int timeoutSec) {
    if (text == nullptr || size <= 0) return -1;
    EFTCBox* context = GetEftContext();
    int result = -1;
    // The text must be non-empty and end with a NUL inside size; otherwise nothing is written and
    // the result is -1.
    const size_t length = strnlen(text, static_cast<size_t>(size));
    if (length > 0 && length < static_cast<size_t>(size)) {
        PosLinkHandle* link = context ? context->posLink : nullptr;
        // Success means a positive return from ZelDiaWrite. The exchange is logged only when the
        // debug level is non-zero.
        if (ZelDiaWrite(text, static_cast<int>(length), link, signal, timeoutSec) > 0) {
            if (length == 1) TraceLog(TRACE_INFO, "[TRV_71]", "Acquittement requete: %s", text);
            if (context != nullptr && context->debugLevel != 0)
                LogExchange(0, text, context->exchangeLogName, context->logSizeKb);
            result = 1;
        }
    }
    // The text is wiped whether or not it was sent.
    std::memset(text, 0, static_cast<size_t>(size));
    return result;
}

int SaveRequestServiceCommand(const char* sv, const char* cd) {
    std::memset(g_savedSv, 0, sizeof g_savedSv);
    std::memset(g_savedCd, 0, sizeof g_savedCd);
    // Returns the length of sv, or of cd when sv is empty: ("s4", "c1") gives 2. When both are
    // empty the record's titleId is wiped as well, so SaveRequestServiceCommand("", "") also
    // clears it.
    CopyText(g_savedSv, sizeof g_savedSv, sv);
    CopyText(g_savedCd, sizeof g_savedCd, cd);
    if (g_savedSv[0] != '\0') return static_cast<int>(std::strlen(g_savedSv));
    if (g_savedCd[0] != '\0') return static_cast<int>(std::strlen(g_savedCd));
    TransactionRecord* record = GetTransactionRecord();
    if (record != nullptr) std::memset(record->titleId, 0, sizeof record->titleId);
    return 0;
}

void GetSavedRequestServiceCommand(char* sv, char* cd) {
    // All ten bytes of each buffer are copied, so any non-null destination must hold at least ten.
    if (sv != nullptr) std::memcpy(sv, g_savedSv, sizeof g_savedSv);
    if (cd != nullptr) std::memcpy(cd, g_savedCd, sizeof g_savedCd);
}

void ResetTransactionGlobals() {
    // The display's lines: 2, or those of window "E5" when the display
    // terminal does not speak RUDA.
    int lines = 2;
    const EFTCBox* context = GetEftContext();
    constexpr int kRudaProtocol = 16;
    if (context != nullptr && EPAP_GetProtocol(0) != kRudaProtocol) {
        if (const KT_TEXT_WINDOW* e5 = KTS_GetWindow(context->box, "E5")) lines = e5->rows;
    }
    EchoScreenReset(lines);
}

void DoNothing(int) {}

void BuildAbortAnswer() {
    EFTCBox* context = GetEftContext();
    TransactionRecord* record = GetTransactionRecord();
    if (context == nullptr || record == nullptr) return;
    const char* sv = g_savedSv;
    const char* cd = g_savedCd;
    // Without both a saved SV and a saved CD, the answer goes out as s3/c0. A reply service in the
    // record overrides both.
    if (sv[0] == '\0' || cd[0] == '\0') {
        sv = "s3";
        cd = "c0";
    }
    if (record->replyService[0] != '\0') {
        sv = record->replyService;
        cd = record->replyCommand;
    }
    // RS is 33. D16 and D3E are added when the record holds them. When one card was read, D15
    // comes from its technology: 0 gives "0", 2 gives "1", 4 or 5 gives "2", 10 gives "10", and
    // any other value adds no D15. Any failed tag empties the answer instead of sending it.
    bool written = BuildPosAnswer(context->posAnswer, sizeof context->posAnswer, sv, cd) == 1 &&
                   TAG_Set("RS", "33") == 1;
    if (written && record->flashD16[0] != '\0') written = TAG_Set("D16", record->flashD16) == 1;
    if (written && record->flashD3E[0] != '\0') written = TAG_Set("D3E", record->flashD3E) == 1;
    if (written && record->cardReadRecord.presentCount == 1) {
        const char* d15 = nullptr;
        switch (record->cardReadRecord.technology) {
            case 0: d15 = "0"; break;
            case 2: d15 = "1"; break;
            case 4:
            case 5: d15 = "2"; break;
            case 10: d15 = "10"; break;
            default: break;
        }
        if (d15 != nullptr) written = TAG_Set("D15", d15) == 1;
    }
    if (written) {
        SendPosAnswer(context->posAnswer, sizeof context->posAnswer, context->posEventFlag,
                      context->posTimeout);
        // posAnswerState becomes 2 once the answer has been handed to SendPosAnswer, whatever that
        // returned, so EFT_FINISHStandard does not answer again.
        record->posAnswerState = 2;
    } else {
        std::memset(context->posAnswer, 0, sizeof context->posAnswer);
    }
    // The saved request is forgotten in both cases, so a later abort falls back to s3/c0.
    SaveRequestServiceCommand("", "");
}

namespace {

// The answers of an abort by its mode (1: '0' then the abort answer; 2: the
// abort answer only; 0: none), then the transaction cleared. The result of
// the '0' write (0 without it).
int AnswerAbort(EFTCBox* context, TransactionRecord* record, int mode) {
    int result = 0;
    if (mode == 1) result = SendPosResult(0);
    if (mode == 1 || mode == 2) {
        if (g_savedSv[0] != '\0') TOC_DisplayById("P5", record->titleId, "ZNP_DSP_USER_SYS_ERR_ABORT");
        BuildAbortAnswer();
        ClearCardRecords();
        context->loopState = 0;
        record->step = 0;
    }
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    EPAP_ClearAll();
    ISAP_ClearAll();
    ResetTransactionGlobals();
    return result;
}

}  // namespace

int AbortTransaction(const char* resetCode, int mode) {
    EFTCBox* context = GetEftContext();
    TransactionRecord* record = GetTransactionRecord();
    if (context == nullptr || record == nullptr) return 0;
    int result = 0;
    // The cheque side is service s1, service s4 with technology 7 or bit 0x80000 of readerSet, or
    // concurrent check-card mode. The cheque is ejected only when the pinpad protocol class is
    // non-zero.
    const bool chequeSide = std::strcmp(record->service, "s1") == 0 ||
                            (std::strcmp(record->service, "s4") == 0 &&
                             (record->cardReadRecord.technology == 7 || (record->readerSet & 0x80000u) != 0)) ||
                            Options.IsConcurrentCheckCard != 0;
    if (chequeSide && context->pinpadProtocolClass != 0) {
        EjectCheque();
        EPAP_ClearAll();
    }
    const int savedTimeout = context->posTimeout;
    // The abort's answers and the terminal restart run with a POS timeout of 1, and the caller's
    // value is restored afterwards. Only mode 1 returns the result of the '0' write; other modes
    // return 0.
    context->posTimeout = 1;
    const int written = AnswerAbort(context, record, mode);
    if (mode == 1) result = written;
    RestartTerminal(resetCode != nullptr ? resetCode : "9001", mode);
    context->posTimeout = savedTimeout;
    context->abortCode = 3;
    context->authorisationMode = -1;
    return result;
}

int AbortTransactionWithEchoPurge(int mode) {
    EFTCBox* context = GetEftContext();
    TransactionRecord* record = GetTransactionRecord();
    // Returns 1 in every case, even without a context or a record.
    if (context == nullptr || record == nullptr) return 1;
    const int savedTimeout = context->posTimeout;
    context->posTimeout = 1;
    AnswerAbort(context, record, mode);
    context->posTimeout = savedTimeout;
    // This path does not restart the terminal. When a reset is required, the reader's events are
    // drained instead: each wait lasts up to 200 ms, for at most 3000 ms in all. The drain stops
    // at the first non-zero wait or at an event that begins with 'A'.
    if (record->resetRequired == 1) {
        TraceLog(TRACE_INFO, "[TRV_71]", "Purge des echos avant redemarrage lecteur");
        context->terminalFunction = 4;
        WTimeStamp start{};
        WGetTimeStamp(&start);
        char event[130];
        while (!WIsTimeOut(start, 3000)) {
            std::memset(event, 0, sizeof event);
            if (EPAP_WaitEvent(4, 200, event) != 0 || event[0] == 'A') break;
        }
    }
    context->abortCode = 3;
    context->authorisationMode = -1;
    return 1;
}

namespace {

bool AnswerTag(char* answer, const char* code, char* out, int size) {
    out[0] = '\0';
    // out is emptied first, so it reads "" when the answer cannot be parsed or lacks the tag.
    // Reading restarts on every call and always uses kPosBufferSize as the buffer size.
    if (TAG_InitRead(answer, kPosBufferSize, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// Writes the final answer now.
void WriteFinalAnswer(EFTCBox* context, TransactionRecord* record) {
    // posAnswerState is set to 2 only when the write succeeded.
    if (SendPosAnswer(context->posAnswer, sizeof context->posAnswer, context->posEventFlag,
                      context->posTimeout) == 1)
        record->posAnswerState = 2;
}

// The final answer from the transaction record: ZNP, SS, PS, SV, CD, RS, D48.
void BuildFinalAnswer(EFTCBox* context, TransactionRecord* record) {
    if (record->replyService[0] != '\0') {
        // A reply service replaces the record's own service and command, so the answer and the
        // checks below use the reply's values.
        CopyText(record->service, sizeof record->service, record->replyService);
        CopyText(record->command, sizeof record->command, record->replyCommand);
    }
    // A c2h command with a positive reboot kind first recovers the link; the terminal is rebooted
    // only when its information status then reads 0.
    if (strcasecmp(record->command, "c2h") == 0 && record->rebootKind > 0) {
        RecoverTerminalCommunication();
        if (record->terminalInfoStatus != 0) {
            TraceLog(TRACE_ERROR, "[TLP]", "Lecteur toujours inaccessible lors de la demande de reset");
        } else {
            RebootTerminal();
            EPAP_ClearAll();
        }
    }
    // Without a result the answer carries "99"; the three copied bytes include the terminator.
    if (record->resultCode[0] == '\0') std::memcpy(record->resultCode, "99", 3);
    const bool empty = context->posAnswer[0] == '\0';
    // An empty answer is started afresh (1); otherwise the tags are loaded onto what it already
    // holds (0). D48 is added only when a card incident is recorded. Any failed tag empties the
    // whole answer.
    bool written = LoadTagMessage(context->posAnswer, sizeof context->posAnswer, empty ? 1 : 0) == 1 &&
                   TAG_Set("SS", "A") == 1 && TAG_Set("PS", record->station) == 1 &&
                   TAG_Set("SV", record->service) == 1 && TAG_Set("CD", record->command) == 1 &&
                   TAG_Set("RS", record->resultCode) == 1;
    if (written && record->cardIncident[0] != '\0') written = TAG_Set("D48", record->cardIncident) == 1;
    if (!written) std::memset(context->posAnswer, 0, sizeof context->posAnswer);
}

}  // namespace

namespace {

// The answer's RS as a number; one that is not a number counts as above 9.
int AnswerRsValue(char* answer) {
    char rs[8];
    // A missing or non-numeric RS gives 100: "05" gives 5 and "3A" gives 100. Only an RS from 0 to
    // 9 therefore passes the <= 9 test in EFT_FINISHStandard.
    if (!AnswerTag(answer, "RS", rs, sizeof rs)) return 100;
    const bool numeric = rs[0] != '\0' && std::strspn(rs, "0123456789") == std::strlen(rs);
    return numeric ? static_cast<int>(std::strtol(rs, nullptr, 10)) : 100;
}

// The chained second exchange after an approved payment: the direct-mode
// request goes to the server while the payment's answer waits; then the
// transaction resumes for the card's removal and tickets (1, the answer not
// written yet), or, on the cheque path or after an abort, ends (the result
// of EndCardTransaction, which comes back here for the normal end).
int RunChainedExchange(EFTCBox* context, TransactionRecord* record) {
    // Without a server connection the exchange is skipped and dealt stays 0, so the transaction
    // still reaches the resume-or-end choice below.
    if (context->connectionState != 1) ConnectServer(0);
    int dealt = 0;
    if (context->connectionState == 1) {
        std::memset(context->serverAnswer, 0, sizeof context->serverAnswer);
        // The echo mode is off in both the context and EPAP for the server exchange and is given
        // back afterwards.
        const int32_t echoMode = context->echoMode;
        context->echoMode = 0;
        EPAP_SetEchoMode(0);
        CopyField(record->service, "s0");
        // The payment's answer is set aside so BuildDirectModeRequest starts from an empty buffer.
        // After DealServer it is written back, terminator included, into both the answer buffer
        // and the server answer buffer.
        std::string kept(context->posAnswer, strnlen(context->posAnswer, sizeof context->posAnswer));
        std::memset(context->posAnswer, 0, sizeof context->posAnswer);
        BuildDirectModeRequest(0);
        // ActivateFIRAI is 127 during the exchange and 0xFF after it. Read as a signed byte in
        // EFT_FINISHStandard, 0xFF is negative, which keeps the request.
        Options.ActivateFIRAI = 127;
        TOC_DisplayById("E5", " VISITORS-BOOK", " ");
        // The abort inhibition is lifted only while DealServer runs.
        context->abortInhibition = 0;
        dealt = DealServer();
        context->abortInhibition = 1;
        context->echoMode = echoMode;
        EPAP_SetEchoMode(echoMode);
        std::memcpy(context->posAnswer, kept.c_str(), kept.size() + 1);
        std::memcpy(context->serverAnswer, kept.c_str(), kept.size() + 1);
        TraceLog(TRACE_INFO, "[TRV_71]", "Second echange enchaine termine (%d)", dealt);
    } else {
        TraceLog(TRACE_ERROR, "[TRV_71]", "Second echange enchaine impossible: pas de serveur");
    }
    Options.ActivateFIRAI = 0xFF;
    // In card mode 1, unless DealServer returned -2, the transaction resumes at step 1 with
    // processing mode 4 and loop state 40, and a reset is required for technologies 4 and 5 when
    // bit 2 of Options.Automatic is set. Otherwise a reset is always required and the card
    // transaction ends.
    if (CardMode == 1 && dealt != -2) {
        const int technology = record->cardReadRecord.technology;
        if ((Options.Automatic & 2) != 0 && (technology == 4 || technology == 5)) record->resetRequired = 1;
        record->step = 1;
        record->processingMode = 4;
        context->loopState = 40;
        return 1;
    }
    record->resetRequired = 1;
    return EndCardTransaction();
}

}  // namespace

int EFT_FINISHStandard() {
    EFTCBox* context = GetEftContext();
    TransactionRecord* record = GetTransactionRecord();
    if (context == nullptr || record == nullptr) return 1;
    const NetResource* resource = context->netResourceIndex >= 0 && context->netResourceIndex < kNetResourceCount
                                      ? &context->netResources[context->netResourceIndex]
                                      : nullptr;
    // The server connection is closed unless the service is s4 on the resource labelled PN40. An
    // index outside the table counts as no resource.
    if (!(std::strcmp(record->service, "s4") == 0 && resource != nullptr && std::strcmp(resource->label, "PN40") == 0))
        TOC_CloseServer(context);
    // The automatic maintenance answers nobody: its answer state is 2.
    if (record->posAnswerState != 2) {
        char value[16];
        // The answer is rebuilt when it is empty, or when it has a non-empty D3L but no SV tag.
        const bool rebuild = context->posAnswer[0] == '\0' ||
                             (AnswerTag(context->posAnswer, "D3L", value, sizeof value) && value[0] != '\0' &&
                              !AnswerTag(context->posAnswer, "SV", value, sizeof value));
        if (rebuild) BuildFinalAnswer(context, record);
    }
    // DBX is added before the RS checks, so the answer written below carries the pending reboot
    // count.
    AddTimeSinceReboot(context->posAnswer, sizeof context->posAnswer, 1);
    char rs[8];
    if (context->posAnswer[0] != '\0' && AnswerTag(context->posAnswer, "RS", rs, sizeof rs)) {
        // A payment whose ticket could not be printed is cancelled on the
        // server; the cash register is then told it was done in part.
        const bool numeric = rs[0] != '\0' && std::strspn(rs, "0123456789") == std::strlen(rs);
        // The cancellation runs only for a numeric RS below 10 on a command other than c4: "00"
        // with ticketCancel set qualifies, "36" does not.
        if (record->ticketCancel != 0 && numeric && std::strtol(rs, nullptr, 10) < 10 &&
            std::strcmp(record->command, "c4") != 0)
            RunTicketProblemCancellation(Options.IlotLabel);
        // With RS 36, an answer missing SV or CD gets the record's value added; loading with 0
        // keeps the tags already there.
        if (std::strcmp(rs, "36") == 0) {
            char value[16];
            const bool noSv = !AnswerTag(context->posAnswer, "SV", value, sizeof value) || value[0] == '\0';
            const bool noCd = !AnswerTag(context->posAnswer, "CD", value, sizeof value) || value[0] == '\0';
            if (LoadTagMessage(context->posAnswer, sizeof context->posAnswer, 0) == 1) {
                if (noSv) TAG_Set("SV", record->service);
                if (noCd) TAG_Set("CD", record->command);
            }
        }
    }
    SendEndOfTransactionRequests();
    const int8_t secondPass = SecondPassState();
    // A positive second-pass state other than 127, together with an RS from 0 to 9, hands the end
    // to RunChainedExchange, which returns before the clean-up below.
    if (secondPass > 0 && secondPass != 127 && AnswerRsValue(context->posAnswer) <= 9)
        return RunChainedExchange(context, record);
    // The answer of a request run by a functional test stays in the buffer:
    // the test returns it inside its own.
    if (context->posAnswer[0] != '\0' && record->posAnswerState != 2 && context->runningRequestTest == nullptr)
        WriteFinalAnswer(context, record);
    record->step = 0;
    context->loopState = 103;
    std::memset(record->resultCode, 0, sizeof record->resultCode);
    std::memset(record->cardIncident, 0, sizeof record->cardIncident);
    // ActivateFIRAI is read as a signed byte: 0xFF gives -1, which keeps the request and sets the
    // echo mode again, while 127 or 0 clears the request.
    const bool keepRequest = static_cast<int8_t>(Options.ActivateFIRAI) < 0;
    if (!keepRequest) std::memset(context->posRequest, 0, sizeof context->posRequest);
    SaveRequestServiceCommand("", "");
    context->posEventFlag = g_processOptions.generateEvents;
    context->authorisationMode = -1;
    if (keepRequest) EFTOC_SetEchoMode(context);
    // The serial ports are closed between transactions only when the pinpad is not waited for and
    // no barcode reading is active.
    if (Options.WaitForPinpad == 0 && record->barcodeActive < 1 && context->papBox != nullptr)
        TWEP_CloseSerialPorts(context->papBox);
    // The idle timer restarts now only when an idle-behaviour delay is configured.
    if (Options.TimeBeforeIdleBehaviour > 0) WGetTimeStamp(&GetLoopStartupState().idleStamp);
    return 1;
}

int AddCardDataTags() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 1;
    CardReadRecord& card = r->cardReadRecord;
    // Returns 0 only when the tags were written and 1 otherwise. No card, data that is not valid,
    // or a chip card without event data gives 1 with no tag.
    if (card.presentCount == 0 || card.dataValid == 0 || (card.technology == CARD_TECH_CHIP && card.eventLength == 0))
        return 1;
    // The last byte of each buffer is forced to NUL, so a tag value ends inside its buffer.
    card.eventData[sizeof card.eventData - 1] = '\0';
    card.track1Data[sizeof card.track1Data - 1] = '\0';
    card.track3Data[sizeof card.track3Data - 1] = '\0';
    if (TAG_SetInt("TC1", card.technology) != 1 || TAG_SetInt("TC2", card.origin) != 1) return 1;
    // TC3 is left out for technology 5. Tracks 1 and 3 go into D6J and D6K only for ISO2 cards,
    // each only when it is not empty.
    if (card.technology != 5 && TAG_Set("TC3", card.eventData) != 1) return 1;
    if (card.technology == CARD_TECH_ISO2) {
        if (card.track1Data[0] != '\0' && TAG_Set("D6J", card.track1Data) != 1) return 1;
        if (card.track3Data[0] != '\0' && TAG_Set("D6K", card.track3Data) != 1) return 1;
    }
    return 0;
}

int AddSerialNumberTag() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 1;
    // Asked of the terminal when the record does not hold it (36 '0' when
    // the terminal gives none); the request always carries MF.
    if (!TerminalSerialNumberKnown()) GetTerminalSerialNumber();
    // Returns 0 only when MF was written; a length of zero or less after the request gives 1.
    if (r->terminalSerialNumberLength <= 0) return 1;
    r->terminalSerialNumber[sizeof r->terminalSerialNumber - 1] = '\0';
    return TAG_Set("MF", r->terminalSerialNumber) == 1 ? 0 : 1;
}

void AddTimeSinceReboot(char* buffer, int size, int flag) {
    TransactionRecord* r = GetTransactionRecord();
    // Nothing happens without the flag or a pending count. With an empty buffer, the count is
    // cleared without adding a tag.
    if (r == nullptr || flag == 0 || r->timeSinceReboot == 0) return;
    if (buffer != nullptr && size > 0 && buffer[0] != '\0') {
        // The terminal's own count, read again now; the one kept at the
        // reboot when it does not answer.
        int32_t seconds = r->timeSinceReboot;
        if (TermGetInfo(1, 0) == 0 && r->terminalInfo.secondsSincePowerUp > 0)
            seconds = r->terminalInfo.secondsSincePowerUp;
        // DBX is added to the existing answer (mode 0). The count is cleared afterwards in every
        // case, even after a failed tag, so it is added only once.
        if (LoadTagMessage(buffer, size, 0) != 1 || TAG_SetLong("DBX", seconds) != 1)
            TraceLog(TRACE_ERROR, "[TRV_71]", "Ajout du temps depuis le reboot du lecteur echoue");
    }
    r->timeSinceReboot = 0;
}
