// What the offline mode shows and prints: the date, time and amount lines
// of its tickets, the final result on the terminal and "P5", and the count
// of offline transactions waiting to be sent. (The offline ticket itself is
// OfflineModeManager::printOfflineTicket.)
#pragma once
#include <cstdint>

// The ticket's date-time line ("LE DD-MM-YY A HH:MM[:SS]") into out: true
// when both formats were recognised.
bool formatTicketDateTime(const char* date, const char* time, char* out);
// The amount line ("12.34 EUR") into out: its length.
int formatAmountText(char* out, int64_t amount);
// The currency text and decimals of the options into the transaction
// record.
void setTicketCurrency();
// The message page "talvo/xxdmess.html" of the given type for a holder text
// id or an HTML text id.
int showOfflineMessagePage(const char* id, const char* type);
// The final result on the terminal (holder text id) and "P5" (operator
// text id), waiting for a key when asked: 0.
int displayResult(const char* holderId, const char* operatorId, int waitKey);
// The count of offline transactions waiting to be sent on "P5" (pause: a
// second after).
void showPendingOfflineCount(int pause);
