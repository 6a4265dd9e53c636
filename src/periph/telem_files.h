// The five file operations of a tele-maintenance exchange run by the
// station (the slave): P receive a file, G send a file, Q verify a file, D
// delete a file, N rename a file. Each is one XChBox with its own WFTP
// message over the stream's bodies, a step that drives the exchange, a
// handler for each received message and a sending step that tells the
// driver (periph/telem_exchange.h) what to send next.
//
// Every local path is made by KTXCH_BuildPath under the local root
// (KTXCH_SetLocalRoot): a directory or name that would lead out of it is
// refused with "_REMOTE SYNTAX__" and nothing is touched. A received file
// is held in memory and written (atomically) only on the master's
// "______OK________". Main thread only.
#pragma once
#include <cstddef>
#include <cstdint>

#include "periph/telem_wftp.h"

struct KTDK_FILE;
struct KTX_WSERV_CAPS;

// Steps of an operation.
constexpr int32_t XCH_CREATED = 0;
constexpr int32_t XCH_WAITING = 1;     // waiting for a message
constexpr int32_t XCH_ANNOUNCED = 2;   // G: file announced (P message ready)
constexpr int32_t XCH_SENDING = 5;     // G: sending blocks
constexpr int32_t XCH_ANSWER = 6;      // answer ready
constexpr int32_t XCH_REPORT = 7;      // final status, or a failure, to report
constexpr int32_t XCH_DONE = 8;
constexpr int32_t XCH_FAILED = 9;

constexpr int XCH_PATH_SIZE = 501;
constexpr int XCH_STATUS_SIZE = 17;
constexpr int XCH_PROGRESS_SIZE = 200;

// Status labels (16 characters each).
inline constexpr const char XCH_OK[] = "______OK________";
inline constexpr const char XCH_NOT_SAME_FILE[] = "_NOT SAME FILE__";
inline constexpr const char XCH_FILE_NOT_FOUND[] = "_FILE NOT FOUND_";
inline constexpr const char XCH_REMOTE_SYNTAX[] = "_REMOTE SYNTAX__";
inline constexpr const char XCH_OFFSET_SYNTAX[] = "_OFFSET SYNTAX__";
inline constexpr const char XCH_REMOTE_CANCEL[] = "_REMOTE CANCEL__";
inline constexpr const char XCH_NOT_SAME_CKSUM[] = "_NOT SAME CKSUM_";
inline constexpr const char XCH_ERASE_FILE[] = "_ERASE THE FILE_";
inline constexpr const char XCH_PARTIAL[] = "____PARTIAL-____";
inline constexpr const char XCH_REMOVE_OK[] = "___REMOVE  OK___";
inline constexpr const char XCH_REMOVE_FAILURE[] = "_REMOVE FAILURE_";
inline constexpr const char XCH_RENAME_OK[] = "___RENAME  OK___";
inline constexpr const char XCH_RENAME_FAILURE[] = "_RENAME FAILURE_";

struct XChBox {
    KTDK_FILE* WDskFlux;    // the local file (P, G, Q); null for D and N
    KTX_WSERV_CAPS* owner;  // the caps object of the exchange
    WFTP_MESS* WFtp;        // the operation's own message
    int32_t step;
    int32_t reserved;
    int32_t percentage;
    char path[XCH_PATH_SIZE];        // local root, directory, '/', name
    char directory[WFTP_ARG_SIZE];   // the directory argument
    char localChecksum[WFTP_ARG_SIZE];   // "%02x%02x", NUL, "%x%x", NUL
    char remoteChecksum[WFTP_ARG_SIZE];  // the master's X
    int32_t localSize;
    int32_t remoteSize;
    uint32_t blockSize;     // 512 for P, G and Q; 0 for D and N
    char progress[XCH_PROGRESS_SIZE];
    char status[XCH_STATUS_SIZE];
    uint32_t startTime;     // seconds
    uint32_t lastTime;
    int32_t active;         // 1 while handling or after success, 0 after a failure
    int32_t offset;         // the next byte to send or receive
    // Ours: the operation letter (P, G, Q, D, N), the new path of a rename,
    // and whether the request itself was refused at creation (then the
    // only thing sent is an A with the label, and the exchange ends).
    char operation;
    char newPath[XCH_PATH_SIZE];
    int32_t refused;
};

// Builds the local path of a request: the root, the directory (when not
// empty) and '/', then the name; '\' in directory and name count as '/'.
// 0 done; -1 refused: an empty name, a ".." component, a leading separator
// or drive form ("C:"), a control byte, a directory over 20 or a name over
// 80 characters, a directory that leads (through symbolic links) out of
// the root, or with refuseLink a final name that is a symbolic link; -2 the
// whole path over 500 characters or over size.
int KTXCH_BuildPath(const char* root, const char* directory, const char* name, int refuseLink, char* out,
                    size_t size);

// The largest file size (T) a master may announce for P: 16 MiB at first.
void KTXCH_SetMaxFileSize(int32_t bytes);
int32_t KTXCH_GetMaxFileSize();

// Creations over the caps, the request parsed from the stream's answer
// body; null without caps or stream, or when memory fails. A request that
// does not parse or whose path is refused gives a record in step 7 with
// "_REMOTE SYNTAX__" (refused set).
XChBox* KTXCH_NewSFR(KTX_WSERV_CAPS* caps);                 // P: receiver
XChBox* KTXCH_NewSFE(KTX_WSERV_CAPS* caps);                 // G: sender
XChBox* KTXCH_NewSFV(KTX_WSERV_CAPS* caps);                 // Q: verifier
XChBox* KTXCH_NewSlaveFileDestroyer(KTX_WSERV_CAPS* caps);  // D
XChBox* KTXCH_NewSlaveFileRenamer(KTX_WSERV_CAPS* caps);    // N
void KTXCH_FreeXChBox(XChBox* box);

// Handlers of a received message (the stream's answer body): 1 dealt
// with, negative otherwise.
int KTXCH_SFR_SomeThingToDealWith(XChBox* box);
int KTXCH_SFR_PUTMessageDeal(XChBox* box);
int KTXCH_SFR_BLOCMessageDeal(XChBox* box);
int KTXCH_SFE_SomeThingToDealWith(XChBox* box);
int KTXCH_SFV_SomeThingToDealWith(XChBox* box);
int KTXCH_SFD_SomeThingToDealWith(XChBox* box);
int KTXCH_SFD_REMOVEMessageDeal(XChBox* box);
int KTXCH_SFN_SomeThingToDealWith(XChBox* box);
int KTXCH_SFN_RENAMEMessageDeal(XChBox* box);

// Sending steps: 1 send the request body with more to follow, 2 send it as
// the last message, 0 or negative: receive.
int KTXCH_SFR_SomeThingToSend(XChBox* box);
int KTXCH_SFE_SomeThingToSend(XChBox* box);
int KTXCH_SFV_SomeThingToSend(XChBox* box);
int KTXCH_SFD_SomeThingToSend(XChBox* box);
int KTXCH_SFN_SomeThingToSend(XChBox* box);

// Result of the last delete and of the last rename: -1 not tried, 0
// failed, 1 done.
int KTXCH_LastRemoveResult();
int KTXCH_LastRenameResult();
