// The tag messages of an offline mode: the stored record (built in the
// server request buffer), the answer to the cash register (in the server
// answer buffer), and the flash information exchanged with the cash
// register.
#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "core/uuid_text.h"
#include "offline/offline_manager.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_protection.h"
#include "platform/card_data_rules.h"
#include "platform/clock.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "station/options.h"
#include "station/pos_link.h"
#include "station/server_exchange.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_commands.h"

namespace {

// Trace category put in front of every log line of the offline mode written with it in this file.
constexpr const char* kCat = "[OFFLINE]";
// Total wait for the cash register's reply to a flash info, counted from the first poll, so one
// minute across every wait-and-poll round.
constexpr int64_t kFlashReplyWaitMs = 60000;

// True for the command codes c5, c6 and c7 only; for these, a record not of version 1 also gets
// the sequence tag D17.
bool IsExactPreAuthorisation(const char* cd) {
    return std::strcmp(cd, "c5") == 0 || std::strcmp(cd, "c6") == 0 || std::strcmp(cd, "c7") == 0;
}

// A value made only of spaces counts as unset, so an empty or blank Options.Beneficiaire leaves
// D28 out of the answer.
bool BeneficiarySet() {
    for (const char* p = Options.Beneficiaire; *p != '\0'; ++p)
        if (*p != ' ') return true;
    return false;
}

// A value read from a tag message through a reader of its own.
bool ReadTag(char* message, const char* code, std::string* out) {
    // A local ATAG_BUFFER is used, so the writer loaded by LoadTagMessage is left where it was.
    // False when the message cannot be read or the code is absent. The static value buffer is
    // shared by every call, and out receives a copy of it.
    ATAG_BUFFER tags;
    ATAG_Init(&tags);
    if (ATAG_InitRead(&tags, message, kPosBufferSize, 0) != 1) return false;
    static char value[TAG_MESSAGE_BUFFER_SIZE];
    if (ATAG_Get(&tags, code, value, sizeof(value), 1) != 1) return false;
    out->assign(value);
    return true;
}

// A text slot of POT written when it holds a value.
template <int N>
bool PutText(const char* code, const PotText<N>& slot) {
    // A slot with length zero or less, or marked kPotAsked, is passed over and counts as success.
    // Only a failing TAG_Set gives false, and that ends the && chains in addCommonTags.
    if (slot.length <= 0 || slot.length == kPotAsked) return true;
    return TAG_Set(code, slot.text) == 1;
}

// DDMMYY of a YYMMDD or YYYYMMDD date, empty for any other length.
std::string DayFirstDate(const char* date, bool warn) {
    // strnlen stops at 9, so any text of 9 characters or more falls to the warning. Example:
    // "240315" gives "15"+"03"+"24" = "150324"; "20240315" takes offsets 6, 4 and 2 and gives the
    // same "150324".
    const size_t n = strnlen(date, 9);
    if (n == 6) return std::string(date + 4, 2) + std::string(date + 2, 2) + std::string(date, 2);
    if (n == 8) return std::string(date + 6, 2) + std::string(date + 4, 2) + std::string(date + 2, 2);
    if (warn) TraceLog(TRACE_WARN, kCat, "formatAnswer - Unexpected date length = %u chars", static_cast<unsigned>(n));
    return std::string();
}

// YYMMDD of the record's date (the last six characters of YYYYMMDD).
std::string SixCharDate(const char* date) {
    // "20240315" gives "240315". A date shorter than six characters is returned whole.
    const size_t n = strnlen(date, 9);
    return n >= 6 ? std::string(date + n - 6, 6) : std::string(date, n);
}

}  // namespace

// D16 code from the offline payment type. Type 45 gives "27" for any technology. Types 46 and 48
// give "24". Any other type gives "20". Both "24" and "20" become "53" when the card was read
// contactless.
const char* OfflineModeManager::getOfflineTransactionType() {
    TransactionRecord* r = GetTransactionRecord();
    const bool ctls = r->cardReadRecord.technology == CARD_TECH_CONTACTLESS;
    switch (offlinePaymentType()) {
        case 45: return "27";
        case 46:
        case 48: return ctls ? "53" : "24";
        default: return ctls ? "53" : "20";
    }
}

// D17 is the station padded to three characters followed by the transaction number. A contactless
// read uses Options.TransactionNumber, and any other read uses Options.OfflineTransactionNumber.
// Example: station "7" and number "0042" give "0070042". The writer is loaded on the buffer passed
// in, so later tag writes go there. Returns 8 when loading or replacing fails, else 0.
int OfflineModeManager::addSequenceTag(char* buffer) {
    TransactionRecord* r = GetTransactionRecord();
    const char* number = r->cardReadRecord.technology == CARD_TECH_CONTACTLESS ? Options.TransactionNumber
                                                                                : Options.OfflineTransactionNumber;
    // The station padded on the left with '0' to three characters.
    std::string station(r->station, strnlen(r->station, sizeof(r->station)));
    if (station.size() < 3) station.insert(0, 3 - station.size(), '0');
    const std::string sequence = station + number;
    if (LoadTagMessage(buffer, kPosBufferSize, 0) != 1) return 8;
    return TAG_Replace("D17", sequence.c_str()) == 1 ? 0 : 8;
}

// Writes the record's tags into the server request and returns 1 at the first failing write, 0
// when all are done. D16 is the card transaction type, or "70" when the record is not a card. E7
// is replaced, not added, so an E7 already in the request is kept single.
int OfflineModeManager::prepareRecordTags() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (LoadTagMessage(c->serverRequest, kPosBufferSize, 0) != 1) return 1;
    const char* d16 = isCard ? getOfflineTransactionType() : "70";
    if (TAG_Set("D16", d16) != 1 || TAG_Set("E6", purchaseOrder) != 1 || TAG_Replace("E7", invoiceNumber) != 1 ||
        TAG_Set("D32", "1") != 1 || TAG_Set("D45", "2") != 1 || TAG_Set("TT", "3") != 1)
        return 1;
    // Nothing to add when no card data was read (not a failure).
    AddCardDataTags();
    // D90 is written only when the option holds a value, and r->d90Added records that it was.
    if (Options.NumTrsMonCaisse[0] != '\0') {
        if (TAG_Set("D90", Options.NumTrsMonCaisse) != 1) return 1;
        r->d90Added = 1;
    }
    // DBD carries the version. A card record of version 1 is set to chip technology, and its
    // number is protected into D8Z. Any other version gets D1S and, for c5/c6/c7, D17.
    const int version = getOfflineVersion();
    if (TAG_SetInt("DBD", version) != 1) return 1;
    if (version == 1) {
        if (isCard) r->cardReadRecord.technology = CARD_TECH_CHIP;
        if (r->cardNumber[0] != '\0') {
            char pan[kProtectedClearSize] = {};
            CopyField(pan, r->cardNumber);
            char protectedPan[kProtectedValueSize] = {};
            // The protected form goes into D8Z before the clear copies are masked below, so the
            // request keeps the number only in its protected form.
            if (ProtectCardValue(1, pan, protectedPan) != 1 || TAG_Set("D8Z", protectedPan) != 1) return 1;
            // Mended: every copy of the number is masked, not only the first.
            char masked[sizeof(r->cardNumber)];
            CopyField(masked, r->cardNumber);
            // The masked copy has the same length as the number, so memcpy overwrites each match
            // in place. The search goes on from at + length, past the copy just masked. The length
            // > 0 guard matters because strstr with an empty needle matches at once, and the loop
            // would never end.
            const int length = static_cast<int>(std::strlen(masked));
            MaskAllButLastFour(masked, length, '-');
            if (length > 0) {
                for (char* at = std::strstr(c->serverRequest, r->cardNumber); at != nullptr;
                     at = std::strstr(at + length, r->cardNumber))
                    std::memcpy(at, masked, static_cast<size_t>(length));
            }
        }
    } else {
        // Type 48 gives "102000". A chip or contactless read gives "102100". Any other read gives
        // "102500".
        const char* d1s = offlinePaymentType() == 48                                   ? "102000"
                          : (r->cardReadRecord.technology == CARD_TECH_CHIP ||
                             r->cardReadRecord.technology == CARD_TECH_CONTACTLESS) ? "102100"
                                                                                    : "102500";
        if (TAG_Set("D1S", d1s) != 1) return 1;
        if (IsExactPreAuthorisation(r->command)) {
            if (addSequenceTag(c->serverRequest) != 0) return 1;
        }
    }
    // The writer is loaded on the request again after the branches above, which may have moved it;
    // the result is not checked.
    LoadTagMessage(c->serverRequest, kPosBufferSize, 0);
    // MF is written only when the terminal's serial number is known.
    if (TerminalSerialNumberKnown() && TAG_Replace("MF", r->terminalSerialNumber) != 1) return 1;
    std::string uuid;
    // A request that already carries a non-empty UUID keeps it. Otherwise a new UUID is made, and
    // failing to make or write it returns 1.
    if (!ReadTag(c->serverRequest, "UUID", &uuid) || uuid.empty()) {
        UuidHolder fresh = CreateUuidString();
        if (!fresh || TAG_Replace("UUID", fresh.get()) != 1) return 1;
    }
    return 0;
}

// Writes the chip data of the record's POT into the server request. Only the first application
// code goes into TC4. Each write is chained with &&, so the first failure skips the rest, and the
// result is 8. The result is 0 when every write succeeds.
int OfflineModeManager::addCommonTags(const unsigned char* aid, int length) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (LoadTagMessage(c->serverRequest, kPosBufferSize, 0) != 1) {
        TraceLog(TRACE_ERROR, "[ADD COMMON]", "Erreur lors de l'initialisation du buffer d'ecriture");
        return 8;
    }
    const TerminalResultArea& area = r->terminalResultArea;
    if (area.applicationCodeCount > 0 && TAG_Set("TC4", area.applicationCodes[0]) != 1) {
        TraceLog(TRACE_ERROR, "[ADD COMMON]", "Erreur de la position du code application");
        return 8;
    }
    const POT& pot = r->pot;
    bool ok = true;
    // D1E takes the six-character form of the date; an empty date or time leaves its tag out.
    if (r->transactionDate[0] != '\0') ok = ok && TAG_Set("D1E", SixCharDate(r->transactionDate).c_str()) == 1;
    if (r->transactionTime[0] != '\0') ok = ok && TAG_Set("D1F", r->transactionTime) == 1;
    ok = ok && PutText("MD839", pot.aip) && PutText("MD846", pot.cvmList) && PutText("MD853", pot.expiryDate) &&
         PutText("MD837", pot.effectiveDate);
    // The AID is written as hex, and only when a pointer and a positive length are given.
    if (aid != nullptr && length > 0) ok = ok && TAG_SetHex("MD838", aid, length) == 1;
    ok = ok && PutText("MD841", pot.tag9f07) && PutText("MD849", pot.iacDefault) && PutText("MD850", pot.iacDenial) &&
         PutText("MD851", pot.iacOnline) && PutText("MD852", pot.issuerApplicationData) &&
         PutText("MD836", pot.cryptogram1) && PutText("MD845", pot.cryptogramInfo1) &&
         PutText("MD836-1", pot.cryptogram2) && PutText("MD845-1", pot.cryptogramInfo2);
    // The ATC is written only when its flag is 1, as an int.
    if (pot.atc.flag == 1) ok = ok && TAG_SetInt("MD840", static_cast<int>(pot.atc.value)) == 1;
    ok = ok && PutText("MD858", pot.tvr) && PutText("M9B", pot.tsi) && PutText("MD847", pot.cvmResults);
    if (r->offlineLabelLength > 0) ok = ok && TAG_Set("MD892", r->offlineLabel) == 1;
    if (!ok) {
        TraceLog(TRACE_ERROR, "[ADD COMMON]", "Erreur lors de l'initialisation du buffer d'ecriture");
        return 8;
    }
    return 0;
}

// Builds the answer to the cash register in the server answer buffer. The results of the TAG
// writes are not checked; the return value is that of addSequenceTag, 0 or 8. An empty result code
// is first set to "31".
int OfflineModeManager::formatAnswer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (r->resultCode[0] == '\0') CopyField(r->resultCode, "31");
    LoadTagMessage(c->serverAnswer, kPosBufferSize, 1);
    TAG_Set("SS", "A");
    TAG_Set("PS", r->station);
    TAG_Set("SV", r->service);
    TAG_Set("CD", r->command);
    TAG_Set("RS", r->resultCode);
    if (purchaseOrder[0] != '\0') TAG_Set("E6", purchaseOrder);
    if (invoiceNumber[0] != '\0') TAG_Set("E7", invoiceNumber);
    // D0 and D1 both carry the currency, and D10 and D11 both carry the amount.
    if (r->currencyPresent) {
        TAG_SetInt("D0", r->currency);
        TAG_SetInt("D1", r->currency);
    }
    if (r->amountPresent) {
        TAG_SetLong("D10", r->amount);
        TAG_SetLong("D11", r->amount);
    }
    // D1E is written day first, and is written empty when the date length is neither 6 nor 8.
    TAG_Set("D1E", DayFirstDate(r->transactionDate, true).c_str());
    TAG_Set("D1F", r->transactionTime);
    // D15 is set only for technologies 0, 2, 4, 7 and 10, mapped to "0", "1", "2", "7" and "10".
    // Any other value leaves it out.
    if (r->cardReadRecord.presentCount != 0) {
        switch (r->cardReadRecord.technology) {
            case 0: TAG_Set("D15", "0"); break;
            case 2: TAG_Set("D15", "1"); break;
            case 4: TAG_Set("D15", "2"); break;
            case 7: TAG_Set("D15", "7"); break;
            case 10: TAG_Set("D15", "10"); break;
            default: break;
        }
    }
    // Only a local copy is masked with '0'; the record's card number stays as it was.
    if (r->cardNumber[0] != '\0') {
        char masked[sizeof(r->cardNumber)];
        CopyField(masked, r->cardNumber);
        MaskPanMiddle(masked, '0');
        TAG_Set("D1A", masked);
    }
    if (r->expiryDate[0] != '\0') TAG_Set("D18", r->expiryDate);
    // Without a service code, one is taken from the track-2 equivalent. It is stored back in the
    // record with its length, so later calls find it there.
    if (r->serviceCode[0] != '\0') {
        TAG_Set("D1K", r->serviceCode);
    } else if (r->pot.track2Equivalent.length > 0 && r->pot.track2Equivalent.length != kPotAsked) {
        char pan[41] = {};
        char expiry[8] = {};
        char service[8] = {};
        if (parseTrack2Image(r->pot.track2Equivalent.text, pan, expiry, service) >= 0 && service[0] != '\0') {
            CopyField(r->serviceCode, service);
            r->serviceCodeLength = static_cast<int32_t>(std::strlen(r->serviceCode));
            TAG_Set("D1K", r->serviceCode);
        }
    }
    // For service "s0", D1S follows the rule of prepareRecordTags, except that the choice outside
    // type 48 rests on signatureRequired: "102500" when a signature is required, else "102100".
    if (std::strcmp(r->service, "s0") == 0) {
        TAG_Set("D16", getOfflineTransactionType());
        TAG_Set("D3E", "0000");
        TAG_Set("D1S", offlinePaymentType() == 48 ? "102000" : signatureRequired ? "102500" : "102100");
        if (r->offlineAidLength > 0) TAG_SetHex("MD838", r->offlineAid, r->offlineAidLength);
        if (r->offlineLabelLength > 0) TAG_Set("MD892", r->offlineLabel);
    } else {
        TAG_Set("D16", "70");
        // The cheque line follows the masked number; both are kept.
        if (r->cardReadRecord.eventLength != 0) TAG_Set("D1A", r->cardReadRecord.eventData);
    }
    if (BeneficiarySet()) TAG_Set("D28", Options.Beneficiaire);
    TAG_Set("D32", "4");
    // VWAY is written only for version 2.
    if (getOfflineVersion() == 2) TAG_Set("VWAY", "4");
    // The answer ends with D17, and the writer is left loaded on the answer buffer.
    return addSequenceTag(c->serverAnswer);
}

// Only kind 0 (D3G "fgs") and kind 1 ("ftr") are taken; any other kind returns -1. The answer is
// rebuilt as service s11, copied to the cash register and polled. Returns: -1 on a failed
// dialogue; 0 when OfflineFlashInfoBehavior is 'N' or 'n', with no reply awaited; the result of
// parseFlashInfoResponse when a reply comes; 6 when the minute runs out.
int OfflineModeManager::DealFlashInfoLevel1(int kind, const unsigned char* aid, int aidLength) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (kind != 0 && kind != 1) {
        TraceLog(TRACE_ERROR, kCat, "[DealFlashInfoLevel1] --> Wrong type of flash info set");
        return -1;
    }
    formatAnswer();
    // The writer is loaded on the finished answer again before its tags are replaced.
    LoadTagMessage(c->serverAnswer, kPosBufferSize, 0);
    TAG_Replace("SV", "s11");
    TAG_Replace("D3G", kind == 0 ? "fgs" : "ftr");
    if (getOfflineVersion() == 2 && kind == 1) {
        // The second cryptogram is used when it holds a value, else the first. D1Z is written only
        // when the chosen slot is filled.
        const auto& crypto = r->pot.cryptogram2.length > 0 && r->pot.cryptogram2.length != kPotAsked
                                 ? r->pot.cryptogram2
                                 : r->pot.cryptogram1;
        if (crypto.length > 0 && crypto.length != kPotAsked) TAG_Set("D1Z", crypto.text);
        TAG_Set("D1I", "*");
        // The answer may carry them already: one of each.
        if (aid != nullptr && aidLength > 0) {
            // TAG_Remove edits the buffer directly, so the writer is loaded again before the new
            // MD838 is set.
            TAG_Remove(c->serverAnswer, "MD838");
            LoadTagMessage(c->serverAnswer, kPosBufferSize, 0);
            TAG_SetHex("MD838", aid, aidLength);
        }
        if (r->offlineLabelLength > 0) TAG_Replace("MD892", r->offlineLabel);
    }
    // The poll sends what posAnswer holds.
    CopyField(c->posAnswer, c->serverAnswer);
    // The poll that sends the flash may already take the reply.
    int polled = ZelDiaPoll(c);
    if (polled < 0) {
        TraceLog(TRACE_ERROR, kCat, "[DealFlashInfoLevel1] --> Dialogue TPV echoue");
        return -1;
    }
    if (std::toupper(static_cast<unsigned char>(Options.OfflineFlashInfoBehavior)) == 'N') return 0;
    const int64_t stamp = plat::MonotonicMs();
    for (;;) {
        // A poll result of 10 or more is taken as the reply. The verdict is sent back as "1"
        // (refused) or "0" in a further poll, whose result is not checked.
        if (polled >= 10) {
            const int refused = parseFlashInfoResponse(kind);
            c->posRequest[0] = '\0';
            c->posAnswer[0] = '\0';
            CopyField(c->posAnswer, refused != 0 ? "1" : "0");
            ZelDiaPoll(c);
            return refused;
        }
        // Example: 45000 ms after the stamp, the next wait is at most 15000 ms; at 60000 ms or
        // more, the loop ends with 6.
        const int64_t remaining = kFlashReplyWaitMs - (plat::MonotonicMs() - stamp);
        if (remaining <= 0) break;
        ZelDiaWaitRequest(c->posLink, remaining, nullptr);
        polled = ZelDiaPoll(c);
        if (polled < 0) {
            TraceLog(TRACE_ERROR, kCat, "[DealFlashInfoLevel1] --> Dialogue TPV echoue");
            return -1;
        }
    }
    TraceLog(TRACE_ERROR, kCat, "[dealFlashInfo] --> Reponse au flash info non-recu a temps");
    return 6;
}

// Returns 1 to refuse and 0 to accept. Kind 0 takes a new amount, the CD and the currency from the
// cash register's request. Both kinds then take E6 and RS.
int OfflineModeManager::parseFlashInfoResponse(int kind) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    std::string value;
    if (kind == 0) {
        // The amount before the reply; a change triggers the limit checks below.
        const int32_t before = r->amount;
        if (ReadTag(c->posRequest, "D10", &value)) {
            char* end = nullptr;
            const long long amount = std::strtoll(value.c_str(), &end, 10);
            // Empty text, trailing characters, negatives and values above INT32_MAX are refused.
            // Example: "1500" gives 1500, while "12a" returns 1.
            if (value.empty() || *end != '\0' || amount < 0 || amount > INT32_MAX) return 1;
            r->amount = static_cast<int32_t>(amount);
        } else {
            // Mended: without a new amount the amount stays as it was.
            TraceLog(TRACE_INFO, kCat, "[parseFlashInfoResponse] --> Montant de transaction absent");
        }
        // amountPresent is set even without D10. D10 and D11 of the server request are rewritten
        // with the current amount.
        r->amountPresent = 1;
        LoadTagMessage(c->serverRequest, kPosBufferSize, 0);
        TAG_Replace("D10", std::to_string(r->amount).c_str());
        TAG_Replace("D11", std::to_string(r->amount).c_str());
        std::string cd;
        // A missing CD leaves cd empty, and the reply is refused.
        ReadTag(c->posRequest, "CD", &cd);
        if (cd != "c1" && cd != "c5" && cd != "c6" && cd != "c7") return 1;
        if (!ReadTag(c->posRequest, "D0", &value)) {
            TraceLog(TRACE_ERROR, kCat, "[parseFlashInfoResponse] --> Monnaie de transaction absente");
            return 1;
        }
        // The currency is stored in the record and the request before it is checked, so a refused
        // currency still stays there. Only 978 is accepted.
        r->currency = std::atoi(value.c_str());
        r->currencyPresent = 1;
        LoadTagMessage(c->serverRequest, kPosBufferSize, 0);
        TAG_Replace("D0", value.c_str());
        TAG_Replace("D1", value.c_str());
        if (r->currency != 978) {
            TraceLog(TRACE_ERROR, kCat, "[parseFlashInfoResponse] --> Monnaie de transaction non acceptable");
            return 1;
        }
        // Mended: a changed amount meets the limits again.
        if (r->amount != before) {
            // The contactless limit applies only when bit 0x02 of the AIP's first byte is clear.
            // Example: AIP "5800" gives 0x58 & 0x02 = 0, so an amount above OfflineCTLSMaxAmount
            // refuses. isOfflineAllowed is asked again for the new amount.
            const bool ctlsOver = r->cardReadRecord.technology == CARD_TECH_CONTACTLESS &&
                                  (std::strtol(std::string(r->pot.aip.text, 2).c_str(), nullptr, 16) & 0x02) == 0 &&
                                  static_cast<unsigned long>(r->amount) > static_cast<unsigned long>(Options.OfflineCTLSMaxAmount);
            const bool maxOver = Options.IsServerCompatibleV2 >= 1 &&
                                 static_cast<unsigned long>(r->amount) > static_cast<unsigned long>(Options.OfflineMaxAmount);
            if (ctlsOver || maxOver || !isOfflineAllowed()) {
                TraceLog(TRACE_ERROR, kCat, "[parseFlashInfoResponse] --> Montant de transaction non acceptable");
                return 1;
            }
        }
    }
    // E6 always replaces the request's E6, but it reaches purchaseOrder only when it has 12
    // characters or fewer.
    if (ReadTag(c->posRequest, "E6", &value)) {
        LoadTagMessage(c->serverRequest, kPosBufferSize, 0);
        TAG_Replace("E6", value.c_str());
        if (value.size() <= 12) CopyField(purchaseOrder, value.c_str());
    }
    // RS above 10 refuses. Example: "11" returns 1, while "10" passes.
    if (ReadTag(c->posRequest, "RS", &value) && std::atoi(value.c_str()) > 10) return 1;
    return 0;
}

// Each listed tag is removed until none is left, so duplicates go too. TC3 is removed as well when
// the technology lies from CARD_TECH_ISO1 to CARD_TECH_ISO3.
void scrubRecordCardData() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    static const char* const kDropped[] = {"CSALL", "D2F", "D6J", "D6K", "CSGPO", "CSRED", "CSGAC", "CSSUP"};
    for (const char* code : kDropped)
        while (TAG_Count(c->serverRequest, code) > 0) TAG_Remove(c->serverRequest, code);
    const int technology = r->cardReadRecord.technology;
    if (technology >= CARD_TECH_ISO1 && technology <= CARD_TECH_ISO3)
        while (TAG_Count(c->serverRequest, "TC3") > 0) TAG_Remove(c->serverRequest, "TC3");
}

// Returns 8 when the server request still shows card data in clear, else 0. It searches for the
// record's card values as text, and for any card-number or track tag present.
int checkRecordCardData() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    const int technology = r->cardReadRecord.technology;

    // Values shorter than 7 characters say nothing of a card.
    auto holds = [&](const char* value, size_t room) {
        // strnlen bounds each value by its field size, so a field without a terminator is read no
        // further than its own room.
        const size_t n = value != nullptr ? strnlen(value, room) : 0;
        return n >= 7 && std::strstr(c->serverRequest, std::string(value, n).c_str()) != nullptr;
    };
    bool clear = holds(r->cardNumber, sizeof(r->cardNumber)) ||
                 holds(r->cardReadRecord.track1Data, sizeof(r->cardReadRecord.track1Data)) ||
                 holds(r->cardReadRecord.track3Data, sizeof(r->cardReadRecord.track3Data)) ||
                 holds(r->terminalResultArea.ctlsTrack1, sizeof(r->terminalResultArea.ctlsTrack1)) ||
                 holds(r->terminalResultArea.ctlsTrack2, sizeof(r->terminalResultArea.ctlsTrack2)) ||
                 holds(r->pot.track2Equivalent.text, sizeof(r->pot.track2Equivalent.text)) ||
                 holds(r->pot.pan.text, sizeof(r->pot.pan.text));
    if (technology >= CARD_TECH_ISO1 && technology <= CARD_TECH_ISO3)
        clear = clear || holds(r->cardReadRecord.eventData, sizeof(r->cardReadRecord.eventData));
    // Only presence is tested here, so one occurrence of a card-number or track tag is enough. D1A
    // is not judged by presence; the record's clear number in it is still caught by the value
    // search above.
    for (const carddata::SensitiveTag& tag : carddata::SensitiveTags()) {
        if (tag.rule != carddata::TagRule::CardNumber && tag.rule != carddata::TagRule::Track) continue;
        if (std::strcmp(tag.code, "D1A") == 0) continue;
        if (TAG_Count(c->serverRequest, tag.code) > 0) clear = true;
    }
    if (clear) {
        TraceLog(TRACE_ERROR, kCat, "Donnees carte en clair dans l'enregistrement");
        return 8;
    }
    return 0;
}
