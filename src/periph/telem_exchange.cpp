// The tele-maintenance exchange: slot 16 of the SAP box, the caps object
// with its overrides, the exchanger and its driver, the result record.
#include "periph/telem_exchange.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "comm/message_box.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "periph/interface_box.h"
#include "platform/clock.h"
#include "protocols/pv_status.h"

namespace {

// Net application the exchange runs under: ISAP_StartTeleM and ISAP_DealTeleM set it, and it is
// one of the three application codes XChangeFile accepts on a received message.
constexpr const char* kTeleApplication = "1100";
// Net application that ISAP_StopTeleM puts back; XChangeFile also accepts it on a received
// message.
constexpr const char* kInterfaceApplication = "1210";
// Pause after every pass of the XChangeFile loop, whether the pass sent or received.
constexpr int kPassPauseMs = 30;
// Pause SAP_TlmDeal makes after a slave exchange before stopping it; it is skipped when the first
// message was refused (kind '?').
constexpr int kEndPauseMs = 1000;

// Caps object and exchanger of the running exchange. SAP_TlmStart creates them together and
// SAP_TlmStop frees them together; both are null when no exchange runs.
KTX_WSERV_CAPS* g_caps = nullptr;
KTXCH_EXCHANGER* g_exchanger = nullptr;
// Mode given to the last successful SAP_TlmStart: 1 for a master, any other value for a slave.
// SAP_TlmDeal runs only at 0, and SAP_TlmStop records a result only when the mode is not 1.
int g_mode = 0;
// SAP_TlmDeal sets this so the first receive reads the message already held instead of waiting for
// a new one. An accepted receive clears it, and so does SAP_TlmStop.
bool g_firstReceive = false;
// Result of the last slave exchange, rebuilt by RecordResult on each stop of a slave.
TelemResult g_result{};

// Record of the operation in progress for the exchanger's kind; a G request runs the sender under
// kind 'R'. Null for kind 0 (no first message yet) and for '?' (refused).
XChBox* Current(const KTXCH_EXCHANGER* ex) {
    switch (ex->kind) {
        case 'P': return ex->receiver;
        case 'R': return ex->sender;
        case 'Q': return ex->verifier;
        case 'N': return ex->renamer;
        case 'D': return ex->destroyer;
        default: return nullptr;
    }
}

// Runs the handler of the kind in progress on the message just received; -1 for a kind without a
// handler.
int Handle(const KTXCH_EXCHANGER* ex, XChBox* b) {
    switch (ex->kind) {
        case 'P': return KTXCH_SFR_SomeThingToDealWith(b);
        case 'R': return KTXCH_SFE_SomeThingToDealWith(b);
        case 'Q': return KTXCH_SFV_SomeThingToDealWith(b);
        case 'N': return KTXCH_SFN_SomeThingToDealWith(b);
        case 'D': return KTXCH_SFD_SomeThingToDealWith(b);
        default: return -1;
    }
}

// The operation a first message starts: 1 started; 0 a type that starts
// none, or a creation that failed.
int StartOperation(KTXCH_EXCHANGER* ex, char type) {
    // The message type picks the creator. The record field is assigned before the null check, so a
    // failed creation stores null. The kind is set only on success, which leaves it 0 for
    // XChangeFile to answer as refused.
    XChBox* b = nullptr;
    uint8_t kind = 0;
    switch (type) {
        case 'D': b = ex->destroyer = KTXCH_NewSlaveFileDestroyer(ex->caps), kind = 'D'; break;
        case 'G': b = ex->sender = KTXCH_NewSFE(ex->caps), kind = 'R'; break;
        case 'N': b = ex->renamer = KTXCH_NewSlaveFileRenamer(ex->caps), kind = 'N'; break;
        case 'P': b = ex->receiver = KTXCH_NewSFR(ex->caps), kind = 'P'; break;
        case 'Q': b = ex->verifier = KTXCH_NewSFV(ex->caps), kind = 'Q'; break;
        default: break;
    }
    if (b == nullptr) return 0;
    ex->kind = kind;
    return 1;
}

void FreeRecords(KTXCH_EXCHANGER* ex) {
    // Frees all five records and nulls each field, so a later KTXCH_FreeXChange or RecordResult
    // finds none. Null fields are passed on to KTXCH_FreeXChBox, which returns at once on null.
    for (XChBox** b : {&ex->receiver, &ex->sender, &ex->verifier, &ex->renamer, &ex->destroyer}) {
        KTXCH_FreeXChBox(*b);
        *b = nullptr;
    }
}

// The slave's result: the first record present gives it.
void RecordResult(const KTXCH_EXCHANGER* ex) {
    // Cleared first: with no record and kind 0, the result stays kind 0 with an empty path and
    // status.
    g_result = TelemResult{};
    const struct {
        const XChBox* box;
        char kind;
    } order[] = {{ex->receiver, 'R'}, {ex->sender, 'E'}, {ex->verifier, 'V'}, {ex->renamer, 'N'}, {ex->destroyer, 'D'}};
    for (const auto& entry : order) {
        if (entry.box == nullptr) continue;
        g_result.kind = entry.kind;
        const size_t rootLength = std::strlen(KTXCH_GetLocalRoot());
        // The first strlen(root) characters are dropped by length alone: root "/data/" and path
        // "/data/pw/a.txt" give "pw/a.txt". A path shorter than the root gives an empty path.
        const char* path = std::strlen(entry.box->path) >= rootLength ? entry.box->path + rootLength : "";
        // The path field holds 40 characters and the NUL. A longer path is only logged, so the
        // result path stays empty.
        if (std::strlen(path) < sizeof g_result.path) {
            std::memcpy(g_result.path, path, std::strlen(path) + 1);
        } else {
            TraceLog(TRACE_WARN, "[TELEM]", "Chemin du resultat trop long : %s", path);
        }
        std::snprintf(g_result.status, sizeof g_result.status, "%s", entry.box->status);
        return;
    }
    // A first message that started no operation was answered and refused.
    if (ex->kind != 0) {
        // Kind set but no record, as after a refused first message ('?'). The result then takes
        // '?' and the refusal label sent to the master.
        g_result.kind = '?';
        std::snprintf(g_result.status, sizeof g_result.status, "%s", XCH_REMOTE_SYNTAX);
    }
}

}  // namespace

// Reference to the module's static record; each slave stop overwrites it.
const TelemResult& KTXCH_LastResult() { return g_result; }

// A master gets no message of its own (message stays null), so XChangeFile sends no refusal for
// it. Only the caps pointer is checked.
KTXCH_EXCHANGER* NewMaster(KTX_WSERV_CAPS* caps, KTXCH_Callback callback) {
    if (caps == nullptr) {
        WSysError("-- ERROR -- NewMaster() : Identifiant Flux Incorrect ");
        return nullptr;
    }
    auto* ex = new (std::nothrow) KTXCH_EXCHANGER{};
    if (ex == nullptr) {
        WSysError("-- ERROR -- WFTP_NewXChange : Echec Allocation structures....");
        return nullptr;
    }
    ex->caps = caps;
    ex->callback = callback;
    return ex;
}

// The slave's message works over the caps box's request and answer buffers, so the box and its
// message must exist first.
KTXCH_EXCHANGER* NewSlave(KTX_WSERV_CAPS* caps, KTXCH_Callback callback) {
    if (caps == nullptr) {
        WSysError("-- ERROR -- NewSlave() : Identifiant Flux Incorrect ");
        return nullptr;
    }
    if (caps->box == nullptr || caps->box->mess == nullptr) {
        WSysError("-- ERROR -- KTXCH_NewXChange : Refus : Flux Incorrect....");
        return nullptr;
    }
    auto* ex = new (std::nothrow) KTXCH_EXCHANGER{};
    if (ex == nullptr) {
        WSysError("-- ERROR -- WFTP_NewXChange : Echec Allocation structures....");
        return nullptr;
    }
    ex->message = WFTP_NewMess(caps->box->mess->request, caps->box->mess->answer);
    if (ex->message == nullptr) {
        WSysError("-- ERROR -- KTXCH_NewXChange : Echec Allocation structure FTP....");
        // Only the exchanger exists at this point, so deleting it leaves nothing behind.
        delete ex;
        return nullptr;
    }
    ex->caps = caps;
    ex->callback = callback;
    return ex;
}

// Frees the records, then the message, then the exchanger. The caps object is not freed here;
// SAP_TlmStop frees it after this call.
void KTXCH_FreeXChange(KTXCH_EXCHANGER* ex) {
    if (ex == nullptr) return;
    FreeRecords(ex);
    WFTP_FreeMess(ex->message);
    delete ex;
}

// -1 for a missing exchanger, caps or box. XChangeFile loops while the result is neither XCH_DONE
// nor XCH_FAILED. 0 before the first message keeps it receiving, and XCH_FAILED for a kind without
// a record ('?') ends it.
int KTXS_XChangerStep(KTXCH_EXCHANGER* ex) {
    if (ex == nullptr || ex->caps == nullptr || ex->caps->box == nullptr) {
        WSysError("-- ERROR -- KTXS_XChangerStep : Refus : Flux Incorrect....");
        return -1;
    }
    if (const XChBox* b = Current(ex)) return b->step;
    return ex->kind != 0 ? XCH_FAILED : 0;
}

int KTXCH_DealMessage(KTXCH_EXCHANGER* ex) {
    if (ex == nullptr || ex->caps == nullptr || ex->caps->box == nullptr) {
        WSysError("-- ERROR -- KTXCH_DealMessage : Refus : Flux Incorrect....");
        return -1;
    }
    // No operation yet: XChangeFile reads -1 as a request to receive the first message.
    if (ex->kind == 0) return -1;
    XChBox* b = Current(ex);
    // -2 also means receive for XChangeFile, as any non-positive value does.
    if (b == nullptr || b->WFtp == nullptr) return -2;
    // Each send step returns 1 when more messages follow, 2 for the last message of its turn, or 0
    // or less to receive next.
    switch (ex->kind) {
        case 'P': return KTXCH_SFR_SomeThingToSend(b);
        case 'R': return KTXCH_SFE_SomeThingToSend(b);
        case 'Q': return KTXCH_SFV_SomeThingToSend(b);
        case 'N': return KTXCH_SFN_SomeThingToSend(b);
        case 'D': return KTXCH_SFD_SomeThingToSend(b);
        default: return -1;
    }
}

int XChangeFile(KTXCH_EXCHANGER* ex, int freeFlag) {
    if (ex == nullptr) {
        WSysError("-- ERROR -- XChangeFile() : Identifiant Wftp Incorrect ");
        return -1;
    }
    // Kind is reset so that every run starts from a new first message, even on an exchanger used
    // before.
    ex->kind = 0;
    int step = KTXS_XChangerStep(ex);
    bool transportFailed = false;
    while (step != XCH_DONE && step != XCH_FAILED) {
        // What the operation wants sent decides the pass: a non-positive value means receive, a
        // positive one means send.
        const int what = KTXCH_DealMessage(ex);
        if (what <= 0) {
            // Receives with wait mode 0 through the caps object; null ends the run as a transport
            // failure (-2).
            const char* application = KTX_CapsSomeThingReceived(ex->caps, 0);
            if (application == nullptr) {
                WSysError("-- ERROR -- XChangeFile : Echec KTX_CapsSomeThingReceived....");
                transportFailed = true;
                break;
            }
            // Only these three application codes go on; any other also ends the run as a transport
            // failure.
            if (strcasecmp(application, kTeleApplication) != 0 && strcasecmp(application, kInterfaceApplication) != 0 &&
                strcasecmp(application, "1200") != 0) {
                WSysError("-- ERROR -- XchFile : Application Non Valide :%s.", application);
                transportFailed = true;
                break;
            }
            // Only the first message creates an operation; every later message goes to the record
            // already made.
            if (ex->kind == 0) {
                const char type = WFTP_MessageType(ex->message);
                if (StartOperation(ex, type) == 0) {
                    // A first message that starts no operation is answered
                    // at once, and the exchange ends.
                    TraceLog(TRACE_WARN, "[TELEM]", "Message de tele-maintenance inconnu : %c", type != 0 ? type : '?');
                    // Kind '?' leaves Current null, so no handler runs and KTXS_XChangerStep
                    // returns XCH_FAILED, ending the loop after this pass. SAP_TlmDeal then skips
                    // its end pause, and RecordResult records '?'.
                    ex->kind = '?';
                    // A master has no message, so nothing is sent back for it.
                    if (ex->message != nullptr) {
                        WFTP_PutArg(ex->message, 'A', XCH_REMOTE_SYNTAX);
                        // The refusal goes out as the last message (flag 1).
                        if (WFTP_BuildA(ex->message) < 0 || KTX_CapsSomeThingToSend(ex->caps, 1) == -1) {
                            WSysError("-- ERROR -- XChangeFile : Echec Niveau Transport....");
                            transportFailed = true;
                            break;
                        }
                    }
                }
            }
            // The handler also sees the first message itself, right after its record was created,
            // so a P, G, Q, D or N request is processed in the same pass.
            if (XChBox* b = Current(ex)) Handle(ex, b);
        } else if (KTX_CapsSomeThingToSend(ex->caps, what == 2 ? 1 : 0) == -1) {
            WSysError("-- ERROR -- XChangeFile : Echec Niveau Transport....");
            transportFailed = true;
            break;
        }
        // Called after each pass with the record's progress text and percentage, or with an empty
        // text and 0 when there is no record. A non-zero return ends the run with -1.
        if (ex->callback != nullptr) {
            const XChBox* b = Current(ex);
            if (ex->callback(b != nullptr ? b->progress : "", b != nullptr ? b->percentage : 0) != 0) {
                step = XCH_FAILED;
                break;
            }
        }
        // The step is re-read after the pass; the loop ends on XCH_DONE or XCH_FAILED.
        step = KTXS_XChangerStep(ex);
        plat::SleepMs(kPassPauseMs);
    }
    // SAP_TlmDeal passes 0 so the records live until SAP_TlmStop has recorded the result. The
    // message is nulled so KTXCH_FreeXChange does not free it again.
    if (freeFlag != 0) {
        FreeRecords(ex);
        WFTP_FreeMess(ex->message);
        ex->message = nullptr;
    }
    // A transport failure wins over the step: -2 first, then 1 for XCH_DONE, -1 otherwise.
    if (transportFailed) return -2;
    if (step == XCH_DONE) return 1;
    if (step != XCH_FAILED) WSysError("<< WARN. >> KTXS_XChangeFile Invalid step value : %d", step);
    return -1;
}

// ---------------------------------------------------------------------------
// The SAP box side
// ---------------------------------------------------------------------------

int TWEP_TramMesSend(KTX_WSERV_CAPS* caps, int32_t lastMode) {
    // Sends only when the message slot's stream is this caps object's box, that is, once
    // ISAP_StartTeleM has bound it; otherwise returns -1 with nothing sent.
    KT_IPERIPH_API* box = SAP_GetBox();
    KT_PIRES* tube = TWIP_MessageSlot(box);
    if (tube == nullptr || caps == nullptr || tube->Tube == nullptr || tube->Tube != caps->box) return -1;
    KTM_WPRO* mess = caps->box->mess;
    // Rubrique A carries the net application on every message sent.
    KTM_PutArg(mess, 'A', box->SAP_NetAppli, 1);
    const int result = KTX_SomeThingToSend(mess, lastMode);
    // A transport failure also marks the box's general status.
    if (result == -1) {
        box->SAP_GenStat = PV_NET_FAILED;
        WSysError("-- ERROR -- TWEP_TramMesSend : Echec Niveau Transport....");
    }
    return result;
}

const char* SAP_TramMesRecv(KTX_WSERV_CAPS* caps, int32_t waitMode) {
    KT_IPERIPH_API* box = SAP_GetBox();
    KT_PIRES* tube = TWIP_MessageSlot(box);
    // Three refusals, each logged separately: no box, no slot or a slot not in use; a slot without
    // a stream; a caps object over another stream.
    if (box == nullptr || tube == nullptr || tube->inUse == 0) {
        WSysError("-- ERROR -- [SAP_TramMesRecv] ( S_MySAP == NULL || S_MyTUBE == NULL )");
        return nullptr;
    }
    if (tube->Tube == nullptr) {
        WSysError("-- ERROR -- [SAP_TramMesRecv] S_MyTUBE->Tube == NULL");
        return nullptr;
    }
    if (caps == nullptr || tube->Tube != caps->box) {
        WSysError("-- ERROR -- [SAP_TramMesRecv] S_MyTUBE->Tube != CapsBox->TubeBox");
        return nullptr;
    }
    KTM_WPRO* mess = caps->box->mess;
    KTM_PutArg(mess, 'A', box->SAP_NetAppli, 1);
    // On the first receive of a slave exchange the message is already in the buffers, so only its
    // A rubrique is read. Later receives go to the transport with the given wait mode.
    const char* application =
        g_firstReceive ? KTM_GetRubrique(mess, 'A') : KTX_SomeThingReceived(mess, waitMode);
    const uint32_t length = mess->answer != nullptr ? mess->answer->mLength : 0;
    // Accepted only with an application, a non-empty answer body and the net application contained
    // in the application (strstr, not equality). Acceptance ends the first-receive mode.
    if (application != nullptr && length != 0 && std::strstr(application, box->SAP_NetAppli) != nullptr) {
        g_firstReceive = false;
        return application;
    }
    WSysError("-- ERROR -- [SAP_TramMesRecv] ( NetAppli == NULL || LR == 0 || ( strstr( NetAppli, "
              "S_MySAP->SAP_NetAppli ) == NULL ) ) : NetAppli=%p=\"%s\", LR=%u, S_MySAP->SAP_NetAppli=%s",
              static_cast<const void*>(application), application != nullptr ? application : "", length,
              box->SAP_NetAppli);
    // A refused receive marks the box and returns null, which XChangeFile ends as a transport
    // failure.
    box->SAP_GenStat = PV_PER_ACCES;
    return nullptr;
}

// -1 without a box; -2 to -5 also set the box's status to PV_CMD_INTERNAL.
int SAP_TlmStart(KT_IPERIPH_API* box, KT_PIRES* resource, int mode, KTXCH_Callback callback) {
    if (box == nullptr) {
        WSysError("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 1");
        return -1;
    }
    if (resource == nullptr) {
        WSysError("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 2");
        box->SAP_GenStat = PV_CMD_INTERNAL;
        return -2;
    }
    if (resource->Tube == nullptr) {
        WSysError("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 3");
        box->SAP_GenStat = PV_CMD_INTERNAL;
        return -3;
    }
    // An exchanger left from before goes first.
    SAP_TlmStop();
    g_caps = KTX_WSERV_NewCaps(resource->Tube);
    if (g_caps == nullptr) {
        WSysError("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 4");
        box->SAP_GenStat = PV_CMD_INTERNAL;
        return -4;
    }
    g_caps->receive = SAP_TramMesRecv;
    g_caps->send = TWEP_TramMesSend;
    // Mode 1 makes a master; any other value makes a slave.
    g_exchanger = mode == 1 ? NewMaster(g_caps, callback) : NewSlave(g_caps, callback);
    if (g_exchanger == nullptr) {
        WSysError("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 5");
        box->SAP_GenStat = PV_CMD_INTERNAL;
        // The caps object is freed on failure, so g_caps is never left without an exchanger;
        // g_mode keeps its previous value.
        KTX_WSERV_FreeCaps(g_caps);
        g_caps = nullptr;
        return -5;
    }
    g_mode = mode;
    return 1;
}

// The result is recorded before the exchanger is freed, because RecordResult reads its records;
// the caps go after the exchanger. Each pointer is nulled, so a second call only clears the flag.
int SAP_TlmStop() {
    if (g_exchanger != nullptr) {
        if (g_mode != 1) RecordResult(g_exchanger);
        KTXCH_FreeXChange(g_exchanger);
        g_exchanger = nullptr;
    }
    if (g_caps != nullptr) {
        KTX_WSERV_FreeCaps(g_caps);
        g_caps = nullptr;
    }
    g_firstReceive = false;
    return 1;
}

int SAP_TlmDeal(char* text, int size) {
    KT_IPERIPH_API* box = SAP_GetBox();
    // Runs only for a slave (mode 0) that has an exchanger.
    if (box == nullptr || g_mode != 0) {
        WSysError("-- ERROR -- SAP_TlmDeal : Contexte Incoherent - Niveau 1");
        return -1;
    }
    if (g_exchanger == nullptr) {
        WSysError("-- ERROR -- SAP_TlmDeal : Contexte Incoherent - Niveau 2");
        box->SAP_GenStat = PV_CMD_INTERNAL;
        return -2;
    }
    // The first receive takes the message the caller received already.
    g_firstReceive = true;
    // freeFlag 0 keeps the records for RecordResult in SAP_TlmStop.
    const int result = XChangeFile(g_exchanger, 0);
    // A first message that started no operation ends the exchange at once
    // (a master's blocks left over after a refusal cost no pause each).
    if (g_exchanger->kind != '?') plat::SleepMs(kEndPauseMs);
    // The stop writes g_result, which the text below reads.
    SAP_TlmStop();
    // Text needs at least 11 bytes; snprintf cuts anything past size. A result without a kind
    // shows a space.
    if (text != nullptr && size > 10) {
        // Shown in a text window: cleared, kind and path on line 1, the
        // status on line 2.
        std::snprintf(text, static_cast<size_t>(size), "\033H[%c][%s]\033P\x02\x01(%s)",
                      g_result.kind != 0 ? g_result.kind : ' ', g_result.path, g_result.status);
    }
    return result;
}

int ISAP_StartTeleM(KTX_WSERV* stream, int mode, KTXCH_Callback callback) {
    KT_IPERIPH_API* box = SAP_GetBox();
    if (box == nullptr) {
        WSysError("-- ERROR -- ISAP_StartTeleM - S_MySAP is null");
        return -1;
    }
    // The net application, general status and status text are reset before the slot is bound.
    SAP_SetNetAppli(kTeleApplication);
    box->SAP_GenStat = PV_ALL_FINE;
    SAP_SetStatusText(box, nullptr);
    KT_PIRES* tube = TWIP_MessageSlot(box);
    *tube = KT_PIRES{};
    tube->inUse = 1;
    tube->function = 0;
    tube->command = 0;
    tube->ResType = SAP_RES_NETWORK;
    // The given stream, or the box's own when none is given. SAP_TramMesRecv and TWEP_TramMesSend
    // check the caps box against this pointer.
    tube->Tube = stream != nullptr ? stream : box->stream;
    std::memcpy(tube->status, "00000000", 9);
    tube->result = 255;
    // On failure the slot stays in use with its stream; ISAP_DealTeleM, for one, releases it with
    // ISAP_StopTeleM.
    const int started = SAP_TlmStart(box, tube, mode, callback);
    if (started == 1) {
        SAP_SetStatusText(box, tube);
        return 1;
    }
    WSysError("-- ERROR -- ISAP_StartTeleM - SAP_TLMStart has returned %d", started);
    box->SAP_GenStat = PV_CMD_INTERNAL;
    SAP_SetStatusText(box, nullptr);
    return -1;
}

int ISAP_StopTeleM() {
    KT_IPERIPH_API* box = SAP_GetBox();
    // The exchanger is stopped even when there is no box.
    SAP_TlmStop();
    if (box == nullptr) return -1;
    SAP_SetNetAppli(kInterfaceApplication);
    KT_PIRES* tube = TWIP_MessageSlot(box);
    // -2 when the slot was never bound; inUse itself is left as it is.
    if (tube->inUse == 0) return -2;
    const bool network = tube->ResType == SAP_RES_NETWORK;
    // The stream goes with its connection: the slot keeps no pointer to it.
    tube->Tube = nullptr;
    // 1 for a network resource, -1 for any other type.
    return network ? 1 : -1;
}

int ISAP_DealTeleM(KTX_WSERV* stream, char* text, int size) {
    KT_IPERIPH_API* box = SAP_GetBox();
    if (box == nullptr || stream == nullptr) return -1;
    SAP_SetNetAppli(kTeleApplication);
    KT_PIRES* tube = TWIP_MessageSlot(box);
    // Starts a slave (mode 0) without a callback; any failure still goes through ISAP_StopTeleM.
    if (ISAP_StartTeleM(stream, 0, nullptr) != 1 || tube->inUse == 0) {
        ISAP_StopTeleM();
        return -2;
    }
    // The exchange runs only on a network resource; other types give -1 without an exchange.
    const int result = tube->ResType == SAP_RES_NETWORK ? SAP_TlmDeal(text, size) : -1;
    ISAP_StopTeleM();
    // The status text is taken from the slot after the stop.
    SAP_SetStatusText(box, tube);
    return result;
}
