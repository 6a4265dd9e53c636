// The offline mode as the rest of the program calls it: the entry points of
// the offline payment modes, the upload of the stored transactions, the
// displays of the offline results, the transaction files' counters, and the
// functional tests.
#pragma once

#include "offline/tof_files.h"

struct EFTCBox;

// State 200: runs the functional test of the request's CD
// (offline/functional_tests.h); answered '3' when the option
// "FunctionalTests" is not 1 or the code is unknown, then idle.
int runFunctionalTests();

// The offline mode type the current request and terminal allow: 0 none, 1
// card version 1, 2 level 2 in the terminal, 3 contactless, 4 write against
// a verification (MPA), 5 cheque.
int Offline_SelectModeType();
// 1 when the only server left enabled is the degraded one (no connection
// is tried then), else 0.
int Offline_IsDegradedServerOnly();
// 1 when verification requests are pending, 0 none, negative when the
// counters cannot be read.
int Offline_HasVerifRecords();
// Runs the offline mode of the type (forced: no server was tried): its
// result (33 when the type has no mode).
int Offline_RunMode(int type, int forced);

// Uploads the stored offline transactions within timeLimit milliseconds (0:
// no limit): the number sent.
int Offline_UploadTransactions(int timeLimit);
// The same with the transfer ticket; count receives the number sent. 1 when
// the transfer ticket was printed, else 0.
int Offline_UploadTransactionsWithTicket(int timeLimit, int* count);

// Shows on "P5" how many offline transactions wait to be sent (pause: wait
// a second after).
void Offline_ShowPendingCount(int pause);
// Shows a final result on the terminal (holder text id) and on "P5"
// (operator text id), waiting for a key when asked: 0.
int Offline_DisplayResult(const char* holderId, const char* operatorId, int waitKey);
