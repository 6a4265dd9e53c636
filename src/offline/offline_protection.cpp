#include "offline/offline_protection.h"

// Least behaviour until the protection is built: nothing is enciphered, so
// no offline record may be stored (8).

int encryptOfflineCardData() { return 8; }
int computeOfflineTransactionHash(int64_t, int64_t, const char*, const char*, const char*, const char*,
                                  unsigned char*, int* outLength) {
    if (outLength != nullptr) *outLength = 0;
    return 8;
}
void buildHashSuffix(std::string* out) {
    if (out != nullptr) out->clear();
}
bool restoreClearPan() { return false; }
int buildTrack2Image(char* out, const char*, const char*, const char*) {
    if (out != nullptr) out[0] = '\0';
    return -1;
}
int parseTrack2Image(const char*, char*, char*, char*) { return -1; }
int lookupHotList(const char*, unsigned char*, const char*, char, int) { return 0; }
