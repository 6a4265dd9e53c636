#include "offline/offline_modes.h"

// Least behaviour until the mode is built: it refuses at once (33).

OfflineModeContactless::OfflineModeContactless() : formFactor{}, customerData{}, customerDataLength(0) {}
OfflineModeContactless::~OfflineModeContactless() = default;
bool OfflineModeContactless::start() { return OfflineModeManager::start(); }
void OfflineModeContactless::processStep() {
    result = 33;
    step = kOfflineFinalStep;
}
void OfflineModeContactless::end() { endOfflineMode(); }
int OfflineModeContactless::getOfflineVersion() { return 2; }
int OfflineModeContactless::addSpecificTags() { return 8; }
int OfflineModeContactless::prepareRecordTags() { return 1; }
int OfflineModeContactless::parseContactlessResult() { return 8; }
