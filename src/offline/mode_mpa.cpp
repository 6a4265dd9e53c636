#include "offline/offline_modes.h"

// Least behaviour until the mode is built: it refuses at once (33).

OfflineModeMPA::OfflineModeMPA()
    : formFactor{}, customerData{}, customerDataLength(0), verifRequest{}, verifKey{}, headVerif(0), nbVerif(0),
      refusedCount(0), amountSum(0) {}
OfflineModeMPA::~OfflineModeMPA() = default;
bool OfflineModeMPA::start() { return OfflineModeManager::start(); }
void OfflineModeMPA::processStep() {
    result = 33;
    step = kOfflineFinalStep;
}
void OfflineModeMPA::end() {}
int OfflineModeMPA::getOfflineVersion() { return 2; }
int OfflineModeMPA::addSpecificTags() { return 0; }
int OfflineModeMPA::checkTransactionParams() { return 8; }
int OfflineModeMPA::prepareRecordTags() { return 1; }
int OfflineModeMPA::copyVerifCardData() { return 8; }
