// The server exchange step, the POS poll step, the alert and time-out
// checks, the flash-information completion and the shutdown of the EFT
// context.
#include "station/server_exchange.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "comm/com_resources.h"
#include "comm/comm_services.h"
#include "comm/message_box.h"
#include "comm/port_api.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/tag_dictionary.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/telem_files.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/pos_link.h"

namespace {

// File whose presence marks a maintenance in progress. SetMaintenanceIndicator creates it with one
// byte and removes it. The path is relative, so it resolves against the process's working
// directory.
constexpr const char kIndicatorPath[] = "WOUT/update.tmp";

// Counts consecutive polls of TOC_ServerExchangeStep that found nothing while silence is not
// allowed. It is reset by any received message and by a reported loss. Once it passes
// kEmptyPollLimit, the step reports a lost connection. TOC_GetEmptyPollCount and
// TOC_SetEmptyPollCount expose it.
int g_emptyPollCount = 0;
// Kept across steps so that SuperviseSockets can measure how long the terminal stays silent. A
// relay whose status is 0 stops it.
NonAnswerTimer g_nonAnswerTimer{};

// Case-insensitive match of message type codes. Both pointers must be non-null; the step only
// calls it after it has checked the type.
bool IsType(const char* type, const char* wanted) { return strcasecmp(type, wanted) == 0; }

struct TypeName {
    const char* type;
    const char* name;
};

// Trace text for each plain message type. LogServerMessageType searches it in order, after the
// 9997, 9996 and 9995 cases, which it handles separately.
constexpr TypeName kNames[] = {
    {"1200", "Serveur <-> Periph"},
    {"1410", "Serveur -> Client : Flash info"},
    {"1411", "Serveur -> Belona"},
    {"1210", "Serveur <-> IHM"},
    {"1400", "Serveur -> Client : Reponse requete transactionnelle"},
    {"1500", "Serveur -> Client : reponse requete de maintenance"},
    {"9998", "Serveur -> Client : Interdiction abandon caisse"},
    {"9999", "Serveur -> Client : Coupure socket"},
    {"1100", "Serveur -> Client : Transfert de fichier"},
};

// The eighth character of the body is '1' (the body may be short or null).
bool EighthIsOne(const char* body) {
    // strnlen proves the eighth byte lies inside the string before it is read. For example,
    // "0000000" (seven characters) gives false without touching the byte after its terminator.
    return body != nullptr && strnlen(body, 8) == 8 && body[7] == '1';
}

// The body as text: its bytes up to the first NUL, at most length bytes.
std::string BodyText(const uint8_t* body, uint32_t length) {
    // The text stops at the first NUL or at length bytes, whichever comes first. For example,
    // "ABC\0…" with length 10 gives "ABC". Ten bytes with no NUL give all ten.
    const char* text = reinterpret_cast<const char*>(body);
    return std::string(text, strnlen(text, length));
}

// Context tags the server wants with every request, added before the end
// tag of the request bound to the tag writer and reader. false (traced)
// when one cannot be added.
bool AddContextTags(EFTCBox* c, TransactionRecord* r) {
    // True only when TAG_Set returns 1. The tags go into the message that SendServerRequest loaded
    // into the tag writer just before this call.
    const auto add = [](const char* code, const char* value) { return TAG_Set(code, value) == 1; };
    // The island label is added only when one is configured. Its failure is traced on its own and
    // ends the call at once; every later failure shares the single trace below.
    if (Options.IlotLabel[0] != '\0' && !add("D7V", Options.IlotLabel)) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Ajout du libelle d'ilot echoue (%s)", Options.IlotLabel);
        return false;
    }
    bool added = true;
    // Protocol 16 (the value SuperviseSockets calls kRuda) and protocol 2 each name the terminal
    // protocol in DA4. Any other protocol adds no DA4.
    const int protocol = EPAP_GetProtocol(4);
    if (protocol == 16) {
        added = add("DA4", "RUDA");
        // The record is kept in the context. DAH carries the com resource's numeric type only when
        // both the record and its resource are found.
        c->terminalRecord = TWEP_FindFunction(c->papBox, 4, 1);
        const ComResource* resource =
            c->terminalRecord != nullptr ? WCOM_GetResourceByNum(c->terminalRecord->port) : nullptr;
        if (added && resource != nullptr) {
            char type[16];
            std::snprintf(type, sizeof type, "%d", static_cast<int>(resource->type));
            added = add("DAH", type);
        }
    } else if (protocol == 2) {
        added = add("DA4", "DORAN");
    }
    char text[32];
    // PosGuiOptions as at least four upper-case hex digits. For example, 26 gives "001A".
    std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(Options.PosGuiOptions));
    added = added && add("D91", text);
    // GRAPH is added only when the request does not already carry it and the F5 window is marked
    // graphic ('1').
    if (added && TAG_GetLength("GRAPH") < 0) {
        const KT_TEXT_WINDOW* printer = KTS_GetWindow(c->box, "F5");
        if (printer != nullptr && printer->graphic == '1') added = add("GRAPH", "1");
    }
    if (added) {
        // A DAY in the request updates the stored right from its first character. Without DAY, the
        // stored right is sent as DAY only for the CD values c2g, c1c, c1, c2 or c3. Any other CD,
        // or no CD at all, adds no DAY.
        if (const char* day = TAG_GetString("DAY", 1)) {
            Options.MaintainerTillRight = day[0] == '1' ? 1 : 0;
        } else {
            const char* cd = TAG_GetString("CD", 1);
            if (cd != nullptr && (strcasecmp(cd, "c2g") == 0 || strcasecmp(cd, "c1c") == 0 ||
                                  strcasecmp(cd, "c1") == 0 || strcasecmp(cd, "c2") == 0 || strcasecmp(cd, "c3") == 0))
                added = add("DAY", Options.MaintainerTillRight == 1 ? "1" : "0");
        }
    }
    if (added) {
        char number[16];
        // LTZ is the network resource index. VWAY counts servers from 1, so currentServer 0 is
        // sent as "1". SNI comes from GetCurrentServerSni. Because of the short-circuit, nothing
        // is added after the first tag that fails.
        std::snprintf(number, sizeof number, "%d", c->netResourceIndex);
        added = add("LTZ", number);
        std::snprintf(number, sizeof number, "%d", r->currentServer + 1);
        added = added && add("VWAY", number) && add("SNI", GetCurrentServerSni(c, r));
    }
    if (!added) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Ajout des tags de contexte a la requete echoue");
        return false;
    }
    // atoi reads a non-numeric station as 0, so such a station also takes this path.
    if (Options.IlotLabel[0] != '\0' && Options.AddPosNumber == 1 && std::atoi(r->station) <= 99) {
        // TAG_Disable is repeated until it stops returning 1. This disables every PS occurrence
        // before the single PS of 1 is added.
        while (TAG_Disable("PS") == 1) {
        }
        if (!add("PS", "1")) {
            TraceLog(TRACE_ERROR, "[SERVER]", "Forcage du numero de caisse a 1 echoue");
            return false;
        }
    }
    return true;
}

// Completes and sends the request of serverRequest: 1 sent (the buffer is
// cleared), -1 failure (the buffer holds the request as it was).
int SendServerRequest(EFTCBox* c, TransactionRecord* r, ANIBox* annex) {
    // The request is copied before the tag calls rewrite the buffer in place. fail puts it back,
    // so after any failure serverRequest is still non-empty and a later step sends it again.
    const std::string original(c->serverRequest, strnlen(c->serverRequest, sizeof c->serverRequest - 1));
    const auto fail = [&]() {
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        std::memcpy(c->serverRequest, original.data(), original.size());
        return -1;
    };
    // The reader and the writer are both bound to serverRequest before AddContextTags runs,
    // because the context tags are read from and written into that buffer.
    TAG_InitRead(c->serverRequest, sizeof c->serverRequest, 0);
    if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) != 1 || !AddContextTags(c, r)) return fail();
    KTM_WPRO* mess = annex->box->mess;
    uint8_t* body = KTM_GetRequestMessage(mess);
    // Only rubrique A (the application code) is set here. With no M, KTS_AnnexPutRequest does not
    // send; the frame leaves through KTX_SomeThingToSend below.
    if (body == nullptr || KTS_AnnexPutRequest(annex, nullptr, nullptr, nullptr, c->applicationCode, nullptr) != 1) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Preparation de l'emission d'un message echouee");
        return fail();
    }
    // The length is measured again, because the context tags have made the request longer.
    const uint32_t length = static_cast<uint32_t>(strnlen(c->serverRequest, sizeof c->serverRequest - 1));
    // "%B" writes the length and then the bytes into the request body, bounded by KTM_M_MAX. A
    // negative result means it did not fit or could not be encoded.
    const int encoded = TWIP_ReseauPrintf(body, static_cast<uint32_t>(KTM_M_MAX), "%B", length, c->serverRequest);
    if (encoded < 0) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Preparation de l'emission d'un message echouee");
        return fail();
    }
    // The encoded size must be set before sending, since it determines what KTX_SomeThingToSend
    // puts on the link.
    mess->request->mLength = static_cast<uint32_t>(encoded);
    // A frame that did not leave whole is not a request sent.
    const int sent = KTX_SomeThingToSend(mess, 0);
    if (sent < 0 || static_cast<uint32_t>(sent) != mess->request->totalLength) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Emission requete echouee: %s", c->serverRequest);
        return fail();
    }
    TraceLog(TRACE_INFO, "[SERVER]", "Requete emise: %s", c->serverRequest);
    // Logging happens only once the frame has left whole. Clearing the buffer afterwards keeps the
    // next step from sending it again.
    logATAG(kLoggerEftagRequest, WLOG_DEBUG, c->serverRequest);
    if (c->debugLevel != 0) LogExchange(EXCHANGE_TO_SERVER, c->serverRequest, c->exchangeLogName, c->logSizeKb);
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    return 1;
}

// Decodes a "%D" body into serverAnswer (always terminated); false (traced,
// serverAnswer empty) when the body is not a readable field.
bool DecodeAnswer(EFTCBox* c, const uint8_t* body, const char* type) {
    // The buffer is cleared first, so every failure path leaves it empty, and an empty buffer is
    // what the step reads as "no held answer".
    std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    int length = -1;
    // "%D" yields the length and copies at most sizeof - 1 bytes, which leaves room for the
    // terminator written below.
    const int fields = TWIP_ReseauScanf(body, "%D", &length, c->serverAnswer,
                                        static_cast<unsigned>(sizeof c->serverAnswer - 1));
    // Rejected: no field decoded, a negative length, or a length whose terminator would fall
    // outside the buffer.
    if (fields != 1 || length < 0 || length >= static_cast<int>(sizeof c->serverAnswer)) {
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
        TraceLog(TRACE_ERROR, "[SERVER]", "Message recu illisible (%s)", type);
        return false;
    }
    // The answer is terminated at the decoded length rather than relying on the copy to leave a
    // NUL there.
    c->serverAnswer[length] = '\0';
    if (c->debugLevel != 0) LogExchange(EXCHANGE_FROM_SERVER, c->serverAnswer, c->exchangeLogName, c->logSizeKb);
    return true;
}

// Traces the loss and returns -1, the step's failure value, so that callers can write "return
// LostConnection()".
int LostConnection() {
    TraceLog(TRACE_ERROR, "[SERVER]", "Connexion perdue");
    return -1;
}

}  // namespace

void LogServerMessageType(const char* type, const char* body) {
    // code keeps at most the first four characters of type, and code[4] stays NUL. A null type
    // leaves code empty and is traced as unknown; "99970" is treated as "9997".
    char code[5] = "";
    if (type != nullptr) std::memcpy(code, type, strnlen(type, 4));
    if (std::strcmp(code, "9997") == 0) {
        TraceLog(TRACE_INFO, "[NET]", "Echo serveur recu");
        return;
    }
    if (std::strcmp(code, "9996") == 0) {
        // A null or short body is read as not '1', so it gets the "Fin"/"fini" text.
        TraceLog(TRACE_DEBUG, "[SERVER]", "%s",
                 EighthIsOne(body) ? "Serveur -> Client : Debut maintenance"
                                   : "Serveur -> Client : Fin maintenance");
        return;
    }
    if (std::strcmp(code, "9995") == 0) {
        TraceLog(TRACE_DEBUG, "[SERVER]", "%s",
                 EighthIsOne(body) ? "Serveur -> Client : Reboot lecteur demande"
                                   : "Serveur -> Client : Reboot lecteur fini");
        return;
    }
    for (const TypeName& n : kNames) {
        if (std::strcmp(code, n.type) == 0) {
            TraceLog(TRACE_DEBUG, "[SERVER]", "%s", n.name);
            return;
        }
    }
    TraceLog(TRACE_DEBUG, "[SERVER]", "Serveur ->    ?   : Message inconnu %s", code);
}

void SuperviseSockets(int echo, int* result, NonAnswerTimer* timer) {
    // Only the relay statuses ' ', '!' and '"' trigger supervision, and only under protocol 16.
    // Each socket cut adds 10 to *result.
    if (echo != ' ' && echo != '!' && echo != '"') return;
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr || result == nullptr || timer == nullptr) return;
    constexpr int kRuda = 16;
    if (EPAP_GetProtocol(4) != kRuda) return;
    // When waiting for the pinpad, a probe (30000 as its time argument) decides everything. A zero
    // result leaves everything open. Otherwise the terminal ports and the server are closed, the
    // cut is recorded, and the maintenance state and its indicator file are cleared.
    if (Options.WaitForPinpad != 0) {
        if (EPAP_ProbeTerminalSocket(4, 30000) != 0) return;
        TraceLog(TRACE_WARN, "[SERVER]", "Coupure socket client/serveur et client/lecteur");
        if (c->papBox != nullptr) TWEP_CloseSerialPorts(c->papBox);
        r->socketCut = 1;
        TOC_CloseServer(c);
        r->maintenanceInProgress = 0;
        SetMaintenanceIndicator(0);
        *result += 10;
        return;
    }
    // Without the pinpad wait, supervision runs only once a reset is required and a terminal box
    // exists, and only for a connected com resource.
    if (r->resetRequired == 0 || c->papBox == nullptr) return;
    const KT_PERES* reader = TWEP_FindFunction(c->papBox, 4, 1);
    ComResource* com = reader != nullptr ? WCOM_GetResourceByNum(reader->port) : nullptr;
    if (com == nullptr || com->type != WCOM_TYPE_CONNECTED) return;
    const int port = reader->port;
    // A TLS link belongs to the accept thread: only the box's ports close.
    const bool sharedLink = com->reseauType == 4;
    // A negative handle means the port is not open. A reopen is attempted under the resource lock.
    // The lock is released here only if the open fails; otherwise it stays taken until one of the
    // close paths below unlocks it.
    if (com->handle < 0) {
        TraceLog(TRACE_DEBUG, "[SERVER]", "Echec ouverture socket Client/lecteur");
        if (sharedLink) {
            TWEP_CloseSerialPorts(c->papBox);
        } else {
            WCOM_LockResource(port);
            if (PortOpen(port) < 0) {
                TraceLog(TRACE_DEBUG, "[SERVER]", "Echec ouverture socket Client/lecteur");
                WCOM_UnlockResource(port);
            }
        }
        return;
    }
    TraceLog(TRACE_DEBUG, "[SERVER]", "Socket non-fonctionnelle-> verification si OK");
    // A pending close request of the client/terminal socket is carried out once and then cleared.
    if (r->terminalSocketClose != 0) {
        TraceLog(TRACE_DEBUG, "[SERVER]", "Coupure socket client/lecteur");
        if (sharedLink) {
            TWEP_CloseSerialPorts(c->papBox);
        } else {
            WCOM_UnlockResource(port);
            PortClose(port);
        }
        r->terminalSocketClose = 0;
    }
    // While a maintenance is in progress, the non-answer timer is neither started nor checked.
    if (r->maintenanceInProgress != 0) return;
    const int64_t now = plat::MonotonicMs();
    // The first pass only starts the timer. Later passes compare the monotonic elapsed time with
    // kNonAnswerLimitMs. Once it is passed, the timer stops, the terminal port closes and 10 is
    // added to *result.
    if (timer->running == 0) {
        timer->running = 1;
        timer->startMs = now;
        return;
    }
    if (now - timer->startMs < kNonAnswerLimitMs) return;
    TraceLog(TRACE_DEBUG, "[SERVER]",
             "Timer de non reponse du terminal depasse, fermeture de la socket cote client monetique");
    timer->running = 0;
    if (sharedLink) {
        TWEP_CloseSerialPorts(c->papBox);
    } else {
        WCOM_UnlockResource(port);
        PortClose(port);
    }
    *result += 10;
}

int SetMaintenanceIndicator(int flag) {
    // The indicator is managed only when WaitForPinpad is 1. The result is 1 only when the file
    // could not be created or written; every other path returns 0.
    if (Options.WaitForPinpad != 1) return 0;
    // The file is opened only to learn whether it exists. An existing file is kept unchanged when
    // the flag is set.
    std::FILE* existing = std::fopen(kIndicatorPath, "rb");
    if (flag != 0) {
        if (existing != nullptr) {
            std::fclose(existing);
        } else {
            std::FILE* file = std::fopen(kIndicatorPath, "a+b");
            if (file == nullptr || std::fputc('c', file) == EOF || std::fflush(file) != 0) {
                if (file != nullptr) std::fclose(file);
                TraceLog(TRACE_ERROR, "[MAINTENANCE]", "Echec indicateur de maintenance en cours");
                return 1;
            }
            std::fclose(file);
        }
        TraceLog(TRACE_INFO, "[MAINTENANCE]", "Indicateur de maintenance en cours cree");
        return 0;
    }
    if (existing != nullptr) {
        std::fclose(existing);
        std::remove(kIndicatorPath);
        TraceLog(TRACE_INFO, "[MAINTENANCE]", "Indicateur de maintenance en cours efface");
    } else {
        TraceLog(TRACE_INFO, "[MAINTENANCE]", "Indicateur de maintenance en cours absent lors de la demande d'effacement");
    }
    return 0;
}

void TOC_TakePosFlash(EFTCBox* c, const char* request) {
    // The flash becomes the next server request, typed 1410, only when no request is waiting and
    // the connection state is 1. Otherwise it replaces any earlier pending flash, truncated to fit
    // its buffer.
    if (c == nullptr || request == nullptr) return;
    if (c->serverRequest[0] == '\0' && c->connectionState == 1) {
        EFTOC_SetApplicationCode(c, "1410");
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        std::memcpy(c->serverRequest, request, strnlen(request, sizeof c->serverRequest - 1));
        return;
    }
    // The buffer holds the transaction's own request (or no server is
    // there yet): the flash information must neither replace it nor give it
    // its message type.
    std::memset(c->pendingPosFlash, 0, sizeof c->pendingPosFlash);
    std::memcpy(c->pendingPosFlash, request, strnlen(request, sizeof c->pendingPosFlash - 1));
    TraceLog(TRACE_INFO, "[SERVER]", "Flash info de la caisse en attente de la connexion serveur");
}

int TOC_SendPendingPosFlash(EFTCBox* c) {
    TransactionRecord* r = GetTransactionRecord();
    // Returns 0 when there is no pending flash, no connection or no message box; otherwise it
    // returns the result of SendServerRequest (1 or -1).
    if (c == nullptr || r == nullptr || c->pendingPosFlash[0] == '\0' || c->connectionState != 1) return 0;
    ANIBox* annex = c->serverBox;
    if (annex == nullptr || annex->box == nullptr || annex->box->mess == nullptr) return 0;
    // The transaction's request and application code are set aside, so the flash can use the same
    // buffer and the 1410 type without losing them.
    const std::string keptRequest(c->serverRequest, strnlen(c->serverRequest, sizeof c->serverRequest - 1));
    char keptCode[sizeof c->applicationCode];
    std::memcpy(keptCode, c->applicationCode, sizeof keptCode);
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    std::memcpy(c->serverRequest, c->pendingPosFlash, sizeof c->serverRequest);
    // The pending flash is cleared before the send, so after a failure it is no longer pending.
    std::memset(c->pendingPosFlash, 0, sizeof c->pendingPosFlash);
    EFTOC_SetApplicationCode(c, "1410");
    KTS_SetAnnexTimeOut(annex, kServerStepTimeOutMs);
    const int sent = SendServerRequest(c, r, annex);
    // SendServerRequest either clears the buffer (sent) or leaves the flash in it (failed). In
    // both cases, the transaction's request and code are put back here.
    std::memset(c->serverRequest, 0, sizeof c->serverRequest);
    std::memcpy(c->serverRequest, keptRequest.data(), keptRequest.size());
    EFTOC_SetApplicationCode(c, keptCode);
    return sent;
}

int TOC_GetEmptyPollCount() { return g_emptyPollCount; }
void TOC_SetEmptyPollCount(int count) { g_emptyPollCount = count; }

// Returns -1 for a failure or a lost link, and 0 when the box is not accessible or nothing
// happened. Otherwise it returns a sum: 1 for a request sent, plus 10 (relay, flash, interface or
// file message), 20 (1400) or 30 (1500). A relay reset sets the result to exactly 80. For example,
// a send followed by a 1400 answer gives 21.
int TOC_ServerExchangeStep(EFTCBox* c) {
    if (c == nullptr) return -1;
    ANIBox* annex = c->serverBox;
    TransactionRecord* r = GetTransactionRecord();
    if (annex == nullptr || annex->box == nullptr || annex->box->mess == nullptr || r == nullptr) {
        TraceLog(TRACE_ERROR, "[SERVER]", "Acces ferme");
        return 0;
    }
    KTM_WPRO* mess = annex->box->mess;
    KTS_SetAnnexTimeOut(annex, kServerStepTimeOutMs);
    int result = 0;
    // A pending request is sent before anything is read. A send failure ends the step with -1, and
    // the request stays pending.
    if (c->serverRequest[0] != '\0') {
        if (SendServerRequest(c, r, annex) < 0) return -1;
        result = 1;
    }

    const char* type = nullptr;
    const uint8_t* body = nullptr;
    uint32_t bodyLength = 0;
    // A non-empty serverAnswer means a message already received is still held. It is routed again
    // from the box's answer rubrique and body instead of reading the link.
    const bool held = c->serverAnswer[0] != '\0';
    if (held) {
        type = KTM_GetRubrique(mess, 'A');
        body = KTM_GetAnswerMessage(mess);
        if (body == nullptr || type == nullptr) {
            TraceLog(TRACE_ERROR, "[SERVER]", "Message recu vide");
            return -1;
        }
        // A lost link is never taken for an answer.
        if (std::strcmp(type, "9999") == 0) return LostConnection();
        // For a held message, the body length is the length of the decoded text, not the raw
        // frame's mLength.
        bodyLength = static_cast<uint32_t>(strnlen(c->serverAnswer, sizeof c->serverAnswer - 1));
    } else {
        type = KTX_SomeThingReceived(mess, 0);
        if (type == nullptr || std::strcmp(type, "9999") == 0) {
            // When silence is allowed, the counter is left unchanged, so quiet polls never count
            // towards a loss.
            if (c->silenceAllowed == 0) ++g_emptyPollCount;
            if (type != nullptr) {
                LogServerMessageType(type, nullptr);
                g_emptyPollCount = 0;
                return LostConnection();
            }
            // With a limit of N, the (N+1)th empty poll in a row reports the loss. Until then, the
            // step returns only what the send gave (0 or 1).
            if (g_emptyPollCount <= kEmptyPollLimit) return result;
            g_emptyPollCount = 0;
            return LostConnection();
        }
        g_emptyPollCount = 0;
        body = KTM_GetAnswerMessage(mess);
        if (body == nullptr) {
            TraceLog(TRACE_ERROR, "[SERVER]", "Message recu vide");
            return -1;
        }
        bodyLength = mess->answer->mLength;
    }

    r->serverMessageSeen = 1;
    // Immediate mode stays on while the message is routed. No branch returns early, so the
    // switch-off below is always reached.
    ISAP_SetImmediateMode(1);
    LogServerMessageType(type, reinterpret_cast<const char*>(body));
    if (IsType(type, "1200")) {
        // A reset during the relay (80, 'P') ends the step; any other status
        // is the terminal's echo character for the socket supervision.
        const int status = EPAP_DealRelayMessage(annex->box);
        // With any status other than a reset, 10 is added, and SuperviseSockets may add another
        // 10.
        if (status == PV_PER_RESET) {
            result = 80;
        } else {
            SuperviseSockets(status, &result, &g_nonAnswerTimer);
            // A relay that worked ends the wait of the non-answer timer.
            if (status == 0) g_nonAnswerTimer.running = 0;
            result += 10;
        }
        // Any relay, reset or not, marks the terminal as used by the server, once.
        if (r->resetRequired == 0) {
            r->resetRequired = 1;
            r->serverUsedTerminal = 1;
        }
    } else if (IsType(type, "1410")) {
        // An empty 1410 adds nothing.
        if (bodyLength > 0) {
            if (DecodeAnswer(c, body, type)) {
                // The decoded flash goes to posAnswer for ZelDiaPoll to pass on to the POS.
                // serverAnswer is cleared so it is not taken for a held answer, and
                // TOC_CompleteFlashInfo then works on posAnswer.
                std::memcpy(c->posAnswer, c->serverAnswer, sizeof c->posAnswer);
                std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
                TOC_CompleteFlashInfo();
            }
            result += 10;
        }
    } else if (IsType(type, "1210")) {
        ISAP_DealMessage(annex->box);
        result += 10;
    } else if (IsType(type, "1100")) {
        // The local root and the size limit must be set before ISAP_DealTeleM handles the
        // transfer. Its report is shown in zone P5.
        KTXCH_SetLocalRoot(c->mainPath);
        KTXCH_SetMaxFileSize(Options.TeleMaintenanceMaxSize);
        char report[256] = {};
        ISAP_DealTeleM(annex->box, report, sizeof report);
        TOC_ZonePrintf("P5", "%s", report);
        ISAP_SendScriptCommands();
        ISAP_ClearAll();
        result += 10;
    } else if (IsType(type, "1400") || IsType(type, "1500")) {
        // A 1400 also retypes the context to 1400. The decoded answer stays in serverAnswer for
        // the transaction to read.
        const bool transaction = IsType(type, "1400");
        if (transaction) EFTOC_SetApplicationCode(c, "1400");
        if (bodyLength > 0) DecodeAnswer(c, body, type);
        result += transaction ? 20 : 30;
    } else if (IsType(type, "9998")) {
        // The abort inhibition is set for every 9998. Only the PN40 resource gets "{F}" appended
        // to the body, which is written back into the answer when it fits with its terminator. An
        // out-of-range index gives an empty label, so it never matches. No value is added to the
        // result.
        c->abortInhibition = 1;
        const char* label = c->netResourceIndex >= 0 && c->netResourceIndex < kNetResourceCount
                                ? c->netResources[c->netResourceIndex].label
                                : "";
        if (bodyLength > 0 && strcasecmp(label, "PN40") == 0) {
            std::string text = BodyText(body, bodyLength) + "{F}";
            if (text.size() < KTM_M_MAX) {
                std::memcpy(mess->answer->M, text.c_str(), text.size() + 1);
                mess->answer->mLength = static_cast<uint32_t>(text.size());
            }
            if (c->debugLevel != 0) LogExchange(EXCHANGE_FROM_SERVER, text.c_str(), c->exchangeLogName, c->logSizeKb);
        }
    } else if (IsType(type, "9996") || IsType(type, "9995")) {
        // 9996 and 9995 are logged whatever the debug level. Their state comes from the eighth
        // character of the body ('1' starts, anything else ends). They add nothing to the result.
        const std::string text = BodyText(body, bodyLength);
        LogExchange(EXCHANGE_FROM_SERVER, text.c_str(), c->exchangeLogName, c->logSizeKb);
        const bool one = text.size() >= 8 && text[7] == '1';
        if (IsType(type, "9996")) {
            r->maintenanceInProgress = one ? 1 : 0;
            if (one) r->maintenanceNotified = 1;
            SetMaintenanceIndicator(one ? 1 : 0);
        } else {
            r->terminalRebootRequested = one ? 1 : 0;
        }
    }
    ISAP_SetImmediateMode(0);
    // A message taken from the answer buffer instead of the link is routed
    // once: unless it is the answer awaited (1400, 1500), the buffer is
    // emptied, so the next step reads the link again instead of routing the
    // same message for ever.
    if (held && !IsType(type, "1400") && !IsType(type, "1500"))
        std::memset(c->serverAnswer, 0, sizeof c->serverAnswer);
    return result;
}

// Runs on the answer held in posAnswer, after the step has decoded a 1410. It returns silently
// when the answer cannot be read as tags.
void TOC_CompleteFlashInfo() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    if (TAG_InitRead(c->posAnswer, sizeof c->posAnswer, 0) != 1) return;
    // Values are taken through the tag work area, which holds any value the
    // message can carry; only their first characters reach the record.
    const char* d3g = TAG_GetString("D3G", 1);
    // Card-info tags are added only when the option is on and D3G is "fgs". Each tag is filled
    // with a fixed value only when it is missing, through a writer loaded on the same buffer.
    if (Options.DoAddCardInfoInFlash == 1 && d3g != nullptr && std::strcmp(d3g, "fgs") == 0) {
        const bool noTrack = TAG_GetLength("D2F") < 0;
        const bool noPan = TAG_GetLength("D1A") < 0;
        if ((noTrack || noPan) && LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) {
            if (noTrack) TAG_Set("D2F", "B0000000000000000000D00000000000000000F");
            if (noPan) TAG_Set("D1A", "0000000000000000000");
        }
    }
    if (const char* d16 = TAG_GetString("D16", 1)) {
        // D16 values A3 or 33 require a reset, just as a 1200 relay does, unless one is already
        // required. D16 is then kept, truncated to fit.
        if ((std::strcmp(d16, "A3") == 0 || std::strcmp(d16, "33") == 0) && r->resetRequired == 0) {
            r->resetRequired = 1;
            r->serverUsedTerminal = 1;
        }
        std::memset(r->flashD16, 0, sizeof r->flashD16);
        std::memcpy(r->flashD16, d16, strnlen(d16, sizeof r->flashD16 - 1));
    }
    // A missing VWAY is added with the same numbering as AddContextTags (currentServer + 1).
    if (TAG_GetLength("VWAY") < 0 && LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) {
        char number[16];
        std::snprintf(number, sizeof number, "%d", r->currentServer + 1);
        TAG_Set("VWAY", number);
    }
    if (const char* d3e = TAG_GetString("D3E", 1)) {
        std::memset(r->flashD3E, 0, sizeof r->flashD3E);
        std::memcpy(r->flashD3E, d3e, strnlen(d3e, sizeof r->flashD3E - 1));
    }
}

// A console alert takes priority over the context's own alert. Levels 2 and 3 always count, and
// level 1 counts only at debug level 2 or higher. A counted alert costs a 5 s pause. Level 3 also
// sets loopState to -1 and returns -1. For example, a console alert of level 1 with debug level 1
// is not counted, is not cleared, and returns 1 at once.
int EFTOC_CheckAlert(EFTCBox* c) {
    if (c == nullptr || c->box == nullptr) return -1;
    const auto counts = [c](int level) { return level == 2 || level == 3 || (level == 1 && c->debugLevel >= 2); };
    ConsoBox* console = c->box->console;
    int level = c->alertLevel;
    if (console != nullptr && counts(console->alertLevel)) {
        level = console->alertLevel;
        TraceLog(TRACE_ERROR, "[TRV_71]", "Alerte: %s", console->alertText);
        // Read once: a kept alert would stop every following pass.
        console->alertLevel = 0;
        std::memset(console->alertText, 0, sizeof console->alertText);
    } else if (counts(level)) {
        TraceLog(TRACE_ERROR, "[TRV_71]", "Alerte: %s", c->alertMessage);
    }
    // The context's alert is cleared on every pass, whether or not it counted.
    EFTOC_SetAlert(c, nullptr, 0);
    if (!counts(level)) return 1;
    WSleep(5000);
    if (level < 3) return 1;
    c->loopState = -1;
    return -1;
}

int ZelDiaPoll(EFTCBox* context) {
    if (context == nullptr) return -1;
    int result = 0;
    // A pending answer is written to the POS first. A failed write drops it and ends the poll with
    // -1.
    if (context->posAnswer[0] != '\0') {
        const int length = static_cast<int>(strnlen(context->posAnswer, sizeof context->posAnswer - 1));
        if (ZelDiaWrite(context->posAnswer, length, context->posLink, context->posEventFlag,
                        context->posTimeout) <= 0) {
            std::memset(context->posAnswer, 0, sizeof context->posAnswer);
            return -1;
        }
        result = 1;
        // A one-character answer is traced as an acknowledgement of the request.
        if (length == 1) TraceLog(TRACE_INFO, "[TRV_71]", "Acquittement requete: %s", context->posAnswer);
        if (context->debugLevel != 0)
            LogExchange(0, context->posAnswer, context->exchangeLogName, context->logSizeKb);
        std::memset(context->posAnswer, 0, sizeof context->posAnswer);
    }
    // A new request is read only once the previous one has been taken (the buffer is empty); 10 is
    // the read's last argument. A request read adds 10, so the result is 0, 1, 10 or 11.
    if (context->posRequest[0] == '\0') {
        const int read = ZelDiaRead(context->posRequest, sizeof context->posRequest, context->posLink, 10);
        if (read < 0) return -1;
        if (read > 0) {
            result += 10;
            if (context->debugLevel != 0)
                LogExchange(1, context->posRequest, context->exchangeLogName, context->logSizeKb);
        }
    }
    // A queued command is turned into the POS request only when nothing was written or read on
    // this poll. It is truncated to the request buffer and always terminated.
    if (result == 0 && context->posCommand[0] != '\0') {
        std::memcpy(context->posRequest, context->posCommand, sizeof context->posRequest);
        context->posRequest[sizeof context->posRequest - 1] = '\0';
        std::memset(context->posCommand, 0, sizeof context->posCommand);
        if (context->debugLevel != 0)
            LogExchange(1, context->posRequest, context->exchangeLogName, context->logSizeKb);
        return 10;
    }
    return result;
}

int EFTOC_CheckTimeout(EFTCBox* context) {
    // A null context counts as not expired. The result is 1 only when EFTOC_TimerExpired returns
    // 1.
    if (context == nullptr || EFTOC_TimerExpired(context) != 1) return 0;
    TraceLog(TRACE_ERROR, "[TRV_71]", "Delai alloue a l'application prinicpale expire");
    return 1;
}
