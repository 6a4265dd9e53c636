#include "transactions/cheque_steps.h"

#include "transactions/transaction_phase.h"

// Least behaviour: the transaction phase does not dispatch here yet.
void StartChequeTransaction() {}
void ReadCheque() {}
int ChequeTransactionStep() { return 0; }
int EndChequeTransaction() { return EndCardTransaction(); }
