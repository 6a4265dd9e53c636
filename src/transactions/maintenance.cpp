/*
 * Runs the maintenance commands that a POS request carries: the status commands ("c40", "c41"),
 * the options commands ("c42", "c43") and the terminal maintenance commands, which need a server
 * exchange, the maintenance page and a restart of the terminal afterwards. Every public step takes
 * the shared EFT context and transaction record, returns 0 in most cases, and reports through
 * r->step (1, 3, 10 or 0) and r->resultCode. UpdateTerminalOptions moves the POS request into the
 * server request and sets g_factoryMode, which UploadTerminalSoftware reads later.
 * MaintenanceWithForcedReboot connects and shows the page, UploadTerminalSoftware runs the
 * exchange and the restart, EndMaintenance builds the POS answer, and ResetPad brings the reader
 * and the transaction state back to rest.
 */
#include "transactions/maintenance.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/html_messages.h"
#include "transactions/manual_entry.h"
#include "transactions/port_search.h"
#include "transactions/pos_answer.h"
#include "transactions/server_dialogue.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/transaction_phase.h"
#include "transactions/wait_callback.h"

namespace {

// Set to 1 by UpdateTerminalOptions when the request's D3C is "1", and to 0 otherwise. It stays
// until the next UpdateTerminalOptions call. While it is 1, UploadTerminalSoftware does not refuse
// a terminal that was found out of service.
int g_factoryMode = 0;
// The protocol that EPAP_GetProtocol reports for a RUDA terminal. Such a terminal is restarted by
// TermReset and not by the control "9001".
constexpr int kRudaProtocol = 16;
// The function number used for the reader terminal in every EPAP call of this file.
constexpr int kReader = 4;
// Written into the port trace just before the server connection, so the maintenance exchange can
// be found in that trace.
constexpr int kMaintenanceMarker = 99999999;
constexpr int kTimeoutMaxMs = 3600000;  // D6H and D6I of "c43": at most an hour
constexpr const char* kMaintenancePage = "talvo/xxdmess.html";

// Compares without regard to case, so "C1C" matches "c1c".
bool Is(const char* value, const char* wanted) { return strcasecmp(value, wanted) == 0; }

// These commands maintain the terminal itself. They recover its link first, show the maintenance
// page, and restart it after the exchange.
bool InTerminalMaintenanceGroup(const char* cd) {
    for (const char* c : {"c1c", "c4a", "c1d", "c1e", "c1f"})
        if (Is(cd, c)) return true;
    return false;
}

// The options file "znpop" of "WPAF" as the text manager's current file.
bool SelectOptionsFile(EFTCBox* c) {
    // False when the directory or the file cannot be selected. On false, the callers write
    // nothing.
    KTS_SetCountry(c->box, 0);
    return KTS_SetDirectory(c->box, EFTOC_GetDirectory(c, "WPAF")) >= 0 && KTS_SetFile(c->box, "znpop") >= 0;
}

// Answer of the options commands in the server answer buffer: SS "A", SV,
// CD, PS, RS and, with the time-outs, D6H and D6I.
void WriteOptionsAnswer(EFTCBox* c, TransactionRecord* r, const char* rs, bool withTimeouts) {
    // When the answer buffer cannot be loaded, nothing is written and the answer stays as it was.
    if (LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 1) != 1) return;
    TAG_Set("SS", "A");
    TAG_Set("SV", r->service);
    TAG_Set("CD", r->command);
    TAG_Set("PS", r->station);
    TAG_Set("RS", rs);
    if (withTimeouts) {
        // These are the Options values in memory. After a successful "c43" they have been reloaded
        // from the file just written.
        TAG_SetInt("D6H", Options.DetectionTimeout);
        TAG_SetInt("D6I", Options.RemovalTimeout);
    }
}

// A value "c43" may write: a time-out of 1 to 7 decimal digits up to an
// hour, POS options of 1 to 8 hexadecimal digits. Nothing else (no sign, no
// blank, no line end) reaches the options file.
bool OptionValueValid(const char* tag, const char* value) {
    // Worked examples: "D91" "00ff" passes, and "0x1F" fails on the 'x'. A time-out of "3600000"
    // passes. "3600001" fails the atol limit, and "12345678" fails the length limit.
    const size_t length = std::strlen(value);
    if (std::strcmp(tag, "D91") == 0) {
        if (length == 0 || length > 8) return false;
        for (size_t i = 0; i < length; ++i)
            if (std::isxdigit(static_cast<unsigned char>(value[i])) == 0) return false;
        return true;
    }
    if (length == 0 || length > 7) return false;
    for (size_t i = 0; i < length; ++i)
        if (value[i] < '0' || value[i] > '9') return false;
    return std::atol(value) <= kTimeoutMaxMs;
}

// "c43": the time-outs and POS options of the request into "znpop". false
// when the request cannot be read, a value is refused (the file is then not
// touched) or a key or the file was not written.
bool UpdateOptionsFile(EFTCBox* c) {
    // c->serverRequest holds the POS request that UpdateTerminalOptions copied in just before this
    // call.
    if (TAG_InitRead(c->serverRequest, sizeof c->serverRequest, 0) != 1) return false;
    const struct {
        const char* tag;
        const char* key;
    } keys[] = {{"D6H", "DetectionTimeout"}, {"D6I", "RemovalTimeout"}, {"D91", "PosGuiOptions"}};
    // All three values are checked before anything is written, so one refused value leaves every
    // key untouched. An absent tag keeps the key's current text.
    std::string values[3];
    bool present[3] = {};
    for (int i = 0; i < 3; ++i) {
        const char* value = TAG_GetString(keys[i].tag, 1);
        if (value == nullptr) continue;
        if (!OptionValueValid(keys[i].tag, value)) {
            TraceLog(TRACE_ERROR, "[UPDATE]", "Valeur de %s refusee", keys[i].tag);
            return false;
        }
        values[i] = value;
        present[i] = true;
    }
    if (!SelectOptionsFile(c)) return false;
    for (int i = 0; i < 3; ++i)
        if (present[i] && KTS_ReSetItemText(c->box, keys[i].key, values[i].c_str()) < 0) return false;
    // The file is written, then the options are reloaded, so the new values take effect and the
    // answer reports them.
    if (KTS_ReSetFileText(c->box) < 0) return false;
    return TOC_LoadOptions() == 0;
}

// Link statuses of a terminal that does not answer (an access failure, a
// network failure, a time-out).
bool IsLinkStatus(int status) { return status == 18 || status == 33 || status == 34; }

// The holder wait text as a "wait" page. It returns 0 when the page was shown, or else the status
// of HTML_DisplayMessage, which the caller compares with the link statuses.
int ShowMaintenancePage() {
    return HTML_DisplayMessage(kMaintenancePage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
}

// The terminal tags of a maintenance request, at the end of the server
// request.
void AddTerminalTags(EFTCBox* c, TransactionRecord* r) {
    // The terminal is queried and the offline payment type is set before the request is loaded for
    // the appends.
    TermGetInfo(1, 1);
    SetOfflinePaymentType();
    if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) != 1) return;
    AddSerialNumberTag();
    const int reboot = Options.ForcedMaintenanceReboot;
    // Only the values 1 and 2 add DBU. Any other value adds nothing.
    if ((reboot == 1 || reboot == 2) && TAG_Set("DBU", reboot == 1 ? "1" : "2") != 1)
        TraceLog(TRACE_ERROR, "[Maintenance]", "Ajout du forcage reboot a la requete echoue");
    // A login is a "c1c" command that is answered by "c2g". DBF is added only when the request has
    // none, so a DBF sent by the POS is kept.
    const bool login = std::strcmp(r->replyCommand, "c2g") == 0 && Is(r->command, "c1c");
    if (Options.FilesToDownloadLevel != 0 && (login || Is(r->command, "c4d")) &&
        TAG_Count(c->serverRequest, "DBF") == 0)
        TAG_SetInt("DBF", Options.FilesToDownloadLevel);
}

// The terminal restarts once the server has seen it: a RUDA terminal by its
// reset, another by the control "9001" and its echo (a longer wait when the
// control was not sent).
void RestartAfterMaintenance(EFTCBox* c, TransactionRecord* r, bool group) {
    if (group) {
        TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_OTHER_STARTING_READER");
        WSleep(1500);
    }
    // 12.5 s for the echo of the control. When sending the control fails, the wait becomes 22.5 s.
    r->echoTimeoutMs = 12500;
    // The wait callback is taken off during the restart wait and put back afterwards.
    EPAP_SetWaitCallback(nullptr);
    const int function = c->terminalFunction;
    if (EPAP_GetProtocol(function) == kRudaProtocol) {
        TermReset("9001", 0);
    } else {
        if (EPAP_SendControl(function, "9001") < 0) r->echoTimeoutMs = 22500;
        WaitTerminalAnswerEvent(function, r->echoTimeoutMs, false);
        EPAP_ClearAll();
    }
    EPAP_SetWaitCallback(WaitCallback);
    // The flag is cleared so that ResetPad does not reset the terminal a second time.
    r->resetRequired = 0;
}

}  // namespace

// The int argument is not used. A cheque reader is ejected from when the service is "s1", or "s4"
// with a cheque read (cheque technology or reader bit 0x80000), or when the concurrent cheque-card
// option is on.
void ResetPad(int) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    const bool chequeService =
        Is(r->service, "s1") ||
        (Is(r->service, "s4") && (r->cardReadRecord.technology == CARD_TECH_CHEQUE || (r->readerSet & 0x80000) != 0)) ||
        Options.IsConcurrentCheckCard != 0;
    // The mask ignores bit 0x80. A class of 0x80 gives 0 and skips the ejection, and 0x85 gives 5
    // and ejects.
    if (chequeService && (c->pinpadProtocolClass & ~0x80) != 0) {
        EjectCheque();
        EPAP_ClearAll();
        // A prepared cheque reader gets functions 0 and 4 rebound and forces the reset below.
        if (c->chequeReaderPrepared != 0) {
            EPAP_RebindLink(0, 0);
            EPAP_RebindLink(kReader, kReader);
            c->chequeReaderPrepared = 0;
            r->resetRequired = 1;
        }
    }
    if (r->resetRequired == 1) {
        // Waits up to 3 s for an answer still pending from the reader before the reset is sent.
        WaitTerminalAnswerEvent(kReader, 3000, true);
        bool failed = false;
        // For a non-RUDA reader, the reset fails only when both function 4 and function 0 refuse
        // the control.
        if (EPAP_GetProtocol(kReader) == 16)
            failed = TermReset("9001", 0) != 0;
        else
            failed = EPAP_SendControl(kReader, "9001") < 0 && EPAP_SendControl(0, "9001") < 0;
        if (failed) {
            TraceLog(TRACE_ERROR, "[PAD]", "Remise a zero echouee");
        } else {
            TraceLog(TRACE_INFO, "[PAD]", "Remis a zero");
            // With SafeReset set to 1, waits up to 10 s for the echo after a successful reset.
            if (Options.SafeReset == 1) {
                r->echoTimeoutMs = 10000;
                WaitTerminalAnswerEvent(c->terminalFunction, r->echoTimeoutMs, false);
            }
        }
        EPAP_ClearAll();
        r->resetRequired = 0;
    }
    ResetTransactionGlobals();
    EPAP_ClearAll();
    ISAP_ClearAll();
    ClearCardRecords();
    r->readerSet = 0;
    r->infoRetried = 0;
    c->authorisationMode = -1;
    // The second pass of a chained exchange keeps its request.
    if (SecondPassState() >= 0) std::memset(c->posRequest, 0, sizeof c->posRequest);
    c->loopState = 0;
    r->step = 0;
    c->abortCode = 3;
}

// Returns 0 in every case. The title defaults to upload, and "c40" and "c41" switch it to the
// status title and require a reset of the reader.
int UpdateTerminalOptions() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    CopyField(r->titleId, "ZNP_DSP_TITLE_UPLOAD");
    if (Is(r->command, "c41") || Is(r->command, "c40")) {
        CopyField(r->titleId, "ZNP_DSP_TITLE_STATUS");
        r->resetRequired = 1;
        c->terminalFunction = kReader;
    }
    // The POS request becomes the server request, cut at its buffer size. The POS buffers are then
    // cleared, so from here the request exists only in serverRequest.
    std::memcpy(c->serverRequest, c->posRequest, sizeof c->serverRequest);
    c->serverRequest[sizeof c->serverRequest - 1] = '\0';
    TAG_InitRead(c->serverRequest, sizeof c->serverRequest, 0);
    const char* factory = TAG_GetString("D3C", 1);
    g_factoryMode = factory != nullptr && std::strcmp(factory, "1") == 0 ? 1 : 0;
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    // Unless the special menu is 2 or an upload is pending, the POS is answered "0" at once. The
    // service and command are saved, and EndMaintenance restores them when the special menu is 2.
    if (Options.SpecialMenu != 2 && Options.UploadNeeded == 0) {
        EFTOC_SetPosEventFlag(c, 0);
        c->posAnswer[0] = '0';
        r->posAnswerState = 1;
        SaveRequestServiceCommand(r->service, r->command);
        if (Options.SpecialMenu != 0) Options.SpecialMenu = 3;
    }
    // Step 1 by default. "c42" and a valid "c43" go on to step 10.
    r->step = 1;
    if (Is(r->command, "c43")) {
        CopyField(r->resultCode, "01");
        if (!UpdateOptionsFile(c)) {
            TraceLog(TRACE_ERROR, "[UPDATE]", "Mise a jour des options echouee");
            // A refused "c43" is answered with RS "11" and no time-outs. A valid one falls through
            // to the "01" answer below, which carries the reloaded D6H and D6I.
            WriteOptionsAnswer(c, r, "11", false);
            r->step = 10;
            return 0;
        }
    }
    if (Is(r->command, "c42") || Is(r->command, "c43")) {
        CopyField(r->resultCode, "01");
        WriteOptionsAnswer(c, r, "01", true);
        r->step = 10;
    }
    return 0;
}

// The only non-zero return is the terminal's info status, given when a group command cannot reach
// the terminal. That case also sets result "32" and step 10.
int MaintenanceWithForcedReboot() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    const bool group = InTerminalMaintenanceGroup(r->command);
    if (group) {
        RecoverTerminalCommunication();
        if (r->terminalInfoStatus != 0) {
            TraceLog(TRACE_ERROR, "[TLP]", "Lecteur toujours inaccessible");
            CopyField(r->resultCode, "32");
            r->step = 10;
            return r->terminalInfoStatus;
        }
    }
    EPAP_MarkPortTrace(kMaintenanceMarker);
    // The request of a RUDA terminal that answers carries what the terminal
    // says of itself, its serial number, the forced reboot and the level of
    // the files to download.
    if (r->terminalInfoStatus == 0 && EPAP_GetProtocol(kReader) == kRudaProtocol) AddTerminalTags(c, r);
    // The title is still the upload title when the command was neither "c40" nor "c41". A server
    // connection for upload shows a LAN failure for 3 s when it fails.
    const bool upload = std::strcmp(r->titleId, "ZNP_DSP_TITLE_UPLOAD") == 0;
    if (ConnectServer(upload ? 1 : 0) != 0) {
        if (upload) {
            TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
            WSleep(3000);
        }
        // A failed connection ends the maintenance with result "31".
        CopyField(r->resultCode, "31");
        r->step = 10;
        return 0;
    }
    r->step = 3;
    // An odd UploadNeeded value or a non-group command stops here, at step 3, without showing the
    // page.
    if (Options.UploadNeeded % 2 != 0 || !group) return 0;
    // A terminal that does not answer gets no echo wait and no reset. With the upload title,
    // UploadTerminalSoftware then refuses the upload with "32" unless factory mode is on.
    if (r->terminalInfoStatus != 0) {
        r->echoTimeoutMs = 0;
        r->resetRequired = 0;
        return 0;
    }
    // The reader is expected to echo within 2.55 s and to be reset later.
    r->echoTimeoutMs = 2550;
    c->terminalFunction = kReader;
    r->resetRequired = 1;
    const int shown = ShowMaintenancePage();
    if (shown == 0) return 0;
    if (!IsLinkStatus(shown)) {
        // A terminal that answers but refuses the page (a page file it does
        // not have) still runs its maintenance.
        TraceLog(TRACE_WARN, "[TLP]", "Page de maintenance non affichee par le lecteur (%d)", shown);
        return 0;
    }
    // On a link status, the terminal is searched on the COM ports and then at other speeds. When
    // it is found, the page is shown again, with a pause of 1 s after a port search.
    EPAP_ClearAll();
    bool back = false;
    if (FindTerminalComPort() > 0) {
        WSleep(1000);
        back = ShowMaintenancePage() == 0;
    } else if (FindTerminalSpeed() > 0) {
        back = ShowMaintenancePage() == 0;
    }
    // A terminal that is still lost gets no echo wait and no reset. The upload then meets the
    // refusal in UploadTerminalSoftware.
    if (!back) {
        r->echoTimeoutMs = 0;
        r->resetRequired = 0;
        TraceLog(TRACE_ERROR, "[TLP]", "Lecteur hors service");
    }
    TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_LAN_CONNEXION");
    EPAP_ClearAll();
    return 0;
}

// Step 10 is set first. Only a "c1c" with an odd UploadNeeded value sets step 0 and loop state 10,
// which runs the maintenance again.
int UploadTerminalSoftware() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    r->step = 10;
    const bool group = InTerminalMaintenanceGroup(r->command);
    // A group upload whose terminal was not set for reset, outside factory mode, is refused with
    // "32" before any exchange.
    if (r->resetRequired == 0 && g_factoryMode == 0 && std::strcmp(r->titleId, "ZNP_DSP_TITLE_UPLOAD") == 0 &&
        group) {
        TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_PINPAD_FAILURE");
        CopyField(r->resultCode, "32");
        return 0;
    }
    // Results below 20 leave the result code as it was. The server is closed and the terminal
    // restarted in both cases.
    if (DealServer() >= 20) {
        CopyField(r->resultCode, "01");
        SpoolServerTicket();
        if (Is(r->command, "c40")) {
            int state = 0;
            const bool read = TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) == 1 &&
                              TAG_GetInt("D60", &state, 1) == 1;
            // "c40" succeeds only when the answer carries D60 equal to 2. A missing or unreadable
            // D60 gives "32".
            if (!read || state != 2) CopyField(r->resultCode, "32");
        } else if (Is(r->command, "c1c")) {
            TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0);
            const char* rs = TAG_GetString("RS", 1);
            // On RS "01" or "10", an odd UploadNeeded value is raised to the next even number and
            // written. For example, 3 becomes "4". An even value writes "0".
            if (rs != nullptr && (std::strcmp(rs, "01") == 0 || std::strcmp(rs, "10") == 0)) {
                char value[16] = "0";
                if (Options.UploadNeeded % 2 != 0) {
                    ++Options.UploadNeeded;
                    r->step = 0;
                    c->loopState = 10;
                    std::snprintf(value, sizeof value, "%d", Options.UploadNeeded);
                }
                if (!SelectOptionsFile(c) || KTS_ReSetItemText(c->box, "UploadNeeded", value) < 0 ||
                    KTS_ReSetFileText(c->box) < 0)
                    TraceLog(TRACE_WARN, "[UPDATE]", "Mise a jour des options echouee");
            }
        }
    }
    TOC_CloseServer(c);
    if (Is(r->command, "c40") || group) RestartAfterMaintenance(c, r, group);
    return 0;
}

// Returns the result of EFT_FINISHStandard. The exception is a POS answer state of 2, which
// restarts the loop at step 0 without finishing.
int EndMaintenance() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    if (r->posAnswerState == 2) {
        c->loopState = 0;
        r->step = 0;
        return 0;
    }
    // A successful result answers the POS with the server answer. For a "c2g" reply outside
    // connected mode, SV and CD are rewritten to "s0" and "c2g". If that rewrite fails, the answer
    // is emptied and the result becomes "99".
    if (std::strcmp(r->resultCode, "01") == 0 && Options.SpecialMenu != 2) {
        std::memcpy(c->posAnswer, c->serverAnswer, sizeof c->posAnswer);
        c->posAnswer[sizeof c->posAnswer - 1] = '\0';
        if (std::strcmp(r->replyCommand, "c2g") == 0 && Options.ConnectedMode != 1) {
            TAG_Remove(c->posAnswer, "SV");
            TAG_Remove(c->posAnswer, "CD");
            if (LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) != 1 || TAG_Set("SV", "s0") != 1 ||
                TAG_Set("CD", "c2g") != 1) {
                std::memset(c->posAnswer, 0, sizeof c->posAnswer);
                CopyField(r->resultCode, "99");
            }
        }
    }
    // In special menu 2, the result is "33", the menu moves to 3, and the service and command
    // saved by UpdateTerminalOptions come back.
    if (Options.SpecialMenu == 2) {
        CopyField(r->resultCode, "33");
        Options.SpecialMenu = 3;
        char sv[10] = "", cd[10] = "";
        GetSavedRequestServiceCommand(sv, cd);
        CopyField(r->service, sv);
        CopyField(r->command, cd);
    }
    // A non-empty answer without VWAY gets the 1-based server index. For example, currentServer 0
    // gives "1".
    if (c->posAnswer[0] != '\0' && TAG_InitRead(c->posAnswer, sizeof c->posAnswer, 0) == 1 &&
        TAG_GetLength("VWAY") < 0 && LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", r->currentServer + 1);
        TAG_Set("VWAY", number);
    }
    return EFT_FINISHStandard();
}
