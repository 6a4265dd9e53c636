// Barcode reading on the terminal: the pad service "c50" (one code read and
// answered in TM20, or typed into the desktop's keyboard input when option
// IdleBehaviour is set) and the idle poll of main-loop state 150 (every code
// read is typed, followed by Enter).
#pragma once
// The barcode commands themselves (TermBarcodeCommand, TermReadBarcode,
// TermStopBarcodeReader).
#include "transactions/terminal_commands.h"

// Start of "c50": reads TM25 (action), TM26 (trigger) and TM0 (seconds). 0.
int PadBarcodeParse();
// Step 1 of "c50": sends the barcode command. Its status.
int PadBarcodeStart();
// Step 3 of "c50": reads the code. The read status (34 reported as 18).
int PadBarcodeRead();
// Adds TM20 to the POS answer, or types the code.
void PadBarcodeAnswer();

// One pass of the idle barcode poll (the record's barcodeActive: 1 ask for
// a read, 2 read the answer). The status of the pass; 1 for another step.
int BarcodeStep();

// Types text into the desktop's keyboard input with the configured layout
// (option KeyboardLayout), followed by Enter. Characters without a key and
// control characters are skipped. 1 when every event built was injected,
// 0 otherwise.
int TypeTextAsKeystrokes(const char* text);
