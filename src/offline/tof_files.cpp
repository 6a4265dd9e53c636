#include "offline/tof_files.h"

#include <cstring>

// Least behaviour until the store is built: nothing is stored, nothing
// waits; writes report the store as not available (-2).

int TOF_TrsFileEpure(EFTCBox*) { return -2; }
int TOF_TrsFileAddRequest(EFTCBox*, int, int, int64_t) { return -2; }
int TOF_TrsFileAddVerifRequest(EFTCBox*, int, int64_t) { return -2; }
int TOF_TrsFileGetNextRequestToSend(EFTCBox*, int) { return 0; }
int TOF_TrsFileOneMoreSent(EFTCBox*, int, int, int) { return -2; }

int TOF_TrsFileGetState(EFTCBox*, int* stored, int* sent, int* pendingVerif) {
    if (stored != nullptr) *stored = 0;
    if (sent != nullptr) *sent = 0;
    if (pendingVerif != nullptr) *pendingVerif = 0;
    return 0;
}

int TOF_TrsGetOneTransactionBySequence(EFTCBox*, int, int, int* status) {
    if (status != nullptr) *status = 0;
    return 0;
}
int TOF_TrsFileGetVerifCounters(EFTCBox*, int*, int*) { return -2; }
int TOF_TrsFileGetOperParams(EFTCBox*, int*, int64_t*, int64_t*) { return -2; }
int TOF_TrsFileGetRequest(EFTCBox*, int, const char*, const char*, char*, char*, int*, int64_t*, char*) {
    return -1;
}
int TOF_TrsFileSetVerifParams(EFTCBox*, int, int, int, int, int64_t) { return -2; }
int TOF_TrsFileSetVerifSent(EFTCBox*, const char*) { return -2; }
int TOF_updateTotalAmount(EFTCBox*, int64_t, int, int) { return -2; }
int TOF_TrsFileCancelLast(EFTCBox*, int) { return -2; }
int TOF_TrsFileAddWriteRequest(EFTCBox*, int, int64_t, const char*, const char*, int, int64_t, int) {
    return -2;
}
