// The EMV level-2 dialogue that a RUDA terminal runs for the offline modes:
// start (181), pre-validation (182), first continue (183), second continue
// (184), and the checks of the card data once the first continue is done.
#include "offline/terminal_l2.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include "core/dates.h"
#include "core/trace.h"
#include "offline/offline_protection.h"
#include "periph/terminal_box.h"
#include "protocols/doran/doran_emv.h"
#include "protocols/pv_status.h"
#include "protocols/ruda/ruda_apdu.h"
#include "protocols/ruda/ruda_card.h"
#include "protocols/ruda/ruda_level2.h"
#include "protocols/ruda/ruda_preval.h"

namespace {

constexpr int kStart = 181;
constexpr int kPreval = 182;
constexpr int kFirstContinue = 183;
constexpr int kSecondContinue = 184;
// Waits of the terminal's answers: the dialogue operations, then the second
// continue.
constexpr int kDialogueReadMs = 30000;
constexpr int kDialoguePollMs = 250;
constexpr int kSecondReadMs = 7000;
constexpr int kSecondPollMs = 30;
// Pre-validation rounds at most (the terminal asks again with state 24).
constexpr int kPrevalRounds = 10;

// Turns one hexadecimal digit, in either case, into its value from 0 to 15. Any other character
// gives -1, which FirstHexByte turns into an unreadable byte.
int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The first byte of a hexadecimal text; -1 when unreadable.
int FirstHexByte(const char* text, int length) {
    // Only the first two characters are read, so "9F1A" gives 0x9F = 159 and a one-character text
    // gives -1.
    if (length < 2) return -1;
    const int high = HexValue(text[0]), low = HexValue(text[1]);
    return high < 0 || low < 0 ? -1 : high * 16 + low;
}

// Fills the slots from the terminal's candidate records, up to the first
// one not in use; a value longer than its slot leaves the field absent.
void CopyCandidates(const RudaCandidateRecord* records, OfflineCandidate* slots) {
    // Stops at the smaller of the two tables. A record not found, or with an AID that is empty or
    // longer than the 16-byte slot, ends the copy, and the slots after it are not touched.
    for (int i = 0; i < kOfflineCandidateSlots && i < kRudal2CandidateMax; ++i) {
        const RudaCandidateRecord& r = records[i];
        if (r.found != 1) break;
        if (r.aidLength <= 0 || r.aidLength > static_cast<int32_t>(sizeof slots[i].aid)) break;
        OfflineCandidate& s = slots[i];
        // Zeroes the slot before filling it, so any field the record lacks reads as absent.
        std::memset(&s, 0, sizeof s);
        s.inUse = 1;
        s.aidLength = static_cast<uint16_t>(r.aidLength);
        std::memcpy(s.aid, r.aid, static_cast<size_t>(r.aidLength));
        // The label must be strictly shorter than its 41-byte room, so at most 40 characters are
        // copied and the zeroed last byte ends the text. label2 gets the same copy.
        if (r.labelLength > 0 && r.labelLength < static_cast<int32_t>(sizeof s.label)) {
            s.labelPresent = 1;
            s.labelLength = s.label2Length = static_cast<uint16_t>(r.labelLength);
            std::memcpy(s.label, r.label, static_cast<size_t>(r.labelLength));
            std::memcpy(s.label2, r.label, static_cast<size_t>(r.labelLength));
        }
        // The priority comes as two hexadecimal characters; "01" stores the single byte 1. Any
        // other length, or a digit that is not hexadecimal, leaves the priority absent.
        const int priority = r.priorityLength == 2 ? FirstHexByte(r.priority, 2) : -1;
        if (priority >= 0) {
            s.priorityPresent = 1;
            s.priorityLength = 1;
            s.priority[0] = static_cast<unsigned char>(priority);
        }
        // The FCI bytes may fill the whole 256-byte room (<=), because they are kept as bytes, not
        // as text.
        if (r.fciLength > 0 && r.fciLength <= static_cast<int32_t>(sizeof s.data)) {
            s.dataPresent = 1;
            s.dataLength = static_cast<uint16_t>(r.fciLength);
            std::memcpy(s.data, r.fci, static_cast<size_t>(r.fciLength));
        }
    }
}

// An expiry or effective date YYMM or YYMMDD as a valid date.
bool CardDateValid(const char* text, int length) {
    // Nine bytes hold "20", six digits and the terminator. "2512" becomes "20251201", with day 01
    // added. "251231" becomes "20251231". Any other length fails, and WCheckDate decides the rest.
    char date[9];
    if (length == 4)
        std::snprintf(date, sizeof date, "20%.4s01", text);
    else if (length == 6)
        std::snprintf(date, sizeof date, "20%.6s", text);
    else
        return false;
    return WCheckDate(date) == 1;
}

// The card data checks after the first continue: 63, or the first failure.
int CheckCardData(POT* pot) {
    // A negative length, or one beyond the field's text capacity, counts as absent.
    auto has = [](int32_t length, int capacity) { return length > 0 && length <= capacity; };
    if (!has(pot->pan.length, PotText<20>::kCapacity)) {
        WSysError("-- ERROR -- [EMV_controlePresencePAN] PAN absent");
        return -70;
    }
    // A missing track-2 equivalent is built from the PAN, with the expiry and service code passed
    // as null when absent. Failure of the build gives -73.
    if (!has(pot->track2Equivalent.length, PotText<40>::kCapacity)) {
        char image[kTrack2ImageLength + 1];
        const char* service = has(pot->serviceCode.length, PotText<4>::kCapacity) ? pot->serviceCode.text : nullptr;
        const char* expiry = has(pot->expiryDate.length, PotText<6>::kCapacity) ? pot->expiryDate.text : nullptr;
        if (buildTrack2Image(image, pot->pan.text, expiry, service) != 1) return -73;
        std::memcpy(pot->track2Equivalent.text, image, sizeof image);
        pot->track2Equivalent.length = kTrack2ImageLength;
    }
    // Checks all five mandatory fields and traces each missing one before returning, so a single
    // run reports every gap.
    bool complete = true;
    const struct {
        bool present;
        const char* text;
    } mandatory[] = {
        {has(pot->aip.length, PotText<4>::kCapacity), "-- ERROR -- Donnee AIP data missing"},
        {has(pot->expiryDate.length, PotText<6>::kCapacity), "-- ERROR -- Application end of validity data missing"},
        {has(pot->pan.length, PotText<20>::kCapacity), "-- ERROR -- PAN Number data missing"},
        {has(pot->cdol1.length, PotText<256>::kCapacity), "-- ERROR -- CDOL1 data missing"},
        {has(pot->cdol2.length, PotText<256>::kCapacity), "-- ERROR -- CDOL2 data missing"},
    };
    for (const auto& m : mandatory)
        if (!m.present) {
            WSysError("%s", m.text);
            complete = false;
        }
    if (!complete) return -70;
    // Reads the first AIP byte: with "5C00", 0x5C has bit 0x10 set, so a CVM list of 1 to 15
    // characters gives -70.
    const int aip = FirstHexByte(pot->aip.text, pot->aip.length);
    if (aip < 0) return -70;
    if ((aip & 0x10) != 0 && pot->cvmList.length > 0 && pot->cvmList.length < 16) {
        WSysError("-- ERROR -- CVM List sans CVR");
        return -70;
    }
    // The expiry date is always checked. The effective date is checked only when present.
    const bool effectiveGiven = has(pot->effectiveDate.length, PotText<6>::kCapacity);
    if (!CardDateValid(pot->expiryDate.text, pot->expiryDate.length) ||
        (effectiveGiven && !CardDateValid(pot->effectiveDate.text, pot->effectiveDate.length))) {
        WSysError("-- ERROR -- Date de validite de format invalide");
        return -70;
    }
    return 63;
}

}  // namespace

int startTransacTerminal(int function, POT* pot, int64_t amount, int currency, OfflineCandidate* slots) {
    if (pot == nullptr || slots == nullptr) return 33;
    pot->amount = PotNumber{1, amount};
    pot->currencyCode = PotNumber{1, currency};
    // Records start zeroed, so any record the terminal leaves unfilled has found 0 and stops
    // CopyCandidates.
    RudaCandidateRecord records[kRudal2CandidateMax] = {};
    // On any non-zero status the slots are left as they were.
    if (EPAP_CallTermCtTransaction(function, pot, records, nullptr, nullptr, nullptr, kStart) != 0) return 33;
    CopyCandidates(records, slots);
    return 0;
}

int prevalContinueTransacTerminal(int function, POT* pot, OfflineCandidate* slots) {
    if (pot == nullptr || slots == nullptr) return -1;
    // Each round rebuilds the request list from the current slots and stops at the first slot
    // whose AID length is 0.
    for (int round = 0; round < kPrevalRounds; ++round) {
        RudaCandidateEntry list[kRudaCandidateListMax] = {};
        for (int i = 0; i < kOfflineCandidateSlots && i < kRudaCandidateListMax && slots[i].aidLength != 0; ++i) {
            const OfflineCandidate& s = slots[i];
            // An AID length beyond 16 bytes is sent as empty. Each byte becomes two uppercase
            // digits: {0xA0, 0x00} gives "A000" with length 4. The 2k+1 bound keeps each
            // three-byte snprintf inside the entry.
            const int aidLength = s.aidLength <= sizeof s.aid ? s.aidLength : 0;
            for (int k = 0; k < aidLength && 2 * k + 1 < static_cast<int>(sizeof list[i].aid); ++k)
                std::snprintf(list[i].aid + 2 * k, 3, "%02X", s.aid[k]);
            list[i].aidLength = 2 * aidLength;
            if (s.label2Length > 0 && s.label2Length <= sizeof list[i].label) {
                list[i].labelLength = s.label2Length;
                std::memcpy(list[i].label, s.label2, s.label2Length);
            }
        }
        // The request takes the list, the answer the candidate records: the
        // two cannot share the dialogue call's arguments.
        RudaCandidateRecord records[kRudal2CandidateMax] = {};
        // The state tells whether this answer asks for another round.
        pot->services[0].state = 0;
        int status = EPAP_SetCommand(function, kPreval, pot, list);
        if (status == 0) status = EPAP_SendScriptCommands();
        if (status == 0) status = EPAP_GetResultEx(function, kPreval, kDialogueReadMs, kDialoguePollMs, pot, records);
        // Reads once more, with the same waits, when the first read is not yet ready.
        if (status == PV_NOT_YET)
            status = EPAP_GetResultEx(function, kPreval, kDialogueReadMs, kDialoguePollMs, pot, records);
        // Cleared whatever the status, before any return.
        EPAP_ClearAll();
        if (status != 0) return -1;
        // All ten slots are emptied before the refill, so a shorter answer leaves no earlier
        // candidates behind.
        std::memset(slots, 0, sizeof(OfflineCandidate) * kOfflineCandidateSlots);
        CopyCandidates(records, slots);
        // Only this state asks for another round. Any other state ends with 63, and ten asking
        // rounds end with -1.
        if (pot->services[0].state != RUDA_OUTCOME_SW_6985) return 63;
    }
    WSysError("-- ERROR -- [prevalContinueTransacTerminal] Pre-validation toujours demandee apres %d essais",
              kPrevalRounds);
    return -1;
}

int firstContinueTransacTerminal(int function, POT* pot, const char* version, const char* actionCodes) {
    // Missing values give -5 even when pot is null.
    if (version == nullptr || version[0] == '\0' || actionCodes == nullptr || actionCodes[0] == '\0') {
        WSysError("@@ DEBUG @@ [firstContinueTransacTerminal]  Version de l'AID ou TACs absent");
        return -5;
    }
    if (pot == nullptr) return -1;
    // The action codes as three texts of ten characters: DFDF07, DFDF08,
    // then DFDF06 (empty when only two are given).
    char pieces[3][11] = {};
    // A 30-character text gives three pieces of ten; a 20-character text leaves the third empty;
    // characters past the 30th are ignored.
    const size_t length = std::strlen(actionCodes);
    for (int k = 0; k < 3; ++k)
        if (length > static_cast<size_t>(10 * k))
            std::snprintf(pieces[k], sizeof pieces[k], "%.10s", actionCodes + 10 * k);
    // The second field stays null. The const_cast only fits the call's non-const argument.
    const RudaContinueValues values{version, nullptr, pieces[0], pieces[1], pieces[2]};
    if (EPAP_CallTermCtTransaction(function, pot, const_cast<RudaContinueValues*>(&values), nullptr, nullptr, nullptr,
                                   kFirstContinue) != 0)
        return -1;
    return 63;
}

int secondContinueTransacTerminal(int function, POT* pot) {
    WSysError("** INFO. ** [secondContinueTransacTerminal]  Envoi commande Level2_Ruda");
    // The trace is written even when pot is null.
    if (pot == nullptr) return -1;
    // If the set or send fails, the command is cleared and -1 returned without any read.
    int status = EPAP_SetCommand(function, kSecondContinue, pot);
    if (status == 0) status = EPAP_SendScriptCommands();
    if (status != 0) {
        EPAP_ClearAll();
        return -1;
    }
    // Uses shorter waits than the other operations, 7000 ms polled every 30 ms, with one more read
    // when not yet ready.
    status = EPAP_GetResultEx(function, kSecondContinue, kSecondReadMs, kSecondPollMs, pot);
    if (status == PV_NOT_YET) status = EPAP_GetResultEx(function, kSecondContinue, kSecondReadMs, kSecondPollMs, pot);
    EPAP_ClearAll();
    return status != 0 ? -1 : 63;
}

int continueTransacTerminal(int function, POT* pot, const char* version, const char* actionCodes) {
    if (pot == nullptr) return -1;
    // Set before the services and the first continue.
    DRN_SetCdolAsBytes(1);
    for (int i = 0; i < kPotServiceCount; ++i) {
        // Gives the first eleven services one bit each, 1, 2, 4 up to 1024, and the others 0.
        // Every state is cleared.
        pot->services[i].mask = i < 11 ? 1 << i : 0;
        pot->services[i].state = 0;
    }
    // Cardholder verification already performed: no first continue.
    const int tsi = pot->tsi.length > 0 && pot->tsi.length <= PotText<10>::kCapacity
                        ? FirstHexByte(pot->tsi.text, pot->tsi.length)
                        : -1;
    // A TSI of "4800" gives 0x48, which has 0x40 set, so the first continue is skipped. An absent
    // or unreadable TSI runs it.
    if (tsi < 0 || (tsi & 0x40) == 0) {
        const int r = firstContinueTransacTerminal(function, pot, version, actionCodes);
        // A failed first continue returns its own code (-5 or -1) and skips the card checks.
        if (r != 63) return r;
    }
    return CheckCardData(pot);
}

