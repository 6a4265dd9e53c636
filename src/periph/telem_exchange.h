// The tele-maintenance exchange (net application "1100"): a maintenance
// server (the master) works on files of the station (the slave) over the
// message stream of the server connection. The server exchange step hands
// the stream that has just received a "1100" message to ISAP_DealTeleM
// (periph/interface_box.h), which binds the stream to slot 16 of the SAP box
// (the tele-maintenance resource), runs the exchange driver to its end and
// writes the result for the "P5" zone.
//
// The driver (XChangeFile) receives the master's messages through the
// caps' receive override, creates the file operation of the first one
// (periph/telem_files.h), runs its handler on each message and sends what
// its sending step asks for. Main thread only; the exchange blocks the
// main loop until it ends.
#pragma once
#include <cstdint>

#include "periph/telem_files.h"
#include "periph/telem_wftp.h"

struct KTX_WSERV;
struct KTX_WSERV_CAPS;
struct KT_IPERIPH_API;
struct KT_PIRES;

// Progress callback: a non-zero return stops the exchange.
using KTXCH_Callback = int (*)(const char* text, int percent);

struct KTXCH_EXCHANGER {
    XChBox* receiver;   // P
    XChBox* sender;     // G
    XChBox* verifier;   // Q
    XChBox* renamer;    // N
    XChBox* destroyer;  // D
    WFTP_MESS* message; // the slave's message (null for a master)
    KTX_WSERV_CAPS* caps;
    uint8_t kind;       // 0 none, 'P', 'R' (sender), 'Q', 'N', 'D'
    KTXCH_Callback callback;
};

// The result of the last slave exchange: kind letter (R received, E sent,
// V verified, N renamed, D deleted), the local path without the root (at
// most 40 characters; empty when longer) and the status label.
struct TelemResult {
    char kind;
    char path[41];
    char status[21];
};
const TelemResult& KTXCH_LastResult();

// Slot 16 of the SAP box as the tele-maintenance resource over the stream
// (or the box's stream), and the exchanger started: 1, or -1.
int ISAP_StartTeleM(KTX_WSERV* stream, int mode, KTXCH_Callback callback);
// Stops the exchanger, the net application back to "1210": 1; -1 without
// box or when slot 16 is no network resource; -2 without slot 16.
int ISAP_StopTeleM();
// The caps object with the two overrides and the master (mode 1) or slave
// exchanger: 1, or -1 to -5.
int SAP_TlmStart(KT_IPERIPH_API* box, KT_PIRES* resource, int mode, KTXCH_Callback callback);
// Ends and frees the exchanger and the caps (a slave records its result
// first): 1. Stopping twice is harmless.
int SAP_TlmStop();
// Runs the slave exchange and writes the result text: the XChangeFile
// result; -1 or -2 when not ready.
int SAP_TlmDeal(char* text, int size);
// Send override: the net application into rubrique A and the stream's
// request sent; the send result, -1.
int TWEP_TramMesSend(KTX_WSERV_CAPS* caps, int32_t lastMode);
// Receive override: the application of the received message (the one the
// caller received already, on the first call of an exchange) when it holds
// "1100" and a body; null otherwise (SAP_GenStat 18).
const char* SAP_TramMesRecv(KTX_WSERV_CAPS* caps, int32_t waitMode);

KTXCH_EXCHANGER* NewMaster(KTX_WSERV_CAPS* caps, KTXCH_Callback callback);
KTXCH_EXCHANGER* NewSlave(KTX_WSERV_CAPS* caps, KTXCH_Callback callback);
// Frees the exchanger, its operation records and its message.
void KTXCH_FreeXChange(KTXCH_EXCHANGER* exchanger);
// Runs the exchange until its step is 8 or 9: 1 at 8, -1 at 9, -2 on a
// transport failure or a foreign application.
int XChangeFile(KTXCH_EXCHANGER* exchanger, int freeFlag);
// What the operation in progress wants sent: 1 more to follow, 2 last, 0
// or negative receive (-1 none in progress or no stream, -2 no record).
int KTXCH_DealMessage(KTXCH_EXCHANGER* exchanger);
// Step of the operation in progress; without one, 9 when a kind is set,
// else 0 (-1 without caps).
int KTXS_XChangerStep(KTXCH_EXCHANGER* exchanger);
