#include "transactions/manual_entry.h"

#include "core/trace_front.h"

int EnterCardManually() {
    TraceLog(TRACE_WARN, "[MENU]", "Saisie manuelle de carte impossible: aucun lecteur configure");
    return 1;
}

int EnterChequeManually() {
    TraceLog(TRACE_WARN, "[MENU]", "Saisie manuelle de cheque impossible: aucun lecteur configure");
    return 1;
}

int EjectCheque() { return 0; }

