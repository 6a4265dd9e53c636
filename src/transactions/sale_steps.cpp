/*
 * Runs the steps of two sales on the shared EFT context and transaction record; each step returns
 * -1 when either is missing, and otherwise moves r->step and r->resultCode for the loop that calls
 * it. On the "s7" path, S7_SaleInit acknowledges the POS request and S7_ReadIsoTrack arms the
 * terminal's stripe reader. S7_ReadIsoTrackAnswer then judges the returned track locally, with no
 * server, and S7_SaleAnswer writes RS, the card tags and the ticket into c->posAnswer and sends
 * it. The "PN40" steps pass the request to the server through ConnectServer and DealServer. The
 * anonymous helpers format the answer's tags and show the holder's verdict.
 */
#include "transactions/sale_steps.h"

#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "protocols/pot.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/program_hooks.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "transactions/answer_rewrite.h"
#include "transactions/card_checks.h"
#include "transactions/html_messages.h"
#include "transactions/pos_answer.h"
#include "transactions/server_dialogue.h"
#include "transactions/server_messages.h"
#include "transactions/tag_rules.h"
#include "transactions/terminal_commands.h"
#include "transactions/ticket_spool.h"
#include "transactions/wait_callback.h"

namespace {

// The protocol number EPAP_GetProtocol(4) gives for a RUDA reader; it picks the Term* calls
// instead of the EPAP command and result calls.
constexpr int kRudaProtocol = 16;
constexpr const char* kMessagePage = "talvo/xxdmess.html";
constexpr const char* kTrace = "[PRO]";
// The retailer's own cards.
constexpr const char* kOwnCardPrefix = "504526";
// The holder's pause on the approval and refusal screens.
constexpr uint32_t kVerdictPauseMs = 1500;
// The pause on the LAN failure text of a PN40 exchange.
constexpr uint32_t kLanFailurePauseMs = 3000;
// LO takes at most this many characters of the printer's third text.
constexpr size_t kLocationMax = 50;

bool RudaReader() { return EPAP_GetProtocol(4) == kRudaProtocol; }

// Writes the result code that S7_SaleAnswer later puts in RS; an empty text clears it.
void SetRs(TransactionRecord* r, const char* rs) { CopyField(r->resultCode, rs); }

// A tag of the POS request: true when present (value in out).
bool RequestTag(EFTCBox* c, const char* code, char* out, int size) {
    // Cleared first, so a missing tag or an unreadable request leaves an empty value and never the
    // one from the previous call.
    out[0] = '\0';
    if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// The amount of D10: 1 to 10 decimal digits within 2147483647 (anything
// else counts as no amount, never a wrapped or negative value).
bool ParseAmount(const char* text, int32_t* amount) {
    // For example, "12345" gives 12345; "2147483648" has 10 digits but is above INT32_MAX and is
    // refused; "-5" and "12.50" stop at their first non-digit.
    const size_t length = std::strlen(text);
    if (length == 0 || length > 10) return false;
    // Accumulated in 64 bits: ten digits reach at most 9999999999, which fits, so the check below
    // sees the true value.
    int64_t value = 0;
    for (size_t i = 0; i < length; ++i) {
        if (text[i] < '0' || text[i] > '9') return false;
        value = value * 10 + (text[i] - '0');
    }
    if (value > INT32_MAX) return false;
    *amount = static_cast<int32_t>(value);
    return true;
}

// A typed card: the card-read record holds a track given by the cash
// register, not read by the terminal.
bool TypedCard(const CardReadRecord& card) { return card.presentCount != 0 && card.technology == 0; }

// The units right-aligned in 10 positions, a point and two
// digits of cents.
void AmountText(int32_t amount, char* out, size_t size) {
    // A negative amount prints as zero. For 12345, the units 123 are right-aligned in 10 positions
    // (seven blanks) followed by ".45"; for 5 it is nine blanks, "0" and ".05".
    const unsigned long value = amount < 0 ? 0ul : static_cast<unsigned long>(amount);
    std::snprintf(out, size, "%*lu.%0*lu", 10, value / 100, 2, value % 100);
}

// LO: the third auxiliary text of the printer window "F5", at most 50
// characters, or one blank when the window has none.
void LocationText(EFTCBox* c, char* out, size_t size) {
    const KT_TEXT_WINDOW* f5 = KTS_GetWindow(c->box, "F5");
    // strnlen keeps the length within the field even when auxText3 fills it with no terminator; a
    // missing window counts as empty.
    const size_t length = f5 != nullptr ? strnlen(f5->auxText3, sizeof f5->auxText3) : 0;
    if (length == 0) {
        // LO always gets a value, here a single blank.
        std::snprintf(out, size, " ");
        return;
    }
    // A 70-character text keeps its first 50; WriteApprovedTags sizes out as kLocationMax + 1 to
    // hold them and the terminator.
    const size_t kept = length < kLocationMax ? length : kLocationMax;
    std::snprintf(out, size, "%.*s", static_cast<int>(kept), f5->auxText3);
}

// The card tags of an approved sale after RS, in their order. False when
// one could not be written.
bool WriteApprovedTags(EFTCBox* c, TransactionRecord* r) {
    char amount[32];
    AmountText(r->amount, amount, sizeof amount);
    char location[kLocationMax + 1];
    LocationText(c, location, sizeof location);
    // Each TAG_Set writes into the message that BuildPosAnswer opened. The && chain stops at the
    // first failed write, which leaves the later tags out, so the caller rebuilds the answer. D10
    // carries the amount as a number and D10_D carries it in AmountText form.
    return TAG_Set("D1E", r->transactionDate) == 1 && TAG_Set("D1F", r->transactionTime) == 1 &&
           TAG_Set("D1A", r->cardNumber) == 1 && TAG_Set("D18", r->expiryDate) == 1 &&
           TAG_SetLong("D10", r->amount) == 1 && TAG_Set("D10_D", amount) == 1 && TAG_Set("LO", location) == 1;
}

// Resets the terminal at the end of the sale without the wait callback.
void ResetTerminal(const char* code, int mode) {
    // The callback is removed for the length of the abort and set again afterwards, so
    // WaitCallback does not run while AbortTransaction works.
    EPAP_SetWaitCallback(nullptr);
    AbortTransaction(code, mode);
    EPAP_SetWaitCallback(WaitCallback);
}

// Writes the built answer to the cash register.
void WriteAnswer(EFTCBox* c, TransactionRecord* r) {
    // posAnswerState becomes 2 only when the text reached the cash register; otherwise it keeps
    // its earlier value.
    if (SendPosAnswer(c->posAnswer, sizeof c->posAnswer, c->posEventFlag, c->posTimeout) == 1)
        r->posAnswerState = 2;
}

// The holder's verdict on "P5" and the holder page, then the pause.
void ShowVerdict(const char* textId, const char* type) {
    TOC_DisplayById("P5", nullptr, textId);
    HTML_DisplayMessage(kMessagePage, nullptr, textId, type);
    WSleep(kVerdictPauseMs);
}

// The reason an own-card track is refused, or null when it is accepted.
const char* RefusalReason(TransactionRecord* r) {
    // The checks run in order: CheckIso2Track must give 1 and the card number must start with the
    // retailer prefix, and failing either gives "Carte invalide" before the expiry is looked at.
    if (CheckIso2Track() != 1 || std::strncmp(r->cardNumber, kOwnCardPrefix, std::strlen(kOwnCardPrefix)) != 0)
        return "Carte invalide";
    // The expiry is compared as text: four digits only.
    if (r->expiryDateLength != 4 || std::strspn(r->expiryDate, "0123456789") != 4) return "Carte invalide";
    // The local date and time are read only for a card that gets this far; they also feed D1E and
    // D1F of an approved answer.
    WGetLocalDateTime(r->transactionDate, r->transactionTime);
    // Both checks compare text. The expiry's first two characters must sort below "50", so "4912"
    // passes and "5001" fails. Its four characters must also sort at or above the four characters
    // at offset 2 of the date just read, so an equal value is still valid.
    const bool valid = std::strncmp(r->expiryDate, "50", 2) < 0 && std::strncmp(r->expiryDate, r->transactionDate + 2, 4) >= 0;
    return valid ? nullptr : "Carte perimee";
}

}  // namespace

int S7_SaleInit() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // Without the context or the record, nothing is acknowledged and the step is left as it was.
    if (c == nullptr || r == nullptr) return -1;
    ResetTransactionGlobals();
    c->abortCode = 0;
    r->resetRequired = 1;
    // Clearing the saved SV and CD also clears the record's title id, so titleId must be written
    // after this call, as it is below.
    SaveRequestServiceCommand("", "");
    ISAP_ClearAll();
    EPAP_ClearAll();
    SetRs(r, "");
    POT_StartTransaction(&r->pot);
    CopyField(r->titleId, " BRENMOLLE");
    r->manualEntryActive = 0;
    r->step = 1;

    // 3 refuses the request; only a D10 that parses changes it to 0.
    int code = 3;
    // Room for any value of a request: an over-long one is judged, not lost.
    static char value[kPosBufferSize];
    r->amountPresent = 0;
    // A D10 that is present but malformed is traced; an absent D10 leaves code 3 with no trace.
    if (RequestTag(c, "D10", value, sizeof value)) {
        if (ParseAmount(value, &r->amount)) {
            r->amountPresent = 1;
            code = 0;
        } else {
            TraceLog(TRACE_ERROR, kTrace, "Montant D10 incorrect");
        }
    }
    // D15 must be exactly "0". The track from D2F goes into the same value buffer, because the D10
    // text is no longer needed by then.
    char d15[8];
    if (RequestTag(c, "D15", d15, sizeof d15) && std::strcmp(d15, "0") == 0 &&
        RequestTag(c, "D2F", value, sizeof value)) {
        CardReadRecord& card = r->cardReadRecord;
        const size_t length = std::strlen(value);
        if (length > kCardEventDataMax) {
            // Never cut: a shortened track would be judged as another card.
            TraceLog(TRACE_ERROR, kTrace, "Piste saisie trop longue (%u)", static_cast<unsigned>(length));
            code = 3;
        } else {
            // The record is zeroed before it is filled, so no field of an earlier read survives,
            // and length + 1 copies the terminator along with the track. TypedCard later tests for
            // technology 0 with presentCount 1, and answerValid 1 with status 0 sends the track
            // straight to judging.
            std::memset(&card, 0, sizeof card);
            std::memcpy(card.eventData, value, length + 1);
            card.eventLength = static_cast<int32_t>(length);
            card.technology = 0;
            card.origin = 0;
            card.status = 0;
            card.presentCount = 1;
            card.dataValid = 1;
            card.answerValid = 1;
            // Step 3 skips the terminal read, but a refusal below resets it, so a typed track with
            // a missing or bad D10 ends at step 0.
            r->step = 3;
        }
    }
    EFTOC_SetPosEventFlag(c, 0);
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    // The code goes into the first byte of posAnswer and also straight to the cash register
    // through SendPosResult.
    c->posAnswer[0] = static_cast<char>('0' + code);
    SendPosResult(code);
    r->posAnswerState = 1;
    // Only 0 or 3 can reach this point; an accepted request saves its service and command as the
    // request's own.
    if (code == 3) {
        c->loopState = 0;
        r->step = 0;
    } else {
        SaveRequestServiceCommand(r->service, r->command);
    }
    return 0;
}

int S7_ReadIsoTrack() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    CardReadRecord& card = r->cardReadRecord;
    // Step 10 is set first so that every early return below, a failed arm included, leaves the
    // step there; only a script that was sent moves it to 2.
    r->step = 10;
    if (Options.TouchMode == 1) RunHiddenServiceMenu();
    // An abort code of 1 or 2 resets the terminal with "9001" in mode 1 instead of reading.
    if (c->abortCode == 1 || c->abortCode == 2) {
        ResetTerminal("9001", 1);
        return 0;
    }
    // If RS "33" is already in the record, the step stays at 10 and the terminal is left
    // untouched.
    if (std::strcmp(r->resultCode, "33") == 0) return 0;
    // With SpecialMenu 2, a typed card already in the record goes to judging at step 3 without
    // arming the reader. Otherwise a non-zero SpecialMenu is brought back to 1.
    if (Options.SpecialMenu == 2 && card.presentCount == 1 && card.technology == 0) {
        card.answerValid = 1;
        card.status = 0;
        r->step = 3;
        return 0;
    }
    if (Options.SpecialMenu != 0) Options.SpecialMenu = 1;
    TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_ISO_TRACK");
    HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR_ISO_ONLY", "wait");

    // The record is zeroed and then armed for an ISO read with the timeout on; any typed track
    // left in it is lost here.
    std::memset(&card, 0, sizeof card);
    card.isoOptions = 0x10;
    card.isoRequested = 1;
    card.timeoutEnabled = 1;
    // For example, a DetectionTimeout of 30000 gives 300, and the echo wait set below is then (300
    // + 25) * 100 = 32500.
    card.timeoutTenths = Options.DetectionTimeout / 100;
    c->terminalFunction = 4;
    // A RUDA reader is armed through TermCardStatusOn and any other reader through
    // EPAP_SetCommand; EPAP_SendScriptCommands follows only when this formatting gave 0.
    int status = RudaReader() ? TermCardStatusOn(&card) : EPAP_SetCommand(4, 10, &card);
    if (status != 0) {
        TraceLog(TRACE_ERROR, kTrace, "Formatage des scripts echoue (%d)", status);
    } else {
        status = EPAP_SendScriptCommands();
        if (status != 0) TraceLog(TRACE_ERROR, kTrace, "Emission des scripts echouee (%d)", status);
    }
    // On either failure the pending scripts are cleared and the status goes to
    // ReportTerminalResult, with the step left at 10.
    if (status != 0) {
        EPAP_ClearAll();
        ReportTerminalResult(status);
        return 0;
    }
    r->echoTimeoutMs = (card.timeoutTenths + 25) * 100;
    r->resetRequired = 1;
    r->step = 2;
    TraceLog(TRACE_INFO, kTrace, "Scripts emis");
    return 0;
}

int S7_ReadIsoTrackAnswer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    CardReadRecord& card = r->cardReadRecord;
    const bool ruda = RudaReader();
    // The step is 10 unless the track was not read, in which case it goes back to 1 at the end.
    r->step = 10;
    // A typed track needs no terminal answer, because S7_SaleInit already filled its record.
    if (!TypedCard(card)) {
        int status = 0;
        if (ruda) {
            status = TermGetCardResult(100);
            // For RUDA, "not yet" or "nothing" with no card present counts as success. The empty
            // record then falls to the not-read branch below and the read is asked for again
            // instead of being reported.
            if ((status == PV_NOT_YET || status == PV_CMD_NOTHING) && card.presentCount == 0) status = 0;
        } else {
            status = EPAP_GetResult(4, 10, &card);
        }
        EPAP_ClearAll();
        if (status != 0) {
            TraceLog(TRACE_ERROR, kTrace, "Lecture de la reponse aux scripts echouee (%d)", status);
            EPAP_ClearAll();
            ReportTerminalResult(status);
            return 0;
        }
        TraceLog(TRACE_INFO, kTrace, "Reponse lue (%u / %u / %u)", static_cast<unsigned>(card.errorSource),
                 static_cast<unsigned>(card.technology), static_cast<unsigned>(card.status));
    }
    // True only for a card the terminal itself saw, not a typed one; only such a card has its RUDA
    // card status switched off.
    const bool cardPresent = card.presentCount == 1 && card.technology != 0;
    // A valid answer with status 0 is always judged here, and both verdicts return with the step
    // still at 10.
    if (card.answerValid != 0 && card.status == 0) {
        if (ruda && cardPresent) TermCardStatusOff(&card);
        const char* reason = RefusalReason(r);
        if (reason == nullptr) {
            ShowVerdict("ZNP_DSP_HOLDER_OFF_APPROVED", "OK");
            SetRs(r, "01");
        } else {
            ShowVerdict("ZNP_DSP_HOLDER_OFF_DENIED", "error");
            SetRs(r, "11");
            TraceLog(TRACE_ERROR, kTrace, "%s", reason);
        }
        return 0;
    }
    TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ");
    // The holder page and the pause appear only when there was no card at all or the terminal did
    // the read; a typed track that failed gets the operator text alone.
    if (card.presentCount == 0 || card.technology != 0) {
        HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_APP_ISO_TRACK_NOT_READ", "error");
        WSleep(kVerdictPauseMs);
    }
    if (ruda && cardPresent) TermCardStatusOff(&card);
    r->step = 1;
    return 0;
}

int S7_SaleAnswer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    // The loop goes back to idle before anything else, so every return below ends the sale, a
    // failed build included.
    c->loopState = 0;
    r->step = 0;
    const int built = BuildPosAnswer(c->posAnswer, sizeof c->posAnswer, r->service, r->command);
    if (built != 1) {
        TraceLog(TRACE_ERROR, kTrace, "Construction de la reponse impossible");
        // BuildPosAnswer's own result goes back to the caller and nothing is sent.
        return built;
    }
    const bool approved = std::strcmp(r->resultCode, "01") == 0;
    // Only "01" adds the card tags; any other RS, "11" included, is answered with the header and
    // RS alone.
    bool failed = TAG_Set("RS", r->resultCode) != 1 || (approved && !WriteApprovedTags(c, r));
    if (!failed && approved) {
        // The answer is copied into serverAnswer and opened for reading there while
        // ApplyCardPrintingFormat and SpoolServerTicket run; the formatted text is copied back
        // before serverAnswer is cleared.
        std::memcpy(c->serverAnswer, c->posAnswer, sizeof c->serverAnswer);
        if (TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) {
            failed = true;
        } else {
            ApplyCardPrintingFormat();
            SpoolServerTicket();
            std::memcpy(c->posAnswer, c->serverAnswer, sizeof c->posAnswer);
        }
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    }
    if (failed) {
        // A half-written answer would carry RS "01" without its card tags:
        // the cash register gets the header and RS "99" only.
        TraceLog(TRACE_ERROR, kTrace, "Ecriture de la reponse impossible: RS 99");
        // The header is rebuilt from scratch so that no tag of the failed attempt remains; this
        // path skips the terminal reset.
        SetRs(r, "99");
        BuildPosAnswer(c->posAnswer, sizeof c->posAnswer, r->service, r->command);
        TAG_Set("RS", "99");
        WriteAnswer(c, r);
        return 1;
    }
    // The record's RS is cleared once the answer holds it, and the terminal is reset in mode 0
    // before the answer is written.
    SetRs(r, "");
    ResetTerminal("9001", 0);
    WriteAnswer(c, r);
    return 1;
}

int PN40_SaleStep1() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    // With an abort pending, the step is left unchanged.
    if (c->abortCode != 0) return 0;
    if (r->processingMode == 3 || r->processingMode == 4) {
        r->step = 3;
        return 0;
    }
    // Any other phase is reported as an internal command error and ends at step 10.
    ReportTerminalResult(PV_CMD_INTERNAL);
    r->step = 10;
    return 0;
}

int PN40_SaleStep3() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    switch (r->processingMode) {
        case 3: {
            // connection stays 0 when a link already existed, so only a ConnectServer that failed
            // is reported below.
            int connection = 0;
            if (c->connectionState == 0) connection = ConnectServer(r->showConnectionWait);
            if (c->connectionState == 1) {
                // posRequest is cleared so that DealServer starts with no POS request left over;
                // MarkCardRemovedInRequest looks at that buffer.
                std::memset(c->posRequest, 0, sizeof c->posRequest);
                // Only an exchange that received an accepted answer (20 or more) gets the BIN
                // table's D16 and the ticket.
                if (DealServer() >= 20) {
                    ReplaceD16FromBinTable(c->serverAnswer, sizeof c->serverAnswer, true);
                    ApplyAdditionalPrintingFormat();
                    SpoolServerTicket();
                }
            } else {
                TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
                WSleep(kLanFailurePauseMs);
                SetRs(r, "31");
            }
            // The phase becomes 4 after one attempt, answered or not, so a later pass takes case 4
            // and goes straight to step 10.
            r->processingMode = 4;
            r->step = 10;
            if (c->connectionState != 1 && connection != 0) ReportTerminalResult(connection);
            return 0;
        }
        case 4: r->step = 10; return 0;
        default:
            r->step = 10;
            ReportTerminalResult(PV_CMD_INTERNAL);
            return 0;
    }
}
