// Protection of the card data of an offline record: the enciphered card
// number and tracks, the record's hash, the clear number restored for an
// upload of an older record, the track-2 image, and the hot list.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// Enciphers the transaction record's card number and tracks into the server
// request (D8Z, DBA, DBB, DBC) and adds the hash DB9: 0, 8 refused.
int encryptOfflineCardData();
// SHA-256 of the amounts, date, time, E7, CD and the hash suffix into out
// (32 bytes): 0, 8 on failure.
int computeOfflineTransactionHash(int64_t amount1, int64_t amount2, const char* date, const char* time,
                                  const char* e7, const char* cd, unsigned char* out, int* outLength);
// The suffix of the hashed text.
void buildHashSuffix(std::string* out);
// Puts the clear card number back into the stored request (D8Z of a
// version-1 record) in place of its masked forms: true done or nothing to
// do, false not found.
bool restoreClearPan();
// The 40-character track-2 image ending '*' of the number, expiry and
// service code into out (41 bytes): 1, -1 missing values or a number that
// does not fit.
int buildTrack2Image(char* out, const char* pan, const char* expiry, const char* serviceCode);
// The number, expiry and service code out of an image: 1, -1 not an image.
int parseTrack2Image(const char* image, char* pan, char* expiry, char* serviceCode);
// Looks the 64-character key up in the sorted hot-list file (keyChar is the
// wildcard of a key): 1 found (record holds the 66 bytes of the last record
// read), 0 not found or no file, -1 read error.
int lookupHotList(const char* path, unsigned char* record, const char* key, char keyChar, int mode);

// The track-2 image: 40 characters (the last '*'); a card number read from
// one has at most 39.
inline constexpr size_t kTrack2ImageLength = 40;
inline constexpr size_t kTrack2PanMax = 39;
