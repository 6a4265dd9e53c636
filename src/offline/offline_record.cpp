#include "offline/offline_manager.h"

// Least behaviour until the record is built: no record tags, no answer, no
// flash information (each refuses).

int OfflineModeManager::formatAnswer() { return 0; }
int OfflineModeManager::DealFlashInfoLevel1(int, const unsigned char*, int) { return -1; }
int OfflineModeManager::parseFlashInfoResponse(int) { return 1; }
int OfflineModeManager::prepareRecordTags() { return 1; }
int OfflineModeManager::addCommonTags(const unsigned char*, int) { return 8; }
const char* OfflineModeManager::getOfflineTransactionType() { return isCard != 0 ? "20" : "70"; }
int OfflineModeManager::addSequenceTag(char*) { return 8; }
