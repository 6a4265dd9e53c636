#include "offline/terminal_l2.h"

// Least behaviour until the dialogue is built: the terminal is never asked
// and every operation fails.

int startTransacTerminal(int, POT*, int64_t, int, OfflineCandidate*) { return 33; }
int prevalContinueTransacTerminal(int, POT*, OfflineCandidate*) { return -1; }
int firstContinueTransacTerminal(int, POT*, const char*, const char*) { return -1; }
int secondContinueTransacTerminal(int, POT*) { return -1; }
int continueTransacTerminal(int, POT*, const char*, const char*) { return -1; }
