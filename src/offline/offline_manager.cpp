// The offline mode manager: choice of the mode type, limits, the shared
// steps of the modes and the entry points the transaction flow calls.
#include "offline/offline_manager.h"

#include <strings.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_display.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_protection.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "protocols/ruda/ruda_terminal_info.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_box.h"
#include "transactions/manual_entry.h"
#include "transactions/tag_rules.h"
#include "transactions/terminal_commands.h"
#include "transactions/ticket_spool.h"

namespace {

constexpr const char* kCat = "[OFFLINE]";
constexpr int kConfirmWaitMs = 600000;
// Protocol numbers compared with EPAP_GetProtocol(4) in selectOfflineModeType.
constexpr int kProtocolRuda = 16;
constexpr int kProtocolDoran = 2;

// Set by OfflineModeManager::start and cleared by showPendingOfflineCount once the stored and sent
// counts match.
bool g_offlinePending = false;

bool SameText(const char* a, const char* b) { return strcasecmp(a, b) == 0; }

// Case-insensitive, unlike the copies in offline_display.cpp.
bool IsPreAuthorisation(const char* cd) {
    return SameText(cd, "c5") || SameText(cd, "c6") || SameText(cd, "c7");
}

bool IsWrite(const char* cd) { return SameText(cd, "c8") || SameText(cd, "c9") || SameText(cd, "c10"); }

// The value of a tag of a tag message, through a reader of its own (the
// process reader stays where it is); false when absent or too long.
bool ReadTag(char* message, const char* code, char* out, int size) {
    ATAG_BUFFER tags;
    ATAG_Init(&tags);
    if (ATAG_InitRead(&tags, message, kPosBufferSize, 0) != 1) return false;
    return ATAG_Get(&tags, code, out, size, 1) == 1;
}

bool ZoneExists(const char* zone) {
    EFTCBox* c = GetEftContext();
    return c != nullptr && c->box != nullptr && KTS_GetWindow(c->box, zone) != nullptr;
}

// The title comes from the record; with no record it is "".
void ShowOnP5(const char* textId) {
    TransactionRecord* r = GetTransactionRecord();
    TOC_DisplayById("P5", r != nullptr ? r->titleId : "", textId);
}

// The same three types that ConfirmationDisabled tests.
bool NoConfirmationType(int type) { return type == 45 || type == 46 || type == 48; }

// "YY" of an expiry or a six-character date into a century.
const char* Century(const char* yy) { return std::strncmp(yy, "50", 2) < 0 ? "20" : "19"; }

}  // namespace

// A non-numeric record text gives 0 through atoi; an empty one falls back to the option.
int offlinePaymentType() {
    TransactionRecord* r = GetTransactionRecord();
    // The card path keeps the type as its two-character text.
    if (r != nullptr && r->offlinePaymentType[0] != '\0') return std::atoi(r->offlinePaymentType);
    return Options.OfflinePaymentType;
}

void showOfflineError(const char* holderText, const char* operatorText) {
    showOfflineMessagePage(holderText, "error");
    ShowOnP5(operatorText);
}

void showExpiredCard() {
    showOfflineMessagePage("ZNP_DSP_HTML_CARD_EXP", "error");
    ShowOnP5("ZNP_DSP_USER_CTLS_ERR_EXP_CARD");
    WSleep(1000);
}

// A slot counts as used when its AID length is positive; all kOfflineCandidateSlots slots are
// scanned, empty ones included.
int countCandidates(const OfflineCandidate* slots) {
    int n = 0;
    for (int i = 0; i < kOfflineCandidateSlots; ++i)
        if (slots[i].aidLength > 0) ++n;
    return n;
}

// Returns 1 when storing failed, 0 when stored without flash bit 0x2, and otherwise the flash
// result. The context and record must exist, since both are dereferenced. addAmount is 1 only when
// a positive OfflineTotalAmount is configured.
int storeCardRecord(OfflineModeManager* mode, const unsigned char* aid, int aidLength) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    const int addAmount = Options.OfflineTotalAmount > 0 ? 1 : 0;
    const bool preAuth = std::strcmp(r->command, "c5") == 0 || std::strcmp(r->command, "c6") == 0 ||
                         std::strcmp(r->command, "c7") == 0;
    // Stores a verification answers 0 when done (the caller tests < 0).
    const int stored = preAuth ? (TOF_TrsFileAddVerifRequest(c, addAmount, r->amount) < 0 ? 0 : 1)
                               : TOF_TrsFileAddRequest(c, mode->isCard, addAmount, r->amount);
    if (stored < 1) return 1;
    if ((r->flashLevel & 0x2) == 0) return 0;
    const int flash = mode->DealFlashInfoLevel1(1, aid, aidLength);
    // A failed flash cancels the record just added, of the same kind, so no stored record is left
    // without its flash data.
    if (flash != 0) TOF_TrsFileCancelLast(c, preAuth ? kTofVerifKind : mode->isCard);
    return flash;
}

// Steps run in a fixed order and stop at the first nonzero status, which is returned. Scrubbing
// card data comes after the common tags and before the specific ones.
int buildCardRecord(OfflineModeManager* mode, const unsigned char* aid, int aidLength) {
    // The qualified call runs the base class version even when a mode overrides it.
    int status = mode->OfflineModeManager::prepareRecordTags();
    if (status == 0) status = mode->addCommonTags(aid, aidLength);
    if (status == 0) {
        scrubRecordCardData();
        status = mode->addSpecificTags();
    }
    if (status == 0) status = checkRecordCardData();
    if (status == 0) status = encryptOfflineCardData();
    return status;
}

// A zero outcome leaves the step unchanged; any other outcome jumps to the final step.
void endStepOn(OfflineModeManager* mode, int outcome) {
    mode->result = outcome;
    if (outcome != 0) mode->step = kOfflineFinalStep;
}

void printClientThenMerchant(OfflineModeManager* mode) {
    if (mode->printOfflineTicket(1) == 0) mode->printOfflineTicket(0);
}

void Offline_SetPending(bool pending) { g_offlinePending = pending; }
bool Offline_IsPending() { return g_offlinePending; }

OfflineModeManager::OfflineModeManager() {
    result = 0;
    // The first step of a run is 13.
    step = 13;
    purchaseOrder[0] = invoiceNumber[0] = '\0';
    storedCount = sentCount = 0;
    isCard = 1;
    secondContinueDone = signatureRequired = 0;
    std::memset(candidates, 0, sizeof(candidates));
    selectedCount = 0;
    offlineForced = 0;
}

OfflineModeManager::~OfflineModeManager() = default;

bool OfflineModeManager::isFinished() { return result != 0 || step == kOfflineFinalStep; }

// Marks offline work as pending before any record is stored; always returns true.
bool OfflineModeManager::start() {
    Offline_SetPending(true);
    return true;
}

// Returns 8 for a request that is not one tag message, and 4 for a missing or invalid amount or
// currency or a test card. Returns 0 otherwise.
int OfflineModeManager::checkTransactionParams() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    char* request = c->serverRequest;
    // A request must be one tag message on one line: the transaction files
    // keep one record per line.
    if (request[0] != '{' || std::strpbrk(request, "\r\n") != nullptr) return 8;
    char value[64];
    r->amountPresent = r->currencyPresent = 0;
    if (ReadTag(request, "D10", value, sizeof(value))) {
        char* end = nullptr;
        const long long amount = std::strtoll(value, &end, 10);
        // The whole tag must be digits within 0..INT32_MAX. "12a" or a negative value leaves the
        // amount absent, which returns 4.
        if (end != value && *end == '\0' && amount >= 0 && amount <= INT32_MAX) {
            r->amount = static_cast<int32_t>(amount);
            r->amountPresent = 1;
        }
    }
    if (ReadTag(request, "D0", value, sizeof(value))) {
        r->currency = std::atoi(value);
        r->currencyPresent = 1;
    }
    if (!r->amountPresent || !r->currencyPresent) return 4;
    if (r->currency != Options.NumericalCurrency) {
        TraceLog(TRACE_ERROR, kCat, "Monnaie non referencee (%u / %u)", static_cast<unsigned>(r->currency),
                 static_cast<unsigned>(Options.NumericalCurrency));
        return 4;
    }
    purchaseOrder[0] = invoiceNumber[0] = '\0';
    // A purchase order or invoice longer than 12 characters is dropped without an error.
    if (ReadTag(request, "E6", value, sizeof(value)) && std::strlen(value) <= 12) CopyField(purchaseOrder, value);
    if (ReadTag(request, "E7", value, sizeof(value)) && std::strlen(value) <= 12) CopyField(invoiceNumber, value);
    if (IsPreAuthorisation(r->command)) {
        if (ReadTag(request, "D13", value, sizeof(value)) && std::strcmp(value, "0") != 0) {
            TraceLog(TRACE_ERROR, "[DEG]", "Test card not accepted in production mode");
            return 4;
        }
        if (r->cardReadRecord.technology == CARD_TECH_CHIP) {
            // The counter wraps from 999 to 1, and an unreadable value also restarts at 1. It is
            // stored as three digits, e.g. "007".
            int next = std::atoi(Options.OfflineTransactionNumber) + 1;
            if (next > 999 || next < 1) next = 1;
            char text[16];
            std::snprintf(text, sizeof(text), "%03d", next);
            CopyField(Options.OfflineTransactionNumber, text);
            WriteOption("OfflineTransactionNumber", Options.OfflineTransactionNumber);
        }
    }
    return 0;
}

// Returns 1 when the card is expired or its expiry is unknown. A YYMM expiry becomes CCYYMM31, so
// every day of the expiry month still compares as valid. Lengths other than 4 or 6 leave last
// empty, which counts as expired. Both sides are compared as eight-character strings; a date that
// is already eight characters is used as is.
int OfflineModeManager::checkTransactionDateByPass(int card) {
    TraceLog(TRACE_INFO, kCat, "checkTransactionDateByPass");
    if (card == 0) return 0;
    TransactionRecord* r = GetTransactionRecord();
    if (r->expiryDateLength <= 0 || r->expiryDate[0] == '\0') return 1;
    const std::string expiry(r->expiryDate, strnlen(r->expiryDate, sizeof(r->expiryDate)));
    std::string last;
    if (expiry.size() == 4)
        last = std::string(Century(expiry.c_str())) + expiry + "31";
    else if (expiry.size() == 6)
        last = std::string(Century(expiry.c_str())) + expiry;
    const std::string date(r->transactionDate, strnlen(r->transactionDate, sizeof(r->transactionDate)));
    std::string today = date;
    if (date.size() == 6) today = std::string(Century(date.c_str())) + date;
    if (last.empty() || std::strcmp(today.c_str(), last.c_str()) > 0) {
        TraceLog(TRACE_ERROR, kCat, "Carte perimee");
        return 1;
    }
    return 0;
}

bool OfflineModeManager::checkOfflineFilesState() {
    EFTCBox* c = GetEftContext();
    int pendingVerif = 0;
    int state = TOF_TrsFileGetState(c, &storedCount, &sentCount, &pendingVerif);
    // The files are purged and read again when the state is 0, or when everything is sent, the
    // state is not 2 and no verification is pending. storedCount and sentCount hold the last read.
    if (state == 0 || (state > 0 && storedCount == sentCount && state != 2 && pendingVerif == 0)) {
        if (TOF_TrsFileEpure(c) < 1) TraceLog(TRACE_ERROR, kCat, "Fichiers absents");
        state = TOF_TrsFileGetState(c, &storedCount, &sentCount, &pendingVerif);
        if (state <= 0) TraceLog(TRACE_ERROR, kCat, "Fichiers absents");
    }
    if (state < 0) {
        TraceLog(TRACE_ERROR, kCat, "Fichiers illisibles");
        return false;
    }
    // Mended: "full" from the limit on, not only at it.
    if (storedCount >= kTofFullCount) {
        TraceLog(TRACE_ERROR, kCat, "Fichiers pleins");
        return false;
    }
    return true;
}

// Needs a 64-character key from the card data. Any failure, including a missing directory or no
// match, answers false. The level is taken from byte 65 of the matched record.
bool OfflineModeManager::checkBlackList(int* level) {
    TransactionRecord* r = GetTransactionRecord();
    if (r->pot.ff7cDf837f.length < 64) return false;
    char key[65];
    std::memcpy(key, r->pot.ff7cDf837f.text, 64);
    key[64] = '\0';
    char dir[512];
    if (EFTOC_GetDirectory(GetEftContext(), "WPAF", dir, sizeof(dir)) == nullptr) return false;
    const std::string path = std::string(dir) + "/apl_trv.wt";
    unsigned char record[70] = {};
    if (lookupHotList(path.c_str(), record, key, '@', 1) != 1) return false;
    if (level != nullptr) *level = record[65];
    TraceLog(TRACE_INFO, "[BLACKLIST CHECKING]", "Carte presente dans la liste noire, niveau = %d", record[65]);
    return true;
}

// Returns 0 when "P5" is absent or 'V' is pressed, and 1 on refusal, in which case the abort code
// is cleared.
int OfflineModeManager::confirmOnPinPad() {
    if (!ZoneExists("P5")) return 0;
    EFTCBox* c = GetEftContext();
    int64_t stamp = plat::MonotonicMs();
    for (;;) {
        ShowOnP5("ZNP_DSP_USER_OFF_CONFIRMATION");
        const int key = TOC_ZoneWaitKey("P5", kConfirmWaitMs, 0);
        ISAP_ClearAll();
        if (key == 'V') {
            ShowOnP5("ZNP_DSP_USER_OFF_IN_PROGRESS");
            ISAP_ClearAll();
            return 0;
        }
        if (!Options.OfflineModeInhibitAbort) {
            c->abortCode = 0;
            return 1;
        }
        // The stamp is reset after each key, so only a single wait that lasts the full 600000 ms
        // ends an inhibited confirmation.
        if (plat::MonotonicMs() - stamp >= kConfirmWaitMs) {
            TraceLog(TRACE_WARN, kCat,
                     "Parameter OfflineModeInhibitAbort forbids cancelation of offline mode transaction, but "
                     "confirmation message has timed out");
            c->abortCode = 0;
            return 1;
        }
        TraceLog(TRACE_INFO, kCat,
                 "Key '%c' has been hit on offline mode confirmation message, but parameter "
                 "OfflineModeInhibitAbort forbids cancelation",
                 key > 0 && key < 256 ? key : '?');
        stamp = plat::MonotonicMs();
    }
}

// step is set to next first. A refusal clears abortInhibition and moves to refusalStep. With no
// confirmation asked, the in-progress text shows for OfflineMsgDisplayTime.
void OfflineModeManager::askOfflineConfirmation(int next, int refusalStep) {
    step = next;
    const bool guiOff = (Options.PosGuiOptions & 0x80) != 0;
    if (!offlineForced && !NoConfirmationType(offlinePaymentType()) && ZoneExists("P5") && !guiOff) {
        result = confirmOnPinPad();
        if (result != 0) {
            GetEftContext()->abortInhibition = 0;
            step = refusalStep;
        }
        return;
    }
    ShowOnP5("ZNP_DSP_USER_OFF_IN_PROGRESS");
    WSleep(Options.OfflineMsgDisplayTime);
}

// The order matters: the result is shown, the result code set and the answer formatted before
// result is remapped. An abort in the callback gives 33, a refusal is reset to 0, and only success
// spools the server ticket. The card data and per-run fields are then cleared.
void OfflineModeManager::endOfflineMode() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (!c->abortInCallback) showFinalResult();
    if (result == 8 || result == 1) CopyField(r->resultCode, "11");
    if (result != 5) formatAnswer();
    if (c->abortInCallback) {
        result = 33;
    } else if (result != 0) {
        result = 0;
    } else {
        ApplyAdditionalPrintingFormat();
        SpoolServerTicket();
    }
    std::memset(&r->terminalResultArea, 0, sizeof(r->terminalResultArea));
    POT_StartTransaction(&r->pot);
    purchaseOrder[0] = invoiceNumber[0] = '\0';
    storedCount = sentCount = 0;
}

// Returns 0 when offline is not allowed; otherwise 5 for cheque, 1 for a V1 chip payment, 4 for a
// write, 2 for a contact chip and 3 for contactless. The order of the checks decides which type
// wins.
int selectOfflineModeType() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    if (Options.WaitForPinpad != 0 && Options.DirectServerConnection == 1) return 0;
    if (Options.OfflineModeWithSZEL == 1 && Options.OfflineMode > 0) {
        TraceLog(TRACE_ERROR, kCat,
                 "Offline mode not allowed : OfflineModeWithSZEL and OfflineMode are both activated "
                 "(configuration is incorrect)");
        return 0;
    }
    char daj[16];
    // A request with DAJ "2" never goes offline.
    if (ReadTag(c->serverRequest, "DAJ", daj, sizeof(daj)) && std::strcmp(daj, "2") == 0) return 0;

    const bool contact = (Options.OfflineMode & 0x1) != 0;
    const bool cheque = (Options.OfflineMode & 0x4) != 0;
    const bool ctls = (Options.OfflineMode & 0x8) != 0;
    const int technology = r->cardReadRecord.technology;
    const bool chipCard = technology == CARD_TECH_CHIP;
    const bool ctlsCard = technology == CARD_TECH_CONTACTLESS;
    const bool chequeService = SameText(r->service, "s1");
    const bool debit = SameText(r->command, "c1");
    const bool preAuth = IsPreAuthorisation(r->command);
    const bool write = IsWrite(r->command);
    const bool newServer = Options.IsServerCompatibleV2 >= 1;

    const uint32_t amount = static_cast<uint32_t>(r->amount);
    // A negative OfflineMaxAmount means no per-transaction limit.
    if (newServer && Options.OfflineMaxAmount >= 0 && amount > static_cast<unsigned long>(Options.OfflineMaxAmount)) {
        TraceLog(TRACE_WARN, kCat, "Offline mode not allowed : Transaction amount (%lu) is higher than the maximal amount (%lu)",
                 static_cast<unsigned long>(amount), static_cast<unsigned long>(Options.OfflineMaxAmount));
        ShowOnP5("ZNP_DSP_USER_OFF_MAX_AMOUNT");
        WSleep(2000);
        return 0;
    }
    if (!isOfflineAllowed()) {
        ShowOnP5("ZNP_DSP_USER_OFF_DENIED");
        WSleep(2000);
        return 0;
    }
    // When the terminal model is unknown, the configured default number is used, but only if
    // FindTerminalModelNumber accepts it.
    if (!r->terminalInfo.parts[0].modelFound) {
        const char* model = r->terminalInfo.modelName;
        if (FindTerminalModelNumber(Options.TerminalModelNumber)) {
            r->terminalModel = Options.TerminalModelNumber;
            r->terminalInfo.parts[0].modelFound = 1;
            TraceLog(TRACE_INFO, kCat, "Unknown terminal model: %s, using default number: %d", model,
                     Options.TerminalModelNumber);
        } else {
            TraceLog(TRACE_ERROR, kCat, "Unknown terminal model: %s, and bad default terminal number: %d", model,
                     Options.TerminalModelNumber);
        }
    }
    if (chequeService && cheque && debit) {
        TraceLog(TRACE_INFO, kCat, "Offline mode type V1 using check");
        return 5;
    }
    const int protocol = EPAP_GetProtocol(4);
    // On the Doran protocol, family3 and version6 stay false, so only the V1 branch can be taken.
    if ((protocol == kProtocolRuda || protocol == kProtocolDoran) && (debit || preAuth || write)) {
        bool family3 = false;
        bool version6 = false;
        if (protocol == kProtocolRuda) {
            if (TermGetInfo(0, 0) < 0) {
                TraceLog(TRACE_ERROR, kCat, "Offline mode not allowed because getAllTerminalInfo has failed");
                return 0;
            }
            // The model number the terminal told; the default number taken
            // above only for a terminal that told none.
            const TerminalPartInfo& unit = r->terminalInfo.parts[0];
            if (unit.modelFound == 1 && unit.modelNumber != 0) r->terminalModel = unit.modelNumber;
            family3 = GetTerminalFamily(static_cast<unsigned>(r->terminalModel)) == 3;
            // The software version is read over its first 15 characters.
            char version[16] = {};
            std::memcpy(version, r->terminalInfo.parts[0].applicationVersion,
                        strnlen(r->terminalInfo.parts[0].applicationVersion, sizeof(version) - 1));
            version6 = IsVersionAtLeast(version, "6.0.0.0") == 1;
        }
        if (debit && !newServer && chipCard && contact) {
            TraceLog(TRACE_INFO, kCat, "Offline mode type V1 because server not compatible V2 using %s", "card");
            return 1;
        }
        if (version6 && family3 && newServer) {
            if (write) {
                TraceLog(TRACE_INFO, kCat, "Offline mode type V2 write MPA");
                return 4;
            }
            if (chipCard && contact) {
                TraceLog(TRACE_INFO, kCat, "Offline mode type V2 contact L2 in terminal");
                return 2;
            }
            if (ctlsCard && ctls) {
                TraceLog(TRACE_INFO, kCat, "Offline mode type V2 using contactless card");
                return 3;
            }
        }
    }
    TraceLog(TRACE_WARN, kCat, "Offline mode forbidden : the context is not associated with any allowed offline mode");
    return 0;
}

// Counts pending transactions against OfflineTotalTrs; a negative value means no count limit. A
// failed read allows offline. With a total limit of 50000, an amount of 1000 plus stored totals of
// 49000 makes 50000, which is not below the limit, so it is refused.
bool isOfflineAllowed() {
    TransactionRecord* r = GetTransactionRecord();
    // Writes settle a stored verification: never limited, not even by a
    // limit of 0.
    if (IsWrite(r->command)) return true;
    if (Options.OfflineTotalTrs == 0) {
        TraceLog(TRACE_ERROR, kCat, "Offline mode not allowed : OfflineTotalTrs or OfflineTotalTrs is 0");
        return false;
    }
    int pending = 0;
    int64_t totalAmount = 0;
    int64_t totalVerif = 0;
    if (TOF_TrsFileGetOperParams(GetEftContext(), &pending, &totalAmount, &totalVerif) < 0) {
        TraceLog(TRACE_ERROR, kCat, "Offline mode allowed : get oper params failed, maybe not created yet");
        return true;
    }
    if (Options.OfflineTotalTrs >= 0 && Options.OfflineTotalTrs <= pending) {
        TraceLog(TRACE_ERROR, kCat, "Offline mode not allowed : maximum number of authorized transactions already reached");
        return false;
    }
    if (Options.OfflineTotalAmount < 0) return true;
    const int64_t cumulated = static_cast<int64_t>(r->amount) + totalAmount + totalVerif;
    if (static_cast<int64_t>(Options.OfflineTotalAmount) > cumulated) return true;
    TraceLog(TRACE_ERROR, kCat, "Offline mode not allowed : maximum cumulative amount already reached");
    return false;
}

// The caller owns the returned object; Offline_RunMode deletes it. Types other than 2 to 5, type 1
// included, give nullptr.
OfflineModeManager* createOfflineMode(int type) {
    switch (type) {
        case 2: return new OfflineModeLevel2Terminal();
        case 3: return new OfflineModeContactless();
        case 4: return new OfflineModeMPA();
        case 5: return new OfflineModeCheque();
        default: return nullptr;
    }
}

int Offline_SelectModeType() { return selectOfflineModeType(); }

int Offline_IsDegradedServerOnly() { return TOC_IsOnlyServerEnabled(3) ? 1 : 0; }

// A negative status from the verification counters is passed through; otherwise the result is 1
// when any verification record exists.
int Offline_HasVerifRecords() {
    int head = 0;
    int count = 0;
    const int status = TOF_TrsFileGetVerifCounters(GetEftContext(), &head, &count);
    if (status < 0) return status;
    return count > 0 ? 1 : 0;
}

// Returns 33 when the type has no mode. forced is normalised to 0 or 1 before the run, and the
// mode is deleted after it.
int Offline_RunMode(int type, int forced) {
    TransactionRecord* r = GetTransactionRecord();
    if (r != nullptr) r->reconnecting = 0;
    OfflineModeManager* mode = createOfflineMode(type);
    if (mode == nullptr) return 33;
    mode->offlineForced = forced != 0 ? 1 : 0;
    const int outcome = mode->run();
    delete mode;
    return outcome;
}
