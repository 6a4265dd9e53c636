// The cheque path of the transaction (CardMode 0): start (step 0), reading
// of the cheque (step 1), authorisation with the server or offline (step 3)
// and end (step 10). Reading phases: 1 read, 3 authorisation, 4 writing of
// the cheque.
#pragma once

void StartChequeTransaction();  // step 0
void ReadCheque();              // step 1
int ChequeTransactionStep();    // step 3: the status it reported, or 0
int EndChequeTransaction();     // step 10: the result of the card path's end
