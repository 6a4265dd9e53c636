#include "transactions/pad_events.h"

// Least behaviour until the events are built: nothing is ever armed.
int PadEventParse() { return kEvAckNothing; }
int PadEventStart(int) { return 1; }
int PadEventRead() { return 1; }
void PadEventAnswer() {}
int DetectCardForEvents() { return 1; }
int EventChipResult() { return 1; }
int EventIso2Result() { return 1; }
int EventChequeResult() { return 1; }
int PadChipData() { return 1; }
