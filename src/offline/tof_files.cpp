#include "offline/tof_files.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/directories.h"
#include "core/param_file.h"
#include "core/text_manager.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "platform/test_hooks.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"

// Every operation selects its file afresh and reads it from disk (the box's
// text manager holds one current file, shared with other users), changes it
// through line-anchored accessors (a stored request is longer than the
// manager's result area and may hold any text but CR and LF), and saves it
// at once with an atomic rewrite. An operation that writes two files writes
// them in the order that leaves the store consistent when it is killed
// between the two:
// - a record before the header that counts it (an uncounted record is
//   overwritten by the next add);
// - the mark of a sent record before the header moves FOOT (the uploader
//   completes a marked record without sending it again);
// - a purge writes the zeroed header before it deletes the other files
//   (reads never go beyond HEAD);
// - a write against a verification request commits the header with the
//   keys of the verification records it consumes ("VERIF_PENDING"); the
//   marks of those records follow, and every operation that reads the
//   header first completes a commit left half done.

namespace {

constexpr const char* kVerifPending = "VERIF_PENDING";
constexpr int32_t kTofMaxLine = 16384;
constexpr int kCounterDigits = 9;
constexpr int kTotalDigits = 18;

// The files of one operation: the WTRS path and the box whose text manager
// reads and writes them.
struct Tof {
    EFTCBox* ctx = nullptr;
    CSIBox* box = nullptr;
    std::string wtrs;
    KTDK_FILE* file() const {
        return box != nullptr && box->textManager != nullptr ? TEXT_GetFile(box->textManager) : nullptr;
    }
};

const char* HeadKey(int type) { return type == 1 ? kTofHeadCard : kTofHeadCheck; }
const char* FootKey(int type) { return type == 1 ? kTofFootCard : kTofFootCheck; }
int Kind(int type) { return type == 1 ? 1 : 0; }

std::string RecordBase(long index) {
    char base[32];
    std::snprintf(base, sizeof base, kTofRecordBase, int(index / 100));
    return base;
}

std::string RecordKey(int type, long index) {
    char key[32];
    std::snprintf(key, sizeof key, kTofRecordKey, unsigned(Kind(type)), int(index));
    return key;
}

std::string VerifKey(long index) {
    char key[32];
    std::snprintf(key, sizeof key, kTofVerifKey, int(index));
    return key;
}

std::string Counter(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%04lld", static_cast<long long>(value));
    return text;
}

std::string Total(int64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%08lld", static_cast<long long>(value));
    return text;
}

// -2 when the context has no WTRS directory (never created here).
int TOF_checkWtrsDirectory(EFTCBox* ctx, Tof* tof, const char* operation, bool quiet = false) {
    if (ctx == nullptr) return -1;
    tof->ctx = ctx;
    tof->box = ctx->box;
    char path[FILE_PATH_MAX + 1];
    if (EFTOC_GetDirectory(ctx, "WTRS", path, sizeof path) == nullptr || WCheckDirectory(path, 0) != 1) {
        if (!quiet) WSysError("-- ERROR -- [TOF_checkWtrsDirectory] --> Repertoire WTRS inexistant");
        WSysError("[%s] --> Repertoire WTRS inexistant", operation);
        return -2;
    }
    tof->wtrs = path;
    return 1;
}

// Selects the file base of WTRS, read from disk: never a copy that an
// earlier failed save left changed in memory.
int TOF_openParamFile(Tof& tof, const std::string& base) {
    if (tof.box == nullptr || tof.box->textManager == nullptr ||
        KTS_SetDirectory(tof.box, tof.wtrs.c_str()) < 0 || KTS_SetCountry(tof.box, 0) < 0) {
        WSysError("-- ERROR -- [TOF_openParamFile] --> Ouverture du fichier echouee");
        return -3;
    }
    KTS_DropFile(tof.box);
    if (KTS_SetFile(tof.box, base.c_str()) != 1 || tof.file() == nullptr) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [TOF_openParamFile] --> Ouverture du fichier echouee");
        return -3;
    }
    return 1;
}

// Writes the current file back (atomic rewrite) and forgets it: 1, -7.
int TOF_saveParamFile(Tof& tof, const std::string& base) {
    const bool failed = plat::FaultInjected("tof.save", base.c_str()) || KTS_ReSetFileText(tof.box) != 1;
    KTS_DropFile(tof.box);
    if (failed) {
        WSysError("-- ERROR -- [TOF_saveParamFile] --> Sauvegarde disque echouee");
        return -7;
    }
    return 1;
}

// A counter of the header: decimal digits only, at most `digits` of them.
// -4 missing or empty, -5 not a non-negative number.
int TOF_getItemFromOper(const Tof& tof, const char* key, int64_t* value, int digits = kCounterDigits) {
    std::string text;
    const int found = FILE_GetLineParam(tof.file(), key, &text);
    if (found != 1 || text.empty()) {
        WSysError("-- ERROR -- [TOF_getItemFromOper] --> Lecture Header [%s] echouee", key);
        return -4;
    }
    int64_t number = 0;
    bool good = text.size() <= size_t(digits);
    for (char ch : text) {
        if (ch < '0' || ch > '9') {
            good = false;
            break;
        }
        number = number * 10 + (ch - '0');
    }
    if (!good) {
        WSysError("-- ERROR -- [TOF_getItemFromOper] --> valeur [%s] incoherente", key);
        return -5;
    }
    *value = number;
    return 1;
}

bool HasItem(const Tof& tof, const char* key) {
    std::string text;
    return FILE_GetLineParam(tof.file(), key, &text) != 0;
}

int TOF_setItemFromTrs(const Tof& tof, const char* key, const std::string& value) {
    if (FILE_ReplaceLineParam(tof.file(), key, value.c_str(), kTofMaxLine) < 0) {
        WSysError("-- ERROR -- [TOF_setItemFromTrs] --> Mise a jour du header [%s] echouee", key);
        return -5;
    }
    return 1;
}

// A "%04d" counter plus or minus one; below zero is refused (nothing
// written).
int TOF_modifyItemFromOper(const Tof& tof, const char* key, int delta) {
    int64_t value = 0;
    const int read = TOF_getItemFromOper(tof, key, &value);
    if (read < 0) return read;
    if (value + delta < 0) {
        WSysError("-- ERROR -- [TOF_modifyItemFromOper] --> Valeur [%s] negative", key);
        return -1;
    }
    return TOF_setItemFromTrs(tof, key, Counter(value + delta));
}

// The value stored under key (status and request), copied whole: 1, -1
// none (traced unless quiet), -8 a cut line.
int TOF_getRequestFromHeader(const Tof& tof, const std::string& key, std::string* value, bool quiet = false) {
    const int found = FILE_GetLineParam(tof.file(), key.c_str(), value);
    if (found == 1 && value->size() >= size_t(kTofStatusLength)) return 1;
    if (!quiet) WSysError("-- ERROR -- [TOF_getRequestFromHeader] --> Aucune requete [%s]", key.c_str());
    return found == -2 ? -8 : -1;
}

// Rewrites the status of the record under key, keeping its request.
int TOF_setRequestStatus(const Tof& tof, const std::string& key, const std::string& stored, const char* status) {
    const std::string value = std::string(status) + stored.substr(size_t(kTofStatusLength));
    return FILE_ReplaceLineParam(tof.file(), key.c_str(), value.c_str(), kTofMaxLine) < 0 ? -11 : 1;
}

// The text that follows "{CODE}" up to the next "{"; false when absent.
bool TagText(const std::string& message, const char* code, std::string* out) {
    const std::string opener = std::string("{") + code + "}";
    const size_t at = message.find(opener);
    if (at == std::string::npos) return false;
    const size_t from = at + opener.size();
    const size_t end = message.find('{', from);
    *out = message.substr(from, end == std::string::npos ? std::string::npos : end - from);
    return true;
}

// The decimal value after "{CODE}": -1 when absent, empty, not decimal or
// longer than 11 characters.
long long TOF_getIntAfterTag(const std::string& message, const char* code) {
    std::string text;
    if (!TagText(message, code, &text) || text.empty() || text.size() > 11) return -1;
    long long value = 0;
    for (char ch : text) {
        if (ch < '0' || ch > '9') return -1;
        value = value * 10 + (ch - '0');
    }
    return value;
}

// Two identifiers (E7, D17) are the same: as numbers when both are decimal
// numbers, else as texts.
bool SameIdentifier(const std::string& stored, const std::string& wanted) {
    const auto decimal = [](const std::string& t) {
        if (t.empty() || t.size() > 18) return false;
        for (char ch : t)
            if (ch < '0' || ch > '9') return false;
        return true;
    };
    if (decimal(stored) && decimal(wanted)) return std::stoll(stored) == std::stoll(wanted);
    return stored == wanted;
}

// The amount a sent or cancelled version-2 record takes off TOTAL_AMOUNT:
// D11 when present and not empty, else D10; -1 neither.
long long RecordAmount(const std::string& request) {
    std::string d11;
    if (TagText(request, "D11", &d11) && !d11.empty()) return TOF_getIntAfterTag(request, "D11");
    return TOF_getIntAfterTag(request, "D10");
}

bool IsVersion2(const std::string& request) {
    std::string version;
    return TagText(request, "DBD", &version) && version == "2";
}

std::vector<std::string> SplitKeys(const std::string& list) {
    std::vector<std::string> keys;
    size_t from = 0;
    while (from <= list.size()) {
        const size_t slash = list.find('/', from);
        const std::string key = list.substr(from, slash == std::string::npos ? std::string::npos : slash - from);
        if (!key.empty()) keys.push_back(key);
        if (slash == std::string::npos) break;
        from = slash + 1;
    }
    return keys;
}

// Finishes a write's commit left half done: marks the verification records
// its header names (the used one first "- OK  -", the others "-REFUS-") and
// drops the name list. Idempotent. 0 nothing to do, 1 done, negative error.
int TOF_completePending(Tof& tof) {
    int rc = TOF_openParamFile(tof, kTofHeader);
    if (rc < 0) return rc;
    std::string pending;
    if (FILE_GetLineParam(tof.file(), kVerifPending, &pending) != 1) return 0;
    const std::vector<std::string> keys = SplitKeys(pending);
    if (!keys.empty()) {
        if ((rc = TOF_openParamFile(tof, kTofVerif)) < 0) return rc;
        for (size_t i = 0; i < keys.size(); ++i) {
            std::string stored;
            if (TOF_getRequestFromHeader(tof, keys[i], &stored) != 1) continue;
            if (TOF_setRequestStatus(tof, keys[i], stored, i == 0 ? kTofStatusOk : kTofStatusRefused) < 0)
                return -11;
        }
        if ((rc = TOF_saveParamFile(tof, kTofVerif)) < 0) return rc;
        plat::CrashPoint("tof.write.verif");
    }
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) return rc;
    if (FILE_RemoveLineParam(tof.file(), kVerifPending) < 0) return -5;
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) return rc;
    plat::CrashPoint("tof.write.done");
    return 1;
}

// Opens the checked store for a public operation: WTRS, a half-done commit
// completed, the header selected. 1 or a negative code.
int OpenStore(EFTCBox* ctx, Tof* tof, const char* operation) {
    int rc = TOF_checkWtrsDirectory(ctx, tof, operation);
    if (rc < 0) return rc;
    if ((rc = TOF_completePending(*tof)) < 0) return rc;
    if ((rc = TOF_openParamFile(*tof, kTofHeader)) < 0) {
        WSysError("[%s] --> Ouverture du fichier echouee", operation);
        return rc;
    }
    return 1;
}

// Writes the request of the context under key into the record file base:
// 1, or a negative code.
int WriteRecord(Tof& tof, const std::string& base, const std::string& key, const char* request,
                const char* operation) {
    int rc = TOF_openParamFile(tof, base);
    if (rc < 0) {
        WSysError("-- ERROR -- [%s] --> Creation du fichier echouee", operation);
        return rc;
    }
    const std::string value = std::string(kTofStatusNew) + request;
    if (value.size() > size_t(kTofStatusLength + kTofRequestRoom) ||
        FILE_ReplaceLineParam(tof.file(), key.c_str(), value.c_str(), kTofMaxLine) < 0) {
        WSysError("-- ERROR -- [%s] --> Ajout de l'enregistrement transaction echoue", operation);
        KTS_DropFile(tof.box);
        return -5;
    }
    if ((rc = TOF_saveParamFile(tof, base)) < 0) {
        WSysError("-- ERROR -- [%s] --> Sauvegarde disque echouee", operation);
        return rc;
    }
    return 1;
}

// A total of the header plus or minus amount; a subtraction larger than
// the total gives 0 when floor is set (traced), else -1 and nothing.
int ChangeTotal(const Tof& tof, const char* key, int64_t amount, bool add, bool floor, const char* operation) {
    int64_t total = 0;
    int rc = TOF_getItemFromOper(tof, key, &total, kTotalDigits);
    if (rc < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", operation, key);
        return rc;
    }
    int64_t next = add ? total + amount : total - amount;
    if (next < 0) {
        if (!floor) return -1;
        WSysError("<< WARN. >> [%s] --> Total [%s] %lld inferieur au montant %lld, ramene a 0", operation, key,
                  static_cast<long long>(total), static_cast<long long>(amount));
        next = 0;
    }
    return TOF_setItemFromTrs(tof, key, Total(next));
}

// Copies the request of a stored value (after its status) into the
// context's server request: false when it does not fit.
bool LoadStoredRequest(EFTCBox* ctx, const std::string& stored) {
    const size_t length = stored.size() - size_t(kTofStatusLength);
    if (length >= sizeof ctx->serverRequest) return false;
    std::memset(ctx->serverRequest, 0, sizeof ctx->serverRequest);
    std::memcpy(ctx->serverRequest, stored.data() + kTofStatusLength, length);
    return true;
}

}  // namespace

int TOF_TrsFileEpure(EFTCBox* ctx) {
    Tof tof;
    int rc = OpenStore(ctx, &tof, "TOF_TrsFileEpure");
    if (rc == -3) {
        WSysError("-- ERROR -- [TOF_TrsFileEpure] --> Creation du fichier echouee");
        return rc;
    }
    if (rc < 0) return rc;
    // The zeroed header first: a purge cut short leaves stale record files
    // that nothing reads (every read stops at HEAD).
    std::string header;
    for (const char* key : {kTofHeadCard, kTofHeadCheck, kTofHeadVerif, kTofFootCard, kTofFootCheck, kTofNbRefused,
                            kTofNbVerif})
        header += std::string("[") + key + ":" + Counter(0) + "]\r\n";
    for (const char* key : {kTofTotalAmount, kTofTotalVerif})
        header += std::string("[") + key + ":" + Total(0) + "]\r\n";
    if (FILE_SetFileContent(tof.file(), int32_t(header.size()), header.data()) != 1) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [TOF_TrsFileEpure] --> Initialisation du Header echouee");
        return -5;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) {
        WSysError("-- ERROR -- [TOF_TrsFileEpure] --> Sauvegarde disque echouee");
        return rc;
    }
    plat::CrashPoint("tof.purge.header");
    const std::string keep = tof.wtrs + "/" + TEXT_FormatFileName(kTofHeader, 0);
    std::vector<std::string> doomed;
    for (const char* entry = WFindFirstFile(tof.wtrs.c_str(), "*"); entry != nullptr; entry = WFindNextFile()) {
        const std::string path(entry);
        if (path != keep && WGetFileSize(path.c_str()) >= 0) doomed.push_back(path);
    }
    bool emptied = true;
    for (const std::string& path : doomed) {
        if (WDeleteFile(nullptr, path.c_str()) != 1) emptied = false;
        plat::CrashPoint("tof.purge.delete", path.c_str());
    }
    if (!emptied) {
        WSysError("-- ERROR -- [TOF_TrsFileEpure] --> Vidage du repertoire echoue");
        return -3;
    }
    return 1;
}

int TOF_TrsFileAddRequest(EFTCBox* ctx, int type, int addAmount, int64_t amount) {
    static const char* const op = "TOF_TrsFileAddRequest";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc == -3) WSysError("-- ERROR -- [%s] --> Creation du fichier echouee", op);
    if (rc < 0) return rc;
    int64_t head = 0;
    if ((rc = TOF_getItemFromOper(tof, HeadKey(type), &head)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, HeadKey(type));
        return rc;
    }
    const long index = long(head + 1);
    // The record first, uncounted until the header is saved.
    if ((rc = WriteRecord(tof, RecordBase(index), RecordKey(type, index), ctx->serverRequest, op)) < 0) return rc;
    plat::CrashPoint("tof.add.record");
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) {
        WSysError("-- ERROR -- [%s] --> Creation du fichier echouee", op);
        return rc;
    }
    if ((rc = TOF_setItemFromTrs(tof, HeadKey(type), Counter(index))) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
        return rc;
    }
    if (addAmount != 0 && amount > 0 && (rc = ChangeTotal(tof, kTofTotalAmount, amount, true, false, op)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> update total_amount failed", op);
        return rc;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) {
        WSysError("-- ERROR -- [%s] --> Sauvegarde disque echouee", op);
        return rc;
    }
    plat::CrashPoint("tof.add.header");
    return 1;
}

int TOF_TrsFileAddVerifRequest(EFTCBox* ctx, int addAmount, int64_t amount) {
    static const char* const op = "TOF_TrsFileAddVerifRequest";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc == -3) WSysError("-- ERROR -- [%s] --> Creation du fichier echouee", op);
    if (rc < 0) return rc;
    int64_t head = 0, count = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofHeadVerif, &head)) < 0) {
        WSysError("[%s] --> Modification Header [%s] echouee", op, kTofHeadVerif);
        return rc;
    }
    if ((rc = TOF_getItemFromOper(tof, kTofNbVerif, &count)) < 0) {
        WSysError("[%s] --> Modification Header [%s] echouee", op, kTofNbVerif);
        return rc;
    }
    const long index = long(head + 1);
    if ((rc = WriteRecord(tof, kTofVerif, VerifKey(index), ctx->serverRequest, op)) < 0) {
        WSysError("[%s] --> Modification Header [%s] echouee", op, VerifKey(index).c_str());
        return rc;
    }
    plat::CrashPoint("tof.verif.record");
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) {
        WSysError("-- ERROR -- [%s] --> Creation du fichier echouee", op);
        return rc;
    }
    if ((rc = TOF_setItemFromTrs(tof, kTofHeadVerif, Counter(index))) < 0 ||
        (rc = TOF_modifyItemFromOper(tof, kTofNbVerif, 1)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("[%s] --> Modification Header [%s] echouee", op, kTofHeadVerif);
        return rc;
    }
    if (addAmount != 0 && amount > 0 && (rc = ChangeTotal(tof, kTofTotalVerif, amount, true, false, op)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> update total_verif failed", op);
        return rc;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) {
        WSysError("-- ERROR -- [%s] --> Sauvegarde disque echouee", op);
        return rc;
    }
    plat::CrashPoint("tof.verif.header");
    return 0;
}

int TOF_TrsFileGetNextRequestToSend(EFTCBox* ctx, int type) {
    static const char* const op = "TOF_TrsFileGetNextRequestToSend";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    int64_t head = 0, foot = 0;
    if ((rc = TOF_getItemFromOper(tof, HeadKey(type), &head)) < 0 ||
        (rc = TOF_getItemFromOper(tof, FootKey(type), &foot)) < 0) {
        WSysError("[%s] --> Probleme Header ou valeur", op);
        return rc;
    }
    if (foot > head) {
        WSysError("[%s] --> Probleme Header ou valeur", op);
        return -7;
    }
    if (head == foot) return 0;
    const long index = long(foot + 1);
    if (TOF_openParamFile(tof, RecordBase(index)) < 0) {
        WSysError("-- ERROR -- [%s] --> Ouverture du fichier trans echouee", op);
        return -3;
    }
    std::string stored;
    if (TOF_getRequestFromHeader(tof, RecordKey(type, index), &stored) != 1 || !LoadStoredRequest(ctx, stored)) {
        WSysError("-- ERROR -- [%s] --> Extraction transaction echouee", op);
        return -8;
    }
    // A record marked before a kill, its header not moved yet: the caller
    // completes it without sending it again.
    return stored.compare(0, size_t(kTofStatusLength), kTofStatusNew) == 0 ? 1 : 2;
}

int TOF_TrsFileOneMoreSent(EFTCBox* ctx, int type, int amountFlag, int resultCode) {
    static const char* const op = "TOF_TrsFileOneMoreSent";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    int64_t head = 0, foot = 0;
    if ((rc = TOF_getItemFromOper(tof, HeadKey(type), &head)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, HeadKey(type));
        return rc;
    }
    if ((rc = TOF_getItemFromOper(tof, FootKey(type), &foot)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, FootKey(type));
        return rc;
    }
    // Nothing left to mark is as incoherent as a FOOT beyond HEAD: FOOT
    // never passes HEAD.
    if (foot < 0 || foot >= head) {
        WSysError("-- ERROR -- [%s] --> Nombre de transactions transmises incoherent", op);
        return -7;
    }
    const long index = long(foot + 1);
    if (TOF_openParamFile(tof, RecordBase(index)) < 0) {
        WSysError("-- ERROR -- [%s] --> Ouverture du fichier trans echouee", op);
        return -3;
    }
    const std::string key = RecordKey(type, index);
    std::string stored;
    bool refused = false;
    long long amount = 0;
    if (TOF_getRequestFromHeader(tof, key, &stored) != 1) {
        // A counted record that is missing: skipped and counted as refused,
        // so that the records behind it are still sent.
        WSysError("-- ERROR -- [%s] --> Extraction transaction echouee", op);
        KTS_DropFile(tof.box);
        refused = true;
    } else {
        const std::string request = stored.substr(size_t(kTofStatusLength));
        if (amountFlag != 0 && IsVersion2(request)) {
            amount = RecordAmount(request);
            if (amount < 0) {
                // Marked all the same: a record that cannot be marked would
                // be sent again for ever.
                WSysError("-- ERROR -- [%s] --> Extraction montant echouee", op);
                amount = 0;
            }
        }
        const std::string status = stored.substr(0, size_t(kTofStatusLength));
        if (status == kTofStatusNew) {
            const long long rs = TOF_getIntAfterTag(ctx->serverAnswer, "RS");
            if (rs < 0) {
                KTS_DropFile(tof.box);
                WSysError("-- ERROR -- [%s] --> Extraction acceptation serveur echouee", op);
                return -10;
            }
            refused = resultCode > 9;
            // The mark first: a kill before the header leaves a marked
            // record that is completed, not sent again.
            if (TOF_setRequestStatus(tof, key, stored, rs > 9 ? kTofStatusRefused : kTofStatusOk) < 0) {
                KTS_DropFile(tof.box);
                WSysError("-- ERROR -- [%s] --> Marquage transaction echoue", op);
                return -11;
            }
            if (TOF_saveParamFile(tof, RecordBase(index)) < 0) {
                WSysError("-- ERROR -- [%s] --> Sauvegarde disque echouee", op);
                return -12;
            }
            plat::CrashPoint("tof.mark.record");
        } else {
            // Marked before a kill: only the header is left to do.
            KTS_DropFile(tof.box);
            refused = status == kTofStatusRefused;
        }
    }
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) return rc;
    if (TOF_setItemFromTrs(tof, FootKey(type), Counter(index)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> Nombre de transactions transmises incoherent", op);
        return -9;
    }
    if (refused) {
        int64_t nb = 0;
        if (HasItem(tof, kTofNbRefused) && TOF_getItemFromOper(tof, kTofNbRefused, &nb) < 0) nb = 0;
        if (TOF_setItemFromTrs(tof, kTofNbRefused, Counter(nb + 1)) < 0) {
            KTS_DropFile(tof.box);
            WSysError("-- ERROR -- [%s] --> Mise a jour du Trailer echouee", op);
            return -9;
        }
    }
    if (amount > 0 && (rc = ChangeTotal(tof, kTofTotalAmount, amount, false, true, op)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> Extraction montant echouee", op);
        return -11;
    }
    if (TOF_saveParamFile(tof, kTofHeader) < 0) {
        WSysError("-- ERROR -- [%s] --> Sauvegarde disque echouee", op);
        return -12;
    }
    plat::CrashPoint("tof.mark.header");
    return 1;
}

int TOF_TrsFileGetState(EFTCBox* ctx, int* stored, int* sent, int* pendingVerif) {
    static const char* const op = "TOF_TrsFileGetState";
    if (stored != nullptr) *stored = 0;
    if (sent != nullptr) *sent = 0;
    if (pendingVerif != nullptr) *pendingVerif = 0;
    if (ctx == nullptr) return -1;
    Tof tof;
    if (TOF_checkWtrsDirectory(ctx, &tof, op, true) < 0) return 0;
    // A directory without its header (a new till): nothing stored yet.
    const std::string headerPath = tof.wtrs + "/" + TEXT_FormatFileName(kTofHeader, 0);
    if (WGetFileSize(headerPath.c_str()) < 0) return 0;
    int rc = TOF_completePending(tof);
    if (rc < 0) return rc;
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) {
        WSysError("[%s] --> Ouverture du fichier echouee", op);
        return rc;
    }
    // A header without a single key is a new till's too: reading a missing
    // parameter file leaves it created empty (an earlier read of the totals
    // did), and nothing was ever counted in it.
    bool anyKey = false;
    for (const char* key : {kTofHeadCard, kTofHeadCheck, kTofHeadVerif, kTofFootCard, kTofFootCheck, kTofNbRefused,
                            kTofNbVerif, kTofTotalAmount, kTofTotalVerif})
        anyKey = anyKey || HasItem(tof, key);
    if (!anyKey) return 0;
    int64_t headCard = 0, headCheck = 0, footCard = 0, footCheck = 0, nbVerif = 0, nbRefused = 0;
    for (auto [key, value] : {std::pair<const char*, int64_t*>{kTofHeadCard, &headCard},
                              {kTofHeadCheck, &headCheck},
                              {kTofFootCard, &footCard}}) {
        if ((rc = TOF_getItemFromOper(tof, key, value)) < 0) {
            WSysError("[%s] --> Probleme Header [%s] ou valeur", op, key);
            return rc;
        }
    }
    if (HasItem(tof, kTofFootCheck) && (rc = TOF_getItemFromOper(tof, kTofFootCheck, &footCheck)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, kTofFootCheck);
        return rc;
    }
    if (Options.IsServerCompatibleV2 >= 1) {
        if (!HasItem(tof, kTofNbVerif)) {
            const TransactionRecord* r = GetTransactionRecord();
            const char* cd = r != nullptr ? r->command : "";
            bool writes = false;
            for (const char* c : {"c5", "c6", "c7", "c8", "c9", "c10"})
                if (strcasecmp(cd, c) == 0) writes = true;
            if (writes) {
                WSysError("[%s] --> Probleme Header [%s] ou valeur", op, kTofNbVerif);
                return -4;
            }
            TraceLog(TRACE_WARN, "[OFFLINE]",
                     "Impossible de lire la valeur %s : For\xE7"
                     "age transmission des transactions pr\xE9sentes et non remont\xE9"
                     "es en mode d\xE9grad\xE9 V1",
                     kTofNbVerif);
        } else if ((rc = TOF_getItemFromOper(tof, kTofNbVerif, &nbVerif)) < 0) {
            WSysError("[%s] --> Probleme Header [%s] ou valeur", op, kTofNbVerif);
            return rc;
        }
    }
    if (HasItem(tof, kTofNbRefused) && (rc = TOF_getItemFromOper(tof, kTofNbRefused, &nbRefused)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, kTofNbRefused);
        return rc;
    }
    if (footCard > headCard || footCheck > headCheck) {
        WSysError("-- ERROR -- [%s] --> Nombre de transactions transmises incoherent", op);
        return -11;
    }
    if (stored != nullptr) *stored = int(headCard + headCheck);
    if (sent != nullptr) *sent = int(footCard + footCheck);
    if (pendingVerif != nullptr) *pendingVerif = int(nbVerif);
    return nbRefused > 0 ? 2 : 1;
}

int TOF_TrsGetOneTransactionBySequence(EFTCBox* ctx, int type, int index, int* status) {
    static const char* const op = "TOF_TrsGetOneTransactionBySequence";
    if (status != nullptr) *status = 0;
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    // Reads stop at HEAD: a record beyond it is stale or uncounted.
    int64_t head = 0;
    if ((rc = TOF_getItemFromOper(tof, HeadKey(type), &head)) < 0) return rc;
    if (index < 1 || index > head) return 0;
    if (TOF_openParamFile(tof, RecordBase(index)) < 0) return 0;
    std::string stored;
    if (TOF_getRequestFromHeader(tof, RecordKey(type, index), &stored, true) != 1 || !LoadStoredRequest(ctx, stored))
        return 0;
    if (status != nullptr) {
        const std::string mark = stored.substr(0, size_t(kTofStatusLength));
        *status = mark == kTofStatusOk ? 1 : mark == kTofStatusRefused ? 2 : 0;
    }
    return 1;
}

int TOF_TrsFileGetVerifCounters(EFTCBox* ctx, int* headVerif, int* nbVerif) {
    Tof tof;
    int rc = OpenStore(ctx, &tof, "TOF_TrsFileGetVerifCounters");
    if (rc < 0) return rc;
    int64_t head = 0, count = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofHeadVerif, &head)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofNbVerif, &count)) < 0)
        return rc;
    if (headVerif != nullptr) *headVerif = int(head);
    if (nbVerif != nullptr) *nbVerif = int(count);
    return 0;
}

int TOF_TrsFileGetOperParams(EFTCBox* ctx, int* pending, int64_t* totalAmount, int64_t* totalVerif) {
    Tof tof;
    int rc = OpenStore(ctx, &tof, "TOF_TrsFileGetOperParams");
    if (rc < 0) return rc;
    int64_t nbVerif = 0, headCard = 0, footCard = 0, amount = 0, verif = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofNbVerif, &nbVerif)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofHeadCard, &headCard)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofFootCard, &footCard)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofTotalAmount, &amount, kTotalDigits)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofTotalVerif, &verif, kTotalDigits)) < 0)
        return rc;
    if (pending != nullptr) *pending = int(nbVerif + headCard - footCard);
    if (totalAmount != nullptr) *totalAmount = amount;
    if (totalVerif != nullptr) *totalVerif = verif;
    return 0;
}

int TOF_TrsFileGetRequest(EFTCBox* ctx, int highest, const char* e7, const char* d17, char* request, char* key,
                          int* refused, int64_t* amountSum, char* refusedKeys) {
    static const char* const op = "TOF_TrsFileGetRequest";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    if (refusedKeys != nullptr) refusedKeys[0] = '\0';
    int64_t head = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofHeadVerif, &head)) < 0) return rc;
    if (highest > head) highest = int(head);
    if ((rc = TOF_openParamFile(tof, kTofVerif)) < 0) return rc;
    const std::string wantedE7 = e7 != nullptr ? e7 : "";
    const std::string wantedD17 = d17 != nullptr ? d17 : "";
    const char* code = !wantedE7.empty() ? "E7" : !wantedD17.empty() ? "D17" : nullptr;
    const std::string& wanted = !wantedE7.empty() ? wantedE7 : wantedD17;
    std::string taken, takenKey, listed;
    int64_t sum = 0;
    int extra = 0;
    for (int index = highest; index >= 1; --index) {
        const std::string k = VerifKey(index);
        std::string stored;
        if (TOF_getRequestFromHeader(tof, k, &stored) != 1) continue;
        if (stored.compare(0, size_t(kTofStatusLength), kTofStatusNew) != 0) continue;
        const std::string text = stored.substr(size_t(kTofStatusLength));
        const long long d10 = TOF_getIntAfterTag(text, "D10");
        std::string value;
        if (code != nullptr) {
            if (TagText(text, code, &value) && SameIdentifier(value, wanted)) {
                if (d10 > 0) sum += d10;
                taken = text;
                takenKey = k;
                break;
            }
            continue;
        }
        if (TagText(text, "E7", &value) || TagText(text, "D17", &value)) continue;
        if (d10 > 0) sum += d10;
        if (takenKey.empty()) {
            taken = text;
            takenKey = k;
        } else if (refusedKeys != nullptr) {
            // Duplicates are only listed: the write that uses the request
            // refuses them in the same commit.
            if (listed.size() + k.size() + 1 < size_t(kTofRefusedKeysRoom)) {
                listed += (listed.empty() ? "" : "/") + k;
                ++extra;
            }
        } else {
            ++extra;
        }
    }
    KTS_DropFile(tof.box);
    if (takenKey.empty()) {
        WSysError("-- ERROR -- [%s] --> requete de verif non trouvee", op);
        return -1;
    }
    if (request != nullptr) {
        const size_t n = taken.size() < size_t(kTofRequestRoom) ? taken.size() : size_t(kTofRequestRoom);
        std::memcpy(request, taken.data(), n);
        request[n] = '\0';
    }
    if (key != nullptr) std::snprintf(key, 10, "%s", takenKey.c_str());
    if (refused != nullptr) *refused += extra;
    if (amountSum != nullptr) *amountSum += sum;
    if (refusedKeys != nullptr) std::memcpy(refusedKeys, listed.c_str(), listed.size() + 1);
    return 0;
}

int TOF_TrsFileSetVerifParams(EFTCBox* ctx, int, int, int refused, int subtract, int64_t amount) {
    static const char* const op = "TOF_TrsFileSetVerifParams";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    int64_t count = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofNbVerif, &count)) < 0) {
        WSysError("[%s] --> Probleme Header [%s] ou valeur", op, kTofNbVerif);
        return rc;
    }
    if (refused <= 0) {
        if ((rc = TOF_modifyItemFromOper(tof, kTofNbVerif, -1)) < 0) {
            KTS_DropFile(tof.box);
            if (rc == -5) WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
            return rc;
        }
    } else {
        int64_t next = count - 1 - refused;
        if (next < 0) next = 0;
        if (TOF_setItemFromTrs(tof, kTofNbVerif, Counter(next)) < 0) {
            KTS_DropFile(tof.box);
            WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
            return -5;
        }
    }
    if (subtract != 0 && amount > 0 && (rc = ChangeTotal(tof, kTofTotalVerif, amount, false, false, op)) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> update total_verif failed", op);
        return rc;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) return rc;
    return 0;
}

int TOF_TrsFileSetVerifSent(EFTCBox* ctx, const char* key) {
    Tof tof;
    int rc = OpenStore(ctx, &tof, "TOF_TrsFileSetVerifSent");
    if (rc < 0) return rc;
    if (key == nullptr || key[0] == '\0') return -1;
    if ((rc = TOF_openParamFile(tof, kTofVerif)) < 0) return rc;
    std::string stored;
    if ((rc = TOF_getRequestFromHeader(tof, key, &stored)) != 1) {
        KTS_DropFile(tof.box);
        return rc;
    }
    if (TOF_setRequestStatus(tof, key, stored, kTofStatusOk) < 0) {
        KTS_DropFile(tof.box);
        return -11;
    }
    if ((rc = TOF_saveParamFile(tof, kTofVerif)) < 0) return rc;
    return 1;
}

int TOF_updateTotalAmount(EFTCBox* ctx, int64_t amount, int add, int verif) {
    static const char* const op = "TOF_updateTotalAmount";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    rc = ChangeTotal(tof, verif != 0 ? kTofTotalVerif : kTofTotalAmount, amount, add != 0, false, op);
    if (rc < 0) {
        KTS_DropFile(tof.box);
        if (rc == -5) WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
        return rc;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) return rc;
    return 1;
}

int TOF_TrsFileCancelLast(EFTCBox* ctx, int type) {
    static const char* const op = "TOF_TrsFileCancelLast";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    const bool verif = type == kTofVerifKind;
    int64_t head = 0, foot = 0, count = 0;
    if ((rc = TOF_getItemFromOper(tof, verif ? kTofHeadVerif : HeadKey(type), &head)) < 0) return rc;
    if (verif) {
        if ((rc = TOF_getItemFromOper(tof, kTofNbVerif, &count)) < 0) return rc;
    } else if ((rc = TOF_getItemFromOper(tof, FootKey(type), &foot)) < 0) {
        return rc;
    }
    // Only a record not yet sent may be taken back.
    if (head <= foot || (verif && count < 1)) {
        WSysError("-- ERROR -- [%s] --> Aucune transaction a annuler", op);
        return -7;
    }
    // The amount the record added to its total.
    long long amount = 0;
    if ((rc = TOF_openParamFile(tof, verif ? std::string(kTofVerif) : RecordBase(long(head)))) < 0) return rc;
    std::string stored;
    if (TOF_getRequestFromHeader(tof, verif ? VerifKey(long(head)) : RecordKey(type, long(head)), &stored, true) ==
        1) {
        const std::string request = stored.substr(size_t(kTofStatusLength));
        if (verif)
            amount = TOF_getIntAfterTag(request, "D10");
        else if (IsVersion2(request))
            amount = RecordAmount(request);
        if (amount < 0) amount = 0;
    }
    KTS_DropFile(tof.box);
    // One header rewrite; the record stays on disk, uncounted.
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) return rc;
    if (TOF_setItemFromTrs(tof, verif ? kTofHeadVerif : HeadKey(type), Counter(head - 1)) < 0 ||
        (verif && TOF_setItemFromTrs(tof, kTofNbVerif, Counter(count - 1)) < 0) ||
        (amount > 0 && ChangeTotal(tof, verif ? kTofTotalVerif : kTofTotalAmount, amount, false, true, op) < 0)) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
        return -5;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) return rc;
    plat::CrashPoint("tof.cancel.header");
    return 1;
}

int TOF_TrsFileAddWriteRequest(EFTCBox* ctx, int addAmount, int64_t amount, const char* usedKey,
                               const char* refusedKeys, int refusedCount, int64_t verifSum, int subtractVerif) {
    static const char* const op = "TOF_TrsFileAddWriteRequest";
    Tof tof;
    int rc = OpenStore(ctx, &tof, op);
    if (rc < 0) return rc;
    if (usedKey == nullptr || usedKey[0] == '\0' || std::strchr(usedKey, '/') != nullptr) return -1;
    int64_t head = 0, count = 0;
    if ((rc = TOF_getItemFromOper(tof, kTofHeadCard, &head)) < 0 ||
        (rc = TOF_getItemFromOper(tof, kTofNbVerif, &count)) < 0) {
        WSysError("[%s] --> Probleme Header ou valeur", op);
        return rc;
    }
    const long index = long(head + 1);
    if ((rc = WriteRecord(tof, RecordBase(index), RecordKey(1, index), ctx->serverRequest, op)) < 0) return rc;
    plat::CrashPoint("tof.write.record");
    // The commit: the write counted, its totals, and the verification
    // records it consumes named in the same header.
    std::string pending = usedKey;
    if (refusedKeys != nullptr && refusedKeys[0] != '\0') pending += std::string("/") + refusedKeys;
    if (refusedCount < 0) refusedCount = 0;
    int64_t nextCount = count - 1 - refusedCount;
    if (nextCount < 0) nextCount = 0;
    if ((rc = TOF_openParamFile(tof, kTofHeader)) < 0) return rc;
    if (TOF_setItemFromTrs(tof, kTofHeadCard, Counter(index)) < 0 ||
        TOF_setItemFromTrs(tof, kTofNbVerif, Counter(nextCount)) < 0 ||
        (addAmount != 0 && amount > 0 && ChangeTotal(tof, kTofTotalAmount, amount, true, false, op) < 0) ||
        (subtractVerif != 0 && verifSum > 0 && ChangeTotal(tof, kTofTotalVerif, verifSum, false, true, op) < 0) ||
        FILE_ReplaceLineParam(tof.file(), kVerifPending, pending.c_str(), kTofMaxLine) < 0) {
        KTS_DropFile(tof.box);
        WSysError("-- ERROR -- [%s] --> Mise a jour du header echouee", op);
        return -5;
    }
    if ((rc = TOF_saveParamFile(tof, kTofHeader)) < 0) return rc;
    plat::CrashPoint("tof.write.commit");
    // The marks of the verification records; a failure here is finished by
    // the next operation that reads the header.
    rc = TOF_completePending(tof);
    return rc < 0 ? rc : 1;
}
