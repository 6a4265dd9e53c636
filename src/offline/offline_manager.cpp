#include "offline/offline_manager.h"

#include <cstring>

#include "offline/offline_services.h"

// Least behaviour until the manager is built: no offline mode is ever
// selected, so no payment is accepted offline.

static bool g_offlinePending = false;

void Offline_SetPending(bool pending) { g_offlinePending = pending; }
bool Offline_IsPending() { return g_offlinePending; }

OfflineModeManager::OfflineModeManager()
    : purchaseOrder{}, invoiceNumber{}, storedCount(0), sentCount(0), isCard(1), secondContinueDone(0),
      signatureRequired(0), candidates{}, selectedCount(0), offlineForced(0) {
    result = 0;
    step = kOfflineFinalStep;
}

OfflineModeManager::~OfflineModeManager() = default;

bool OfflineModeManager::start() {
    Offline_SetPending(true);
    return true;
}

bool OfflineModeManager::isFinished() { return result != 0 || step == kOfflineFinalStep; }

int OfflineModeManager::checkTransactionParams() { return 8; }
int OfflineModeManager::confirmOnPinPad() { return 1; }
int OfflineModeManager::checkTransactionDateByPass(int) { return 1; }
bool OfflineModeManager::checkBlackList(int*) { return false; }
bool OfflineModeManager::checkOfflineFilesState() { return false; }
void OfflineModeManager::askOfflineConfirmation(int, int refusalStep) { step = refusalStep; }
void OfflineModeManager::endOfflineMode() {}

int selectOfflineModeType() { return kOfflineNone; }
bool isOfflineAllowed() { return false; }
OfflineModeManager* createOfflineMode(int) { return nullptr; }

int Offline_SelectModeType() { return selectOfflineModeType(); }
int Offline_IsDegradedServerOnly() { return 0; }
int Offline_HasVerifRecords() { return 0; }
int Offline_RunMode(int type, int forced) {
    OfflineModeManager* mode = createOfflineMode(type);
    if (mode == nullptr) return 33;
    mode->offlineForced = forced != 0 ? 1 : 0;
    const int result = mode->run();
    delete mode;
    return result;
}
