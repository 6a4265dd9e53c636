#include "transactions/pad_services.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/connection_block.h"
#include "comm/message_box.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "platform/private_file.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "protocols/terminal_display.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "transactions/barcode.h"
#include "transactions/pad_display.h"
#include "transactions/pad_events.h"
#include "transactions/pos_answer.h"
#include "transactions/server_messages.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/ticket_print.h"
#include "transactions/ticket_spool.h"

namespace {

constexpr int kRudaProtocol = 16;
constexpr int kDisplay = 0;
constexpr int kCardReader = 4;
// Wait of the reset and of the continuous entry when the request gives none.
constexpr int kLongWaitSeconds = 7200;
// What the echo wait adds to a terminal wait for the link's own delays.
constexpr int kEchoMarginMs = 2500;
constexpr int kPadMarker = 88888888;
constexpr int kPathMax = 512;
// Messages dropped at most while looking at what the server connection got.
constexpr int kReceivedLookMax = 1000;

// Request-scoped state of the pad service, set by the start.
int g_waitSeconds = kLongWaitSeconds;
std::string g_printText;            // D3L of "c43"
TermDisplayBlock g_continuousEntry;  // the block of "c1i"

bool Is(const TransactionRecord* r, const char* cd) { return strcasecmp(r->command, cd) == 0; }

void SetResult(TransactionRecord* r, const char* rs) { CopyField(r->resultCode, rs); }

// A link failure of a terminal send or read is reported as the terminal
// being out of reach.
int AsAccess(int status) { return status == PV_NET_FAILED ? PV_PER_ACCES : status; }

// Reads a tag of the POS request: true when present and within size.
bool RequestTag(EFTCBox* c, const char* code, char* out, int size) {
    out[0] = '\0';
    if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// "c1i": the wait (TM0 in tenths of a second when given) and the block of
// the continuous entry (beep text TM84, "1" by default; key events asked).
void ReadContinuousEntry(EFTCBox* c) {
    int tenths = 0;
    if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) == 1 && PadTagNumber("TM0", 6, &tenths) == 1)
        g_waitSeconds = tenths / 10;
    char beep[kTermDisplayTextMax] = "";
    if (!RequestTag(c, "TM84", beep, sizeof beep) || beep[0] == '\0') CopyField(beep, "1");
    std::memset(&g_continuousEntry, 0, sizeof g_continuousEntry);
    g_continuousEntry.kind = TERM_DISPLAY_CONTINUOUS;
    g_continuousEntry.result = 255;
    g_continuousEntry.resultField = 255;
    if (!TermDisplay_SetFields(&g_continuousEntry, {beep})) TermDisplay_SetFields(&g_continuousEntry, {"1"});
    g_continuousEntry.keyWaitFlag = 1;
}

// "c43": the text to print, D3L of the request as a whole.
int ReadTextToPrint(EFTCBox* c) {
    if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) != 1) return kEvAckNothing;
    const int length = TAG_GetLength("D3L");
    if (length <= 0) return kEvAckNothing;
    std::string text(static_cast<size_t>(length) + 1, '\0');
    if (TAG_Get("D3L", text.data(), length + 1, 1) != 1) return kEvAckNothing;
    text.resize(static_cast<size_t>(length));
    g_printText = std::move(text);
    return 0;
}

// The terminal of the card reader is a RUDA terminal whose link failed: it
// is re-established. False when it stays out of reach (its code reported).
bool TerminalReachable(TransactionRecord* r) {
    if (EPAP_GetProtocol(kCardReader) != kRudaProtocol || r->terminalInfoStatus == 0) return true;
    RecoverTerminalCommunication();
    if (r->terminalInfoStatus == 0) return true;
    ReportTerminalResult(r->terminalInfoStatus);
    return false;
}

int SendReset(EFTCBox* c, TransactionRecord* r) {
    c->terminalFunction = kDisplay;
    if (EPAP_SendControl(kDisplay, "9001") < 0) return PV_PER_ACCES;
    r->echoTimeoutMs = g_waitSeconds * 1000 + kEchoMarginMs;
    r->resetRequired = 1;
    r->step = 2;
    return 0;
}

int StartContinuousEntry(EFTCBox* c, TransactionRecord* r) {
    c->terminalFunction = kDisplay;
    int status = EPAP_SetCommand(kDisplay, static_cast<int>(O_T_WDATA_CONT), &g_continuousEntry);
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[PAD]", "Creation du script d'activation de saisie infinie echouee (%d)", status);
        EPAP_ClearAll();
        return status;
    }
    status = AsAccess(EPAP_SendScriptCommands());
    EPAP_ClearAll();
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[PAD]", "Emission du script d'activation de saisie infinie echouee (%d)", status);
        return status;
    }
    TraceLog(TRACE_INFO, "[PAD]", "Script d'activation de saisie continue emis");
    r->echoTimeoutMs = g_waitSeconds * 1000 + kEchoMarginMs;
    EFTOC_StartTimer(c, r->echoTimeoutMs / 1000);
    r->resetRequired = 1;
    r->step = 2;
    return 0;
}

// "c43": the text goes through a private file of the station, removed after
// the print.
int PrintRequestText(EFTCBox* c, TransactionRecord* r) {
    char name[32];
    std::snprintf(name, sizeof name, "PADPRINT.%03d", std::atoi(r->station));
    char path[kPathMax];
    FILE* file = EFTOC_GetDirectory(c, name, path, sizeof path) != nullptr ? plat::OpenPrivateFile(path, false) : nullptr;
    if (file == nullptr) {
        TraceLog(TRACE_ERROR, "[PAD]", "Ouverture du fichier (%s) a imprimer echouee", name);
        return PV_PER_ACCES;
    }
    const bool written = std::fwrite(g_printText.data(), 1, g_printText.size(), file) == g_printText.size();
    const bool closed = std::fclose(file) == 0;
    const int status = written && closed ? PrintFileOnTerminal(path) : PV_PER_ACCES;
    std::remove(path);
    if (status == 0) SetResult(r, "01");
    return status;
}

int PrintPendingTickets(EFTCBox* c, TransactionRecord* r) {
    SpoolServerTicket();
    TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_PRINTING");
    WSleep(1000);
    PrintTicket();
    SetResult(r, "01");
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    return 0;
}

// "c1j": the server link answers when its connection is up and what it
// received (if anything) is not a socket cut.
void CheckServerLink(EFTCBox* c, TransactionRecord* r) {
    SetResult(r, "31");
    ANIBox* annex = c->serverBox;
    if (annex == nullptr || annex->box == nullptr || annex->box->mess == nullptr) return;
    const KTM_COMM* com = annex->box->com;
    // A connection marked failed, or one without a network stream, is no
    // link (the message block alone keeps nothing of its state).
    if (c->connectionState != 1 || com == nullptr || com->state != KTM_COMM_NETWORK || com->handle == -1) return;
    for (int looked = 0; looked < kReceivedLookMax; ++looked) {
        const char* type = KTX_SomeThingReceived(annex->box->mess, 0);
        if (type == nullptr) break;
        if (std::strcmp(type, "9999") == 0) return;
    }
    SetResult(r, "01");
}

// Puts the terminal back after the answer: a cheque read is given back, a
// reset or reboot asked by the request is done.
void ResetTerminalAfterAnswer(TransactionRecord* r, bool chequeRead) {
    const auto resetTerminal = [] {
        EPAP_WaitCallbackFn callback = EPAP_GetWaitCallback();
        EPAP_SetWaitCallback(nullptr);
        AbortTransaction("9001", 0);
        EPAP_SetWaitCallback(callback);
    };
    if (chequeRead) {
        resetTerminal();
        return;
    }
    if (r->rebootKind == 0) return;
    if (r->rebootKind > 1) RebootTerminal();
    resetTerminal();
    r->rebootKind = 0;
    EFTCBox* c = GetEftContext();
    AddTimeSinceReboot(c->posAnswer, sizeof c->posAnswer, 1);
}

}  // namespace

int PadServiceStart() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    c->abortCode = 0;
    SaveRequestServiceCommand("", "");
    ISAP_ClearAll();
    EPAP_ClearAll();
    std::memset(r->resultCode, 0, sizeof r->resultCode);
    g_printText.clear();
    g_waitSeconds = kLongWaitSeconds;
    Options.SpecialMenu = 0;

    int code = kEvAckNothing;
    if (Is(r, "c15")) {
        code = PadReadDisplayRequest();
    } else if (Is(r, "c50")) {
        code = PadBarcodeParse();
    } else if (Is(r, "c18")) {
        code = PadEventParse();
    } else if (Is(r, "c1h") || Is(r, "c1j") || Is(r, "mgs")) {
        code = 0;
    } else if (Is(r, "c1i")) {
        ReadContinuousEntry(c);
        code = 0;
    } else if (Is(r, "c43")) {
        code = ReadTextToPrint(c);
    } else {
        std::memset(c->posRequest, 0, sizeof c->posRequest);
    }
    if (code < 0 || code > 9) code = kEvAckTagFailure;

    EFTOC_SetPosEventFlag(c, 0);
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    c->posAnswer[0] = static_cast<char>('0' + code);
    r->posAnswerState = 1;
    r->displayMode = 1;
    EPAP_MarkPortTrace(kPadMarker);
    if (code != 0) {
        c->loopState = 0;
        r->step = 0;
        return 0;
    }
    r->step = 1;
    SaveRequestServiceCommand(r->service, r->command);
    return 0;
}

int PadContinuousEntry() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    r->resetRequired = 0;
    r->step = 10;
    if (!TerminalReachable(r)) return 0;

    int status = 0;
    if (Is(r, "c15")) {
        status = PadDisplaySend();
        if (status == 0) {
            r->resetRequired = 1;
            if (r->step == 10) r->step = 3;
            return 0;
        }
    } else if (Is(r, "c50")) {
        status = PadBarcodeStart();
        if (status == 0) {
            r->resetRequired = 1;
            r->step = 2;
            return 0;
        }
    } else if (Is(r, "c18")) {
        status = PadEventStart(1);
        if (status == 0) {
            const uint32_t events = r->readerSet & kEvAllEvents;
            const bool chequeOnly = events == kEvCheque && (c->pinpadProtocolClass & 0x7F) != 0;
            if (!chequeOnly) r->resetRequired = 1;
            return 0;
        }
    } else if (Is(r, "c1j")) {
        r->step = 3;
        return 0;
    } else if (Is(r, "c1h")) {
        status = SendReset(c, r);
        if (status == 0) return 0;
    } else if (Is(r, "c1i")) {
        status = StartContinuousEntry(c, r);
        if (status == 0) return 0;
    } else if (Is(r, "c43")) {
        status = PrintRequestText(c, r);
        if (status == 0) return 0;
    } else if (Is(r, "mgs")) {
        return PrintPendingTickets(c, r);
    } else {
        status = PV_CMD_UNKNOWN;
    }
    ReportTerminalResult(status);
    r->step = 10;
    return 0;
}

int PadServiceEnd() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    r->step = 10;
    int status = 0;
    if (Is(r, "c15")) {
        status = PadDisplayEntry();
    } else if (Is(r, "c50")) {
        status = PadBarcodeRead();
    } else if (Is(r, "c18")) {
        status = PadEventRead();
    } else if (Is(r, "c1j")) {
        CheckServerLink(c, r);
        return 0;
    }
    if (r->step == 10 && r->resultCode[0] == '\0') ReportTerminalResult(status);
    return 0;
}

int PadServiceAnswer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    c->loopState = 0;
    r->step = 0;
    if (BuildPosAnswer(c->posAnswer, sizeof c->posAnswer, r->service, r->command) != 1) return 0;
    if (Is(r, "c15") && std::strcmp(r->resultCode, "01") == 0) {
        PadDisplayAnswer();
    } else if (Is(r, "c50")) {
        PadBarcodeAnswer();
    } else if (Is(r, "c18")) {
        PadEventAnswer();
    }
    if (r->resultCode[0] == '\0') SetResult(r, "99");
    TAG_InitWrite(c->posAnswer, sizeof c->posAnswer, 0);
    TAG_SeekEnd(0);
    TAG_Set("RS", r->resultCode);
    std::memset(r->resultCode, 0, sizeof r->resultCode);
    ResetTerminalAfterAnswer(r, Is(r, "c18") && r->cardReadRecord.technology == CARD_TECH_CHEQUE);
    return 0;
}

