// The server exchange step (send the pending server request with its context
// tags, take at most one message back and route it by its type, trace its
// name, supervise the terminal sockets of a relay, keep the maintenance
// indicator file) and the routines every wait of the program calls once per
// pass: the POS poll step, the alert and time-out checks and the completion
// of a flash information.
#pragma once
#include <cstdint>

struct EFTCBox;

// Messages without content in a row after which the link counts as lost.
constexpr int kEmptyPollLimit = 750;
// Receive time-out of one step, in milliseconds.
constexpr int kServerStepTimeOutMs = 200;

// One exchange: -1 failure (the link is lost, or the request could not be
// completed or sent: it is then left as it was); otherwise the sum of 1
// (request sent), +10 (relay, flash information, interface message, file
// transfer), +20 (transaction answer, in serverAnswer), +30 (maintenance
// answer, in serverAnswer), or 80 (terminal reset during a relay).
int TOC_ServerExchangeStep(EFTCBox* context);
// A flash information (SV "s11") of the cash register for the server: it
// takes the server request buffer with the type "1410" when that buffer is
// free and the server connected; otherwise it waits apart (the buffer holds
// the transaction's request) for the next exchange.
void TOC_TakePosFlash(EFTCBox* context, const char* request);
// Sends the flash information that waits apart, when the server is
// connected: 1 sent, 0 nothing to send, -1 failure (it is dropped). The
// server request buffer and the message type are left as they were.
int TOC_SendPendingPosFlash(EFTCBox* context);
// Consecutive polls without a message (tests preset it).
int TOC_GetEmptyPollCount();
void TOC_SetEmptyPollCount(int count);

// Writes the answer waiting in posAnswer, then reads at most one request into
// posRequest, or takes the one-shot request. -1 failure; 0 nothing; 1 answer
// written; 10 request taken; 11 both.
int ZelDiaPoll(EFTCBox* context);
// -1 no context or box, or a fatal alert (after 5 s; the main loop ends);
// 1 otherwise (a bug, or a warning at debug level 2 or more, waits 5 s).
int EFTOC_CheckAlert(EFTCBox* context);
// 1 when the context timer has expired, else 0.
int EFTOC_CheckTimeout(EFTCBox* context);
// Completes the flash information just copied into posAnswer: card fields
// of a "fgs" flash when asked, reset flag and D16, VWAY, D3E.
void TOC_CompleteFlashInfo();

// Traces the name of a four-character server message type; the body (or
// null) tells begin from end for 9996 and 9995 by its eighth character.
void LogServerMessageType(const char* type, const char* body);
// The time a connected RUDA reader's socket has gone without a working
// relay (plat clock).
struct NonAnswerTimer {
    int32_t running;
    int64_t startMs;
};
// A connected reader's socket is closed after this long without a working
// relay.
constexpr int64_t kNonAnswerLimitMs = 90000;
// Supervision of the terminal sockets on the echo character of a relayed
// terminal answer (only ' ', '!' and '"' act: the protocol, network and
// time-out failures of the relay). With WaitForPinpad a dead terminal socket
// (one byte not sent within 30 s) cuts the server and the terminal; else a
// connected RUDA reader's socket is opened again when closed, and closed
// once the timer has run 90 s. Adds 10 to *result when it cuts a socket.
void SuperviseSockets(int echo, int* result, NonAnswerTimer* timer);
// With the option WaitForPinpad 1, creates (1) or deletes (0) the file
// "WOUT/update.tmp" of the current directory; 0, or 1 when the creation
// failed. Otherwise nothing, 0.
int SetMaintenanceIndicator(int flag);
