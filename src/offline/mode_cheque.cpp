#include "offline/offline_modes.h"

// Least behaviour until the mode is built: it refuses at once (33).

OfflineModeCheque::OfflineModeCheque() { isCard = 0; }
OfflineModeCheque::~OfflineModeCheque() = default;
bool OfflineModeCheque::start() { return OfflineModeManager::start(); }
void OfflineModeCheque::processStep() {
    result = 33;
    step = kOfflineFinalStep;
}
void OfflineModeCheque::end() { endOfflineMode(); }
int OfflineModeCheque::getOfflineVersion() { return 1; }
int OfflineModeCheque::addSpecificTags() { return 0; }
int OfflineModeCheque::checkChequeData() { return 8; }
void OfflineModeCheque::stampChequeDateTime() {}
