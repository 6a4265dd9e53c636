// Card data of the offline records: the RSA-OAEP enciphered values (or the
// terminal's point-to-point data) and the hash of a version-2 record, the
// clear number put back into a version-1 record before it is sent, the
// track-2 image and the hot-list lookup.
#include "offline/offline_protection.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "core/card_masking.h"
#include "core/crypto.h"
#include "core/tag_buffer.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "offline/offline_services.h"
#include "periph/terminal_box.h"
#include "station/eft_context.h"

namespace {

// Trace category of every failure that encryptOfflineCardData and EncipherInto write with
// TraceLog.
constexpr const char* kCategory = "[ADD EFTAG]";
// Name of the PEM public key file, joined with '/' to the "WCERT" directory before it is loaded.
constexpr const char* kKeyFile = "offlinemodev02.pem";

// Deleter that lets the unique_ptr in encryptOfflineCardData free the loaded key on every return
// path, including the early returns of 8.
struct KeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};

// Enciphers one value under the key and writes it as a hexadecimal tag.
// Empty values are skipped. False after tracing `error`.
bool EncipherInto(EVP_PKEY* key, const char* code, const char* value, size_t length, const char* error) {
    // A null or empty value counts as success and writes no tag, so an absent track does not fail
    // the record.
    if (value == nullptr || length == 0) return true;
    unsigned char* cipher = nullptr;
    size_t cipherLength = 0;
    // rsaOaepEncrypt signals success with 0; the cipher buffer is released below whether or not
    // the tag write then succeeds.
    bool ok = rsaOaepEncrypt(key, reinterpret_cast<const unsigned char*>(value), length, &cipher, &cipherLength) == 0;
    if (ok) ok = TAG_SetHex(code, cipher, static_cast<int>(cipherLength)) == 1;
    if (cipher != nullptr) OPENSSL_free(cipher);
    if (!ok) TraceLog(TRACE_ERROR, kCategory, "%s", error);
    return ok;
}

// Caps the length at the field size, so a field without a terminator is not read past its array; a
// null text gives 0, which EncipherInto treats as nothing to write.
size_t BoundedLength(const char* text, size_t room) { return text == nullptr ? 0 : strnlen(text, room); }

// Left-pads a text with '0' to a width; a longer text is kept whole.
std::string ZeroPadded(const char* text, size_t width) {
    // The text must not be null; computeOfflineTransactionHash checks e7 and cd before calling.
    // Example: ZeroPadded("7", 3) gives "007", and ZeroPadded("12345", 3) keeps "12345".
    const std::string value(text);
    return value.size() >= width ? value : std::string(width - value.size(), '0') + value;
}

}  // namespace

void buildHashSuffix(std::string* out) {
    if (out == nullptr) return;
    // Five fragments written here and the terminal layer's constant, in
    // this order; the server that checks DB9 builds the same text.
    static const char* const kFragments[] = {"Tarn", "Ombre", "Viaduc", "Loire", "Gave"};
    // Clearing first means a reused string gets the suffix once rather than appended again.
    out->clear();
    for (const char* fragment : kFragments) out->append(fragment);
    out->append(GetHashSuffixPart());
}

// Returns 0 with the SHA-256 digest in out, or 8 after a trace. out must hold SHA256_DIGEST_SIZE
// bytes.
int computeOfflineTransactionHash(int64_t amount1, int64_t amount2, const char* date, const char* time,
                                  const char* e7, const char* cd, unsigned char* out, int* outLength) {
    // A zero first amount is refused like a missing text; a zero second amount only means that a
    // single amount is hashed.
    if (amount1 == 0 || date == nullptr || time == nullptr || e7 == nullptr || cd == nullptr) {
        WSysError("-- ERROR -- [HASH] Donnees courrantes incoherentes");
        return 8;
    }
    if (out == nullptr || outLength == nullptr) {
        WSysError("-- ERROR -- [HASH] Parametres incoherents");
        return 8;
    }
    *outLength = 0;
    // The date as YYMMDD: the last six of YYYYMMDD, any other length empty.
    const size_t dateLength = std::strlen(date);
    // A date that is neither 8 nor 6 characters long adds nothing to the hashed text; the hash is
    // still computed.
    const std::string shortDate = dateLength == 8 ? std::string(date + 2) : dateLength == 6 ? std::string(date) : "";
    std::string suffix;
    buildHashSuffix(&suffix);
    char amounts[64];
    // Example: amount1 1500 with amount2 0 gives "000000001500"; with amount2 250 it gives
    // "000000001500000000000250".
    const int n = amount2 != 0 ? std::snprintf(amounts, sizeof amounts, "%012" PRId64 "%012" PRId64, amount1, amount2)
                               : std::snprintf(amounts, sizeof amounts, "%012" PRId64, amount1);
    if (suffix.empty() || n <= 0 || static_cast<size_t>(n) >= sizeof amounts) {
        WSysError("-- ERROR -- [HASH] Concatenation echouee");
        return 8;
    }
    // E7 and CD padded with '0' explicitly: the platform's "%012s" would pad
    // with blanks.
    const std::string text = std::string(amounts) + shortDate + time + ZeroPadded(e7, 12) + ZeroPadded(cd, 3) + suffix;
    unsigned char digest[SHA256_DIGEST_SIZE];
    // WSha256Steps returns 1 on success, and -1 or -2 when the init or update step fails; any
    // other value is reported as a final-step failure. Every failure returns 8.
    switch (WSha256Steps(text.data(), text.size(), digest)) {
        case 1: break;
        case -1: WSysError("-- ERROR -- [HASH] Erreur Init SHA"); return 8;
        case -2: WSysError("-- ERROR -- [HASH] Erreur Update SHA"); return 8;
        default: WSysError("-- ERROR -- [HASH] Erreur Final SHA"); return 8;
    }
    std::memcpy(out, digest, sizeof digest);
    *outLength = static_cast<int>(sizeof digest);
    return 0;
}

// Returns 0 after writing the card tags (P2PE, or D8Z, DBA, DBB and DBC) and the DB9 hash, or 8 at
// the first failure. Tags already written by then are left in place.
int encryptOfflineCardData() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 8;
    const CardReadRecord& card = r->cardReadRecord;
    const int technology = card.technology;

    // Point-to-point data of the terminal stands for the enciphered values;
    // a contactless card with such data gets neither.
    const bool p2pe = card.p2peLength > 0 && card.p2peLength <= static_cast<int32_t>(sizeof card.p2peData);
    if (p2pe) {
        if (technology != 10 && TAG_SetHex("P2PE", card.p2peData, card.p2peLength) != 1) {
            TraceLog(TRACE_ERROR, kCategory, "%s", "Erreur d'ecriture des donnees P2PE");
            return 8;
        }
    } else {
        char path[1024];
        // A null directory, or a path that would leave no room for '/', the file name and the
        // terminator, is reported as an absent key before strcat runs.
        if (EFTOC_GetDirectory(c, "WCERT", path, sizeof path) == nullptr ||
            std::strlen(path) + 1 + std::strlen(kKeyFile) >= sizeof path) {
            TraceLog(TRACE_ERROR, kCategory, "%s", "Cle publique absente pour chiffrement donnees");
            return 8;
        }
        std::strcat(path, "/");
        std::strcat(path, kKeyFile);
        std::unique_ptr<EVP_PKEY, KeyFree> key(loadRsaPublicKeyFromPem(path));
        if (!key) {
            TraceLog(TRACE_ERROR, kCategory, "%s", "Cle publique absente pour chiffrement donnees");
            return 8;
        }
        // The card number of the chip data, else the one captured from the
        // track.
        const char* pan = r->pot.pan.length > 0 && r->pot.pan.length <= PotText<20>::kCapacity ? r->pot.pan.text
                                                                                                 : r->cardNumber;
        // The || short-circuits, so a failed D8Z stops the work before track 1 is enciphered.
        if (!EncipherInto(key.get(), "D8Z", pan, BoundedLength(pan, sizeof r->cardNumber),
                          "Erreur de chiffrement du PAN") ||
            !EncipherInto(key.get(), "DBA", card.track1Data, BoundedLength(card.track1Data, sizeof card.track1Data),
                          "Erreur de chiffrement de la track 1"))
            return 8;
        const TerminalResultArea& area = r->terminalResultArea;
        bool ok = true;
        // Technology 2 enciphers the event data as DBB. Technology 10 first writes its contactless
        // tracks, then falls through to the 4/5 step that also enciphers the track-2 equivalent.
        // Any other technology returns 8 before track 3 and the hash.
        switch (technology) {
            case 2:
                ok = EncipherInto(key.get(), "DBB", card.eventData, BoundedLength(card.eventData, sizeof card.eventData),
                                  "Erreur de chiffrement de la track 2");
                break;
            case 10:
                ok = EncipherInto(key.get(), "DBA", area.ctlsTrack1, BoundedLength(area.ctlsTrack1, sizeof area.ctlsTrack1),
                                  "Erreur de chiffrement de la track 1 CTLS") &&
                     EncipherInto(key.get(), "DBB", area.ctlsTrack2, BoundedLength(area.ctlsTrack2, sizeof area.ctlsTrack2),
                                  "Erreur de chiffrement de la track2");
                [[fallthrough]];
            case 4:
            case 5:
                // The ok && keeps a failed contactless step from being followed by a further
                // encryption.
                ok = ok && EncipherInto(key.get(), "DBB", r->pot.track2Equivalent.text,
                                        BoundedLength(r->pot.track2Equivalent.text, sizeof r->pot.track2Equivalent.text),
                                        "Erreur de chiffrement de la track2");
                break;
            default:
                TraceLog(TRACE_ERROR, kCategory, "%s", "Erreur de type de technologie");
                return 8;
        }
        // Track 3 is enciphered only when every earlier value succeeded.
        if (!ok || !EncipherInto(key.get(), "DBC", card.track3Data, BoundedLength(card.track3Data, sizeof card.track3Data),
                                 "Erreur de chiffrement de la track 3"))
            return 8;
    }

    // The hash over the amounts, date, time, E7 and CD.
    int64_t amount1 = r->amount;
    int64_t amount2 = 0;
    // When the mode type is 4, the verification amount is hashed first and the amount second.
    // Example: 5000 and 3200 give "000000005000000000003200".
    if (Offline_SelectModeType() == 4) {
        amount1 = r->verifAmount;
        amount2 = r->amount;
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    int digestLength = 0;
    if (computeOfflineTransactionHash(amount1, amount2, r->transactionDate, r->transactionTime, r->e7, r->command,
                                      digest, &digestLength) != 0 ||
        (digestLength > 0 && TAG_SetHex("DB9", digest, digestLength) != 1)) {
        TraceLog(TRACE_ERROR, kCategory, "%s", "Erreur du calcul du hash");
        return 8;
    }
    return 0;
}

namespace {

// Overwrites every occurrence of `masked` in the text by `clear` (same
// length). The number of occurrences.
int OverwriteAll(char* text, size_t room, const std::string& masked, const std::string& clear) {
    // Empty or unequal-length forms change nothing and return 0, which keeps the request's length
    // intact.
    if (masked.empty() || masked.size() != clear.size()) return 0;
    int count = 0;
    const size_t length = strnlen(text, room);
    // Scans left to right without overlap: after a match the scan jumps past it. Example: "--" in
    // "-----" is overwritten twice, and the last '-' stays.
    for (size_t at = 0; at + masked.size() <= length;) {
        if (std::memcmp(text + at, masked.data(), masked.size()) == 0) {
            std::memcpy(text + at, clear.data(), clear.size());
            at += masked.size();
            ++count;
        } else {
            ++at;
        }
    }
    return count;
}

}  // namespace

// Returns true when there is no D8Z to restore or when one masked form was replaced. Returns false
// when there is no context or when no form appears in the server request.
bool restoreClearPan() {
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return false;
    char d8z[kProtectedValueSize + 1] = "";
    // TAG_Get signals success with 1; a missing or empty D8Z leaves the request untouched.
    if (TAG_Get("D8Z", d8z, sizeof d8z, 1) != 1 || d8z[0] == '\0') return true;

    char clear[kProtectedClearSize] = "";
    char stored[kProtectedClearSize] = "";
    // Each decoding counts only when it returns 1 and yields a non-empty number. Either may be
    // absent, and then its forms stay empty.
    const bool haveClear = ProtectCardValue(0, clear, d8z) == 1 && clear[0] != '\0';
    const bool haveStored = UnprotectStoredValue(stored, d8z) == 1 && stored[0] != '\0';
    // The masked forms, in the order they are looked for, each with the
    // clear number of its own decoding.
    struct Form {
        std::string masked, clear;
    } forms[3];
    // A masking call that does not return 1 empties its form, so the loop below skips it.
    if (haveClear) {
        std::string a = clear, b = clear;
        MaskAllButLastFour(a.data(), static_cast<int>(a.size()), '-');
        if (MaskPanMiddle(b.data(), '-') != 1) b.clear();
        forms[0] = {a, clear};
        forms[1] = {b, clear};
    }
    if (haveStored) {
        std::string e = stored;
        if (MaskPanEnds(e.data(), '-') != 1) e.clear();
        forms[2] = {e, stored};
    }
    // Forms are tried in order 0, 1, 2. Only the first one found in the request is replaced, and a
    // form identical to its clear number is skipped.
    for (const Form& form : forms) {
        if (form.masked.empty() || form.masked == form.clear) continue;
        if (std::strstr(c->serverRequest, form.masked.c_str()) == nullptr) continue;
        // The clear number is registered with the log masking before it is written into the
        // request.
        RegisterLogMasking(form.clear.c_str(), nullptr, 0);
        OverwriteAll(c->serverRequest, sizeof c->serverRequest, form.masked, form.clear);
        // Both decoded buffers are wiped on the success path and again on the failure path below.
        OPENSSL_cleanse(clear, sizeof clear);
        OPENSSL_cleanse(stored, sizeof stored);
        return true;
    }
    OPENSSL_cleanse(clear, sizeof clear);
    OPENSSL_cleanse(stored, sizeof stored);
    WSysError("<< WARN. >> [Upload offline transaction] Truncated PAN not found in request");
    return false;
}

// Returns 1, or -1 on a null argument or an image that does not fit. The number is copied up to
// its first 'F' or 'f' and upper-cased; at most four expiry characters are used. Example: "1234F",
// "9912", "201" gives "B1234D9912201", padded with blanks and ending with '*'.
int buildTrack2Image(char* out, const char* pan, const char* expiry, const char* serviceCode) {
    if (out == nullptr || pan == nullptr || expiry == nullptr) return -1;
    std::string image = "B";
    for (const char* p = pan; *p != '\0' && *p != 'F' && *p != 'f'; ++p)
        image += static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    image += 'D';
    image.append(expiry, strnlen(expiry, 4));
    if (serviceCode != nullptr) image += serviceCode;
    // The image is 39 characters and a '*': a number that does not fit is
    // refused instead of being cut.
    if (image.size() > kTrack2ImageLength - 1) return -1;
    // out needs kTrack2ImageLength + 1 bytes: blanks fill the image, then come the '*' and the
    // terminator.
    std::memset(out, ' ', kTrack2ImageLength);
    std::memcpy(out, image.data(), image.size());
    out[kTrack2ImageLength - 1] = '*';
    out[kTrack2ImageLength] = '\0';
    return 1;
}

// Returns 1 only when the number, the expiry and the service code are all found; otherwise -1,
// possibly after expiry has been filled. An image starting with a blank is refused.
int parseTrack2Image(const char* image, char* pan, char* expiry, char* service) {
    if (image == nullptr || pan == nullptr || expiry == nullptr || service == nullptr || image[0] == ' ') return -1;
    pan[0] = expiry[0] = service[0] = '\0';
    size_t length = 0;
    while (length < kTrack2ImageLength && image[length] != '\0' && image[length] != ' ') ++length;
    // The leading 'B' is optional.
    size_t i = image[0] == 'B' ? 1 : 0;
    bool havePan = false, haveExpiry = false, haveService = false;
    size_t panLength = 0;
    // Number characters run until 'D'. An 'F' or the end reached first leaves no 'D', and the
    // number is emptied. Characters beyond kTrack2PanMax are dropped, so pan needs kTrack2PanMax +
    // 1 bytes.
    for (; i < length && image[i] != 'F'; ++i) {
        if (image[i] == 'D') {
            havePan = true;
            break;
        }
        if (panLength < kTrack2PanMax) pan[panLength++] = image[i];
    }
    pan[panLength] = '\0';
    if (!havePan) {
        pan[0] = '\0';
        return -1;
    }
    // Four digits of expiry then three of service code, each taken when its
    // last character is reached and is a digit.
    const size_t expiryAt = i + 1;
    // Example: "B1234D9912201" gives "1234", "9912" and "201" with 1; "B1234D99" gives "1234" and
    // -1.
    if (expiryAt + 4 <= length && std::memchr(image + expiryAt, 'F', 4) == nullptr &&
        std::isdigit(static_cast<unsigned char>(image[expiryAt + 3]))) {
        std::memcpy(expiry, image + expiryAt, 4);
        expiry[4] = '\0';
        haveExpiry = true;
        const size_t serviceAt = expiryAt + 4;
        if (serviceAt + 3 <= length && std::memchr(image + serviceAt, 'F', 3) == nullptr &&
            std::isdigit(static_cast<unsigned char>(image[serviceAt + 2]))) {
            std::memcpy(service, image + serviceAt, 3);
            service[3] = '\0';
            haveService = true;
        }
    }
    return havePan && haveExpiry && haveService ? 1 : -1;
}

namespace {

// The file holds fixed 70-byte records whose 64-character key starts at the second byte; 66 bytes
// are read, so record must hold at least 66.
constexpr long kHotListRecord = 70;
constexpr int kHotListKey = 64;
constexpr size_t kHotListRead = 66;

// <0 the record sorts before the key, 0 it matches, >0 after.
int CompareHotListRecord(const unsigned char* record, const char* key, char keyChar) {
    // A blank in the key matches any byte. A keyChar in the key matches a blank in the record; any
    // other record byte at that position makes the record sort after the key.
    for (int p = 0; p < kHotListKey; ++p) {
        const unsigned char k = static_cast<unsigned char>(key[p]);
        const unsigned char b = record[p];
        if (k == ' ') continue;
        if (k == static_cast<unsigned char>(keyChar) && b == ' ') continue;
        if (b < k) return k == static_cast<unsigned char>(keyChar) ? 1 : -1;
        if (b > k) return 1;
    }
    return 0;
}

}  // namespace

// Returns 1 when found, 0 when not found or when the file is absent, and -1 on bad arguments, a
// key shorter than 64 characters, or a read failure. record is left holding the last record read.
int lookupHotList(const char* path, unsigned char* record, const char* key, char keyChar, int mode) {
    (void)mode;  // every caller looks up by the whole key
    if (path == nullptr || record == nullptr || key == nullptr || strnlen(key, kHotListKey) < kHotListKey) return -1;
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        WSysError("<< WARN. >> Fichier d'opposition absent : <%s>", path);
        return 0;
    }
    struct stat st {};
    if (fstat(fileno(file), &st) != 0) {
        std::fclose(file);
        return -1;
    }
    // A trailing partial record is not counted, because the division truncates.
    const long count = static_cast<long>(st.st_size / kHotListRecord);
    // Record i (from 1): 66 bytes from its second byte.
    auto read = [&](long i) {
        return std::fseek(file, kHotListRecord * (i - 1) + 1, SEEK_SET) == 0 &&
               std::fread(record, 1, kHotListRead, file) == kHotListRead;
    };
    int result = 0;
    // The first and last records are checked before the search. A key sorting before the first
    // record or after the last returns 0 at once. Example: with 5 records, the search then starts
    // at lo 1 and hi 5, with mid 3.
    if (count >= 1) {
        result = -2;  // still looking
        if (!read(1)) result = -1;
        int cmp = result == -2 ? CompareHotListRecord(record, key, keyChar) : 0;
        if (result == -2 && cmp >= 0) result = cmp == 0 ? 1 : 0;
        if (result == -2 && !read(count)) result = -1;
        if (result == -2) {
            cmp = CompareHotListRecord(record, key, keyChar);
            if (cmp <= 0) result = cmp == 0 ? 1 : 0;
        }
        long lo = 1, hi = count;
        // lo and hi are already known not to match, so the loop stops once they are adjacent, and
        // the -2 left then becomes 0.
        while (result == -2 && hi - lo > 1) {
            const long mid = lo + (hi - lo) / 2;
            if (!read(mid)) {
                result = -1;
                break;
            }
            cmp = CompareHotListRecord(record, key, keyChar);
            if (cmp == 0) result = 1;
            else if (cmp < 0) lo = mid;
            else hi = mid;
        }
        if (result == -2) result = 0;
    }
    std::fclose(file);
    return result;
}
