#include "offline/offline_display.h"

#include "offline/offline_manager.h"
#include "offline/offline_services.h"

// Least behaviour until the displays are built: nothing is printed or
// shown.

int OfflineModeManager::printOfflineTicket(int) { return 0; }
void OfflineModeManager::showFinalResult() {}

bool formatTicketDateTime(const char*, const char*, char* out) {
    if (out != nullptr) out[0] = '\0';
    return false;
}
int formatAmountText(char* out, int64_t) {
    if (out != nullptr) out[0] = '\0';
    return 0;
}
void setTicketCurrency() {}
int displayResult(const char*, const char*, int) { return 0; }
void showPendingOfflineCount(int) {}

void Offline_ShowPendingCount(int pause) { showPendingOfflineCount(pause); }
int Offline_DisplayResult(const char* holderId, const char* operatorId, int waitKey) {
    return displayResult(holderId, operatorId, waitKey);
}
