/*
 * Reads the card for a transaction through the terminal and turns the reader's answer into the
 * record's processing mode and the context's authorisation mode for the next step.
 * PrepareCardReading first picks, from the POS request tags (D15, D2D, D2F, D92, D6R) and the
 * options, whether card data comes from the request, which readers are armed and whether
 * contactless is cut. WaitForCard then arms the readers, starting contactless on a RUDA reader.
 * ReadCardResult handles each reader answer and, by technology, hands it to EvaluateIso2Result,
 * EvaluateChipResult or EvaluateContactlessResult, which set readerSet, result codes and modes.
 * Several routines change the shared Options, mainly ClsMaximalAmount and ClsOnly, for the rest of
 * the transaction.
 */
#include "transactions/card_acquisition.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/port_api.h"
#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/awaited_calls.h"
#include "transactions/card_checks.h"
#include "transactions/maintenance.h"
#include "transactions/manual_entry.h"
#include "transactions/pos_answer.h"
#include "transactions/pos_polling.h"
#include "transactions/terminal_commands.h"
#include "transactions/wait_callback.h"

namespace {

// The value EPAP_GetProtocol gives for a RUDA device; slot 4 is checked for the card reader, slot
// 0 for the display.
constexpr int kRudaProtocol = 16;
constexpr const char* kMessagePage = "talvo/xxdmess.html";

void SetResultCode(TransactionRecord* r, const char* rs) {
    // snprintf cuts a code longer than the field and always terminates it.
    std::snprintf(r->resultCode, sizeof r->resultCode, "%s", rs);
}

bool CardReaderIsRuda() { return EPAP_GetProtocol(4) == kRudaProtocol; }

// Reads a tag of the POS request (bound for reading) into out: true when
// present.
bool RequestTag(EFTCBox* c, const char* code, char* out, int size) {
    // out is emptied first, so an absent tag or a failed bind leaves an empty string and never an
    // earlier value.
    out[0] = '\0';
    if (TAG_InitRead(c->transactionRequest, sizeof c->transactionRequest, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// Fills the read record as a completed read from data given by the caller: origin 0, one card
// present, data valid, and a length taken from the copied text.
void FillKeyboardRead(TransactionRecord* r, const char* data, int technology) {
    CardReadRecord& card = r->cardReadRecord;
    card.technology = technology;
    card.origin = 0;
    CopyText(card.eventData, sizeof card.eventData, data);
    card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
    card.presentCount = 1;
    card.dataValid = 1;
}

// The terminal's line is opened again for its next answer (a no-op when it
// is open).
void ReopenTerminalPort(EFTCBox* c) {
    if (c->terminalRecord != nullptr) PortOpen(c->terminalRecord->port);
}

// Empties the read answer so no card is seen; status, answerValid and the request flags are kept.
void ClearAnswer(CardReadRecord& card) {
    card.technology = 0;
    card.presentCount = 0;
    std::memset(card.eventData, 0, sizeof card.eventData);
    card.eventLength = 0;
}

// Commands compare without case, so "C1" and "c1" both match "c1".
bool CommandIs(const TransactionRecord* r, const char* cd) { return strcasecmp(r->command, cd) == 0; }

// The flash information of a card read ("s11", RS "01", D16 "00_0000", D3G
// "dlq") when the request asked for it, sent by one POS poll. false when
// the poll failed: the transaction ends (state 100) unless it was aborted.
bool SendReadFlash(EFTCBox* c, TransactionRecord* r, const char* line) {
    // No flash asked: nothing is sent and the read goes on.
    if (r->flashLevel == 0) return true;
    // If the answer cannot be built, the partly built posAnswer is wiped and the read goes on as
    // if no flash was asked; only a failed poll stops the read.
    if (BuildPosAnswer(c->posAnswer, sizeof c->posAnswer, "s11", r->command) != 1 || TAG_Set("RS", "01") != 1 ||
        TAG_Set("D16", "00_0000") != 1 || TAG_Set("D3G", "dlq") != 1) {
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
        return true;
    }
    TraceLog(TRACE_INFO, "[CARD]", "%s", line);
    // The flash goes out with one POS poll; a negative poll result is the failure, and abort code
    // 3 leaves the loop state as it is.
    if (PollPosDuringTransaction() >= 0) return true;
    if (c->abortCode != 3) c->loopState = 100;
    return false;
}

// The mute-card messages on the console and the terminal.
void ShowMuteCard(const char* type) {
    TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ERR_MUTE_CARD");
    HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_CARD_MUTE", "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", type);
}

// The chip failed (or is unknown): the magnetic stripe is asked next, or
// the transaction ends by the mute-card options.
int ChipFailure(EFTCBox* c, TransactionRecord* r) {
    EPAP_ClearAll();
    // The incident "1" set here later turns an ISO-track give-up into result 20 and not 11 in
    // EvaluateIso2Result.
    CopyText(r->cardIncident, sizeof r->cardIncident, "1");
    c->authorisationMode = 1;
    TermGetInfo(0, 0);
    // The stripe fallback is marked in every case except IsoReadMode 0 on an LR510 terminal.
    c->isoFallback = Options.IsoReadMode == 0 && r->terminalModel == kModelLR510 ? 0 : 1;
    // Card data from the request cannot be read again on the stripe: result 20 ends it, with the
    // mute-card message shown unless the removal-end option is 1.
    if (r->cardDataFromRequest == 1) {
        if (Options.ActivateMuteCardRemovalEnd != 1) ShowMuteCard("wait");
        SetResultCode(r, "20");
        return 0;
    }
    // With an ISO read mode the holder is asked for the stripe, the RUDA display getting its own
    // page id and text.
    if (Options.IsoReadMode != 0) {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_ISO_TRACK");
        const bool displayRuda = EPAP_GetProtocol(0) == kRudaProtocol;
        HTML_DisplayMessage(kMessagePage, displayRuda ? "ZNP_DSP_HTML_WAIT_FOR_ISO_TRACK" : nullptr,
                            displayRuda ? "ZNP_DSP_HOLDER_WAIT_FOR_ISO_TRACK" : "ZNP_DSP_HOLDER_WAIT_FOR_ISO_ONLY",
                            "wait");
        r->readerSet = kReaderStripe;
        return 0;
    }
    // Without ISO mode the removal-end option decides: 1 gives result 20; 2 marks the mute card,
    // which StartCardRemovalWatch shows at removal; any other value shows the error and arms the
    // stripe, with unlimited tries (0) cut to one.
    switch (Options.ActivateMuteCardRemovalEnd) {
        case 1: SetResultCode(r, "20"); return 0;
        case 2: r->muteCardEnd = 1; return PV_CMD_MUTE_CARD;
        default:
            ShowMuteCard("error");
            if (Options.Iso2MaximalTries == 0) Options.Iso2MaximalTries = 1;
            r->readerSet = kReaderStripe;
            return 0;
    }
}

// A contactless outcome of a RUDA reader that is not a card read (answer
// 64 with a card of technology 10). true when it is dealt with here (the
// read ends with 0), false when the answer is to be judged.
bool ContactlessOutcome(EFTCBox* c, TransactionRecord* r) {
    CardReadRecord& card = r->cardReadRecord;
    switch (card.status) {
        case 2: {
            // eventData need not be terminated: the word stops at its first null or at the end of
            // the buffer.
            const std::string word(card.eventData, strnlen(card.eventData, sizeof card.eventData));
            if (word == "CNG") {
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_CTLS_ERR_UNKNOW_CARD", "error");
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_CTLS_ERR_UNKNOW_CARD");
                WSleep(2000);
            }
            // Processing mode 1 is set for any word but NOFB, and only outside commands c3 and c2.
            if (word != "NOFB" && !CommandIs(r, "c3") && !CommandIs(r, "c2")) r->processingMode = 1;
            TermCardStatusOff(&card);
            // A collision cancels contactless and asks for the card again; every other word counts
            // as a refusal.
            if (word == "COLL") {
                TermCancelContactless(1);
                HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_CTLS_ERR_COLLISION", "ZNP_DSP_HOLDER_CTLS_ERR_COLLISION", "wait");
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_CTLS_ERR_COLLISION");
                WSleep(2000);
            } else {
                // Refused: no contactless for the rest of the transaction.
                Options.ClsMaximalAmount = 0;
                const char* text = CommandIs(r, "c3")   ? "ANNULATION SANS CONTACT REFUSEE"
                                   : CommandIs(r, "c2") ? "CREDIT SANS CONTACT REFUSE"
                                                        : "PAIEMENT SANS CONTACT REFUSE";
                HTML_ShowMessagePage(kMessagePage, "error", text);
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_HOLDER_CTLS_ERR_PSCR");
                WSleep(1000);
                // Under ClsOnly the mode becomes 4; result 11 is then set for NOFB, for c3 and c2,
                // and always under ClsOnly, while the other cases keep mode 1 and no result code.
                if (Options.ClsOnly == 1) r->processingMode = 4;
                if (r->processingMode != 1) SetResultCode(r, "11");
            }
            // The refused read is cleared, so ReadCardResult sees no card.
            ClearAnswer(card);
            return true;
        }
        // Case 4 asks the holder to try again and turns the card status on again for a new read in
        // mode 1.
        case 4:
            EPAP_ClearAll();
            WSleep(1000);
            HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_CTLS_TRY_AGAIN", "ZNP_DSP_HOLDER_CTLS_TRY_AGAIN", "wait");
            TOC_DisplayById("P5", r->titleId,
                            Options.ClsOnly == 0 ? "ZNP_DSP_USER_WAIT_FOR_CARD_IN" : "ZNP_DSP_USER_WAIT_FOR_CARD_PRES");
            r->processingMode = 1;
            ClearAnswer(card);
            TermCardStatusOn(&card);
            return true;
        case 5:
        // Cases 5 and 7 are not the end of the read: the terminal line is reopened for the next
        // answer, and ctlsRetryPending lets ReadCardResult finish the held contactless data later.
        case 7:
            TOC_DisplayById("P5", r->titleId,
                            card.status == 5 ? "ZNP_DSP_USER_APP_CTL_ENTER_PIN" : "ZNP_DSP_USER_WAIT_FOR");
            r->processingMode = 1;
            ClearAnswer(card);
            ReopenTerminalPort(c);
            r->ctlsRetryPending = 1;
            return true;
        // Any other status is judged by ReadCardResult's common path.
        default: return false;
    }
}

}  // namespace

int IsProxyModeActive() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    // Proxy mode needs DirectServerConnection 1 and no inhibition.
    if (Options.DirectServerConnection != 1 || r->proxyInhibited != 0) return 0;
    char d15[8];
    // A request without D15, or one that cannot be bound, counts as proxy; with D15 only values
    // other than "0" and "9" do.
    if (!RequestTag(c, "D15", d15, sizeof d15)) return 1;
    return std::strcmp(d15, "0") != 0 && std::strcmp(d15, "9") != 0 ? 1 : 0;
}

void PrepareCardReading() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // Both readers and reader-sourced data are the defaults; the checks below run in priority
    // order, and the first that applies returns.
    r->readerSet = kReaderBoth;
    r->cardDataFromRequest = 0;
    if (IsProxyModeActive() == 1) {
        TraceLog(TRACE_INFO, "[CARD]", "Application service activee / Mode proxy : Connexion directe au serveur");
        FillKeyboardRead(r, "9999999999999999D3012", 0);
        CopyText(r->titleId, sizeof r->titleId, "ZNP_DSP_USER_WAIT_FOR");
        r->resetRequired = 0;
        c->authorisationMode = 3;
        r->cardDataFromRequest = 1;
        r->clientMode = 1;
        return;
    }
    char d15[8], value[kCardEventDataMax + 1], d2d[8];
    const bool hasD15 = RequestTag(c, "D15", d15, sizeof d15);
    const bool hasD2D = RequestTag(c, "D2D", d2d, sizeof d2d);
    // D15 "1" gives the D2F data as a stripe read (technology 2, reset required unless D2D is
    // "0"); D15 "0" gives it as technology 0 without a reset.
    if (hasD15 && (std::strcmp(d15, "1") == 0 || std::strcmp(d15, "0") == 0) &&
        RequestTag(c, "D2F", value, sizeof value)) {
        const bool stripe = std::strcmp(d15, "1") == 0;
        FillKeyboardRead(r, value, stripe ? 2 : 0);
        r->resetRequired = stripe ? 1 : 0;
        if (hasD2D && std::strcmp(d2d, "0") == 0) r->resetRequired = 0;
        c->authorisationMode = 3;
        r->cardDataFromRequest = 1;
        return;
    }
    // The bypass option applies unless D15 is "7"; its fixed read is technology 4 with
    // authorisation mode 4, and the data is not marked as from the request.
    if (Options.ACI_ActivateCardReadingBypass != 0 && (!hasD15 || std::strcmp(d15, "7") != 0)) {
        FillKeyboardRead(r, "3F6500002063CB6600", 4);
        r->resetRequired = 1;
        c->authorisationMode = 4;
        return;
    }
    // D15 "9" takes D92, or D6R when D92 is absent, as a read of technology 9 without a reset.
    if (hasD15 && std::strcmp(d15, "9") == 0 &&
        (RequestTag(c, "D92", value, sizeof value) || RequestTag(c, "D6R", value, sizeof value))) {
        FillKeyboardRead(r, value, 9);
        r->resetRequired = 0;
        c->authorisationMode = 3;
        r->cardDataFromRequest = 1;
        return;
    }
    // Without D2D both readers stay armed.
    if (!hasD2D) return;
    // D2D "1" or "9" arms only the chip; "1" also zeroes ClsMaximalAmount, the bound
    // ContactlessAllowedByAmount compares against.
    if (std::strcmp(d2d, "1") == 0 || std::strcmp(d2d, "9") == 0) {
        r->readerSet = kReaderChip;
        r->cardDataFromRequest = 1;
        if (d2d[0] == '1') Options.ClsMaximalAmount = 0;
    } else if (std::strcmp(d2d, "2") == 0) {
        r->readerSet = kReaderStripe;
        Options.ClsMaximalAmount = 0;
        char pnf[8];
        if (std::strcmp(r->titleId, "ZNP_DSP_TITLE_CONTROL") == 0 || RequestTag(c, "PNF", pnf, sizeof pnf))
            r->isoOnlyPrompt = 1;
    } else if (std::strcmp(d2d, "8") == 0) {
        Options.ClsOnly = 1;
        r->readerSet = kReaderChip;
    }
}

bool ContactlessAllowedByAmount() {
    const TransactionRecord* r = GetTransactionRecord();
    // The amount must be strictly below the bound: with 5000, an amount of 4999 passes and 5000
    // does not; no amount never passes.
    return r != nullptr && r->amountPresent != 0 && r->amount < Options.ClsMaximalAmount;
}

int WaitForCard() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    // readerSet must name at least one reader; an empty set is an internal error.
    if ((r->readerSet & kReaderBoth) == 0) return PV_CMD_INTERNAL;
    // No card reader configured: the terminal is unreachable.
    if (EPAP_GetProtocol(4) < 0) {
        TraceLog(TRACE_ERROR, "[CARD]", "Aucun lecteur de carte configure");
        return PV_PER_ACCES;
    }
    CardReadRecord& card = r->cardReadRecord;
    // The read record and the result area are zeroed each time, so flags of an earlier read (ISO,
    // chip, key abort) never carry into this arming.
    std::memset(&card, 0, sizeof card);
    std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
    r->ctlsStartResult = 0;
    // One recovery attempt is made when the terminal info reported an error; if the error stays,
    // its status is returned.
    if (r->terminalInfoStatus != 0) RecoverTerminalCommunication();
    if (r->terminalInfoStatus != 0) {
        TraceLog(TRACE_ERROR, "[CARD]", "Lecteur toujours inaccessible");
        return r->terminalInfoStatus;
    }
    const bool ruda = CardReaderIsRuda();
    // The chip part is armed when the chip reader is chosen, or in ISO read mode 1 while no
    // authorisation mode above 0 is set.
    const bool chipPart = (r->readerSet & kReaderChip) != 0 || (Options.IsoReadMode == 1 && c->authorisationMode <= 0);
    const bool ctlsByAmount = ContactlessAllowedByAmount();
    // With DoCTLSEuroOnly 1 contactless also needs currency 978.
    const bool euroOk = Options.DoCTLSEuroOnly != 1 || r->currency == 978;
    if (chipPart) {
        // The prompt asks to present the card when contactless may run, to insert it otherwise,
        // and shows nothing under ClsOnly without contactless.
        const bool ctlsPossible = (Options.IsoReadMode != 1 || ruda) && ctlsByAmount;
        if (ctlsPossible)
            TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CARD_PRES");
        else if (Options.ClsOnly != 1)
            TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CARD_IN");
    }
    int status = 0;
    const bool displayRuda = EPAP_GetProtocol(0) == kRudaProtocol;
    // The holder page is skipped when Automatic has bit 0 or 3 set on a display that is not RUDA;
    // on a RUDA display it shows only when the amount or currency rules contactless out and
    // ClsOnly is off.
    if (!((Options.Automatic & 0x9) != 0 && !displayRuda) && chipPart) {
        const bool showPage = displayRuda ? (!ctlsByAmount || !euroOk) && Options.ClsOnly != 1 : Options.ClsOnly != 1;
        if (showPage) status = HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", "wait");
        if (status < 0) status = 0;  // no page to show is no failure of the read
    }
    if (r->isoOnlyPrompt == 1) {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_ISO_ONLY");
        HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR_ISO_ONLY", "wait");
    }
    // The stripe is armed when chosen, unless ISO read mode is set and no authorisation mode above
    // 0 exists yet.
    if ((r->readerSet & kReaderStripe) != 0 && (Options.IsoReadMode == 0 || c->authorisationMode > 0)) {
        card.isoRequested = 1;
        card.isoOptions = 0x10;
    }
    if (chipPart) {
        card.chipRequested = 1;
        // Chip options start at 0x12 and gain a bit per option: Beep bit 0 adds 0x80, Automatic
        // bits 0, 3 and 2 add 0x40, 0x04 and 0x20; Beep 1 with Automatic 5 gives 0xF2.
        uint8_t options = 0x12;
        if ((Options.Beep & 1) != 0) options |= 0x80;
        if ((Options.Automatic & 1) != 0) options |= 0x40;
        if ((Options.Automatic & 8) != 0) options |= 0x04;
        if ((Options.Automatic & 4) != 0) options |= 0x20;
        card.chipOptions = options;
        // When contactless may run, the transaction date, time and number are taken now, before
        // any tap.
        if (ctlsByAmount) {
            WGetLocalDateTime(r->transactionDate, r->transactionTime);
            AdvanceTransactionNumber();
        }
    }
    if (Options.AbortOnPinPad == 1) {
        card.keyAbortRequested = 1;
        card.keyAbortRequestedByte = 1;
    }
    card.timeoutEnabled = 1;
    // The timeout is divided by 100 and the remainder dropped: DetectionTimeout 30050 gives 300,
    // which a RUDA reader's echo wait turns back into 30000 ms.
    card.timeoutTenths = Options.DetectionTimeout / 100;
    if (ruda) {
        c->terminalFunction = 4;
        // Contactless is started only on a RUDA reader, with amount and currency allowed and the
        // chip reader chosen.
        if (ctlsByAmount && euroOk && (r->readerSet & kReaderChip) != 0) {
            TraceLog(TRACE_INFO, "[RUDA]", "Activation CTLS");
            int ctls = TermStartContactless();
            // An access failure reopens the contactless init and tries once more after 2 s.
            if (ctls == PV_CMD_ACCES) {
                TraceLog(TRACE_ERROR, "[CARD]", "On redemarre le sans contact");
                TermOpenInitCtl();
                WSleep(2000);
                ctls = TermStartContactless();
            }
            r->ctlsStartResult = ctls;
            if (ctls != 0) {
                // An uninitialised contactless reader outside ClsOnly is only traced; any other
                // failure under ClsOnly ends the read with that status, and otherwise the insert
                // prompt replaces the present prompt.
                if (ctls == PV_PER_UNKNOWN && Options.ClsOnly != 1) {
                    TraceLog(TRACE_INFO, "[CARD]", "Sans contact non initialise(%d)", ctls);
                } else {
                    TraceLog(TRACE_ERROR, "[CARD]", "Demarrage de la trs sans contact echoue(%d)", ctls);
                    if (Options.ClsOnly == 1) {
                        HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_ERR_CTLS_DENIED", nullptr, "error");
                        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_HOLDER_CTLS_ERR_PSCR");
                        r->processingMode = 4;
                        WSleep(1000);
                        return ctls;
                    }
                }
                status = HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", "wait");
                if (status < 0) status = 0;
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CARD_IN");
            }
        }
        // A holder page that returned PV_NET_FAILED skips the arming, and the status is reported
        // below as PV_PER_ACCES.
        if (status != PV_NET_FAILED) {
            if (Options.ClsOnly == 0)
                TraceLog(TRACE_INFO, "[CARD]", "Activation lecture carte");
            else if (card.keyAbortRequested == 1)
                TraceLog(TRACE_INFO, "[CARD]", "Activation reporting touche du clavier en CTLS Only");
            // A lost terminal link is reported like any failed arming below
            // (terminal unreachable), not as a network failure of the servers.
            status = TermCardStatusOn(&card);
            // A card already present switches the card status off again, and the result of that
            // switch becomes the arming status.
            if (status == 0 && card.presentCount != 0) {
                TraceLog(TRACE_INFO, "[CARD]", "Carte deja presente dans le lecteur");
                EPAP_ClearAll();
                status = TermCardStatusOff(&card);
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
            }
        }
    }
    if (status != 0) {
        if (status == PV_NET_FAILED) status = PV_PER_ACCES;
        TraceLog(TRACE_ERROR, "[CARD]", "Emission des scripts de lecture carte echouee (%d)", status);
        EPAP_ClearAll();
        return status;
    }
    // Only a RUDA reader sets the echo wait here; other readers keep the value they had.
    if (ruda) r->echoTimeoutMs = card.timeoutTenths * 100;
    // A successful arming always marks a reset as required.
    r->resetRequired = 1;
    return 0;
}

int StartCandidateListBuild() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
    c->terminalFunction = 4;
    // The select-AID command is set up and then sent; a failure of either step clears the script,
    // PV_NET_FAILED being reported as PV_PER_ACCES.
    int status = EPAP_SetCommand(4, static_cast<int>(O_T_SELECT_AID), &r->terminalResultArea);
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[CARD]",
                 "Mise en place du script de construction de la liste de candidats de la carte echouee (%d)", status);
        EPAP_ClearAll();
        return status == PV_NET_FAILED ? PV_PER_ACCES : status;
    }
    status = EPAP_SendScriptCommands();
    if (status != 0) {
        if (status == PV_NET_FAILED) status = PV_PER_ACCES;
        TraceLog(TRACE_ERROR, "[CARD]", "Emission du script de construction de la liste de candidats echouee (%d)",
                 status);
        EPAP_ClearAll();
        return status;
    }
    TraceLog(TRACE_INFO, "[CARD]", "Script d'activation de construction de la liste de candidats de la carte emis");
    // The candidate list gets a fixed 32500 ms echo wait, whatever the timeout options.
    r->echoTimeoutMs = 32500;
    return 0;
}

int CheckCandidatePhase() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    // Candidates found, or any RUDA reader, give processing mode 3 and authorisation mode 4;
    // otherwise both modes stay. Always 0.
    if (r->terminalResultArea.candidateCount != 0 || CardReaderIsRuda()) {
        r->processingMode = 3;
        c->authorisationMode = 4;
    }
    return 0;
}

int EvaluateChipResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // Needs a context and a record; ReadCardResult checks both before calling.
    CardReadRecord& card = r->cardReadRecord;
    r->readerSet = 0;
    const int chipStatus = card.chipOptions;
    // chipOptions is judged as the chip answer here: outside 16 to 19, or without a chip request
    // or a valid answer, 1 is returned and ReadCardResult ends the read with it.
    if (card.chipRequested == 0 || card.answerValid == 0 || chipStatus < 16 || chipStatus > 19) return 1;
    if (chipStatus == 17 || chipStatus == 19) {
        c->authorisationMode = card.status != 0 ? 1 : 0;
        return 0;
    }
    // Values 16 and 18 depend on the card status: 1 gives authorisation mode 0, 0 a read chip, and
    // any other value the chip failure path.
    if (card.status == 1) {
        c->authorisationMode = 0;
        return 0;
    }
    if (card.status == 0) {
        c->authorisationMode = 2;
        // The insertion flash goes first; a failed poll returns 0 with the loop state already set
        // by SendReadFlash.
        if (!SendReadFlash(c, r, "Envoi Flash info insertion carte")) return 0;
        const bool ruda = CardReaderIsRuda();
        // Without Automatic bit 2, a RUDA reader without SelectByClient 1 goes to mode 4, and
        // other readers keep mode 2.
        if ((Options.Automatic & 4) == 0) {
            if (ruda && Options.SelectByClient != 1) c->authorisationMode = 4;
            return 0;
        }
        // With Automatic bit 2, candidates or a RUDA reader without SelectByClient 1 give mode 4.
        if (r->terminalResultArea.candidateCount != 0 || (ruda && Options.SelectByClient != 1)) {
            c->authorisationMode = 4;
            return 0;
        }
        if (ruda) return 0;  // the cash register selects the application
        // Nothing on the card that the terminal can select: unknown card.
        TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ERR_UNKNOWN_CARD");
        HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_ERR_UNKNOWN_CARD", "ZNP_DSP_HOLDER_APP_ERR_UNKNOWN_CARD", "error");
        // An unknown card from request data ends with result 21; a card read by the reader gets
        // the stripe armed and then goes through ChipFailure.
        if (r->cardDataFromRequest == 1) {
            SetResultCode(r, "21");
            c->authorisationMode = 1;
            return 0;
        }
        r->readerSet = kReaderStripe;
        c->isoFallback = 1;
    }
    // Other card statuses, and the unknown card of the reader, go through ChipFailure, whose
    // status is returned.
    return ChipFailure(c, r);
}

int EvaluateIso2Result() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    CardReadRecord& card = r->cardReadRecord;
    r->readerSet = 0;
    if (card.isoRequested == 0 || card.answerValid == 0) return 1;
    c->authorisationMode = 0;
    // A stripe read without P2PE data whose track fails CheckIso2Track ends with result 11 after
    // the invalid-card message.
    if (card.status == 0 && card.p2peLength == 0 && CheckIso2Track() == 0) {
        SetResultCode(r, "11");
        TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_U_CARD_ERR_INVALID");
        HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_U_CARD_ERR_INVALID", "error");
        WSleep(1500);
        return 0;
    }
    if (card.status == 0) {
        // A good track clears any chip incident, so a later give-up no longer counts as a chip
        // fallback.
        r->cardIncident[0] = '\0';
        c->authorisationMode = 2;
        return 0;
    }
    TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ");
    // Status 1 stops without counting a try.
    if (card.status == 1) return 0;
    // With a try limit, reaching it ends the transaction: result 20 after a chip failure (incident
    // "1"), else 11; a limit of 2 allows two failed reads. Without a limit the stripe is armed
    // again each time.
    if (Options.Iso2MaximalTries != 0) {
        ++c->isoReadFailures;
        if (c->isoReadFailures >= Options.Iso2MaximalTries) {
            SetResultCode(r, std::strcmp(r->cardIncident, "1") == 0 ? "20" : "11");
            return 0;
        }
    }
    r->readerSet = kReaderStripe;
    // Incident "2" marks a stripe failure and replaces a chip incident.
    CopyText(r->cardIncident, sizeof r->cardIncident, "2");
    return 0;
}

int EvaluateContactlessResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    CardReadRecord& card = r->cardReadRecord;
    r->readerSet = 0;
    // ClsVersion only chooses the wording of the trace.
    TraceLog(TRACE_INFO, "[CARD]", Options.ClsVersion > 1 ? "CONTACTLESS STATUS ON (%02x/%02d)" : "CONTACTLESS STATUS OFF (%02x/%02d)",
             card.statusFlags, card.status);
    // Refusal holds for any command but c1, or under c1 when both bits 0x0c are set with a
    // non-zero status; it takes effect only for a failed read, and status 25 clears it.
    bool refuse = strcasecmp(r->command, "c1") != 0 || ((card.statusFlags & 0x0c) == 0x0c && card.status != 0);
    // Only the low byte of the status is judged.
    const int status = card.status & 0xFF;
    if (status == 0) {
        c->ctlsIsoFailures = 0;
        c->authorisationMode = 2;
        if (!SendReadFlash(c, r, "Envoi Flash info tap carte")) return 0;
        // For readers other than RUDA the candidate list is fetched from the terminal; a failure
        // returns its status.
        if (!CardReaderIsRuda()) {
            std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
            const int got = EPAP_GetResult(4, 12, &r->terminalResultArea);
            EPAP_ClearAll();
            if (got != 0) {
                TraceLog(TRACE_ERROR, "[CARD]", "Chargement de la liste de candidats KO (%d)", got);
                return got;
            }
            // A non-zero amount with no GPO data for the first candidate aborts with 9001 and
            // marks a reset; the list is still traced and judged.
            if (r->amount != 0 && r->terminalResultArea.perCandidate[0].gpoLength == 0) {
                TraceLog(TRACE_ERROR, "[CARD]", "Reception message Sans contact a tort. Redemarrage lecteur");
                AbortTransaction("9001", 0);
                r->resetRequired = 1;
            }
            TraceLog(TRACE_INFO, "[CARD]", "Liste de candidats chargee (%u candidat(s))",
                     static_cast<unsigned>(r->terminalResultArea.candidateCount));
        }
        // Candidates give authorisation mode 4; without candidates mode 2 stays and 0 is returned.
        if (r->terminalResultArea.candidateCount != 0) {
            c->authorisationMode = 4;
            return 0;
        }
    } else {
        // Any failure arms both readers again; statuses 26, 8, 28 and the default case also cut
        // contactless for the transaction.
        r->readerSet = kReaderBoth;
        switch (status) {
            case 25:
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_APP_CTL_ENTER_PIN");
                HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_APP_CTL_ENTER_PIN", "ZNP_DSP_HOLDER_APP_CTL_ENTER_PIN", "wait");
                // Delays above 5000 ms are brought back to 3000: 8000 waits 3 s, 4000 waits 4 s,
                // and 0 or less does not wait.
                if (Options.ClsAffDelai > 5000) Options.ClsAffDelai = 3000;
                if (Options.ClsAffDelai > 0) WSleep(static_cast<uint32_t>(Options.ClsAffDelai));
                refuse = false;
                break;
            case 26:
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_APP_CTL_FORBIDDEN");
                HTML_DisplayMessage(kMessagePage, "ZNP_DSP_HTML_APP_CTL_FORBIDDEN", "ZNP_DSP_HOLDER_APP_CTL_FORBIDDEN", "error");
                Options.ClsMaximalAmount = 0;
                WSleep(2500);
                break;
            case 8:
            case 28:
                TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR",
                                status == 8 ? "ZNP_DSP_USER_APP_ERR_UNKNOWN_CARD_SC"
                                            : "ZNP_DSP_USER_APP_ERR_CARDBLOCKED_CARD_SC");
                HTML_DisplayMessage(kMessagePage, nullptr,
                                    status == 8 ? "ZNP_DSP_HOLDER_APP_ERR_UNKNOWN_CARD_SC"
                                                : "ZNP_DSP_HOLDER_APP_ERR_CARDBLOCKED_SC",
                                    "error");
                Options.ClsMaximalAmount = 0;
                WSleep(2500);
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_APP_ERR_READ_CHIP");
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_APP_ERR_READ_CHIP", "wait");
                WSleep(2500);
                break;
            case 27:
                // ctlsIsoFailures counts up to 5 and stays there.
                if (c->ctlsIsoFailures < 5) ++c->ctlsIsoFailures;
                TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ");
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_APP_ISO_TRACK_NOT_READ", "error");
                WSleep(2500);
                break;
            default:
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_APP_ERR_READ_CHIP");
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_APP_ERR_READ_CHIP", "wait");
                Options.ClsMaximalAmount = 0;
                WSleep(2500);
                break;
        }
    }
    EPAP_ClearAll();
    // A refusal ends the read with result 11 and no reader; ReadCardResult passes the 65535 on as
    // its own result.
    if (refuse && status != 0) {
        r->readerSet = 0;
        SetResultCode(r, "11");
        return 65535;
    }
    return 0;
}

int ReadCardResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    // The phase is the processing mode on entry; mode 4 and authorisation mode -1 are defaults
    // that any path below may replace.
    const int phase = r->processingMode;
    r->processingMode = 4;
    c->authorisationMode = -1;
    int status = 0;
    if (CardReaderIsRuda()) {
        card.chipOptions &= 0x1b;
        // A result is asked only in phase 1 with no card yet or in phase 4 with a card present;
        // otherwise the status stays 0.
        if ((phase == 1 && card.presentCount == 0) || (phase == 4 && card.presentCount != 0)) {
            // Under ClsOnly without key abort the result of the contactless start is read, else
            // the card status.
            const int operation = Options.ClsOnly == 1 && card.keyAbortRequested == 0 ? static_cast<int>(O_T_START_CTL_TRS)
                                                                                     : static_cast<int>(O_T_CARD_STATUT);
            status = TermGetCardResult(operation);
            if (status == 0 && Options.PreventHolderCancelCTLS != 0 && card.presentCount != 0 &&
                card.technology == CARD_TECH_KEYBOARD && card.eventData[0] == 'A') {
                // The holder's cancel ends the contactless transaction only
                // when the terminal lets it go; the script in progress is
                // kept around the cancel.
                WSysError("** INFO. ** Verification abandon CTLS autorisé");
                EPAP_SaveCurrentMailBoxState();
                EPAP_ClearAll();
                status = TermCancelContactless(0);
                EPAP_RestoreCurrentMailBoxState();
                if (status == 'S' || status == PV_NET_TIMEOUT) {
                    WSysError("** INFO. ** Abandon interdit, on attend la reponse finale");
                    r->processingMode = 1;
                    ReopenTerminalPort(c);
                    return 0;
                }
            }
        }
        if (status == 0) {
            // With all of the bits 0x13 set in phase 4 the card is taken out, and the result of
            // switching the status off becomes the status.
            if ((card.chipOptions & 0x13) == 0x13 && phase == 4) {
                TraceLog(TRACE_INFO, "[RUDA]", "Carte retiree");
                EPAP_ClearAll();
                status = TermCardStatusOff(&card);
            } else if (card.presentCount == 0) {
                ReopenTerminalPort(c);
                return 0;
            } else {
                switch (card.technology) {
                    case CARD_TECH_KEYBOARD:
                        // A validation or correction key waits for more.
                        if (card.eventData[0] == 'V' || card.eventData[0] == 'C') return 0;
                        break;
                    case CARD_TECH_ISO1:
                    // ISO1 and ISO3 answers end with PV_CMD_INTERNAL.
                    case CARD_TECH_ISO3: return PV_CMD_INTERNAL;
                    case CARD_TECH_ISO2:
                    case CARD_TECH_CHIP:
                    case 10:
                        // The card is read: the readers go off.
                        EPAP_ClearAll();
                        status = TermCardStatusOff(&card);
                        HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
                        break;
                    // Any other technology waits for the next answer.
                    default: ReopenTerminalPort(c); return 0;
                }
            }
        } else if (status == PV_NET_FAILED || status == PV_NET_TIMEOUT) {
            // A network failure or time-out becomes a failed answer with error source 10, which
            // the code below handles.
            card.status = 1;
            card.answerValid = 1;
            card.errorSource = 10;
        } else if (status == PV_NOT_YET && card.presentCount == 0) {
            // Stripe-only reading with no answer yet goes back to mode 1.
            if (r->readerSet == kReaderStripe) {
                r->processingMode = 1;
                ClearAnswer(card);
                return 0;
            }
            TraceLog(TRACE_ERROR, "[RUDA]", "ERREUR lors de la lecture piste");
            // Otherwise a failed stripe answer (technology 2, status 2) is recorded, so
            // EvaluateIso2Result counts a try.
            card.technology = 2;
            card.presentCount = 1;
            card.status = 2;
            card.answerValid = 1;
            EPAP_ClearAll();
            TermCardStatusOff(&card);
        } else if (status == PV_NOT_YET && card.technology == 10) {
            // Contactless outcomes that are not a card read end here; the others fall through to
            // the judging below.
            if (ContactlessOutcome(c, r)) return 0;
        } else if (status == PV_CMD_NOTHING) {
            // The card-status command is sent again through mode 1.
            TraceLog(TRACE_WARN, "[RUDA]", "Etat carte incorrect : On renvoie la commande d'état");
            r->processingMode = 1;
            ClearAnswer(card);
            EPAP_ClearAll();
            return 0;
        }
    }
    // Whether contactless data is held is noted before the retry handling changes the record.
    const bool ctlsDataHeld = card.ctlsData.length != 0;
    if (r->ctlsRetryPending != 0 && ctlsDataHeld) {
        // The contactless read waiting for its retry goes to the server
        // when the retry ends without a new card.
        bool retryEnds = false;
        // A network loss ends the retry with reason 'W', a cancel key 'A' with reason 7 and its
        // key data erased; the held read is then marked as a good contactless answer of origin 1.
        if (status == PV_NET_FAILED || status == PV_NET_TIMEOUT) {
            r->nonCompletionReason = 'W';
            retryEnds = true;
        } else if (card.technology == CARD_TECH_KEYBOARD && card.eventData[0] == 'A') {
            r->nonCompletionReason = 7;
            std::memset(card.eventData, 0, sizeof card.eventData);
            card.eventLength = 0;
            retryEnds = true;
        }
        if (retryEnds) {
            card.technology = 10;
            card.presentCount = 1;
            card.dataValid = 1;
            card.origin = 1;
            card.status = 0;
            card.answerValid = 1;
            card.errorSource = 0;
            r->ctlsRetryPending = 0;
            EPAP_ClearAll();
            TermCardStatusOff(&card);
            TermCancelContactless(1);
            HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
        }
    }
    if (card.errorSource != 0) {
        EPAP_ClearAll();
        // Only error source 10 can be recovered; any other source is an internal error.
        if (card.errorSource != 10) return PV_CMD_INTERNAL;
        if (ctlsDataHeld && CommandIs(r, "c1")) {
            // The contactless reader lost its network during a debit: the
            // reader is reset and the card read again without contactless.
            if (r->resetRequired == 1) {
                // The abort runs with no wait callback set, and WaitCallback is set again after
                // it.
                EPAP_SetWaitCallback(nullptr);
                AbortTransaction("9001", 0);
                EPAP_SetWaitCallback(WaitCallback);
                r->resetRequired = 0;
            }
            c->abortCode = 3;
            EPAP_ClearAll();
            r->processingMode = 1;
            r->readerSet = kReaderBoth;
            // The contactless bound is set one below this amount: for 5000 it becomes 4999, so
            // ContactlessAllowedByAmount refuses this amount on the new read.
            Options.ClsMaximalAmount = r->amount - 1;
            return 0;
        }
        // For other commands, or when no contactless data is held, the read ends with result 30
        // and authorisation mode 0.
        c->authorisationMode = 0;
        SetResultCode(r, "30");
        return 0;
    }
    // No card and no error: protocol error.
    if (card.presentCount == 0) {
        EPAP_ClearAll();
        return PV_PROTO_ERROR;
    }
    // A read that is not contactless cancels the contactless transaction started at arming;
    // PV_CTL_ERROR then keeps it from being cancelled a second time.
    if (Options.ClsMaximalAmount > 0 && r->ctlsStartResult == 0 && card.technology != 10) {
        TermCancelContactless(1);
        r->ctlsStartResult = PV_CTL_ERROR;
    }
    switch (card.technology) {
        // Technology 0 goes back to mode 1; data starting with 'A' also sets result 35.
        case 0:
            EPAP_ClearAll();
            r->processingMode = 1;
            if (card.eventData[0] == 'A') SetResultCode(r, "35");
            return 0;
        case 2: {
            EPAP_ClearAll();
            const int result = EvaluateIso2Result();
            if (result != 0) return result;
            if (r->resultCode[0] != '\0') return 0;
            // A good stripe read gives mode 2, a stripe armed again gives mode 1; a result code
            // ends the read as it stands.
            r->processingMode = r->readerSet == kReaderStripe ? 1 : 2;
            return 0;
        }
        case 4:
        case 5: {
            const int result = EvaluateChipResult();
            if (result != 0) {
                EPAP_ClearAll();
                return result;
            }
            // A chip failure that armed the stripe again goes back to mode 1.
            if (r->readerSet == kReaderStripe) {
                r->processingMode = 1;
                return 0;
            }
            EPAP_ClearAll();
            // 99 is the default result of a chip read that set none; authorisation modes above 1
            // clear it and choose mode 3 for 4, else 2.
            if (r->resultCode[0] == '\0') SetResultCode(r, "99");
            if (c->authorisationMode > 1) {
                r->resultCode[0] = '\0';
                r->processingMode = c->authorisationMode == 4 ? 3 : 2;
            }
            if (Options.ActivateRemovalDetection != 0) {
                // The card's removal is watched from now on.
                card.chipRequested = 1;
                card.chipOptions = 18;
                card.isoRequested = 0;
                card.keyAbortRequested = 0;
                card.keyAbortRequestedByte = 0;
                TermCardStatusOn(&card);
                EPAP_ClearAll();
                EPAP_SetSelectCardWatch(1);
            }
            return 0;
        }
        case 10: {
            const int result = EvaluateContactlessResult();
            if (result != 0) return result;
            // A failed tap left both readers armed, giving mode 1; a good tap cleared readerSet,
            // giving mode 3.
            r->processingMode = r->readerSet != 0 ? 1 : 3;
            return 0;
        }
        default: EPAP_ClearAll(); return PV_CMD_INTERNAL;
    }
}

int StartCardRemovalWatch() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    std::memset(&card, 0, sizeof card);
    card.chipRequested = 1;
    // Removal options start at 0x13 and gain Beep bit 1 as 0x80 and Automatic bits 0, 3 and 1 as
    // 0x40, 0x04 and 0x20; Beep 2 with Automatic 2 gives 0xB3.
    uint8_t options = 0x13;
    if ((Options.Beep & 2) != 0) options |= 0x80;
    if ((Options.Automatic & 1) != 0) options |= 0x40;
    if ((Options.Automatic & 8) != 0) options |= 0x04;
    if ((Options.Automatic & 2) != 0) options |= 0x20;
    card.chipOptions = options;
    card.timeoutEnabled = 1;
    // RemovalTimeout 60000 gives 600 tenths, and on a RUDA reader an echo wait of 60000 ms.
    card.timeoutTenths = Options.RemovalTimeout / 100;
    // The holder is asked to remove the card only when a reset is required and the command is not
    // c4; a mute card shows its error instead.
    if (r->resetRequired == 1 && strcasecmp(r->command, "c4") != 0)
        HTML_DisplayMessage(kMessagePage, r->muteCardEnd ? "ZNP_DSP_HTML_CARD_MUTE" : nullptr,
                            r->muteCardEnd ? "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD" : "ZNP_DSP_HOLDER_WAIT_FOR_CARD_OUT",
                            r->muteCardEnd ? "error" : "wait");
    c->terminalFunction = 4;
    TraceLog(TRACE_INFO, "[CARD]", "Activation retrait carte");
    int status = 0;
    if (CardReaderIsRuda()) {
        // Under ClsOnly no removal is watched: the card counts as absent, and authorisation mode 0
        // skips the prompt below.
        if (Options.ClsOnly != 0) {
            c->authorisationMode = 0;
            card.presentCount = 0;
        } else {
            status = TermCardStatusOn(&card);
            // A card already removed at arming switches the status off and sets authorisation mode
            // 0, so no prompt is shown.
            if (status == 0 && card.presentCount == 0) {
                TraceLog(TRACE_INFO, "[CARD]", "Carte deja retiree avant echo");
                EPAP_ClearAll();
                TermCardStatusOff(&card);
                c->authorisationMode = 0;
            }
        }
        r->echoTimeoutMs = card.timeoutTenths * 100;
    }
    // The remove-card prompt shows whenever authorisation mode is not 0, whether set above or
    // already so.
    if (c->authorisationMode != 0) TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CARD_OUT");
    return status;
}
