// Manual card and cheque entry of the hidden service menu and the cheque
// ejection; the message pages of the terminal are in html_messages.h.
//
// Least behaviour for now: no terminal is driven; an entry is abandoned (1)
// and no cheque is ejected.
#pragma once
#include "transactions/html_messages.h"

// Card number then expiry (MMYY) on zone "P5": 0 entered, else abandoned.
int EnterCardManually();
// Cheque number, bank code and account on zone "P5": 0 entered, else
// abandoned.
int EnterChequeManually();
// Gives the cheque in the reader back: 0, or the status of the failing step.
int EjectCheque();
