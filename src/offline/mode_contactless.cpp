// Offline mode of contactless cards: the reader's result read into the
// record, the AID filter, black list, confirmation, the amount limit of
// cards that cannot go offline above it, record, store, flash, tickets.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/tlv.h"
#include "core/trace_front.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_protection.h"
#include "offline/tof_files.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "station/options.h"

namespace {

// The TLV_GetHex return that marks a tag found more than once in the reader data.
constexpr int kRedundant = 2;

// Outcome of the copies: 0 all read, else the mode's result.
struct CtlsCopy {
    // The template searched by every copy. CtlsCopy does not free it; the caller does.
    TlvNode* tmpl;
    // Sticky: the first nonzero status stays, and every later Hex call returns false without
    // looking up its tag.
    int status = 0;

    // Hex text of a tag into a slot of at most `capacity` characters; false
    // when absent. A repeated tag or a value too long sets the status.
    template <int N>
    bool Hex(unsigned int tag, PotText<N>& slot, int capacity, const char* tooLong, int tooLongStatus) {
        if (status != 0) return false;
        char text[2 * 1024 + 2];
        // The lookup is offered capacity + 1 characters, bounded by the 2050-byte local buffer;
        // for example, the CVM list's 512 becomes 513.
        int length = std::min<int>(capacity + 1, static_cast<int>(sizeof(text)));
        const int found = TLV_GetHex(tmpl, tag, text, &length);
        if (found == kRedundant) {
            TraceLog(TRACE_ERROR, "[PARSE CTLS]", "Donnee redondante en CTLS");
            status = 8;
            return false;
        }
        // A negative lookup is an error only for the tags that pass a message. For the others it
        // just leaves the slot untouched, like an absent tag.
        if (found < 0 && tooLong != nullptr) {
            TraceLog(TRACE_ERROR, "[PARSE CTLS]", "%s", tooLong);
            status = tooLongStatus;
            return false;
        }
        // Any other result, or a value longer than the slot's N, returns false and leaves both the
        // slot and the status unchanged.
        if (found != 1 || length > N) return false;
        std::memcpy(slot.text, text, static_cast<size_t>(length));
        slot.text[length] = '\0';
        slot.length = length;
        return true;
    }
};

// Leap years are decided by year % 4 alone, on the two-digit year of a card expiry: month 2 of
// year 24 gives 29, and of year 23 gives 28.
int LastDay(int year, int month) {
    if (month == 2) return year % 4 == 0 ? 29 : 28;
    if (month == 4 || month == 6 || month == 9 || month == 11) return 30;
    return 31;
}

void Upper(char* text) {
    // The cast to unsigned char keeps toupper defined for bytes above 127.
    for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

// Every occurrence of the bytes in the data overwritten with '-'.
void MaskBytes(unsigned char* data, int length, const unsigned char* value, int valueLength) {
    if (valueLength <= 0 || valueLength > length) return;
    // Matches do not overlap; scanning resumes after a masked run. Data "AAA" with value "AA"
    // becomes "--A". An empty value, or one longer than the data, changes nothing.
    for (int i = 0; i + valueLength <= length;) {
        if (std::memcmp(data + i, value, static_cast<size_t>(valueLength)) == 0) {
            std::memset(data + i, '-', static_cast<size_t>(valueLength));
            i += valueLength;
        } else {
            ++i;
        }
    }
}

}  // namespace

OfflineModeContactless::OfflineModeContactless() {
    formFactor[0] = '\0';
    std::memset(customerData, 0, sizeof(customerData));
    customerDataLength = 0;
}

OfflineModeContactless::~OfflineModeContactless() = default;

void OfflineModeContactless::end() { endOfflineMode(); }

int OfflineModeContactless::getOfflineVersion() { return 2; }

bool OfflineModeContactless::start() {
    OfflineModeManager::start();
    step = 1;
    result = 0;
    TraceLog(TRACE_INFO, "[DEG]", "Start Contactless offline mode");
    return true;
}

// Returns 8 for unusable reader data or a failed copy, -1 for an IAC lookup error, and 1 when the
// reader did not approve. The template is freed on each path after it is created.
int OfflineModeContactless::parseContactlessResult() {
    TransactionRecord* r = GetTransactionRecord();
    POT& pot = r->pot;
    const auto& data = r->cardReadRecord.ctlsData;
    // The length is checked before the template is built, so an empty or oversized reader result
    // never reaches the TLV code.
    if (data.length <= 0 || data.length > kCtlsDataMax) {
        TraceLog(TRACE_ERROR, "[PARSE_CTLS_STRUCT]", "Erreur de recuperation du tag CSRS");
        return 8;
    }
    TlvNode* tmpl = TLV_NewPrimitive(0xE2, data.length, data.bytes);
    if (tmpl == nullptr) {
        TraceLog(TRACE_ERROR, "[PARSE CTLS]", "Erreur de creation du gabarit de recherche");
        return 8;
    }
    pot.authorisationMode.flag = 1;
    int outcome = 0;
    // Outcome E3 approves (mode 64). E2 and E4 give mode 128, and any unlisted outcome gives mode
    // 0; both of these refuse with 1. E7 is approved with 64 only when 9F27 is absent; with 9F27
    // present it gets mode 0 but still continues.
    switch (data.outcome) {
        case 0xE2:
        case 0xE4:
            pot.authorisationMode.value = 128;
            TraceLog(TRACE_INFO, "[PARSE CTLS]", "Demande Auto par le lecteur, on refuse la transaction");
            outcome = 1;
            break;
        case 0xE3:
            pot.authorisationMode.value = 64;
            TraceLog(TRACE_INFO, "[PARSE CTLS]", "Paiement approuve par le lecteur");
            break;
        case 0xE7: {
            char info[8];
            int length = sizeof(info);
            if (TLV_GetHex(tmpl, 0x9F27, info, &length) > 0) {
                pot.authorisationMode.value = 0;
                TraceLog(TRACE_INFO, "[PARSE_CTLS_STRUCT]", "Resultat transac incoherent e7. Forcage a e5");
            } else {
                pot.authorisationMode.value = 64;
                TraceLog(TRACE_INFO, "[PARSE CTLS]", "Approuve en e7 par le lecteur");
            }
            break;
        }
        default:
            pot.authorisationMode.value = 0;
            TraceLog(TRACE_INFO, "[PARSE CTLS]", "Paiement refuse par le lecteur");
            outcome = 1;
            break;
    }
    if (outcome != 0) {
        TLV_Free(tmpl, 'w');
        return outcome;
    }

    const TerminalResultArea& area = r->terminalResultArea;
    // Hex pairs of the first candidate become at most 16 AID bytes; a trailing odd digit is
    // dropped. "A1B2C" gives 2 bytes. With no candidate, the previous offlineAid is kept.
    if (area.candidateCount > 0 && area.candidates[0][0] != '\0') {
        const char* hex = area.candidates[0];
        const int digits = static_cast<int>(strnlen(hex, kResultAidMax));
        int n = 0;
        for (; n < 16 && 2 * n + 1 < digits; ++n) {
            char pair[3] = {hex[2 * n], hex[2 * n + 1], 0};
            r->offlineAid[n] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
        }
        r->offlineAidLength = n;
    }

    CtlsCopy copy{tmpl};
    copy.Hex(0x82, pot.aip, 4, nullptr, 0);
    copy.Hex(0x9F10, pot.issuerApplicationData, 100, nullptr, 0);
    {
        PotText<4> atc{};
        // The ATC text is read as hexadecimal: "001A" gives value 26 and byteLength 2.
        if (copy.Hex(0x9F36, atc, 4, nullptr, 0)) {
            pot.atc.flag = 1;
            pot.atc.value = std::strtol(atc.text, nullptr, 16);
            pot.atc.byteLength = atc.length / 2;
        }
    }
    // The track 2 equivalent, uppercased, supplies card number, expiry and service code. A track
    // that does not parse fails the whole read with 8.
    if (copy.Hex(0x57, pot.track2Equivalent, 40, nullptr, 0)) {
        Upper(pot.track2Equivalent.text);
        char pan[48] = {};
        char expiry[8] = {};
        char service[8] = {};
        if (parseTrack2Image(pot.track2Equivalent.text, pan, expiry, service) != 1) {
            TraceLog(TRACE_ERROR, "[PARSE CTLS]", "Erreur de recuperation des donnees ISO2");
            copy.status = 8;
        } else {
            CopyField(r->cardNumber, pan);
            r->cardNumberLength = static_cast<int32_t>(std::strlen(r->cardNumber));
            CopyField(r->expiryDate, expiry);
            r->expiryDateLength = static_cast<int32_t>(std::strlen(r->expiryDate));
            CopyField(r->serviceCode, service);
            r->serviceCodeLength = static_cast<int32_t>(std::strlen(r->serviceCode));
        }
    }
    copy.Hex(0x9F26, pot.cryptogram1, 16, nullptr, 0);
    if (copy.Hex(0x9F27, pot.cryptogramInfo1, 2, nullptr, 0))
        TraceLog(TRACE_INFO, "[PARSE CTLS]", " RECUPERATION CRYPTO CARTE MyTOP->MyLpP.Fi_CryptoEmetteurInfData = %s",
                 pot.cryptogramInfo1.text);
    // A six-character 5F24 replaces the track 2 expiry. A four-character expiry is completed with
    // the month's last day: "2502" becomes "250228". A month outside 1 to 12 keeps four
    // characters, and no expiry at all fails with 8.
    if (copy.status == 0) {
        PotText<6> expiry{};
        const bool found = copy.Hex(0x5F24, expiry, 6, nullptr, 0);
        if (copy.status == 0) {
            if (found && expiry.length == 6) {
                CopyField(r->expiryDate, expiry.text);
                r->expiryDateLength = 6;
                pot.expiryDate = expiry;
            } else if (found) {
                TraceLog(TRACE_INFO, "[PARSE CTLS]",
                         "Erreur de Format sur recuperation 5F24, mais ce n'est pas grave car on a extrait la date "
                         "de la track2");
            }
            if (r->expiryDate[0] == '\0') {
                TraceLog(TRACE_ERROR, "[PARSE CTLS]", "Fi_ApplicationEndOfValidity == 0");
                copy.status = 8;
            } else if (std::strlen(r->expiryDate) == 4) {
                const int year = std::atoi(std::string(r->expiryDate, 2).c_str());
                const int month = std::atoi(std::string(r->expiryDate + 2, 2).c_str());
                if (month >= 1 && month <= 12) {
                    char full[8];
                    std::snprintf(full, sizeof(full), "%.4s%02d", r->expiryDate, LastDay(year, month));
                    CopyField(r->expiryDate, full);
                    r->expiryDateLength = 6;
                }
            }
        }
    }
    {
        PotText<20> pan{};
        // A 5A value replaces the track 2 card number. Trailing 'F's are stripped, so 19 digits
        // plus 'F' keep the 19. A value of only 'F's is ignored.
        if (copy.Hex(0x5A, pan, 20, nullptr, 0)) {
            Upper(pan.text);
            // A number of 19 digits padded with 'F' loses the padding.
            int n = pan.length;
            while (n > 0 && pan.text[n - 1] == 'F') --n;
            if (n > 0) {
                pan.text[n] = '\0';
                pan.length = n;
                pot.pan = pan;
                CopyField(r->cardNumber, pan.text);
                r->cardNumberLength = n;
            }
        }
    }
    // A failed lookup of an IAC stops the copies with -1. Those of 5F25, 9F07 and 8E below stop
    // them with 8.
    copy.Hex(0x9F0D, pot.iacDefault, 10, "IAC DEFAULT incorrect", -1);
    copy.Hex(0x9F0E, pot.iacDenial, 10, "IAC DENIAL incorrect", -1);
    copy.Hex(0x9F0F, pot.iacOnline, 10, "IAC ONLINE incorrect", -1);
    copy.Hex(0x5F25, pot.effectiveDate, 6, "Date de validite incorrecte", 8);
    {
        PotText<4> usage{};
        if (copy.Hex(0x9F07, usage, 4, "AUC redondant", 8)) {
            // Copies the text with its terminator, hence length + 1.
            std::memcpy(pot.tag9f07.text, usage.text, static_cast<size_t>(usage.length) + 1);
            pot.tag9f07.length = usage.length;
        }
    }
    {
        PotText<64> exclusive{};
        if (copy.Hex(0x9F7C, exclusive, 64, nullptr, 0) ) {
            // 9F7C is kept as bytes for MD1028, cut to the size of customerData.
            const int bytes = std::min(exclusive.length / 2, static_cast<int>(sizeof(customerData)));
            for (int i = 0; i < bytes; ++i) {
                char pair[3] = {exclusive.text[2 * i], exclusive.text[2 * i + 1], 0};
                customerData[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
            }
            customerDataLength = bytes;
        }
    }
    copy.Hex(0x8E, pot.cvmList, 512, "CVM List redondate", 8);
    {
        PotText<100> form{};
        if (copy.Hex(0x9F6E, form, 96, nullptr, 0) )
        {
            // "9f6e", then the byte count in decimal, padded to two digits, then the hex text.
            // Eight hex digits give "9f6e04" followed by those digits; 48 give "9f6e24…".
            const std::string text = "9f6e" + std::string(form.length / 2 < 10 ? "0" : "") +
                                      std::to_string(form.length / 2) + form.text;
            CopyField(formFactor, text.c_str());
        }
    }
    copy.Hex(0xDF837F, pot.ff7cDf837f, 80, nullptr, 0);
    TLV_Free(tmpl, 'w');
    return copy.status;
}

// Steps run 1 (parse), 2 (files, dates, AID filter, flash), 11 (black list), 0 (confirmation), 10
// (amount limit), 12 (record tags), 5 (store), 4 (tickets), then 13.
void OfflineModeContactless::processStep() {
    TransactionRecord* r = GetTransactionRecord();
    switch (step) {
        case 1:
            step = 2;
            result = checkTransactionParams();
            if (result == 0) result = parseContactlessResult();
            if (result != 0) step = 13;
            break;
        case 2: {
            step = 11;
            result = 0;
            if (!checkOfflineFilesState()) {
                result = 8;
                step = 13;
                break;
            }
            if (checkTransactionDateByPass(isCard) != 0) {
                showExpiredCard();
                result = 8;
                step = 13;
                break;
            }
            // One candidate is built from the AID read in step 1. A forbidden AID is traced as hex
            // and fails with 8.
            std::memset(candidates, 0, sizeof(candidates));
            candidates[0].inUse = 1;
            candidates[0].aidLength = static_cast<uint16_t>(r->offlineAidLength);
            std::memcpy(candidates[0].aid, r->offlineAid, static_cast<size_t>(r->offlineAidLength));
            if (!filterCandidateAids(candidates, &selectedCount)) {
                char hex[40] = {};
                for (int i = 0; i < r->offlineAidLength && i < 16; ++i)
                    std::snprintf(hex + 2 * i, 3, "%02X", r->offlineAid[i]);
                TraceLog(TRACE_WARN, "[OFFLINE]", "Selected AID forbidden = %s", hex);
                result = 8;
                step = 13;
                break;
            }
            CopyField(r->resultCode, "01");
            if ((r->flashLevel & 0x1) != 0) {
                endStepOn(this, DealFlashInfoLevel1(0, r->offlineAid, r->offlineAidLength));
            }
            break;
        }
        case 11: {
            step = 0;
            int level = 0;
            // A black-list hit whose level is not the character '0' only sets the authorisation
            // mode to 0; the flow still goes on to the confirmation.
            if (checkBlackList(&level) && level != '0') r->pot.authorisationMode.value = 0;
            break;
        }
        case 0: askOfflineConfirmation(10, 13); break;
        case 10: {
            step = 12;
            // The first AIP byte comes from its first two hex digits; an empty AIP gives 0. When
            // bit 0x02 is clear ("19" → 0x19), an amount above OfflineCTLSMaxAmount refuses with
            // 1. The cast to uint32_t makes a negative amount compare as very large.
            char first[3] = {r->pot.aip.text[0], r->pot.aip.text[0] != '\0' ? r->pot.aip.text[1] : '\0', 0};
            const unsigned aip = static_cast<unsigned>(std::strtoul(first, nullptr, 16));
            if ((aip & 0x02) == 0 &&
                static_cast<unsigned long>(static_cast<uint32_t>(r->amount)) >
                    static_cast<unsigned long>(Options.OfflineCTLSMaxAmount)) {
                TraceLog(TRACE_INFO, "[PARSE CTLS]", "Montant de transaction > Montant max autoris\xE9");
                result = 1;
                step = 13;
            }
            break;
        }
        case 12:
            // Mended order: the record is stored before any ticket prints.
            step = 5;
            endStepOn(this, prepareRecordTags());
            break;
        case 5:
            step = 4;
            endStepOn(this, storeCardRecord(this, r->offlineAid, r->offlineAidLength));
            break;
        case 4:
            step = 13;
            printClientThenMerchant(this);
            break;
        default: step = 13; break;
    }
}

// The record is keyed by the AID read from the reader, the same one stored in step 5.
int OfflineModeContactless::prepareRecordTags() {
    TransactionRecord* r = GetTransactionRecord();
    return buildCardRecord(this, r->offlineAid, r->offlineAidLength);
}

// Reloads the server request's tags, then writes CSRS, a masked CSALL, the masked D1A, MD1016,
// MD1028 and D16 "53". Any tag call not returning 1 makes the result 8.
int OfflineModeContactless::addSpecificTags() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    LoadTagMessage(c->serverRequest, kPosBufferSize, 0);
    const auto& data = r->cardReadRecord.ctlsData;
    if (data.length > 0 && data.length <= kCtlsDataMax) {
        char outcome[3];
        std::snprintf(outcome, sizeof(outcome), "%02X", data.outcome);
        if (TAG_Replace("CSRS", outcome) != 1) return 8;
        // Static, so the reader data is not copied onto the stack; only its first data.length
        // bytes are used by each call.
        static unsigned char masked[kCtlsDataMax];
        std::memcpy(masked, data.bytes, static_cast<size_t>(data.length));
        auto mask = [&](const char* value, size_t room) {
            const int n = static_cast<int>(strnlen(value, room));
            MaskBytes(masked, data.length, reinterpret_cast<const unsigned char*>(value), n);
        };
        // The values as the reader gave them (bytes of 5A and 57) and as
        // texts (tracks).
        TlvNode* tmpl = TLV_NewPrimitive(0xE2, data.length, data.bytes);
        if (tmpl != nullptr) {
            static const unsigned int kTags[] = {0x5A, 0x57, 0x9F6B, 0x5F21, 0x5F22, 0x5F23};
            for (unsigned int tag : kTags) {
                const unsigned char* position = nullptr;
                // position carries the search point between calls, and guard caps each tag at 16
                // occurrences.
                for (int guard = 0; guard < 16; ++guard) {
                    char hex[2 * 256 + 2];
                    int length = sizeof(hex);
                    if (TLV_GetNextHex(tmpl, tag, hex, &length, &position) != 1 || length <= 0) break;
                    unsigned char bytes[256];
                    // The value's hex pairs become raw bytes so they match the data as the reader
                    // sent it; an odd last digit is ignored.
                    for (int i = 0; i < length / 2; ++i) {
                        char pair[3] = {hex[2 * i], hex[2 * i + 1], 0};
                        bytes[i] = static_cast<unsigned char>(std::strtoul(pair, nullptr, 16));
                    }
                    MaskBytes(masked, data.length, bytes, length / 2);
                }
            }
            TLV_Free(tmpl, 'w');
        }
        // These fields are masked as their characters, bounded by the field size when no
        // terminator is found.
        mask(r->cardNumber, sizeof(r->cardNumber));
        mask(r->terminalResultArea.ctlsTrack1, sizeof(r->terminalResultArea.ctlsTrack1));
        mask(r->terminalResultArea.ctlsTrack2, sizeof(r->terminalResultArea.ctlsTrack2));
        mask(r->cardReadRecord.track3Data, sizeof(r->cardReadRecord.track3Data));
        // The reader's CSALL was removed with the other clear card data; the
        // masked one takes its place.
        if (TAG_SetHex("CSALL", masked, data.length) != 1) return 8;
    }
    if (r->cardNumber[0] != '\0') {
        char pan[sizeof(r->cardNumber)];
        CopyField(pan, r->cardNumber);
        MaskPanMiddle(pan, '-');
        if (TAG_Replace("D1A", pan) != 1) return 8;
    }
    if (formFactor[0] != '\0' && TAG_Replace("MD1016", formFactor) != 1) return 8;
    if (customerDataLength > 0 && TAG_SetHex("MD1028", customerData, customerDataLength) != 1) return 8;
    // D16 is written last, so 0 comes back only when every tag above was set.
    return TAG_Replace("D16", "53") == 1 ? 0 : 8;
}
