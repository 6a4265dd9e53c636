// Offline "write" (MPA): the amount of a payment settled against a
// verification request stored by an offline pre-authorisation.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_protection.h"
#include "offline/tof_files.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "station/options.h"

namespace {

// A value of a tag message through a reader of its own.
bool ReadValue(const char* message, const char* code, std::string* out) {
    // The message is copied into a static buffer before reading, so the caller's text is never
    // handed to the reader. Both buffers are shared by every call, so the value is copied into out
    // before returning.
    static char copy[kPosBufferSize];
    static char value[kPosBufferSize];
    CopyField(copy, message);
    ATAG_BUFFER tags;
    ATAG_Init(&tags);
    ATAG_InitRead(&tags, copy, sizeof(copy), 0);
    // Only a result of 1 counts as found; any other result gives false and leaves out untouched.
    if (ATAG_Get(&tags, code, value, sizeof(value), 1) != 1) return false;
    out->assign(value);
    return true;
}

// A tag message begins with '{' and holds no carriage return or line feed; any other request is
// refused before any value is read.
bool IsTagMessage(const char* text) { return text[0] == '{' && std::strpbrk(text, "\r\n") == nullptr; }

}  // namespace

OfflineModeMPA::OfflineModeMPA() {
    formFactor[0] = '\0';
    std::memset(customerData, 0, sizeof(customerData));
    customerDataLength = 0;
    verifRequest[0] = '\0';
    verifKey[0] = '\0';
    headVerif = nbVerif = refusedCount = 0;
    amountSum = 0;
    refusedKeys[0] = '\0';
    // These payment types change the global Options as soon as the mode is built, before start()
    // runs.
    const int type = offlinePaymentType();
    if (type == 45 || type == 46 || type == 48) {
        Options.OfflineTicket = 1;
        Options.DeactivateOfflineValidation = 1;
    }
}

OfflineModeMPA::~OfflineModeMPA() = default;

int OfflineModeMPA::getOfflineVersion() { return 2; }

int OfflineModeMPA::addSpecificTags() { return 0; }

bool OfflineModeMPA::start() {
    OfflineModeManager::start();
    step = 1;
    result = 0;
    TransactionRecord* r = GetTransactionRecord();
    WGetLocalDateTime(r->transactionDate, r->transactionTime);
    TraceLog(TRACE_INFO, "[DEG]", "Start MPA offline mode");
    return true;
}

int OfflineModeMPA::checkTransactionParams() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // The result is 8 when the request is not a tag message, and 4 when the amount is missing or
    // malformed.
    if (!IsTagMessage(c->serverRequest)) return 8;
    std::string value;
    r->amountPresent = 0;
    if (!ReadValue(c->serverRequest, "D10", &value)) return 4;
    char* end = nullptr;
    const long long amount = std::strtoll(value.c_str(), &end, 10);
    // Strict parse: "1250" gives 1250, while "12a" (end left on 'a'), an empty text, a negative
    // value or one above INT32_MAX are all refused, so the cast below cannot overflow.
    if (value.empty() || *end != '\0' || amount < 0 || amount > INT32_MAX) return 4;
    r->amount = static_cast<int32_t>(amount);
    r->amountPresent = 1;
    r->sequencePresent = 0;
    // The sequence is kept only when it fits with its terminator; otherwise sequencePresent stays
    // 0 and the lookup in step 2 gets an empty text.
    if (ReadValue(c->serverRequest, "D17", &value) && value.size() < sizeof(r->sequence)) {
        CopyField(r->sequence, value.c_str());
        r->sequencePresent = 1;
    }
    purchaseOrder[0] = invoiceNumber[0] = '\0';
    // An invoice number longer than 12 characters is dropped, leaving it empty as a lookup key.
    if (ReadValue(c->serverRequest, "E7", &value) && value.size() <= 12) CopyField(invoiceNumber, value.c_str());
    return 0;
}

int OfflineModeMPA::copyVerifCardData() {
    const char* verif = verifRequest;
    TransactionRecord* r = GetTransactionRecord();
    std::string value;
    if (ReadValue(verif, "MD838", &value)) {
        int n = 0;
        // Each pair of hexadecimal digits gives one byte, up to 16 bytes: fourteen digits give 7
        // bytes, and a lone trailing digit is dropped, so "ABC" gives 1 byte.
        for (; n < 16 && 2 * n + 1 < static_cast<int>(value.size()); ++n)
            r->offlineAid[n] = static_cast<unsigned char>(std::strtoul(value.substr(2 * n, 2).c_str(), nullptr, 16));
        r->offlineAidLength = n;
    }
    if (ReadValue(verif, "MD892", &value) && value.size() < sizeof(r->offlineLabel)) {
        CopyField(r->offlineLabel, value.c_str());
        r->offlineLabelLength = static_cast<int32_t>(value.size());
    }
    if (ReadValue(verif, "D1A", &value) && value.size() < sizeof(r->cardNumber)) {
        CopyField(r->cardNumber, value.c_str());
        r->cardNumberLength = static_cast<int32_t>(value.size());
    }
    // A cryptogram longer than 16 characters is left out and keeps its previous value.
    if (ReadValue(verif, "MD836", &value) && value.size() <= 16) {
        CopyField(r->pot.cryptogram1.text, value.c_str());
        r->pot.cryptogram1.length = static_cast<int32_t>(value.size());
    }
    return 0;
}

void OfflineModeMPA::processStep() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    switch (step) {
        case 1:
            step = 2;
            endStepOn(this, checkTransactionParams());
            break;
        case 2: {
            step = 12;
            result = 0;
            // A failure in the file check or in the counter read ends the mode with result 8
            // before any stored verification is looked at.
            if (!checkOfflineFilesState() || TOF_TrsFileGetVerifCounters(c, &headVerif, &nbVerif) < 0) {
                result = 8;
                step = 13;
                break;
            }
            // Result 7 (no stored verification) is the one refusal that end() maps to 33 rather
            // than 98.
            if (nbVerif < 1) {
                TraceLog(TRACE_INFO, "[DEG]", "Aucun Verif enregistre : Write impossible");
                result = 7;
                step = 13;
                break;
            }
            char key[32] = {};
            refusedKeys[0] = '\0';
            // The stored verification is looked up from the head counter by invoice number and
            // sequence. The call fills the request text, its key, the refused keys with their
            // count, and the amount sum that the commit in step 5 writes back.
            if (TOF_TrsFileGetRequest(c, headVerif, invoiceNumber, r->sequencePresent ? r->sequence : "",
                                      verifRequest, key, &refusedCount, &amountSum, refusedKeys) != 0) {
                result = 8;
                step = 13;
                break;
            }
            CopyField(verifKey, key);
            std::string value;
            r->verifAmountPresent = 0;
            if (ReadValue(verifRequest, "D10", &value)) {
                r->verifAmount = std::strtoll(value.c_str(), nullptr, 10);
                r->verifAmountPresent = 1;
            }
            // An equal amount passes: a write of 5000 against a verification of 5000 is accepted,
            // while 5001 is refused. A verification without an amount always refuses.
            if (!r->verifAmountPresent || static_cast<int64_t>(r->amount) > r->verifAmount) {
                TraceLog(TRACE_INFO, "[DEG]", "Montant du write (%lu) > Montant Verif (%lu) => Write refuse",
                         static_cast<unsigned long>(r->amount), static_cast<unsigned long>(r->verifAmount));
                result = 8;
                step = 13;
            }
            break;
        }
        case 12:
            step = 5;
            endStepOn(this, prepareRecordTags());
            break;
        case 5: {
            // The cash register is told first: a refusal leaves nothing to
            // undo. The record, the used and refused verifications and the
            // counters are then written as one commit.
            step = 4;
            // When the flash to the cash register leaves a non-zero result, the file commit below
            // is skipped.
            if ((r->flashLevel & 0x2) != 0) {
                endStepOn(this, DealFlashInfoLevel1(1, r->offlineAid, r->offlineAidLength));
                if (result != 0) break;
            }
            const int addAmount = Options.OfflineTotalAmount > 0 ? 1 : 0;
            // The same flag selects both whether the amount is added and the last argument; a
            // return below 1 counts as a failed commit.
            if (TOF_TrsFileAddWriteRequest(c, addAmount, r->amount, verifKey, refusedKeys, refusedCount, amountSum,
                                           addAmount) < 1) {
                result = 1;
                step = 13;
            }
            break;
        }
        case 4:
            step = 13;
            printOfflineTicket(1);
            break;
        default: step = 13; break;
    }
}

int OfflineModeMPA::prepareRecordTags() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // The record is built from the stored verification request, not from the write's own request,
    // so the card data comes from the pre-authorisation.
    CopyField(c->serverRequest, verifRequest);
    std::string value;
    if (IsTagMessage(c->serverRequest) && ReadValue(c->serverRequest, "TC1", &value)) {
        r->cardReadRecord.technology = std::atoi(value.c_str());
        r->cardReadRecord.presentCount = 1;
        TAG_Remove(c->serverRequest, "DB9");
    }
    // The verification's amount tag is removed here and set again after loading, with the write's
    // amount.
    TAG_Remove(c->serverRequest, "D11");
    if (LoadTagMessage(c->serverRequest, kPosBufferSize, 0) != 1) return 1;
    const size_t n = std::strlen(r->transactionDate);
    // Only the last six characters of the date are kept: an eight-character date keeps its last
    // six, and a shorter one is kept whole.
    const std::string date = n >= 6 ? std::string(r->transactionDate + n - 6) : std::string(r->transactionDate);
    if (TAG_Replace("CD", r->command) != 1 || TAG_Replace("D1E", date.c_str()) != 1 ||
        TAG_Replace("D1F", r->transactionTime) != 1 || TAG_Replace("D11", std::to_string(r->amount).c_str()) != 1)
        return 1;
    if (r->cardReadRecord.presentCount != 0) {
        const int status = encryptOfflineCardData();
        if (status != 0) return status;
    }
    // For a chip card the sequence tag is removed from the record.
    if (r->cardReadRecord.technology == CARD_TECH_CHIP) TAG_Remove(c->serverRequest, "D17");
    return copyVerifCardData();
}

void OfflineModeMPA::end() {
    if (result == 0) {
        endOfflineMode();
        return;
    }
    // Any failure clears the record's terminal result area, restarts the POT and resets the
    // counters, so a later attempt starts from an empty state.
    result = result == 7 ? 33 : 98;
    TransactionRecord* r = GetTransactionRecord();
    std::memset(&r->terminalResultArea, 0, sizeof(r->terminalResultArea));
    POT_StartTransaction(&r->pot);
    purchaseOrder[0] = invoiceNumber[0] = '\0';
    storedCount = sentCount = 0;
}
