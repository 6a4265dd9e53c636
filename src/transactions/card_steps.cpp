// Card path of the transaction: start and insertion (steps 0 and 1),
// authorisation (step 3) and end (step 10).
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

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
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "transactions/answer_rewrite.h"
#include "transactions/awaited_calls.h"
#include "transactions/card_acquisition.h"
#include "transactions/maintenance.h"
#include "transactions/manual_entry.h"
#include "transactions/pos_answer.h"
#include "transactions/pos_polling.h"
#include "transactions/request_helpers.h"
#include "transactions/server_dialogue.h"
#include "transactions/terminal_commands.h"
#include "transactions/transaction_phase.h"
#include "transactions/wait_callback.h"

// Runs a card transaction as a chain of steps that share the EFTCBox and TransactionRecord
// returned by GetEftContext and GetTransactionRecord. StartCardTransaction resets both, sorts the
// command into the payment group, the other group or neither, acknowledges the request and sets
// the step to 1 or 3. WaitCardInsertion (step 1) and CardTransactionStep (step 3) each switch on
// processingMode: mode 1 waits for and reads a card, 2 builds and checks the candidate list, 3
// runs the server or offline exchange, and 4 watches for card removal. Both steps leave r->step
// alone whenever loopState is not 40, and EndCardTransaction (step 10) releases the pad, closes
// the server and copies the server answer into the POS answer. PaymentGroupFlag is set when the
// transaction starts and read in step 3 to choose the direct-mode request.
uint8_t PaymentGroupFlag = 0;
// Set at start only while Options.IsConcurrentCheckCard is nonzero, to 1 when the pinpad protocol
// class is nonzero and the label is Talvo; otherwise it keeps its earlier value.
uint8_t ConcurrentCheckCard = 0;

namespace {

// Value that EPAP_GetProtocol(4) returns for the reader this file calls the Ruda reader; each step
// compares against it to adjust card presence and echo handling.
constexpr int kRudaProtocol = 16;
constexpr const char* kMessagePage = "talvo/xxdmess.html";


// Maps a command code to its display title key and returns nullptr for unlisted codes, which
// SetTitle then ignores so the earlier title stays. Checks run in order, so a code in several
// lists gets the first match: "c2f" gets the debit title here even though it also counts as a
// data-capture command elsewhere.
const char* TitleKey(const char* cd) {
    if (CdIn(cd, {"c1", "c5", "c6", "c7", "c2f"})) return "ZNP_DSP_TITLE_DEBIT";
    if (CdIs(cd, "c2")) return "ZNP_DSP_TITLE_CREDIT";
    if (CdIn(cd, {"c3", "ch"})) return "ZNP_DSP_TITLE_CANCEL";
    if (CdIs(cd, "c2j")) return "ZNP_DSP_TITLE_LOYALTY";
    if (CdIn(cd, {"cn", "c3a", "c3b"})) return "ZNP_DSP_TITLE_CONTROL";
    if (CdIn(cd, {"c8", "c9"})) return "ZNP_DSP_TITLE_WRITE";
    if (CdIn(cd, {"c4", "ca", "cc"})) return "ZNP_DSP_TITLE_DUPLICATA";
    if (CdIn(cd, {"c11", "c12", "c13", "c14"})) return "ZNP_DSP_TITLE_SUMMARY";
    if (CdIn(cd, {"c15", "c16", "c17", "c18"})) return "ZNP_DSP_TITLE_DIARY";
    if (CdIn(cd, {"c2d", "cl", "cb", "ci", "cg"})) return "ZNP_DSP_TITLE_DATA_CAPTURE";
    if (CdIs(cd, "c2e")) return "ZNP_DSP_TITLE_UPDATE_PARAMETERS";
    return nullptr;
}

// The flash information "s11" of the card (RS "01", D16 "00_0000", D3G
// "wcr"), written at once.
void SendCardFlash(EFTCBox* c, TransactionRecord* r) {
    // The chain short-circuits at the first failure, and the POS answer is then zeroed so that no
    // half-built "s11" message is left to be sent later; ZelDiaPoll runs only when all four writes
    // succeeded.
    if (BuildPosAnswer(c->posAnswer, sizeof c->posAnswer, "s11", r->command) == 1 && TAG_Set("RS", "01") == 1 &&
        TAG_Set("D16", "00_0000") == 1 && TAG_Set("D3G", "wcr") == 1)
        ZelDiaPoll(c);
    else
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
}

// A null key leaves r->titleId unchanged, so callers can pass TitleKey's result directly.
void SetTitle(TransactionRecord* r, const char* key) {
    if (key != nullptr) CopyText(r->titleId, sizeof r->titleId, key);
}

// Returns every per-transaction field of the record and context to its start value before the
// command is sorted; the start code reads the request tags only after this copy.
void ResetCardTransaction(EFTCBox* c, TransactionRecord* r) {
    std::memset(r->resultCode, 0, sizeof r->resultCode);
    c->abortInCallback = 0;
    SaveRequestServiceCommand("", "");
    ResetTransactionGlobals();
    r->posAnswerState = 0;
    r->dataCaptureBits = 0;
    r->isoOnlyPrompt = 0;
    r->muteCardEnd = 0;
    r->echoTimedOut = 0;
    r->manualEntryActive = 0;
    std::memset(r->flashD16, 0, sizeof r->flashD16);
    std::memset(r->flashD3E, 0, sizeof r->flashD3E);
    r->proxyInhibited = 0;
    std::memset(c->sentServerRequest, 0, sizeof c->sentServerRequest);
    c->abortCode = 0;
    r->readerSet = 0;
    std::memset(r->cardIncident, 0, sizeof r->cardIncident);
    r->ticketCancel = 0;
    r->insertionRetries = 0;
    r->reconnecting = 0;
    r->clientMode = 0;
    r->ctlsRetryPending = 0;
    r->amountPresent = r->currencyPresent = 0;
    r->amount = r->currency = 0;
    r->cardDataFromRequest = 0;
    r->resetRequired = 0;
    ClearCardRecords();
    c->isoFallback = 0;
    c->isoReadFailures = 0;
    // Defaults for the link keep-alive (600 seconds) and the echo timeout, which comes from the
    // configured detection timeout.
    r->keepAliveSec = 600;
    r->echoTimeoutMs = Options.DetectionTimeout;
    // A nonzero special-menu state is moved to 3; a zero one is left off.
    if (Options.SpecialMenu != 0) Options.SpecialMenu = 3;
    // The POS request is the source of both working copies: serverRequest can be rebuilt or
    // replaced later, while transactionRequest stays the reference that tags are read from and
    // that RetryOnOtherServer restores.
    std::memcpy(c->serverRequest, c->posRequest, sizeof c->serverRequest);
    std::memset(c->transactionRequest, 0, sizeof c->transactionRequest);
    std::memcpy(c->transactionRequest, c->posRequest, sizeof c->transactionRequest);
}

// The payment group: returns the acknowledgement code (0).
int StartPaymentGroup(EFTCBox* c, TransactionRecord* r, const char* cd) {
    PaymentGroupFlag = 1;
    // Both buffers start empty, so a missing or unread tag leaves an empty string and the matching
    // has-flag false.
    char d16[16] = "", d3i[16] = "";
    const bool hasD16 = GetTagOf(c->transactionRequest, "D16", d16, sizeof d16);
    const bool hasD3I = GetTagOf(c->transactionRequest, "D3I", d3i, sizeof d3i);
    // Only "c1" with both D16 and D3I builds a specific title; for example D16 "A1" and D3I "2"
    // give "ZNP_DSP_TITLE_SPECIFIC_A1_OPTION2". Any other case falls back to TitleKey.
    if (CdIs(cd, "c1") && hasD16 && hasD3I) {
        char key[96];
        std::snprintf(key, sizeof key, "ZNP_DSP_TITLE_SPECIFIC_%s_OPTION%s", d16, d3i);
        SetTitle(r, key);
    } else {
        SetTitle(r, TitleKey(cd));
    }
    // Without the Talvo label the card phase starts straight at the server exchange (mode 3).
    r->processingMode = 3;
    if (LabelIsTalvo(c)) {
        PrepareCardReading();
        if (Options.IsoReadMode == 2) r->cardDataFromRequest = 1;
        const int state = c->authorisationMode;
        // With the Talvo label, authorisationMode chooses the first phase: 2 gives mode 2
        // (candidate list), 3 or 4 gives mode 3, and anything else, 0 included, gives mode 1 (card
        // wait).
        r->processingMode = state == 2 ? 2 : (state == 3 || state == 4) ? 3 : 1;
    }
    char value[32];
    int32_t amount = 0;
    int currency = 0;
    // Amount and currency are both kept only when D10 is in the request and both TAG reads
    // succeed; if either read fails, both present flags stay 0.
    if (GetTagOf(c->transactionRequest, "D10", value, sizeof value) && TAG_GetLong("D10", &amount, 1) == 1 &&
        TAG_GetInt("D0", &currency, 1) == 1) {
        r->amountPresent = 1;
        r->currencyPresent = 1;
        r->amount = amount;
        r->currency = currency;
    }
    // D15 "9" overrides the earlier choices: the server phase is forced and the title is reset to
    // "none", unless D16 starts with A9, B9, B2 or B4 (case-insensitive) and the command has a
    // matching title in the list below.
    if (GetTagOf(c->transactionRequest, "D15", value, sizeof value) && std::strcmp(value, "9") == 0) {
        r->processingMode = 3;
        const bool special = hasD16 && (strncasecmp(d16, "A9", 2) == 0 || strncasecmp(d16, "B9", 2) == 0 ||
                                        strncasecmp(d16, "B2", 2) == 0 || strncasecmp(d16, "B4", 2) == 0);
        const char* key = "none";
        if (special) {
            if (CdIs(cd, "c1")) key = "ZNP_DSP_TITLE_DEBIT";
            else if (CdIs(cd, "c2")) key = "ZNP_DSP_TITLE_CREDIT";
            else if (CdIn(cd, {"c4", "ca"})) key = "ZNP_DSP_TITLE_DUPLICATA";
        }
        SetTitle(r, key);
    }
    return 0;
}

// The other group: returns the acknowledgement code (0, or 8 when a "c2g"
// rewrite failed), or -1 when the request became a maintenance request.
int StartOtherGroup(EFTCBox* c, TransactionRecord* r, const char* cd) {
    // Cleared here and set again below only for "c8"/"c9" with D15 "9", which then counts as a
    // payment for the direct-mode check in step 3.
    PaymentGroupFlag = 0;
    SetTitle(r, TitleKey(cd));
    char value[64];
    if (CdIn(cd, {"c8", "c9"})) {
        if (GetTagOf(c->transactionRequest, "D15", value, sizeof value) && std::strcmp(value, "9") == 0) {
            SetTitle(r, "none");
            std::memset(&r->cardReadRecord, 0, sizeof r->cardReadRecord);
            std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
            PaymentGroupFlag = 1;
        }
        char d9h[8] = "", e7[32] = "";
        const bool hasD9H = GetTagOf(c->transactionRequest, "D9H", d9h, sizeof d9h);
        const bool hasE7 = GetTagOf(c->transactionRequest, "E7", e7, sizeof e7);
        // TT is written into posRequest only when LoadTagMessage accepts it; a failed load simply
        // skips the tag.
        if (LoadTagMessage(c->posRequest, sizeof c->posRequest, 0) == 1) TAG_SetInt("TT", c->ticketTag);
        // Server forcing needs D9H to be "1", "2" or "3" and E7 to be exactly 12 characters; the
        // first four characters of E7 form the file number passed on.
        if (hasD9H && hasE7 && (std::strcmp(d9h, "1") == 0 || std::strcmp(d9h, "2") == 0 || std::strcmp(d9h, "3") == 0) &&
            std::strlen(e7) == 12) {
            char number[5];
            std::memcpy(number, e7, 4);
            number[4] = '\0';
            int resource = 0, server = 0;
            char d16[4];
            if (ForceServerByFileNumber(number, d9h, &resource, &server, d16, sizeof d16) == 1) {
                // currentServer is zero-based. For example, server 2 gives index 1, and the loop
                // enables index 1 and disables indices 0 and 2; a server outside 1 to 3 leaves the
                // enable flags untouched.
                r->currentServer = server - 1;
                if (server >= 1 && server <= 3) {
                    for (int s = 1; s <= 3; ++s) {
                        if (s == server) TOC_EnableServer(s - 1);
                        else TOC_DisableServer(s - 1);
                    }
                }
                c->netResourceIndex = resource;
                if (LoadTagMessage(c->posRequest, sizeof c->posRequest, 0) == 1) TAG_Set("D16", d16);
            } else {
                // A file number that is rejected turns into RS "36" on the record; the request
                // itself goes on.
                SetRs(r, "36");
            }
        }
    }
    c->dataCapture = 0;
    if (CdIn(cd, {"c4", "ca", "cc"})) {
        GetTagOf(c->transactionRequest, "D8Y", r->d8y, sizeof r->d8y);
    }
    if (CdIn(cd, {"c2d", "cl", "cb", "ci", "cg", "c2e"})) c->dataCapture = 1;
    if (CdIs(cd, "c2e") && LabelIsTalvo(c) && GetTagOf(c->transactionRequest, "D3P", value, sizeof value)) {
        bool address = false;
        for (const char* p = value; *p != '\0'; ++p)
            if (*p == '.' || !std::isdigit(static_cast<unsigned char>(*p))) address = true;
        if (address) {
            char d3q[64] = "";
            const bool hasD3Q = GetTagOf(c->transactionRequest, "D3Q", d3q, sizeof d3q);
            r->dataCaptureBits = 1;
            TAG_Remove(c->posRequest, "D3P");
            TAG_Remove(c->posRequest, "D3Q");
            if (LoadTagMessage(c->posRequest, sizeof c->posRequest, 0) == 1) {
                TAG_Set("HOB", value);
                if (hasD3Q) TAG_Set("SVB", d3q);
            }
            TraceLog(TRACE_INFO, "[CARD]", "Tag X25 remplace par tag IP car adresse IP ou DNS");
        }
    }
    SetRebootKindFromRequest();
    // Without connected mode, a Talvo "c2g" is rewritten in posRequest into an "s2"/"c1c" request
    // whose reply is labelled "s0"/"c2g". The loop is switched to state 10 at step 0, and -1 tells
    // StartCardTransaction not to acknowledge the request.
    if (CdIs(cd, "c2g") && LabelIsTalvo(c) && Options.ConnectedMode != 1) {
        bool ok = LoadTagMessage(c->posRequest, sizeof c->posRequest, 0) == 1;
        if (ok) {
            TAG_Remove(c->posRequest, "SV");
            TAG_Remove(c->posRequest, "CD");
            ok = LoadTagMessage(c->posRequest, sizeof c->posRequest, 0) == 1 && TAG_Set("SV", "s2") == 1 &&
                 TAG_Set("CD", "c1c") == 1;
        }
        // A failed rewrite returns 8, which becomes the acknowledgement code, and the request
        // stays unchanged from then on.
        if (!ok) return 8;
        EFTOC_SetApplicationCode(c, "1500");
        CopyText(r->service, sizeof r->service, "s2");
        CopyText(r->command, sizeof r->command, "c1c");
        CopyText(r->replyService, sizeof r->replyService, "s0");
        CopyText(r->replyCommand, sizeof r->replyCommand, "c2g");
        c->loopState = 10;
        r->step = 0;
        return -1;
    }
    // A Talvo "c2h" runs as command "cj" but still replies as "s0"/"c2h", so step 3 takes the
    // summary path.
    if (CdIs(cd, "c2h") && LabelIsTalvo(c)) {
        CopyText(r->command, sizeof r->command, "cj");
        CopyText(r->replyService, sizeof r->replyService, "s0");
        CopyText(r->replyCommand, sizeof r->replyCommand, "c2h");
    }
    r->processingMode = 3;
    // serverRequest is copied again here because the steps above may have changed posRequest.
    std::memcpy(c->serverRequest, c->posRequest, sizeof c->serverRequest);
    return 0;
}

}  // namespace

// "c2f" is a payment only when D4R is exactly "1"; otherwise it fails this test and is caught by
// IsOtherGroupCommand, which also lists it. A null d4r counts as not "1".
bool IsPaymentGroupCommand(const char* cd, const char* d4r) {
    if (CdIn(cd, {"c1", "c2", "c3", "ch", "c5", "c6", "c7", "c2j", "c2k", "c2l", "c2m", "cn"})) return true;
    return CdIs(cd, "c2f") && d4r != nullptr && std::strcmp(d4r, "1") == 0;
}

bool IsOtherGroupCommand(const char* cd) {
    return CdIn(cd, {"c8",  "c9",  "c4",  "ca",  "c11", "c12", "c13", "c14", "cj",  "cl",  "c15", "c16", "c17",
                     "c18", "cc",  "c2d", "cb",  "c2e", "ci",  "cg",  "c2f", "c2g", "c2h", "c2u", "c2o", "c3a", "c3b"});
}

// The second argument is ignored. All outputs are cleared first, so every early return of 0 leaves
// them zeroed.
int ForceServerByFileNumber(const char* fileNumber, const char*, int* resourceIndex, int* serverNumber, char* d16,
                            int d16Size) {
    if (d16 != nullptr && d16Size > 0) std::memset(d16, 0, static_cast<size_t>(d16Size));
    if (resourceIndex != nullptr) *resourceIndex = 0;
    if (serverNumber != nullptr) *serverNumber = 0;
    if (fileNumber == nullptr || resourceIndex == nullptr || serverNumber == nullptr || d16 == nullptr || d16Size < 2)
        return 0;
    // The first four characters must be digits, which also stops the read at a terminator shorter
    // than four. Worked example: "1023" gives resource 1, server 2 and D16 "3".
    for (int i = 0; i < 4; ++i)
        if (!std::isdigit(static_cast<unsigned char>(fileNumber[i]))) return 0;
    const int resource = fileNumber[0] - '0';
    const int server = (fileNumber[1] - '0') * 10 + (fileNumber[2] - '0');
    EFTCBox* c = GetEftContext();
    TraceLog(TRACE_INFO, "[TRV_71]", "Ressource serveur imposee par numero de dossier numerique : no %d ress %d",
             resource, server);
    // Accepts servers 1 to 4 only, and only when a context exists and the resource is loaded;
    // otherwise the outputs stay zero.
    if (server < 1 || server > 4 || c == nullptr || TOC_IsNetResourceLoaded(c, resource) != 1) return 0;
    *resourceIndex = resource;
    *serverNumber = server;
    // Only the first byte is written; the earlier memset already set the terminator, which is why
    // d16Size must be at least 2.
    d16[0] = fileNumber[3];
    return 1;
}

void StartCardTransaction() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    ResetCardTransaction(c, r);
    // Commands in neither group keep acknowledgement code 3.
    int code = 3;
    char cd[8];
    CopyText(cd, sizeof cd, r->command);
    char d4r[8] = "";
    GetTagOf(c->transactionRequest, "D4R", d4r, sizeof d4r);
    if (IsPaymentGroupCommand(cd, d4r)) {
        code = StartPaymentGroup(c, r, cd);
    } else if (IsOtherGroupCommand(cd)) {
        code = StartOtherGroup(c, r, cd);
        if (code < 0) return;  // now a maintenance request, no acknowledgement
    }
    // The concurrent check stays enabled only for "c1" and "c3"; for any other command the option
    // is switched off.
    if (!CdIs(cd, "c1") && !CdIs(cd, "c3")) Options.IsConcurrentCheckCard = 0;
    if (Options.IsConcurrentCheckCard != 0) ConcurrentCheckCard = c->pinpadProtocolClass != 0 && LabelIsTalvo(c) ? 1 : 0;
    // A failed acknowledgement ends the start without setting a step.
    if (!AcknowledgeRequest(c, r, code)) return;
    // In second-pass state 127, or while a request test runs, card insertion is skipped: the
    // transaction goes straight to step 3, and resetRequired makes the end step release the pad.
    if (SecondPassState() == 127 || c->runningRequestTest != nullptr) {
        r->step = 3;
        r->resetRequired = 1;
    } else {
        r->step = 1;
    }
    EPAP_MarkPortTrace(r->amount);
}

void WaitCardInsertion() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    bool echoWait = true;
    int result = 0;
    // Checked once here and reused by the mode 1 and mode 4 branches below.
    const bool rudaReader = EPAP_GetProtocol(4) == kRudaProtocol;
    if (EPAP_GetProtocol(4) == 17) r->step = 2;
    CardReadRecord& card = r->cardReadRecord;
    switch (r->processingMode) {
        case 1:
            // Touch mode 1 runs the hidden menu once and then becomes 2. An abort code of 1 or 2
            // from the menu aborts with the wait callback detached, so the abort cannot re-enter
            // it; special menu 2 returns with the step unchanged.
            if (Options.TouchMode == 1) {
                RunHiddenServiceMenu();
                Options.TouchMode = 2;
                if (c->abortCode == 1 || c->abortCode == 2) {
                    EPAP_SetWaitCallback(nullptr);
                    AbortTransaction("9001", 1);
                    EPAP_SetWaitCallback(WaitCallback);
                    return;
                }
                if (Options.SpecialMenu == 2) return;
            }
            if (Options.SpecialMenu != 0) Options.SpecialMenu = 1;
            result = WaitForCard();
            // A Ruda reader that already sees the card needs no echo wait.
            if (rudaReader && card.presentCount != 0) echoWait = false;
            if (r->insertionRetries != 0)
                TraceLog(TRACE_WARN, "[CARD]", "Insertion carte redemandee (Statut : %i)", result);
            // The flash answer goes to the POS only after a good magnetic-stripe read in an
            // authorised mode (authorisationMode above 0).
            if (r->flashLevel != 0 && result == 0 && r->readerSet == kReaderStripe && c->authorisationMode > 0)
                SendCardFlash(c, r);
            break;
        case 2:
            if (c->authorisationMode >= 2) {
                std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
                result = StartCandidateListBuild();
                // After the candidate list starts, the echo is awaited except on the Ruda reader;
                // the server connection below is opened in both branches.
                echoWait = !rudaReader;
            } else {
                HTML_DisplayMessage(kMessagePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
                echoWait = false;
            }
            ConnectServer(1);
            break;
        case 3:
            echoWait = false;
            // Non-Talvo "c2g" waits one second before the server phase.
            if (CdIs(r->command, "c2g") && !LabelIsTalvo(c)) {
                TraceLog(TRACE_INFO, "[LOGIN]", "Debut de temporisation du LOGIN BELONA");
                WSleep(1000);
                TraceLog(TRACE_INFO, "[LOGIN]", "Fin de temporisation du LOGIN BELONA");
            }
            if (CdIn(r->command, {"c3a", "c3b"}) || Options.DirectServerConnection == 1) {
                RecoverTerminalCommunication();
                // A nonzero terminal status becomes the result, which moves the transaction to
                // step 10. Otherwise the pad must be reset at the end and authorisation mode 2 is
                // set.
                if (r->terminalInfoStatus != 0) {
                    result = r->terminalInfoStatus;
                } else {
                    r->resetRequired = 1;
                    c->authorisationMode = 2;
                }
            }
            break;
        case 4: {
            char d16[8];
            // With D16 "53" in the server answer, outside card-only (ClsOnly) mode and outside
            // "c5"-"c7", the card technology is set to 10, which skips the removal watch below.
            if (Options.ClsOnly == 0 && !CdIn(r->command, {"c5", "c6", "c7"}) &&
                GetTagOf(c->serverAnswer, "D16", d16, sizeof d16) && std::strcmp(d16, "53") == 0)
                card.technology = 10;
            // Nothing is watched unless card removal mode is on, a reset is pending and
            // authorisation mode is 1 or 2 (or above 4).
            if (Options.CardRemovalMode == 0 || r->resetRequired != 1 || c->authorisationMode == 0 ||
                c->authorisationMode == 3) {
                echoWait = false;
                break;
            }
            // No removal watch for technologies 4 and 5 during a second pass, or when removal
            // detection is deactivated.
            if ((SecondPassState() > 0 && (card.technology == 4 || card.technology == 5)) ||
                IsCardRemovalDeactivated() == 1) {
                echoWait = false;
            } else {
                if (Options.ActivateRemovalDetection != 0) {
                    TermCardStatusOff(&card);
                    EPAP_ClearAll();
                }
                if (card.technology == 10) {
                    c->authorisationMode = 0;
                    echoWait = false;
                } else {
                    result = StartCardRemovalWatch();
                }
            }
            if (rudaReader && card.presentCount == 0) echoWait = false;
            if (r->flashLevel != 0 && result == 0) {
                SendCardFlash(c, r);
                if (c->posRequest[0] != '\0') DealPosDuringTransaction();
            }
            // Automatic bit 2 cancels the pending reset and the echo wait; a Ruda reader also has
            // its card status switched off and the transaction aborted.
            if ((Options.Automatic & 2) != 0) {
                if (rudaReader) {
                    TermCardStatusOff(&card);
                    AbortTransaction("9001", 0);
                }
                r->resetRequired = 0;
                echoWait = false;
            }
            break;
        }
        default: result = PV_CMD_INTERNAL; break;
    }
    // When another request took the loop, the step is left unchanged.
    if (c->loopState != 40) return;
    r->step = 2;
    // A failed mode is reported, except in removal mode 4, and goes to the end step. A success
    // with no echo to await goes to step 3; otherwise the transaction stays at step 2.
    if (result != 0) {
        if (r->processingMode != 4) ReportTerminalResult(result);
        r->step = 10;
    } else if (!echoWait) {
        r->step = 3;
    }
}

// Only RS "11" with DBW "0" fails over: from principal to secours, then from secours to tertiaire,
// each only when the next server has a service configured. A return of 1 restores serverRequest
// from transactionRequest and clears the answer.
int RetryOnOtherServer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    char dbw[8], rs[8];
    if (!GetTagOf(c->serverAnswer, "DBW", dbw, sizeof dbw) || !GetTagOf(c->serverAnswer, "RS", rs, sizeof rs)) return 0;
    if (std::strcmp(rs, "11") == 0 && std::strcmp(dbw, "0") == 0 && c->netResourceIndex >= 0 &&
        c->netResourceIndex < kNetResourceCount) {
        const NetResource& resource = c->netResources[c->netResourceIndex];
        bool retry = false;
        if (r->serverEnabled[kServerPrincipal] != 0) {
            if (resource.servers[kServerSecours].service[0] != '\0') {
                r->serverEnabled[kServerPrincipal] = 0;
                retry = true;
            }
        } else if (r->serverEnabled[kServerSecours] != 0) {
            if (resource.servers[kServerTertiaire].service[0] != '\0') {
                r->serverEnabled[kServerSecours] = 0;
                // The tertiary server can bring its own island label, which replaces the current
                // one when it is not empty.
                if (Options.ThirdServerIlotLabel[0] != '\0')
                    CopyText(Options.IlotLabel, sizeof Options.IlotLabel, Options.ThirdServerIlotLabel);
                retry = true;
            }
        }
        if (retry) {
            std::memcpy(c->serverRequest, c->transactionRequest, sizeof c->serverRequest);
            std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
            return 1;
        }
    }
    // Any case that does not retry re-enables both servers, so the next transaction starts from
    // the principal one again.
    r->serverEnabled[kServerPrincipal] = 1;
    r->serverEnabled[kServerSecours] = 1;
    return 0;
}

namespace {

// Summary ("cj" or the summary title): the stored offline transactions are
// sent first; "cj" answers from the counts.
bool SummaryStep(EFTCBox* c, TransactionRecord* r) {
    // Runs the summary request. It returns true when it has answered ("cj", step 10), and false
    // for summary-titled commands so that step 3 goes on to the normal server exchange.
    Options.ActivateFIRAI = 0;
    int uploadedNow = 0;
    int stored = 0, sent = 0, refused = 0;
    if (Options.OfflineModeWithSZEL == 1) {
        // The "rtl" request is sent under service "s2"; the original service and command "cj" are
        // put back afterwards.
        char keptSv[sizeof r->service];
        CopyText(keptSv, sizeof keptSv, r->service);
        CopyText(r->command, sizeof r->command, "rtl");
        CopyText(r->service, sizeof r->service, "s2");
        const int connected = ConnectServer(r->showConnectionWait);
        char rs[8] = "";
        if (connected == 0 && c->connectionState == 1) {
            if (BuildRtlRequest() == 0) {
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_OFF_SENDING");
                if (DealServer() >= 20) TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_OFF_ALL_SENT");
            }
            TOC_CloseServer(c);
            GetTagOf(c->serverAnswer, "RS", rs, sizeof rs);
        } else {
            TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
            // With no connection, RS comes from any earlier answer and defaults to "31" when there
            // is none or it is empty.
            if (!GetTagOf(c->serverAnswer, "RS", rs, sizeof rs) || rs[0] == '\0') CopyText(rs, sizeof rs, "31");
        }
        // The server answer is rewritten from scratch with the reply service and command, station
        // and RS, so that EndCardTransaction passes it on to the POS.
        if (TAG_InitWrite(c->serverAnswer, sizeof c->serverAnswer, 1) == 1) {
            TAG_Set("SV", r->replyService);
            TAG_Set("CD", r->replyCommand);
            TAG_Set("PS", r->station);
            TAG_Set("RS", rs);
        }
        CopyText(r->command, sizeof r->command, "cj");
        CopyText(r->service, sizeof r->service, keptSv);
        SetRs(r, rs);
    } else if (TOF_TrsFileGetState(c, &stored, &sent, &refused) > 0 && stored > 0 && stored > sent) {
        char* saved = new char[kPosBufferSize];
        std::memcpy(saved, c->serverRequest, kPosBufferSize);
        Offline_UploadTransactionsWithTicket(0, &uploadedNow);
        std::memcpy(c->serverRequest, saved, kPosBufferSize);
        delete[] saved;
    }
    if (!CdIs(r->command, "cj")) {
        // Summary-titled commands other than "cj" reset the connection state so that step 3
        // connects again for their own exchange.
        c->connectionState = 0;
        return false;
    }
    if (Options.OfflineModeWithSZEL != 1) {
        // The counts stay 0 unless TOF_TrsFileGetState fills them. Example: with 5 stored and 3
        // sent, uploading 2 now gives "01" and uploading 1 gives "11"; with nothing left to send
        // the result is "10".
        if (stored == 0 || stored == sent) SetRs(r, "10");
        else if (uploadedNow != 0 && uploadedNow == stored - sent) SetRs(r, "01");
        else SetRs(r, "11");
    }
    SpoolServerTicket();
    r->step = 10;
    return true;
}

// No offline mode and no server: the offline refusal when the texts say one
// (debits and credits), else the network failure; RS "31" either way.
void RefuseOffline(TransactionRecord* r) {
    char text[256] = "";
    // The offline refusal is shown only when its POS text exists and is not empty and the command
    // is "c1" or "c2"; offline validation is offered unless it is deactivated.
    if (TOC_GetPosmTexts("ZNP_DSP_USER_OFF_DENIED", text, nullptr, nullptr, sizeof text) == 1 && text[0] != '\0' &&
        CdIn(r->command, {"c1", "c2"})) {
        Offline_DisplayResult("ZNP_DSP_HOLDER_OFF_DENIED", "ZNP_DSP_USER_OFF_DENIED",
                              Options.DeactivateOfflineValidation == 0 ? 1 : 0);
    } else {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
    }
    SetRs(r, "31");
}

// After an answer: the chained exchange stays armed only after a suitable
// approved debit.
void UpdateSecondPass(EFTCBox* c, TransactionRecord* r) {
    // State 127 always enables the chained exchange (0xFF), whatever the answer.
    const int8_t state = SecondPassState();
    if (state == 127) {
        Options.ActivateFIRAI = 0xFF;
        return;
    }
    char rs[8];
    // An odd, positive state with an approved RS ("00" to "03") on "c1" keeps the setting unless
    // the card technology is missing from FIRAIPaymentType: bit 1 covers technologies 4 and 5, bit
    // 2 covers technology 2, and bit 8 covers technology 10. For example, technology 2 with
    // allowed 1 clears it.
    if ((state & 1) != 0 && state > 0 && GetTagOf(c->serverAnswer, "RS", rs, sizeof rs) && CdIs(r->command, "c1") &&
        (std::strcmp(rs, "00") == 0 || std::strcmp(rs, "01") == 0 || std::strcmp(rs, "02") == 0 ||
         std::strcmp(rs, "03") == 0)) {
        const int technology = r->cardReadRecord.technology;
        const uint8_t allowed = Options.FIRAIPaymentType;
        if (((technology == 4 || technology == 5) && (allowed & 1) == 0) || (technology == 2 && (allowed & 2) == 0) ||
            (technology == 10 && (allowed & 8) == 0))
            Options.ActivateFIRAI = 0;
        return;
    }
    Options.ActivateFIRAI = 0;
}

// Appends VWAY and SNI to the server answer.
void CompleteServerAnswer(EFTCBox* c, TransactionRecord* r) {
    // VWAY is one-based: currentServer 0 gives VWAY 1. Nothing is appended when the answer cannot
    // be loaded.
    if (LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return;
    TAG_SetInt("VWAY", r->currentServer + 1);
    TAG_Set("SNI", GetCurrentServerSni(c, r));
}

}  // namespace

void SetOfflinePaymentType() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return;
    // The value is recomputed for each call and saved to the options only when it changes.
    // Commands outside the list keep 10; a "c1c" on a terminal whose model name does not start
    // with 'L' also keeps 10.
    r->offlinePaymentTypeValue = 2;
    int type = 10;
    if (CdIn(r->command, {"c5", "c6", "c7", "c8", "c9", "c10", "c1c"})) {
        const bool c1c = CdIs(r->command, "c1c");
        TermGetInfo(0, 0);
        // The LR5xx family shares its model text's initial.
        if (r->terminalInfo.modelName[0] == 'L')
            type = r->terminalInfo.parts[1].modelNumber != 0 || Options.ClsOnly != 0 ? 46 : 48;
        else if (!c1c)
            type = 45;
    }
    std::snprintf(r->offlinePaymentType, sizeof r->offlinePaymentType, "%d", type);
    if (type == Options.OfflinePaymentType) return;
    Options.OfflinePaymentType = type;
    WriteOption("OfflinePaymentType", r->offlinePaymentType);
}

int CardTransactionStep() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    int status = 0;
    bool goBack = false;
    CardReadRecord& card = r->cardReadRecord;
    const bool rudaReader = EPAP_GetProtocol(4) == kRudaProtocol;
    switch (r->processingMode) {
        case 1:
            if (Options.SpecialMenu != 0) Options.SpecialMenu = 3;
            goBack = true;
            status = ReadCardResult();
            // Result codes "35", "21", and "20" (when no removal is requested for ISO2) inhibit
            // aborts and end the transaction at step 10 instead of looping back.
            if (std::strcmp(r->resultCode, "35") == 0 || std::strcmp(r->resultCode, "21") == 0 ||
                (std::strcmp(r->resultCode, "20") == 0 && Options.AskForRemovalIfISO2Deactivated == 0)) {
                c->abortInhibition = 1;
                goBack = false;
            }
            // With the reboot option on, a card that is not yet read is asked for again up to
            // twice: insertionRetries goes 0→1→2, and a third PV_NOT_YET is handled normally.
            if (Options.AskCardInsertAfterReboot != 0 && status == PV_NOT_YET && r->insertionRetries < 2) {
                ++r->insertionRetries;
                TraceLog(TRACE_INFO, "[CARD]", "Demande d'une nouvelle insertion carte (Nombre de reessais : %u)",
                         r->insertionRetries);
                r->processingMode = 1;
                r->step = 1;
                return 0;
            }
            // Ruda reader cases that go back to step 2 in mode 1 without a result: no card present
            // with status 5 or 7, or an event starting 'V' or 'C' with no technology, whose event
            // data is wiped first.
            if (rudaReader && card.presentCount == 0 && card.eventLength == 0 && status == 0 &&
                (card.status == 5 || card.status == 7)) {
                r->processingMode = 1;
                r->step = 2;
                return 0;
            }
            if (rudaReader && card.technology == 0 && (card.eventData[0] == 'V' || card.eventData[0] == 'C')) {
                r->processingMode = 1;
                r->step = 2;
                card.technology = 0;
                card.presentCount = 0;
                std::memset(card.eventData, 0, sizeof card.eventData);
                card.eventLength = 0;
                return 0;
            }
            break;
        case 2:
            // The next pass of step 1 runs the server phase; an "21" result from the check sends
            // the transaction to the end step instead.
            r->processingMode = 3;
            goBack = true;
            if (c->authorisationMode >= 2) {
                status = CheckCandidatePhase();
                if (std::strcmp(r->resultCode, "21") == 0) goBack = false;
            }
            break;
        case 3: {
            if (CdIs(r->command, "cj") || std::strcmp(r->titleId, "ZNP_DSP_TITLE_SUMMARY") == 0) {
                if (SummaryStep(c, r)) return 0;
            }
            // In connected mode, a terminal error reported while waiting for the pinpad ends the
            // transaction.
            if (Options.WaitForPinpad != 0 && r->terminalInfoStatus != 0) {
                TraceLog(TRACE_ERROR, "[CARD]", "Erreur lors du dialogue avec le lecteur en mode connecte serveur");
                r->step = 10;
                return 0;
            }
            // A lost link keeps this phase for one more pass only: this pass
            // takes the flag, and a new loss in its dialogue sets it again
            // (left set, a payment answered after a reconnection would be
            // sent again for ever).
            r->reconnecting = 0;
            // Writes on a pre-authorisation ("c8" to "c10") go offline first
            // when verification records are stored: a run that answers 0
            // forces the offline path (no server), another a run already done.
            int offlineMode = -1;
            bool offlineRun = false, offlineForced = false;
            if (CdIn(r->command, {"c8", "c9", "c10"})) {
                offlineMode = Offline_SelectModeType();
                if (offlineMode != 0 && Offline_HasVerifRecords() > 0) {
                    SetOfflinePaymentType();
                    status = Offline_RunMode(offlineMode, 0);
                    offlineRun = status != 0;
                    offlineForced = status == 0;
                }
            }
            // A forced offline result or a server-only degraded mode skips the connection;
            // otherwise a connection is opened only when none is up.
            if (Offline_IsDegradedServerOnly() != 0 || offlineForced) {
                TraceLog(TRACE_INFO, "[CARD]", "Offline mode is forced : do not connect to any server");
            } else if (c->connectionState == 0) {
                status = ConnectServer(r->showConnectionWait);
            }
            // Connection state 3 is only reset, with no server exchange and no offline run in this
            // pass.
            if (c->connectionState == 3) {
                c->connectionState = 0;
            } else if (c->connectionState != 1 || r->proxyInhibited != 0) {
                // In client mode the server flags are cleared and the proxy is inhibited, and the
                // next pass of step 1 waits for a card under the offline entry title; the
                // proxyInhibited check above stops this pass's server exchange from running again.
                if (r->clientMode != 0) {
                    TOC_ClearServerFlags();
                    r->proxyInhibited = 1;
                    r->clientMode = 0;
                    r->processingMode = 1;
                    CopyText(r->titleId, sizeof r->titleId, "ZNP_DSP_USER_SEL_ENTRY_OFFLINE");
                    status = 0;
                } else {
                    // The selection shows its refusals: asked once per pass.
                    if (offlineMode < 0) offlineMode = Offline_SelectModeType();
                    // Without offline mode and without a link the transaction is refused. With
                    // offline mode, the offline run starts only if the pre-authorisation path
                    // above did not already run or force it.
                    if (offlineMode == 0 && c->connectionState != 1) {
                        RefuseOffline(r);
                        status = 0;
                    } else if (offlineMode != 0 && !offlineRun && !offlineForced) {
                        SetOfflinePaymentType();
                        status = Offline_RunMode(offlineMode, Offline_IsDegradedServerOnly());
                    }
                }
            } else {
                // Talvo payments in second-pass state 127 send the direct-mode request instead of
                // the normal one.
                if (LabelIsTalvo(c) && PaymentGroupFlag != 0 && SecondPassState() == 127) {
                    status = BuildDirectModeRequest(0);
                    TOC_DisplayById("E5", " VISITORS-BOOK", " ");
                } else {
                    status = BuildServerRequest();
                    if (status != 0)
                        TraceLog(TRACE_WARN, "[CARD]", "Erreur lors de la creation de la requete du serveur");
                }
                if (status == 0) {
                    const int dealt = DealServer();
                    // The answer is post-processed only when DealServer returns 20 or more.
                    // RetryOnOtherServer must come first: its return of 1 leaves the step and mode
                    // as they are, so the next call repeats this phase against the next server.
                    // UpdateSecondPass reads RS before the D16 rewrite and the answer completion.
                    if (dealt >= 20) {
                        UploadOfflineAfterExchange();
                        const int retry = RetryOnOtherServer();
                        if (retry != 0) return retry;
                        UpdateSecondPass(c, r);
                        ReplaceD16FromBinTable(c->serverAnswer, sizeof c->serverAnswer, false);
                        char d15[8];
                        // In direct server connection, D15 "2" in the answer asks for a pad reset
                        // and sets authorisation mode 4.
                        if (Options.DirectServerConnection == 1 && GetTagOf(c->serverAnswer, "D15", d15, sizeof d15) &&
                            std::strcmp(d15, "2") == 0) {
                            r->resetRequired = 1;
                            c->authorisationMode = 4;
                        }
                        ApplyAdditionalPrintingFormat();
                        SpoolServerTicket();
                        CompleteServerAnswer(c, r);
                        StoreAnswerSecuredPan(c->serverAnswer, sizeof c->serverAnswer);
                    }
                }
            }
            if (Options.OfflineMode != 0) Offline_ShowPendingCount(1);
            // The removal phase follows unless a reconnection is pending or client mode switched
            // back to card entry.
            if (r->reconnecting == 0 && r->processingMode != 1) r->processingMode = 4;
            goBack = true;
            break;
        }
        case 4:
            // After an echo timeout the card is not read again; only the ticket is printed. With
            // removal mode off and no timeout, the step ends with nothing printed.
            if (r->echoTimedOut == 0) {
                if (Options.CardRemovalMode == 0) break;
                if (r->resetRequired == 1 && c->authorisationMode != 0 &&
                    !((SecondPassState() > 0 && (card.technology == 4 || card.technology == 5)) ||
                      SecondPassState() == 127))
                    ReadCardResult();
            }
            if (Options.CardRemovalMode != 0 && (Options.Automatic & 2) == 0) PrintTicket();
            status = 0;
            break;
        default: status = PV_CMD_INTERNAL; break;
    }
    // status goes back to the caller even when another request holds the loop; in that case the
    // step is left alone.
    if (c->loopState != 40) return status;
    r->step = 10;
    if (status != 0) ReportTerminalResult(status);
    // Phases that loop back go to step 1 with the mode set above; all others end at step 10.
    if (goBack) r->step = 1;
    return status;
}

int EndCardTransaction() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 1;
    const int8_t secondPass = SecondPassState();
    // Clean-up runs outside a second pass, or when the result code is above 9: "32" gives 32,
    // while "05" or "" give 5 or 0 and skip it.
    if (secondPass <= 0 || std::atoi(r->resultCode) > 9) {
        const CardReadRecord& card = r->cardReadRecord;
        // The pad is reset when a reset is pending, in card-only mode, when a GUI option bit in
        // 0x444 is set, or when a Ruda card is still present with no technology and a result other
        // than "32". The wait callback is detached around ResetPad.
        const bool release = r->resetRequired == 1 || Options.ClsOnly == 1 || (Options.PosGuiOptions & 0x444) != 0 ||
                             (EPAP_GetProtocol(4) == kRudaProtocol && card.presentCount == 1 && card.technology == 0 &&
                              std::strcmp(r->resultCode, "32") != 0);
        if (release) {
            r->resetRequired = 1;
            EPAP_SetWaitCallback(nullptr);
            ResetPad(0);
            EPAP_SetWaitCallback(WaitCallback);
            r->resetRequired = 0;
        }
        // abortCode 3 is set before the server is closed, and a POS request that arrives during
        // the release is handled before the answer is built.
        c->abortCode = 3;
        TOC_CloseServer(c);
        if (release && ZelDiaPoll(c) > 0 && c->posRequest[0] != '\0') DealPosDuringTransaction();
    }
    // The POS answer is the server answer when there is one. For "c2d", RS "99" is replaced by
    // "03"; if the answer cannot be reloaded after the removal, RS is simply left out.
    if (c->serverAnswer[0] != '\0') {
        std::memcpy(c->posAnswer, c->serverAnswer, sizeof c->posAnswer);
        char rs[8];
        if (CdIs(r->command, "c2d") && GetTagOf(c->posAnswer, "RS", rs, sizeof rs) && std::strcmp(rs, "99") == 0) {
            TAG_Remove(c->posAnswer, "RS");
            if (LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) TAG_Set("RS", "03");
        }
    }
    return EFT_FINISHStandard();
}
