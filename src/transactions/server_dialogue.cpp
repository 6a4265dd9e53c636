/*
 * Carries the server side of a transaction on the shared EFT context and record. ConnectServer
 * sets c->connectionState to 1 when connected, or to 2 or 3 when not. DealServer then drives the
 * exchange step by step, serving the cash register and the terminal's card-removal watch between
 * server steps, and its return value tells how the exchange ended; the callers here treat 20 or
 * more as an answer. The end-of-transaction requests and the ticket-problem cancellation reuse
 * DealServer with echo mode off. Each first saves the payment's answer text and afterwards copies
 * it back into both posAnswer and serverAnswer.
 */
#include "transactions/server_dialogue.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "core/tag_buffer.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "offline/offline_services.h"
#include "offline/offline_upload.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/process_options.h"
#include "station/program_hooks.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "transactions/pos_answer.h"
#include "transactions/pos_polling.h"
#include "transactions/server_messages.h"
#include "transactions/terminal_commands.h"
#include "transactions/transaction_phase.h"
#include "transactions/wait_callback.h"

namespace {

// Shows a system error on "P5", sets the result code and gives the value.
int Fail(TransactionRecord* r, const char* textId, const char* code, int result) {
    TOC_DisplayById("P5", nullptr, textId);
    // r may be null, in which case the text is still shown and only the result code is skipped.
    if (r != nullptr) CopyField(r->resultCode, code);
    return result;
}

constexpr int kRudaProtocol = 16;

// A RUDA reader on a serial link that speaks during the wait went into its
// maintenance: its ports are closed so that it can be taken again.
void LookAtReaderLink(EFTCBox* c, TransactionRecord* r) {
    // The link is looked at only for a RUDA reader with a terminal reset pending, a card
    // technology other than 7, WaitForPinpad at 0 and a terminal box; any other case returns at
    // once.
    if (EPAP_GetProtocol(4) != kRudaProtocol || r->resetRequired != 1 || r->cardReadRecord.technology == 7 ||
        Options.WaitForPinpad != 0 || c->papBox == nullptr)
        return;
    const KT_PERES* reader = TWEP_FindFunction(c->papBox, 4, 1);
    if (reader == nullptr) return;
    const ComResource* com = WCOM_GetResourceByNum(reader->port);
    // An unknown port is not opened, and neither is a resource of type WCOM_TYPE_CONNECTED.
    if (com == nullptr || com->type == WCOM_TYPE_CONNECTED) return;
    PortOpen(reader->port);
    // Input that arrives while waiting counts as maintenance, and the record keeps
    // maintenanceInProgress set for the rest of the transaction.
    if (WComWaitInput2(reader->port, 10) == 1) {
        TraceLog(TRACE_WARN, "[TRV_71]", "Lecteur en maintenance pendant l'attente du serveur");
        r->maintenanceInProgress = 1;
        TWEP_CloseSerialPorts(c->papBox);
    }
}

}  // namespace

// Only a request that carries {D3G} is changed, and only its first {RS}, when that value is
// exactly "01" and either ends the text or is followed by the next tag. "{RS}01{D3G}" becomes
// "{RS}35{D3G}" in place, while "{RS}011" and "{RS}02" are left as they are. Returns true only
// when a rewrite took place.
bool MarkCardRemovedInRequest(char* request) {
    if (request == nullptr || std::strstr(request, "{D3G}") == nullptr) return false;
    char* rs = std::strstr(request, "{RS}");
    if (rs == nullptr) return false;
    char* value = rs + 4;
    if (std::strncmp(value, "01", 2) != 0 || (value[2] != '\0' && value[2] != '{')) return false;
    value[0] = '3';
    value[1] = '5';
    return true;
}

int ConnectServer(int showWait) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_NET_FAILED;
    // An existing link is reused: nothing is shown and 0 is returned.
    if (c->connectionState == 1) return 0;
    // Bit 0x80 of OfflineMode forbids any attempt, the degraded server included.
    if ((Options.OfflineMode & 0x80) != 0) {
        c->connectionState = 2;
        return PV_NET_FAILED;
    }
    if (showWait != 0) TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_LAN_CONNEXION");
    // For "rtl" the main servers are skipped and only the degraded server may be tried.
    if (strcasecmp(r->command, "rtl") != 0) {
        const int connected = TOC_ConnectServers(c);
        if (connected == 1) {
            c->connectionState = 1;
            return 0;
        }
        // -1 from TOC_ConnectServers falls through to the degraded server; any other failure sets
        // state 3 without trying it.
        if (connected != -1) {
            c->connectionState = 3;
            return PV_NET_FAILED;
        }
    }
    // The local degraded server is tried only when OfflineModeWithSZEL is 1; if it also fails, the
    // state ends at 2.
    if (Options.OfflineModeWithSZEL == 1) {
        TraceLog(TRACE_INFO, "[OFFLINE]", "Tentative de connexion au serveur dégradé local");
        if (TOC_ConnectDegradedServer(c) != -1) {
            c->connectionState = 1;
            return 0;
        }
    }
    c->connectionState = 2;
    return PV_NET_FAILED;
}

int BuildRtlRequest() {
    EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    // The tags are written in order on a fresh message in serverRequest; the first failed write
    // stops the chain and the whole request counts as failed.
    const bool written = c != nullptr && r != nullptr &&
                         LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 1) == 1 &&
                         TAG_Set("SV", "s2") == 1 && TAG_Set("CD", "rtl") == 1 && TAG_Set("PS", r->station) == 1 &&
                         TAG_Set("D7V", Options.IlotLabel) == 1;
    if (!written) {
        TraceLog(TRACE_ERROR, "[POS]", "Echec preparation de la requete de RTL");
        return -1;
    }
    TraceLog(TRACE_INFO, "[POS]", "Requete de RTL preparee");
    return 0;
}

void UploadOfflineAfterExchange() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // Nothing is sent when there is no timeout, when the summary screen is up, when the offline
    // file state call gives 0 or less, or when every stored transaction is already sent (for
    // example 5 stored and 5 sent).
    if (c == nullptr || r == nullptr || Options.OfflineTimeout == 0) return;
    if (std::strcmp(r->titleId, "ZNP_DSP_TITLE_SUMMARY") == 0) return;
    int stored = 0, sent = 0, pendingVerif = 0;
    if (TOF_TrsFileGetState(c, &stored, &sent, &pendingVerif) <= 0 || stored <= sent) return;
    // The answer of this payment waits while the stored ones go.
    const std::string kept(c->serverAnswer, strnlen(c->serverAnswer, sizeof c->serverAnswer));
    OfflineTransactionUploader uploader(static_cast<int32_t>(Options.OfflineTimeout));
    uploader.run();
    // All three buffers are cleared and only the payment's answer is put back, so nothing of the
    // transfer's exchange remains in them.
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    std::memcpy(c->serverAnswer, kept.data(), kept.size());
    // Its ticket went out with the transfer ticket.
    TAG_InitRead(c->serverAnswer, TAG_MESSAGE_MAX_CHARS, 0);
    // After D3L is removed, the read is opened again on the changed message so that later TAG_Get
    // calls see it without D3L.
    if (uploader.ticketPrinted != 0 && TAG_Remove(c->serverAnswer, "D3L") == 1)
        TAG_InitRead(c->serverAnswer, TAG_MESSAGE_MAX_CHARS, 0);
}

int SendEndOfTransactionRequests() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    WSysError("** INFO. ** [EFT_FINISHStandard] Gestion des requetes de fin de transaction");
    int sent = 0;
    // Requests are handled in list order, and the list is cleared at the end whatever happened, so
    // a request skipped for lack of a connection is dropped.
    for (const std::string& text : EndOfTransactionRequests()) {
        WSysError("** INFO. ** [EFT_FINISHStandard] Requete a traiter : %s", text.c_str());
        // A failed connection skips only this request; the next one tries to connect again.
        if (c->connectionState != 1 && ConnectServer(0) != 0) continue;
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
        const int savedEcho = c->echoMode;
        c->echoMode = 0;
        // The payment's answer is saved as text; after the exchange it goes back into posAnswer
        // and serverAnswer alike.
        const std::string kept(c->posAnswer, strnlen(c->posAnswer, sizeof c->posAnswer));
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        // The request is cut short enough to leave its terminator in the zeroed buffer.
        std::memcpy(c->serverRequest, text.data(), std::min(text.size(), sizeof c->serverRequest - 1));
        char sv[5] = "", cd[5] = "";
        TAG_InitRead(c->serverRequest, TAG_MESSAGE_MAX_CHARS, 0);
        // The stored request's SV and CD, up to 4 characters each, become the record's service and
        // command for this exchange.
        TAG_Get("SV", sv, sizeof sv, 1);
        TAG_Get("CD", cd, sizeof cd, 1);
        CopyField(r->service, sv);
        CopyField(r->command, cd);
        // PS is the request's own station when the record holds one, otherwise the station's; SS
        // becomes "R".
        const bool written = LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1 &&
                             TAG_Set("PS", r->requestStation[0] != '\0' ? r->requestStation : r->station) == 1 &&
                             TAG_Set("SS", "R") == 1;
        // Only an exchange that returns 20 or more counts as sent.
        if (written && DealServer() >= 20) ++sent;
        c->echoMode = savedEcho;
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
        std::memcpy(c->posAnswer, kept.data(), kept.size());
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
        std::memcpy(c->serverAnswer, kept.data(), kept.size());
        // A request that could not be written ends the loop, and the remaining requests are
        // cleared unsent.
        if (!written) break;
    }
    ClearEndOfTransactionRequests();
    return sent;
}

int RunTicketProblemCancellation(const char* islandLabel) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    // Without a connection no cancellation is attempted and 0 is returned.
    if (c->connectionState != 1 && ConnectServer(0) != 0) return 0;
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    const int savedEcho = c->echoMode;
    c->echoMode = 0;
    char d16[8] = "", d17[16] = "", e7[sizeof r->e7] = "";
    int currency = 0, amount = 0;
    // D16, D17, the currency, the amount and E7 for the cancellation are read from the payment's
    // answer in posAnswer.
    TAG_InitRead(c->posAnswer, TAG_MESSAGE_MAX_CHARS, 0);
    TAG_Get("D16", d16, sizeof d16, 1);
    TAG_Get("D17", d17, sizeof d17, 1);
    TAG_GetInt("D0", &currency, 1);
    TAG_GetInt("D10", &amount, 1);
    TAG_Get("E7", e7, sizeof e7, 1);
    // The record's service and command become "s0" and "c9" for this exchange.
    CopyField(r->service, "s0");
    CopyField(r->command, "c9");
    std::string kept(c->posAnswer, strnlen(c->posAnswer, sizeof c->posAnswer));
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    int cancelled = 0;
    // BuildCancelRequest must give 0 for the request to go to the server; otherwise cancelled
    // stays 0.
    if (BuildCancelRequest(0, d16, d17, islandLabel, currency, amount, e7) == 0) {
        WSysError("-- ERROR -- [EFT_FINISHStandard] Probleme d'impression ticket");
        WSysError("-- ERROR -- [EFT_FINISHStandard] Annulation de la transation");
        const int dealt = DealServer();
        char rs[8] = "";
        // RS must be all digits and below 10: "05" counts as cancelled, "12" does not, and "5a"
        // fails because only one of its two characters is a digit.
        TAG_InitRead(c->serverAnswer, TAG_MESSAGE_MAX_CHARS, 0);
        // Only a cancellation the server took (its RS below 10) makes the
        // payment a "done in part" one; otherwise the answer stays as it was.
        cancelled = dealt >= 20 && TAG_Get("RS", rs, sizeof rs, 1) == 1 && rs[0] != '\0' &&
                    std::strtol(rs, nullptr, 10) < 10 && std::strspn(rs, "0123456789") == std::strlen(rs);
    }
    c->echoMode = savedEcho;
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    std::memcpy(c->posAnswer, kept.data(), kept.size());
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    std::memcpy(c->serverAnswer, kept.data(), kept.size());
    // Only after a cancellation is the restored answer opened again and its RS replaced with "11";
    // the function then returns 1, otherwise 0.
    if (cancelled && LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) TAG_Replace("RS", "11");
    return cancelled;
}

// Returns the exchange step (20 or more) for an answer that CheckServerResponse accepts. It
// returns 0 when another server is to be tried (phase 3, connection state 0) and -2 for an abort.
// Errors set RS: -1 gives "99", -3 "37", -4 "30" on timeout, -5 "31" when the LAN is lost, and -6
// "38" when polling fails.
int DealServer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    // An abort of the cash register left by an earlier wait is served first.
    if (ServeKeptAbort() == -2) return -2;
    // Cleared after the kept abort is served, so only an abort that arrives during this exchange
    // stops it.
    c->abortCode = 0;
    EPAP_ClearAll();
    ISAP_ClearAll();
    if (EFTOC_CheckAlert(c) < 0) return Fail(r, "ZNP_DSP_USER_SYS_ERR_UNKNOWN", "99", -1);
    TOC_SendPendingPosFlash(c);
    // Card removal: armed once the terminal watches it with no card present,
    // running while the terminal watches it.
    bool removalArmed = false, removalRunning = false, cardRemoved = false;
    // The reader's line is looked at until the server sends something: a
    // relayed command's answer would then wait on that line.
    bool lookAtReader = true;
    for (;;) {
        const int poll = ZelDiaPoll(c);
        // On each POS event, an armed watch turns an "01" request with D3G into RS "35" and marks
        // the card removed. A running watch is switched back with TermCardStatusOn, and the next
        // server step starts it again.
        if (Options.ActivateRemovalDetection != 0 && poll >= 10) {
            if (removalArmed && MarkCardRemovedInRequest(c->posRequest)) {
                TraceLog(TRACE_ERROR, "DealServer", "Arrachage carte detecte");
                cardRemoved = true;
            }
            if (removalRunning) {
                TermCardStatusOn(&r->cardReadRecord);
                EPAP_ClearAll();
                removalRunning = false;
            }
        }
        c->posEventFlag = g_processOptions.generateEvents;
        if (poll >= 10) {
            const int dealt = DealPosDuringTransaction();
            if (dealt == -2) return -2;
            // Any result of DealPosDuringTransaction other than 0 or -2 ends the exchange with RS
            // "99".
            if (dealt != 0) return Fail(r, "ZNP_DSP_USER_SYS_ERR_UNKNOWN", "99", -1);
        } else if (poll < 0) {
            CopyField(r->resultCode, "38");
            return -6;
        }
        // Shown at every pass once the removal has been seen.
        if (cardRemoved) TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_U_CARD_ERR_REMOVED");
        if (lookAtReader) LookAtReaderLink(c, r);
        const int exchange = TOC_ServerExchangeStep(c);
        if (exchange >= 10) lookAtReader = false;
        // A server message saying "fgs" for a contactless card starts the
        // watch on the terminal once (not again at each pass).
        if (Options.ActivateRemovalDetection != 0 && exchange >= 10) {
            // The watch runs only while posAnswer holds "fgs" and the card technology is 4.
            // removalArmed is set only when no card was present as the watch starts, and then
            // stays set.
            const bool run = std::strstr(c->posAnswer, "fgs") != nullptr && r->cardReadRecord.technology == 4;
            if (run && !removalRunning) {
                TermStartRemovalDetection();
                if (r->cardReadRecord.presentCount == 0) removalArmed = true;
            }
            removalRunning = run;
        }
        // abortCode 2 closes the server, turns connected mode off, aborts in mode 0, sends '0' to
        // the cash register and calls EndProgram. abortCode 1 aborts in mode 1, and any other
        // value only closes the server. The wait callback is removed around these calls and set
        // again before -2 is returned.
        if (c->abortCode != 0) {
            TOC_CloseServer(c);
            EPAP_SetWaitCallback(nullptr);
            if (c->abortCode == 2) {
                Options.ConnectedMode = 0;
                TOC_CloseServer(c);
                TraceLog(TRACE_INFO, "[SRV]", "Arret du client requis par serveur");
                AbortTransaction("9001", 0);
                SendPosResult(0);
                EndProgram(0);
            }
            if (c->abortCode == 1) AbortTransaction("9001", 1);
            EPAP_SetWaitCallback(WaitCallback);
            TraceLog(TRACE_INFO, "[SRV]", "Abandon requis par serveur");
            return -2;
        }
        if (exchange >= 20) {
            r->answerReceived = 1;
            c->abortInhibition = 1;
            const NetResource* resource = c->netResourceIndex >= 0 && c->netResourceIndex < kNetResourceCount
                                              ? &c->netResources[c->netResourceIndex]
                                              : nullptr;
            // The link stays open only for service "s4" on a resource labelled "PN40"; every other
            // answer closes it.
            if (!(strcasecmp(r->service, "s4") == 0 && resource != nullptr &&
                  strcasecmp(resource->label, "PN40") == 0))
                TOC_CloseServer(c);
            const int check = CheckServerResponse();
            // With a CheckServerResponse result of 1, serverAnswer is kept and the step is
            // returned; for 0 or any other value it is cleared first.
            if (check == 1) return exchange;
            std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
            if (check == 0) return Fail(r, "ZNP_DSP_USER_SYS_ERR_SERVER_ANSWER", "37", -3);
            return Fail(r, "ZNP_DSP_USER_SYS_ERR_UNKNOWN", "99", -1);
        }
        if (exchange < 0) {
            // The LAN text goes to "E5" during a second pass and to "P5" otherwise.
            TOC_DisplayById(SecondPassState() > 0 ? "E5" : "P5", nullptr, "ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
            CopyField(r->resultCode, "31");
            // If an answer was already received this transaction, or no server is left once the
            // current one is disabled, the exchange ends with -5. Otherwise the record is set to
            // reconnect and 0 is returned.
            if (r->answerReceived != 0) return -5;
            TOC_DisableServer(r->currentServer);
            if (TOC_NoServerEnabled()) return -5;
            r->reconnecting = 1;
            r->processingMode = 3;
            c->connectionState = 0;
            TraceLog(TRACE_INFO, "[TRV_71]", "Reconnexion");
            return 0;
        }
        // Checked only after an exchange step that neither answered nor failed, so a timeout never
        // hides an answer received in the same pass.
        if (EFTOC_CheckTimeout(c) == 1) return Fail(r, "ZNP_DSP_USER_SYS_ERR_TIME_EXCEEDED", "30", -4);
        if (EFTOC_CheckAlert(c) < 0) return Fail(r, "ZNP_DSP_USER_SYS_ERR_UNKNOWN", "99", -1);
    }
}
