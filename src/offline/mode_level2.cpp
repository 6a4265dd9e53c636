#include "offline/offline_modes.h"

// Least behaviour until the mode is built: it refuses at once (33).

OfflineModeLevel2Terminal::OfflineModeLevel2Terminal() : l2Context{}, singleCandidate{} {}
OfflineModeLevel2Terminal::~OfflineModeLevel2Terminal() = default;
bool OfflineModeLevel2Terminal::start() { return OfflineModeManager::start(); }
void OfflineModeLevel2Terminal::processStep() {
    result = 33;
    step = kOfflineFinalStep;
}
void OfflineModeLevel2Terminal::end() { endOfflineMode(); }
int OfflineModeLevel2Terminal::getOfflineVersion() { return 2; }
int OfflineModeLevel2Terminal::addSpecificTags() { return 8; }
int OfflineModeLevel2Terminal::prepareRecordTags() { return 1; }

bool filterCandidateAids(OfflineCandidate*, int32_t* selectedCount) {
    if (selectedCount != nullptr) *selectedCount = 0;
    return false;
}
