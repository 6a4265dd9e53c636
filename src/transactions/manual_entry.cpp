// Manual card and cheque entries of the hidden service menu on zone "P5",
// and the ejection of the cheque in the reader.
#include "transactions/manual_entry.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "core/card_masking.h"
#include "core/helpers.h"
#include "core/trace_front.h"
#include "periph/console_keys.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "transactions/cheque_reading.h"

namespace {

// Each prompt waits up to 60 s for its entry.
constexpr int kEntryWaitMs = 60000;
// The entry field: the line under the prompt, from its first column.
constexpr int kEntryRow = 2;
constexpr int kEntryColumn = 1;
// The function number used for the cheque reader's commands and events.
constexpr int kChequeFunction = 3;
// The cheque options, reader time-out and echo wait are set in the record before the ejection
// script is built. The reader time-out is 600 tenths, 60 s, and the echo wait is 62.5 s.
constexpr uint8_t kOptionEject = 64;
constexpr int kEjectTenths = 600;
constexpr int kEjectEchoMs = 62500;
constexpr int kEventSliceMs = 200;

// An entry validated by the cash register ('V') or on the PC console (its
// validation keys).
bool Validated(int key) {
    // Accepts 'V' in either case from the cash register, and the console's Enter and Tab keys.
    return key == 'V' || key == 'v' || key == KTTD_KEY_ENTER || key == KTTD_KEY_TAB;
}

// Shows "ABANDON" for 1.5 s and returns 1, the abandoned result of the entry functions.
int Abandon() {
    TOC_ZonePrintf("P5", "ABANDON");
    WSleep(1500);
    return 1;
}

// One entry of exactly `width` characters: true when validated whole (a
// short answer of the cash register is no CMC7 part).
bool EnterPart(const char* textId, int width, char* out, size_t size) {
    TOC_DisplayById("P5", nullptr, textId);
    const int key =
        TOC_ZoneWaitEntry("P5", kEntryWaitMs, kEntryRow, kEntryColumn, width, out, static_cast<int>(size), "OBL+TOT+");
    ISAP_ClearAll();
    // The entry is cut at its first blank. For example, with width 7, "12345  " becomes "12345",
    // its length of 5 fails the check, and the part is refused.
    if (char* blank = std::strchr(out, ' ')) *blank = '\0';
    return Validated(key) && std::strlen(out) == static_cast<size_t>(width);
}

// Appends after the current text of eventData and truncates at its size.
void Append(CardReadRecord& card, const char* text) {
    const size_t used = std::strlen(card.eventData);
    std::snprintf(card.eventData + used, sizeof card.eventData - used, "%s", text);
}

}  // namespace

// Returns 0 with the record filled and step 3, or 1 when there is no record or the entry is
// abandoned. Every abandon wipes the event data and clears manualEntryActive.
int EnterCardManually() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 1;
    CardReadRecord& card = r->cardReadRecord;
    TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_MAN_CARD_NUMBER");
    // The record is cleared before the entry, so an abandon never leaves an earlier card in it.
    std::memset(&card, 0, sizeof card);
    r->manualEntryActive = 1;
    const auto abandon = [r, &card]() {
        OPENSSL_cleanse(card.eventData, sizeof card.eventData);
        r->manualEntryActive = 0;
        return Abandon();
    };
    char number[20] = {};
    int key = TOC_ZoneWaitEntry("P5", kEntryWaitMs, kEntryRow, kEntryColumn, 19, number, sizeof number, "OBL+");
    ISAP_ClearAll();
    if (!Validated(key)) {
        OPENSSL_cleanse(number, sizeof number);
        return abandon();
    }
    if (char* blank = std::strchr(number, ' ')) *blank = '\0';
    // The number is masked in every trace from now on.
    RegisterLogMasking(number, nullptr, 0);
    // The event data becomes the number followed by a "D" separator. The local copy is then wiped.
    std::snprintf(card.eventData, sizeof card.eventData, "%sD", number);
    OPENSSL_cleanse(number, sizeof number);
    TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_MAN_CARD_EXPIRATION");
    char expiry[8] = {};
    key = TOC_ZoneWaitEntry("P5", kEntryWaitMs, kEntryRow, kEntryColumn, 4, expiry, sizeof expiry, "OBL+TOT+");
    ISAP_ClearAll();
    if (char* blank = std::strchr(expiry, ' ')) *blank = '\0';
    // The expiry must be exactly 4 characters. Anything shorter or unvalidated abandons, and the
    // number already in eventData is wiped.
    if (!Validated(key) || std::strlen(expiry) != 4) return abandon();
    // MMYY is reordered to YYMM. For example, "0727" becomes "2707", so the data reads
    // "<number>D2707".
    const char yymm[5] = {expiry[2], expiry[3], expiry[0], expiry[1], '\0'};
    Append(card, yymm);
    card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
    card.dataValid = 1;
    card.technology = CARD_TECH_KEYBOARD;
    card.presentCount = 1;
    card.origin = 0;
    r->processingMode = 2;
    r->step = 3;
    r->manualEntryActive = 0;
    return 0;
}

// Builds "D" + 7-digit number + "D" + 12-digit bank code + "F" + 12-digit account + "B", which is
// 35 characters. It returns 0 with step 1, or 1 on abandon.
int EnterChequeManually() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 1;
    CardReadRecord& card = r->cardReadRecord;
    std::memset(&card, 0, sizeof card);
    Append(card, "D");
    const struct {
        const char* textId;
        int width;
        const char* after;
    } parts[] = {
        {"ZNP_DSP_USER_MAN_CHECK_NUMBER", 7, "D"},
        {"ZNP_DSP_USER_MAN_CHECK_BANK_CODE", 12, "F"},
        {"ZNP_DSP_USER_MAN_CHECK_BANK_ACCOUNT", 12, "B"},
    };
    for (const auto& part : parts) {
        char text[16] = {};
        if (!EnterPart(part.textId, part.width, text, sizeof text)) {
            // An abandoned part clears the whole record, including the parts already entered.
            std::memset(&card, 0, sizeof card);
            return Abandon();
        }
        Append(card, text);
        Append(card, part.after);
    }
    card.eventLength = static_cast<int32_t>(std::strlen(card.eventData));
    card.technology = CARD_TECH_KEYBOARD;
    card.presentCount = 1;
    card.origin = 0;
    card.dataValid = 1;
    r->processingMode = 3;
    r->step = 1;
    return 0;
}

// A non-zero result of PrepareChequeReader is returned as it is. A network failure of either
// script step is returned as PV_PER_ACCES.
int EjectCheque() {
    const int prepared = PrepareChequeReader();
    if (prepared != 0) return prepared;
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    std::memset(&card, 0, sizeof card);
    EPAP_ClearAll();
    // Only the low 7 bits of the class give the protocol, so a class of 0x85 is protocol 5.
    const int protocol = c->pinpadProtocolClass & 0x7F;
    // A reader behind a DORAN terminal gives the cheque back by itself.
    if (protocol == 5) return 0;
    card.chequeOptions = kOptionEject;
    card.chequeRequested = 1;
    card.timeoutEnabled = 1;
    card.timeoutTenths = kEjectTenths;
    r->echoTimeoutMs = kEjectEchoMs;
    c->terminalFunction = kChequeFunction;
    TraceLog(TRACE_INFO, "[CMC7]", "Activation ejection cheque");
    int status = EPAP_SetCommand(kChequeFunction, O_T_EVENT, &card);
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Mise en place du script d'activation d'ejection de cheque echouee (%d)",
                 status);
        EPAP_ClearAll();
        return status == PV_NET_FAILED ? PV_PER_ACCES : status;
    }
    status = EPAP_SendScriptCommands();
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Mise en place du script d'ejection de cheque echouee (%d)", status);
        EPAP_ClearAll();
        return status == PV_NET_FAILED ? PV_PER_ACCES : status;
    }
    TraceLog(TRACE_INFO, "[CMC7]", "Script d'activation d'ejection de cheque emis");
    status = 0;
    // For protocols 0, 2 and 4, no answer is waited for and 0 is returned once the script has been
    // sent.
    if (protocol != 0 && protocol != 2 && protocol != 4) {
        // The reader's event, in slices, until it comes or the echo time
        // has passed (counted in slices too, so a wait that returns at once
        // cannot spin for ever); the answer is read in both cases.
        const int64_t start = plat::MonotonicMs();
        for (int slices = 0; slices * kEventSliceMs < r->echoTimeoutMs; ++slices) {
            if (plat::MonotonicMs() - start >= r->echoTimeoutMs) break;
            char event = 0;
            const int waited = EPAP_WaitEvent(kChequeFunction, kEventSliceMs, &event);
            // Event 'A' ends the wait. Any status other than 0 or PV_NOT_YET ends it as well.
            if (waited == 0 && event == 'A') break;
            if (waited != 0 && waited != PV_NOT_YET) break;
        }
        status = EPAP_GetResult(kChequeFunction, O_T_EVENT, &card);
        EPAP_ClearAll();
        if (status != 0)
            TraceLog(TRACE_ERROR, "[CMC7]", "Lecture de la reponse au script d'ejection de cheque echouee (%d)",
                     status);
        else
            TraceLog(TRACE_INFO, "[CMC7]", "Reponse au script d'ejection de cheque lue");
    }
    // The record is marked as a present cheque even when reading the answer failed. The status
    // tells the caller which case it was.
    card.technology = CARD_TECH_CHEQUE;
    card.presentCount = 1;
    return status == PV_NET_FAILED ? PV_PER_ACCES : status;
}
