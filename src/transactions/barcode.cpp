#include "transactions/barcode.h"

#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "station/eft_context.h"

int PadBarcodeParse() { return 0; }
int PadBarcodeStart() { return 18; }
int PadBarcodeRead() { return 18; }
void PadBarcodeAnswer() {}
int TypeTextAsKeystrokes(const char* text) { return 0; }

int BarcodeStep() {
    TransactionRecord* record = GetTransactionRecord();
    if (record == nullptr) return -1;
    if (record->barcodeActive == 1) {
        record->barcodeActive = 2;
    } else if (record->barcodeActive == 2) {
        record->barcodeActive = 1;
    } else {
        TraceLog(TRACE_ERROR, "[BARCODE]", "Etape inconnue ou incorrecte %d", record->barcodeActive);
    }
    return 0;
}
