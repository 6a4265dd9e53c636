// RUDA card reading: requests and answers.
#include "protocols/ruda/ruda_card.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "core/tlv.h"
#include "core/trace.h"
#include "protocols/ruda/ruda_extract.h"

namespace {

// The single Le byte that Apdu adds only to requests built with `le` set. Here that is only the
// SELECT.
const unsigned char kLe = 0x00;

// Empty data goes to RUDA_BuildApdu as a null pointer with length 0. The builder's RUDA_APDU_BUILT
// becomes 1 and any other outcome becomes 0, and every request builder below passes this 1/0
// straight back.
int Apdu(uint8_t cla, uint8_t ins, uint8_t p1, uint8_t p2, const RudaBytes& data, bool le,
         unsigned char** apdu, int* length) {
    return RUDA_BuildApdu(cla, ins, p1, p2, data.empty() ? nullptr : data.data(), static_cast<int>(data.size()),
                          le ? &kLe : nullptr, 0, apdu, length) == RUDA_APDU_BUILT
               ? 1
               : 0;
}

int Sw(const unsigned char* answer, int length) { return RUDA_GetSw(answer, length); }

// The answer's data (without its status word) as a node.
TlvNode DataNode(const unsigned char* answer, int length) {
    TlvNode n;
    n.value = const_cast<unsigned char*>(answer);
    // The node borrows the caller's buffer, so the answer must outlive it. The last two bytes are
    // the status word and are left out: a 10-byte answer gives lg 8, and an answer of 0 to 2 bytes
    // gives lg 0, in which FindIn finds nothing.
    n.lg = length >= 2 ? length - 2 : 0;
    return n;
}

// An empty node is never searched. Only a TLV_SearchTag result of 1 counts as found; any other
// result gives false and leaves `out` unused by the caller.
bool FindIn(const TlvNode& in, unsigned int tag, TlvNode* out) {
    return in.lg > 0 && TLV_SearchTag(out, in.value, in.lg, tag, nullptr) == 1;
}

// The template of an answer: the element whose tag is the answer's first
// byte, or the whole answer data as the value of `fallbackTag`.
TlvNode AnswerTemplate(const unsigned char* answer, int length, unsigned int fallbackTag) {
    // The first element counts as the template only when it parses, its value starts past the data
    // start, and its tag equals the answer's first byte. For example, an answer opening with E3
    // yields the E3 element.
    TlvNode data = DataNode(answer, length);
    TlvNode first;
    if (data.lg > 0 && TLV_ParseElementEx(&first, data.value, data.lg) == 1 && first.value > data.value &&
        first.tag == answer[0])
        return first;
    // Otherwise the whole data stands in under `fallbackTag`, so callers search both shapes the
    // same way.
    data.tag = fallbackTag;
    return data;
}

void SetEventText(CardReadRecord* r, const char* text, int length) {
    // The area is zeroed first so that a shorter text leaves no bytes of an earlier event.
    // `length` is the caller's and is not measured here: each caller passes the text length plus
    // one, for example "NOFB" with 5.
    std::memset(r->eventData, 0, sizeof r->eventData);
    std::strncpy(r->eventData, text, kCardEventDataMax);
    r->eventLength = length;
}

// Presence test only; the value found is discarded.
bool Has(TlvNode* t, unsigned int tag) {
    TlvNode found;
    return FindIn(*t, tag, &found);
}

bool StartsWith(const char* text, const char* prefix) {
    // Case-insensitive comparison over the prefix's length. An empty text, as FirstAid gives when
    // there are no candidates, matches no non-empty prefix.
    return strncasecmp(text, prefix, std::strlen(prefix)) == 0;
}

std::string HexOf(TlvNode* t, unsigned int tag, int room) {
    // The buffer holds room+2 zero characters and TLV_GetHex gets room+1 as its capacity and
    // returns the length written. With room 10 that is a 12-character buffer and capacity 11. A
    // result of 0 or below gives an empty string, which matches none of the words or texts
    // compared by the callers.
    std::string text(static_cast<size_t>(room) + 2, '\0');
    int length = room + 1;
    if (TLV_GetHex(t, tag, text.data(), &length) <= 0) return {};
    text.resize(static_cast<size_t>(length));
    return text;
}

// DFC037, the contactless kernel's word: "26" card expired, "279000" card
// not genuine, "42" collision.
void KernelWords(TlvNode* t, CardReadRecord* r) {
    const std::string word = HexOf(t, 0xDFC037, 10);
    WSysError("** INFO. ** DFC037 = %s", word.c_str());
    // rfind(prefix, 0) == 0 is a starts-with test, and the first prefix that matches wins. Any
    // other word, or an absent DFC037, leaves the event area as it was.
    if (word.rfind("26", 0) == 0)
        SetEventText(r, "EXPCARD", 8);
    else if (word.rfind("279000", 0) == 0)
        SetEventText(r, "CNG", 4);
    else if (word.rfind("42", 0) == 0)
        SetEventText(r, "COLL", 5);
}

// Keeps the contactless answer: its leading byte and the template's value.
bool StoreCtls(CardReadRecord* r, const TlvNode& t, uint8_t leading) {
    // The area is cleared before the size check, so a refused answer leaves it empty and the
    // caller returns RUDA_STATUS_INTERNAL.
    std::memset(&r->ctlsData, 0, sizeof r->ctlsData);
    if (t.lg > kCtlsDataMax) {
        WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 : Pas assez de place pour stocker la reponse de la carte");
        return false;
    }
    // The outcome byte is the answer's first byte when FirstGroup calls this, and a fixed 0xE5
    // when Accepted does.
    r->ctlsData.outcome = leading;
    if (t.lg > 0) std::memcpy(r->ctlsData.bytes, t.value, static_cast<size_t>(t.lg));
    r->ctlsData.length = t.lg;
    return true;
}

void ExtractCtls(TlvNode* t, CardReadRecord* r, TerminalResultArea* a, bool candidatesOnlyWhenNone) {
    RUDA_LogCtlsResult(t, r);
    // Candidate sources are tried in the order 84, 4F, 9F06, each only while the list is still
    // empty. With `candidatesOnlyWhenNone`, 84 is skipped too when NoCandidateGroup has already
    // filled the list. The other extractors always run.
    if (!candidatesOnlyWhenNone || a->candidateCount == 0) RUDA_AddCandidateFrom84(t, a);
    if (a->candidateCount == 0) RUDA_AddCandidateFrom4F(t, a);
    if (a->candidateCount == 0) RUDA_AddCandidateFrom9F06(t, a);
    RUDA_AddCandidateLabel(t, a);
    RUDA_GetPreferredName(t, a);
    RUDA_AddPriorityIndicator(t, a);
    RUDA_AddCodeTableIndex(t, a);
    RUDA_GetLanguagePreference(t, a);
    RUDA_AddPdol(t, a);
    RUDA_AddFciDiscretionary(t, a);
    // The contactless peripheral code is "7001", copied with its NUL. The contact paths below set
    // "2801".
    a->peripheralFlag = 1;
    std::memcpy(a->peripheralCode, "7001", 5);
}

void CtlsTracks(TlvNode* t, TerminalResultArea* a) {
    RUDA_GetCtlsTrack1(t, a);
    // The track 2 equivalent is read only when RUDA_GetCtlsTrack2 returns non-zero.
    if (RUDA_GetCtlsTrack2(t, a) != 0) RUDA_GetTrack2Equivalent(t, a);
    RUDA_GetFF7F(t, a);
}

void Present(CardReadRecord* r, int32_t status) {
    // Status values used with this: 2 goes with the "other type of reading" and no-fallback paths,
    // 4 with the restart paths, and 7 with the removal request of 9F36.
    r->technology = CARD_TECH_CONTACTLESS;
    r->presentCount = 1;
    r->status = status;
    r->answerValid = 1;
}

int NoFallback(CardReadRecord* r, const char* warning) {
    // The event text, status 2 and the log entry are set together, and the result is
    // RUDA_STATUS_NOT_YET. The caller returns it as its own.
    SetEventText(r, "NOFB", 5);
    Present(r, 2);
    WSysError("%s", warning);
    return RUDA_STATUS_NOT_YET;
}

// The first candidate is copied, or an empty string is returned when the list is empty, so
// StartsWith can take its c_str() safely.
std::string FirstAid(const TerminalResultArea* a) { return a->candidateCount > 0 ? a->candidates[0] : ""; }

// The card of this one combination of answers is refused without fallback
// (kernel 99 on a card known to need it), whatever else it carries.
bool KernelNinetyNineCard(TlvNode* t, const TerminalResultArea* a) {
    // All six conditions must hold: DF61 read with result 0, kernel 0x99, the first candidate's
    // prefix, and 5A, 9F07 and 94 equal to fixed texts compared without case. An absent element
    // gives an empty HexOf, which fails its comparison.
    uint32_t kernel = 0;
    return RUDA_GetDF61(t, &kernel) == 0 && kernel == 0x99 && a->candidateCount > 0 &&
           StartsWith(a->candidates[0], "A000000004") && strcasecmp(HexOf(t, 0x5A, 32).c_str(), "5071009999501905") == 0 &&
           strcasecmp(HexOf(t, 0x9F07, 32).c_str(), "AB00") == 0 &&
           strcasecmp(HexOf(t, 0x94, 100).c_str(), "080101001001020118010400") == 0;
}

int DebugWord(TlvNode* t) {
    unsigned char word[2];
    // The two debug bytes are read big-endian, so 69 85 gives 0x6985. An unread word gives -1,
    // which equals none of the words tested, not even 0x0000, so that case takes the restart
    // branch.
    if (RUDA_GetCtlsDebugData(t, word, 0, 2) != 0) return -1;
    return word[0] << 8 | word[1];
}

int FirstGroup(const unsigned char* answer, int length, int sw, TlvNode* t, CardReadRecord* r,
               TerminalResultArea* a) {
    // An answer that is only a status word changes nothing in the record or the area.
    if (length <= 2) return RUDA_STATUS_NOT_YET;
    // The record is marked as read and valid before StoreCtls. A refused store still leaves these
    // marks set while returning RUDA_STATUS_INTERNAL.
    r->presentCount = r->dataValid = r->origin = r->answerValid = 1;
    r->technology = CARD_TECH_CONTACTLESS;
    r->status = 0;
    r->errorSource = 0;
    r->busy = 0;
    KernelWords(t, r);
    if (!StoreCtls(r, *t, answer[0])) return RUDA_STATUS_INTERNAL;
    // The whole result area is wiped before extraction, so candidates from an earlier attempt
    // never survive into this answer's list.
    std::memset(a, 0, sizeof *a);
    ExtractCtls(t, r, a, false);
    CtlsTracks(t, a);

    uint32_t kernel = 0;
    // The kernel is read once here and used only in the 9F33/9F34 branch. KernelNinetyNineCard
    // reads DF61 again itself.
    const bool kernel99 = RUDA_GetDF61(t, &kernel) == 0 && kernel == 0x99;
    // The fixed-card refusal applies only to a 9000 answer whose first byte is E3.
    if (sw == 0x9000 && answer[0] == 0xE3 && KernelNinetyNineCard(t, a))
        return NoFallback(r, "<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9000 mais KERNEL ID a 99");
    if (sw == 0x9F33 || sw == 0x9F34) {
        if (kernel99)
            return NoFallback(r, "<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F34 ou 9F33 : KERNEL ID a 99, Refus de la transaction");
        // True when the template carries none of 5A, 57, 5F21, 5F22 and 9F6B.
        const bool noCardData = !Has(t, 0x5A) && !Has(t, 0x57) && !Has(t, 0x5F21) && !Has(t, 0x5F22) &&
                                !Has(t, 0x9F6B);
        if (StartsWith(FirstAid(a).c_str(), "A000000042") && !Has(t, 0x9F2A) && !Has(t, 0xDF61) && noCardData) {
            const int word = DebugWord(t);
            // The debug words 6984, 6985, 6986 and 0000 give status 2. Any other word, including
            // an unread one (-1), gives status 4.
            if (word == 0x6984 || word == 0x6985 || word == 0x6986 || word == 0x0000) {
                Present(r, 2);
                WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F33 et SW1SW2 DEBUG CTLS = 6984 ou 6985 ou 6986 ou 0000 : On passe a un autre type de lecture");
            } else {
                Present(r, 4);
                WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F34 ou 9F33 : 9F2A et DF61 sont absents, on redemarre la transaction");
            }
            return RUDA_STATUS_NOT_YET;
        }
        // Both checks use the helpers' result values as they stand. Result 0 from RUDA_Has5A
        // together with a non-zero RUDA_HasDF25 result ends the reading with RUDA_STATUS_DONE.
        if (RUDA_Has5A(t) == 0 && RUDA_HasDF25(t) != 0) {
            WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F33 ou 9f34 : LE PAN est present donc on se connecte au serveur");
            return RUDA_STATUS_DONE;
        }
        if (RUDA_HasDF25(t) == 0) {
            WSysError("@@ DEBUG @@ Mobile magstripe interdit + pas de repli");
            SetEventText(r, "NOFB", 5);
        }
        Present(r, 2);
        WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F33 : On passe a un autre type de lecture");
        return RUDA_STATUS_NOT_YET;
    }
    // In the 9000 case, a RUDA_HasDF25 result of 0 alone turns the read into the no-fallback path
    // with status 2.
    if (RUDA_HasDF25(t) == 0) {
        WSysError("@@ DEBUG @@ Mobile magstripe interdit + pas de repli");
        SetEventText(r, "NOFB", 5);
        Present(r, 2);
        return RUDA_STATUS_NOT_YET;
    }
    WSysError("@@ DEBUG @@ Reponse Start CTLS TRS SW1-SW2 9000");
    return RUDA_STATUS_DONE;
}

int Accepted(TlvNode* t, CardReadRecord* r, TerminalResultArea* a) {
    // Unlike FirstGroup, this leaves presentCount and technology as set by its callers, and it
    // does not wipe the area, so candidates already gathered are kept.
    r->dataValid = r->origin = r->answerValid = 1;
    r->status = 0;
    r->errorSource = 0;
    r->busy = 0;
    KernelWords(t, r);
    if (!StoreCtls(r, *t, 0xE5)) return RUDA_STATUS_INTERNAL;
    // Only FF7F is read after extraction. The track getters are not called here; whatever
    // NoCandidateGroup's own getters wrote stays in the area.
    ExtractCtls(t, r, a, true);
    RUDA_GetFF7F(t, a);
    return RUDA_STATUS_DONE;
}

int NoCandidateGroup(int sw, TlvNode* t, CardReadRecord* r, TerminalResultArea* a, int restart) {
    // These fields are set for every outcome of the 9F28 and 9F31 answers.
    r->technology = CARD_TECH_CONTACTLESS;
    r->presentCount = 1;
    r->answerValid = 1;
    // A restart count of 1 or more stops a 9F28 answer at once with status 4.
    // RUDA_DealCancelCtlsAnswer passes -1, so its answers never take this branch.
    if (restart >= 1 && sw == 0x9F28) {
        r->status = 4;
        return RUDA_STATUS_NOT_YET;
    }
    r->status = 2;
    if (sw == 0x9F28) {
        // One candidate of this identifier with kernel 10 and a card number.
        TerminalResultArea found{};
        // The probe fills a local zeroed area, so the caller's candidate list is not touched when
        // the probe does not match.
        RUDA_AddCandidateFrom84(t, &found);
        RUDA_AddCandidateFrom4F(t, &found);
        RUDA_AddCandidateFrom9F06(t, &found);
        uint32_t kernel = 0;
        // The probe matches only with exactly one candidate equal to the given identifier, DFC036
        // read as 0x10, and a RUDA_Has5A result of 0.
        if (found.candidateCount == 1 && strcasecmp(found.candidates[0], "A0000000420104") == 0 &&
            RUDA_GetDFC036(t, &kernel) == 0 && kernel == 0x10 && RUDA_Has5A(t) == 0)
            return Accepted(t, r, a);

        // The caller's list is filled only while it is empty, in the same source order as in
        // ExtractCtls.
        if (a->candidateCount == 0) RUDA_AddCandidateFrom84(t, a);
        if (a->candidateCount == 0) RUDA_AddCandidateFrom4F(t, a);
        if (a->candidateCount == 0) RUDA_AddCandidateFrom9F06(t, a);
        // The debug word changes only the log here; both cases go to Accepted.
        if (StartsWith(FirstAid(a).c_str(), "A000000004") && RUDA_GetTrack2Equivalent(t, a) == 0) {
            if (DebugWord(t) == 0x6985)
                WSysError("<< WARN. >> 9F28 et Magstripe : Tag DF4B absent mais 9f6B present et SW1SW2 DEBUG CTLS =  6985 : On change les mots d'états pour faire un fallback par le serveur");
            WSysError("<< WARN. >> 9F28 et Magstripe : Tag DF4B absent mais 9f6B present on part au serveur");
            r->dataValid = r->origin = 1;
            return Accepted(t, r, a);
        }
        // A first candidate without this prefix goes on to the mandatory-data check, where a
        // non-zero result means restart with status 4. With the prefix, or with no candidate, the
        // 5A and 48 results decide instead. When no branch returns, control falls through to the
        // track-2 test.
        if (a->candidateCount > 0 && !StartsWith(FirstAid(a).c_str(), "A000000042")) {
            if (RUDA_CheckMandatoryData(t) != 0) {
                WSysError("<< WARN. >> Missing mandatory data: On relance la transaction");
                r->status = 4;
                return RUDA_STATUS_NOT_YET;
            }
        } else if (RUDA_Has5A(t) == 0 || RUDA_Has48(t) == 0) {
            WSysError("<< WARN. >> 9F28 mais PAN donc on part au serveur");
            r->dataValid = r->origin = 1;
            return Accepted(t, r, a);
        } else if (a->candidateCount == 0) {
            WSysError("<< WARN. >> 9F28 sans AID donc on redémarre la transaction");
            r->status = 4;
            return RUDA_STATUS_NOT_YET;
        }
    }
    // The getters are tried in order and the first result of 0 stops the chain. Each getter called
    // may already have written into the area.
    if (RUDA_GetTrack2Equivalent(t, a) == 0 || RUDA_GetCtlsTrack2(t, a) == 0 || RUDA_GetChipTrack2(t, a) == 0)
        return Accepted(t, r, a);
    KernelWords(t, r);
    // For 9F31 "COLL" overwrites any word KernelWords set. The record keeps status 2.
    if (sw == 0x9F31) SetEventText(r, "COLL", 5);
    WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F28/9F34/9F31 :  On passe a un autre type de lecture");
    return RUDA_STATUS_NOT_YET;
}

int KeyCode(TlvNode* e0, CardReadRecord* r) {
    char letter = '\0';
    TlvNode key;
    // Both DFA205 in E0 and a RUDA_GetKeyCode result of 1 are needed. Otherwise -1 lets the caller
    // go on with the card decoding.
    if (!FindIn(*e0, 0xDFA205, &key) || RUDA_GetKeyCode(e0, &letter) != 1) return -1;
    // The event holds the single key letter with length 1, with no NUL counted, unlike the texts
    // of SetEventText.
    std::memset(r->eventData, 0, sizeof r->eventData);
    r->eventData[0] = letter;
    r->eventLength = 1;
    r->technology = CARD_TECH_KEYBOARD;
    r->presentCount = 1;
    return RUDA_STATUS_DONE;
}

int CancelledByHolder(CardReadRecord* r) {
    // Status 1 with error source 10 is returned as RUDA_STATUS_INTERNAL. Both card-status handlers
    // use it for 9F41.
    r->answerValid = 1;
    r->status = 1;
    r->errorSource = 10;
    return RUDA_STATUS_INTERNAL;
}

// The same four words appear in the switch of RUDA_DealStartCtlsAnswer, where they also give
// RUDA_STATUS_ENCKEY.
bool KeyProblem(int sw) { return sw == 0x9F55 || sw == 0x9F54 || sw == 0x9F53 || sw == 0x9F51; }

}  // namespace

// ---------------------------------------------------------------------------
// Requests
// ---------------------------------------------------------------------------

int RUDA_BuildCardStatusRequest(CardReadRecord* record, bool event, unsigned char** apdu, int* length) {
    // A null record gives -1, where the other builders give 0.
    if (record == nullptr) return -1;
    // The event request forces mode 1 into the record, so RUDA_DealRUDACARD_STATUSAnswer later
    // decodes the answer as mode 1.
    if (event) record->mode = 1;
    const RudaBytes none;
    switch (record->mode) {
        case 1: {
            uint8_t p1 = 0x81;
            // Chip reading replaces the base 0x81 with 0x03 or 0x01, depending on bit 0x10 of
            // chipOptions.
            if (record->chipRequested == 1) p1 = (record->chipOptions & 0x10) != 0 ? 0x03 : 0x01;
            // ISO not requested adds 0x40; ISO requested with option bit 0x10 adds 0x1C. With
            // neither requested P1 is 0x81|0x40 = 0xC1. With both requested and both option bits
            // set it is 0x03|0x1C = 0x1F.
            if (record->isoRequested != 1)
                p1 |= 0x40;
            else if ((record->isoOptions & 0x10) != 0)
                p1 |= 0x1C;
            // P2 is 0x01 only when both key-abort fields equal 1.
            const uint8_t p2 = record->keyAbortRequested == 1 && record->keyAbortRequestedByte == 1 ? 0x01 : 0x00;
            return Apdu(0xD0, 0x60, p1, p2, none, false, apdu, length);
        }
        case 2: return Apdu(0xD0, 0x60, 0x02, 0x00, none, false, apdu, length);
        case 4: return Apdu(0xD0, 0x61, 0x03, 0x00, none, false, apdu, length);
        case 8: return Apdu(0xD0, 0x61, 0x00, 0x00, none, false, apdu, length);
        default: return Apdu(0xD0, 0x60, 0x00, 0x00, none, false, apdu, length);
    }
}

int RUDA_BuildSelectAidRequest(unsigned char** apdu, int* length) {
    unsigned char aid[16];
    int n = 0;
    // The candidate index moves on only in RUDA_DealSelectAnswer, so each build must be followed
    // by that handler before the next SELECT. If `n` is left at 0, the SELECT goes without data.
    RUDA_NextCandidateAid(aid, &n);
    return Apdu(0x00, 0xA4, 0x04, 0x00, RudaBytes(aid, aid + n), true, apdu, length);
}

int RUDA_BuildFixedRequest(int operation, int number, unsigned char** apdu, int* length) {
    const RudaBytes none;
    switch (operation) {
        case 14: return Apdu(0xD0, 0xFF, 0x00, 0x00, none, false, apdu, length);
        case 130: return Apdu(0xC0, 0x01, 0x00, 0x00, none, false, apdu, length);
        case 132: return Apdu(0xC0, 0xC0, 0x00, 0x00, none, false, apdu, length);
        // P1 keeps only the low byte of `number`: 300 gives 44.
        case 159: return Apdu(0xD0, 0x5F, static_cast<uint8_t>(number), 0x00, none, false, apdu, length);
        case 180: return Apdu(0xD0, 0x60, 0x02, 0x00, none, false, apdu, length);
        default: return 0;
    }
}

int RUDA_BuildCtlsStartRequest(const CtlsTransactionData* data, int country, unsigned char** apdu,
                               int* length) {
    // A null data pointer, or a non-zero result from the template builder, gives 0 with no APDU.
    RudaBytes e0;
    if (data == nullptr || RUDA_BuildAmountTemplate(e0, data, country) != 0) return 0;
    if (e0.size() > static_cast<size_t>(kRudaShortDataMax)) return 0;
    return Apdu(0xC0, 0xA0, 0x01, 0x00, e0, false, apdu, length);
}

int RUDA_BuildPrevalRequest(int operation, POT* pot, const RudaCandidateEntry* candidates,
                            const RudaContinueValues* values, unsigned char** apdu, int* length) {
    if (pot == nullptr) return 0;
    RudaBytes e0;
    int r = 1;
    // 181 uses instruction D1; 182, 183 and 184 use D2.
    uint8_t ins = 0xD2;
    switch (operation) {
        case 181:
            ins = 0xD1;
            r = RUDA_BuildPrevalTemplate(e0, pot);
            break;
        case 182:
            if (candidates == nullptr) return 0;
            r = RUDA_BuildCandidateTemplate(e0, pot, candidates);
            break;
        case 183:
            if (values == nullptr) return 0;
            r = RUDA_BuildContinueTemplate(e0, pot, values->version, values->floorLimit, values->first,
                                           values->second, values->third);
            break;
        case 184: r = RUDA_BuildOnlineResultTemplate(e0, pot); break;
        default: return 0;
    }
    // A failing template, or one longer than kRudaShortDataMax, gives 0, and the record's level-2
    // fields are left as they were.
    if (r != 0 || e0.size() > static_cast<size_t>(kRudaShortDataMax)) return 0;
    const int built = Apdu(0xDE, ins, 0x00, 0x00, e0, false, apdu, length);
    if (built) {
        // The pending step and the room are set only once the APDU exists. RUDA_DealPrevalAnswer
        // reads both. 184 is the only place that sets the larger room.
        pot->l2PendingStep = operation;
        if (operation == 184) pot->l2Room = kPotL2RoomSecond;
        if (operation == 182) {
            for (int i = 0; i < kPotRecordListMax; ++i) {
                // The list ends at its first empty entry: nothing past it is
                // read (the caller's list may be no longer than that).
                const bool sent = i < kRudaCandidateListMax && (i == 0 || pot->l2Requests[i - 1].pending) &&
                                  candidates[i].aidLength != 0;
                // With AID lengths 7, 7, 0, 7 the pending words are 1, 1, 0, 0 and the indexes 0,
                // 1, 0, 0. Entries at or past kRudaCandidateListMax are always cleared.
                pot->l2Requests[i].pending = sent ? 1 : 0;
                pot->l2Requests[i].candidate = sent ? i : 0;
            }
        }
    }
    return built;
}

int RUDA_BuildOnlinePinRequest(RudaPinRecord* record, unsigned char** apdu, int* length) {
    if (record == nullptr) return 0;
    // The status is 1 while the request is built and is set back to 0 at the end, whether or not
    // an APDU was made.
    record->status = 1;
    RudaBytes e;
    const unsigned char dfec05 = record->dfec05;
    RUDA_AppendElement(e, 0xDFEC05, &dfec05, 1);
    // The value is written as exactly `digits` decimal characters with leading zeros, and the text
    // goes to RUDA_HexToBytes. For example, amount 1234 with 12 digits gives "000000001234".
    const auto bcd = [&](unsigned int tag, int64_t value, int digits) {
        char text[16];
        // A negative value, or one needing more characters than `digits` (12345 with 4), is
        // skipped and its element is left out without failing the request.
        if (value < 0 || std::snprintf(text, sizeof text, "%0*lld", digits, static_cast<long long>(value)) != digits)
            return;
        RudaBytes b;
        if (RUDA_HexToBytes(text, digits, b)) RUDA_AppendElement(e, tag, b.data(), static_cast<int>(b.size()));
    };
    bcd(0xDFED0D, record->dfed0d, 4);
    bcd(0xDF17, record->amount, 12);
    bcd(0xDF24, record->df24, 4);
    const unsigned char df1c = record->df1c;
    RUDA_AppendElement(e, 0xDF1C, &df1c, 1);
    // strnlen stays inside each array even without a NUL. panSelector 0 sends 5A and 1 sends
    // DFEC7C. Any other selector, an empty text or a failed conversion sends neither.
    const size_t panLength = strnlen(record->pan, sizeof record->pan);
    const size_t altLength = strnlen(record->alternative, sizeof record->alternative);
    RudaBytes hex;
    if (record->panSelector == 0 && panLength > 0 && RUDA_HexToBytes(record->pan, static_cast<int>(panLength), hex))
        RUDA_AppendElement(e, 0x5A, hex.data(), static_cast<int>(hex.size()));
    else if (record->panSelector == 1 && altLength > 0 &&
             RUDA_HexToBytes(record->alternative, static_cast<int>(altLength), hex))
        RUDA_AppendElement(e, 0xDFEC7C, hex.data(), static_cast<int>(hex.size()));
    if (record->dfed08Flag != 0) RUDA_AppendElement(e, 0xDFED08, &record->dfed08, 1);
    const unsigned char four = 0x04;
    // DFED04 is always sent with the value 4. DFED05 is sent only when positive, cut to its low
    // byte.
    RUDA_AppendElement(e, 0xDFED04, &four, 1);
    if (record->dfed05 > 0) {
        const unsigned char b = static_cast<unsigned char>(record->dfed05);
        RUDA_AppendElement(e, 0xDFED05, &b, 1);
    }
    // The 1 to 9999 range keeps the value within the 4 digits the formatter requires.
    if (record->dfa20e > 0 && record->dfa20e < 10000) bcd(0xDFA20E, record->dfa20e, 4);
    RudaBytes e0;
    RUDA_AppendElement(e0, 0xE0, e.data(), static_cast<int>(e.size()));
    // P1 comes from the record only when p1Flag is set; otherwise it is 0x02.
    const uint8_t p1 = record->p1Flag != 0 ? record->p1 : 0x02;
    // An E0 template longer than kRudaShortDataMax gives 0 with no APDU.
    const int built = e0.size() <= static_cast<size_t>(kRudaShortDataMax) ? Apdu(0xDE, 0xD6, p1, 0x00, e0, false, apdu, length) : 0;
    record->status = 0;
    return built;
}

// ---------------------------------------------------------------------------
// Answers
// ---------------------------------------------------------------------------

int RUDA_CheckCardRemoval(unsigned char* answer, int* length) {
    if (answer == nullptr || length == nullptr) return 0;
    // Finding E0 needs data of at least 3 bytes, so the two writes below stay inside the buffer.
    TlvNode data = DataNode(answer, *length);
    TlvNode e0;
    // Without E0, or when RUDA_Has48 on it gives 0, the buffer is untouched and the result is 0.
    if (!FindIn(data, 0xE0, &e0) || RUDA_Has48(&e0) != 0) return 0;
    // The whole answer is replaced by the lone status word 9F0D with length 2, so a handler that
    // reads it next sees only that status word.
    std::memset(answer, 0, static_cast<size_t>(*length));
    answer[0] = 0x9F;
    answer[1] = 0x0D;
    *length = 2;
    WSysError("** INFO. ** [analyseDetectionRetraitCarte] Retrait carte detecte");
    return 1;
}

int RUDA_DealEventAnswer(const unsigned char* answer, int length, CardReadRecord* record) {
    // 9F41 is checked before 9000, and any other status word gives RUDA_STATUS_INTERNAL. A 9000
    // answer without E0 is a protocol error.
    if (record == nullptr) return RUDA_STATUS_INTERNAL;
    const int sw = Sw(answer, length);
    if (sw == 0x9F41) return CancelledByHolder(record);
    if (sw != 0x9000) return RUDA_STATUS_INTERNAL;
    TlvNode data = DataNode(answer, length);
    TlvNode e0;
    if (!FindIn(data, 0xE0, &e0)) {
        WSysError("** INFO. ** RUDA_DealRUDACARD_STATUSAnswer Tag E0 non trouve");
        return RUDA_STATUS_PROTO_ERROR;
    }
    // A key press wins over any card data in the same E0.
    if (KeyCode(&e0, record) == RUDA_STATUS_DONE) return RUDA_STATUS_DONE;
    const int r = RUDA_DecodeCardStatus(&e0, record);
    if (r == 0) {
        // The tracks are read, in the order 2, 1, 3, only when the decoding result is 0. That
        // result is returned either way.
        RUDA_GetTrack2(&e0, record);
        RUDA_GetTrack1(&e0, record);
        RUDA_GetTrack3(&e0, record);
    }
    return r;
}

int RUDA_DealRUDACARD_STATUSAnswer(const unsigned char* answer, int length, CardReadRecord* record,
                                   TerminalResultArea* area, int restart) {
    if (record == nullptr || area == nullptr) return RUDA_STATUS_INTERNAL;
    const int sw = Sw(answer, length);
    if (sw == 0x9F41) return CancelledByHolder(record);
    // The key words set status 6 with error source 2 before any data is read.
    if (KeyProblem(sw)) {
        record->status = 6;
        record->answerValid = 1;
        record->errorSource = 2;
        return RUDA_STATUS_ENCKEY;
    }
    // These status words let the answer go on: 9000, 9F28, 9F31 and 9F33 to 9F37. All others give
    // RUDA_STATUS_INTERNAL.
    const bool goesOn = sw == 0x9000 || sw == 0x9F28 || sw == 0x9F31 || (sw >= 0x9F33 && sw <= 0x9F37);
    if (!goesOn) return RUDA_STATUS_INTERNAL;
    // Only modes 1, 2 and 4 have their data decoded; any other mode ends with RUDA_STATUS_DONE.
    if (record->mode != 1 && record->mode != 2 && record->mode != 4) return RUDA_STATUS_DONE;

    TlvNode data = DataNode(answer, length);
    TlvNode e0;
    // Without E0 the answer is handed whole to the contactless handler with the same restart
    // count.
    if (!FindIn(data, 0xE0, &e0)) {
        WSysError("** INFO. ** RUDA_DealRUDACARD_STATUSAnswer Tag E0 non trouve");
        WSysError("** INFO. ** RUDA_DealRUDACARD_STATUSAnswer On regarde alors si on fait du CTL");
        return RUDA_DealStartCtlsAnswer(answer, length, record, area, restart);
    }
    if (KeyCode(&e0, record) == RUDA_STATUS_DONE) return RUDA_STATUS_DONE;
    const int r = RUDA_DecodeCardStatus(&e0, record);
    if (r != 0) return r;
    // The contact peripheral "2801" is set, with its NUL, only after the decoding result is 0.
    area->peripheralFlag = 1;
    std::memcpy(area->peripheralCode, "2801", 5);
    // Technologies ISO1 to ISO3 take origin 3 with the three tracks and the FCI items of E0. Any
    // other technology takes origin 1, and the result of RUDA_GetTag63 is returned.
    if (record->technology >= CARD_TECH_ISO1 && record->technology <= CARD_TECH_ISO3) {
        record->dataValid = 1;
        record->origin = 3;
        RUDA_GetTrack1(&e0, record);
        RUDA_GetTrack2(&e0, record);
        RUDA_GetTrack3(&e0, record);
        RUDA_AddFciDiscretionary(&e0, area);
        RUDA_AddCandidateLabel(&e0, area);
        RUDA_AddCodeTableIndex(&e0, area);
        RUDA_AddPriorityIndicator(&e0, area);
        RUDA_AddPdol(&e0, area);
        RUDA_GetLanguagePreference(&e0, area);
        RUDA_GetFF7F(&e0, area);
        return RUDA_STATUS_DONE;
    }
    record->dataValid = 1;
    record->origin = 1;
    return RUDA_GetTag63(&e0, record);
}

int RUDA_DealSelectAnswer(const unsigned char* answer, int length, TerminalResultArea* area) {
    if (area == nullptr) return RUDA_STATUS_INTERNAL;
    // The index moves on before the status word is checked, so a refused SELECT still passes to
    // the next candidate, and the result is RUDA_STATUS_DONE.
    RUDA_AdvanceCandidateIndex();
    const int sw = Sw(answer, length);
    if (sw != 0x9000) return RUDA_STATUS_DONE;
    TlvNode data = DataNode(answer, length);
    TlvNode fci;
    TlvNode a5;
    if (!FindIn(data, 0x6F, &fci)) {
        WSysError("-- ERROR -- Reponse Select : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
        return RUDA_STATUS_PROTO_ERROR;
    }
    // A 6F without A5, or a non-zero result from the 84 extractor, is a protocol error. All later
    // items are read from A5, not from 6F.
    if (RUDA_AddCandidateFrom84(&fci, area) != 0 || !FindIn(fci, 0xA5, &a5)) return RUDA_STATUS_PROTO_ERROR;
    area->peripheralFlag = 1;
    std::memcpy(area->peripheralCode, "2801", 5);
    RUDA_AddFciDiscretionary(&a5, area);
    RUDA_AddCandidateLabel(&a5, area);
    RUDA_AddCodeTableIndex(&a5, area);
    RUDA_AddPriorityIndicator(&a5, area);
    RUDA_AddPdol(&a5, area);
    RUDA_GetLanguagePreference(&a5, area);
    return RUDA_STATUS_DONE;
}

int RUDA_DealAbortAnswer(const unsigned char* answer, int length) {
    const int sw = Sw(answer, length);
    // 9000 gives RUDA_STATUS_DONE, 9F50 gives RUDA_STATUS_BLOCKED, and any other word is logged
    // and gives RUDA_STATUS_INTERNAL.
    if (sw == 0x9000) return RUDA_STATUS_DONE;
    if (sw == 0x9F50) {
        WSysError("-- ERROR -- Terminal bloque (cadenas)");
        return RUDA_STATUS_BLOCKED;
    }
    WSysError("-- ERROR -- Reponse ABORT : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
    return RUDA_STATUS_INTERNAL;
}

int RUDA_DealOpenCtlsAnswer(const unsigned char* answer, int length) {
    // Only 9000 is accepted; every other word is logged with its value.
    const int sw = Sw(answer, length);
    if (sw == 0x9000) return RUDA_STATUS_DONE;
    WSysError("-- ERROR -- Reponse OpenInit : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
    return RUDA_STATUS_INTERNAL;
}

int RUDA_DealPowerAnswer(const unsigned char* answer, int length) {
    // Any status word but 9000 gives RUDA_STATUS_INTERNAL.
    if (Sw(answer, length) == 0x9000) return RUDA_STATUS_DONE;
    WSysError("-- ERROR -- Reponse Reset Device : cannot power ON/OFF card reader");
    return RUDA_STATUS_INTERNAL;
}

int RUDA_DealRUDA_CheckCardInserted_Answer(const unsigned char* answer, int length, int32_t* inserted) {
    // Set first so that every return leaves a defined value when a pointer is given, including 0
    // for a missing E0.
    if (inserted != nullptr) *inserted = 0;
    if (Sw(answer, length) != 0x9000) return RUDA_STATUS_INTERNAL;
    TlvNode data = DataNode(answer, length);
    TlvNode e0;
    if (!FindIn(data, 0xE0, &e0)) {
        WSysError("** INFO. ** RUDA_DealRUDA_CheckCardInserted_Answer No ATR");
        return RUDA_STATUS_DONE;
    }
    unsigned char status[257];
    int n = sizeof status;
    // Only the lowest bit of the first byte of 48 is kept: 0x03 gives 1 and 0x02 gives 0.
    if (inserted != nullptr && TLV_GetBytes(&e0, 0x48, status, &n) > 0 && n > 0) *inserted = status[0] & 0x01;
    return RUDA_STATUS_DONE;
}

int RUDA_DealCancelCtlsAnswer(const unsigned char* answer, int length, CardReadRecord* record,
                              TerminalResultArea* area) {
    const int sw = Sw(answer, length);
    // 9FFF gives RUDA_STATUS_BUSY before the status words are checked.
    if (sw == 0x9FFF) return RUDA_STATUS_BUSY;
    const bool goesOn = sw == 0x9000 || sw == 0x9F28 || sw == 0x9F31 || (sw >= 0x9F33 && sw <= 0x9F37);
    if (!goesOn) {
        WSysError("-- ERROR -- Reponse Cancel CTLS TRS : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
        return RUDA_STATUS_INTERNAL;
    }
    // An answer that is only a status word gives RUDA_STATUS_NOT_YET.
    if (length <= 2) return RUDA_STATUS_NOT_YET;
    TlvNode data = DataNode(answer, length);
    // Answers over 7 bytes with an area go to the start handler with restart -1, unless DFA205 is
    // present, which gives RUDA_STATUS_TRY_OTHER. Answers of 3 to 7 bytes, or with no area, log
    // DFDF30 when present and give RUDA_STATUS_DONE.
    if (length > 7 && area != nullptr) {
        TlvNode key;
        if (FindIn(data, 0xDFA205, &key)) return RUDA_STATUS_TRY_OTHER;
        return RUDA_DealStartCtlsAnswer(answer, length, record, area, -1);
    }
    TlvNode result;
    if (FindIn(data, 0xDFDF30, &result)) RUDA_LogCtlsResult(&data, record);
    return RUDA_STATUS_DONE;
}

int RUDA_DealStartCtlsAnswer(const unsigned char* answer, int length, CardReadRecord* record,
                             TerminalResultArea* area, int restart) {
    // A null record gives -1, not a status. Through the cancel handler, a null record therefore
    // surfaces as -1.
    if (record == nullptr) return -1;
    if (area == nullptr || answer == nullptr || length < 2) return RUDA_STATUS_INTERNAL;
    const int sw = Sw(answer, length);
    // E9 stands as the tag when the first element is not the answer's template.
    TlvNode t = AnswerTemplate(answer, length, 0xE9);
    switch (sw) {
        case 0x9000:
        case 0x9F33:
        case 0x9F34: return FirstGroup(answer, length, sw, &t, record, area);
        case 0x9F51:
        case 0x9F53:
        case 0x9F54:
        case 0x9F55:
            WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 %02X%02X : Key Exchange must be done", sw >> 8,
                      sw & 0xFF);
            return RUDA_STATUS_ENCKEY;
        case 0x9F35:
        case 0x9F37: {
            // Here the whole data, not the template, is read under tag E9. The status is 4.
            Present(record, 4);
            TlvNode whole = DataNode(answer, length);
            whole.tag = 0xE9;
            // The answer is stored and extracted only when RUDA_Has5A or RUDA_Has57 gives 0.
            // DFC03B is read in either case.
            if (RUDA_Has5A(&whole) == 0 || RUDA_Has57(&whole) == 0) {
                if (!StoreCtls(record, whole, answer[0])) return RUDA_STATUS_INTERNAL;
                ExtractCtls(&whole, record, area, false);
                CtlsTracks(&whole, area);
            }
            RUDA_GetDFC03B(&whole, record);
            WSysError(sw == 0x9F35 ? "<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F35 : CTLS Voir Mobile"
                                   : "<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F37 : Carte retiree trop vite");
            return RUDA_STATUS_NOT_YET;
        }
        case 0x9F28:
        // 9F28 and 9F31 pass the restart count on; only 9F28 uses it.
        case 0x9F31: return NoCandidateGroup(sw, &t, record, area, restart);
        case 0x9F11:
            WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F11 : CTLS non actif");
            return RUDA_STATUS_CTLS_INACTIVE;
        case 0x9F21:
            WSysError("<< WARN. >> Reponse Start CTLS TRS SW1-SW2 9F21 : CTLS Erreur de syntaxe");
            return RUDA_STATUS_CTLS_INACTIVE;
        // Out of sequence is returned without a log entry.
        case 0x9F24: return RUDA_STATUS_OUT_OF_SEQUENCE;
        case 0x9F36:
            WSysError("** INFO. ** Reponse 9F36 : Retrait de la carte demande et attente nouveau message de RUDA");
            // The record is marked present with status 7, and the result is RUDA_STATUS_NOT_YET.
            Present(record, 7);
            return RUDA_STATUS_NOT_YET;
        default:
            WSysError("-- ERROR -- Reponse Start CTLS TRS Autre erreur : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
            return RUDA_STATUS_INTERNAL;
    }
}

int RUDA_DealOnlinePinAnswer(const unsigned char* answer, int length, RudaPinRecord* record) {
    if (record == nullptr || answer == nullptr || length < 2) return RUDA_STATUS_INTERNAL;
    // Status 1 and `after` 255 are set before any check, and `after` keeps 255 on every path.
    record->status = 1;
    record->after = 255;
    const int sw = Sw(answer, length);
    TlvNode data = DataNode(answer, length);
    unsigned char value[257];
    int n = sizeof value;
    // For 9F41 the record's status, and the result, come from RUDA_PrintStatusResult over DFDF30.
    if (sw == 0x9F41) {
        if (TLV_GetBytes(&data, 0xDFDF30, value, &n) > 0 && n > 0) {
            record->status = RUDA_PrintStatusResult(value, n);
        } else {
            WSysError("-- ERROR -- Deal OnlinePin answer : Recuperation du 0xDFDF30 echoue");
            record->status = RUDA_STATUS_PROTO_ERROR;
        }
        return record->status;
    }
    // Any other status word but 9000 only logs DFEC30 and gives RUDA_STATUS_PROTO_ERROR.
    if (sw != 0x9000) {
        if (TLV_GetBytes(&data, 0xDFEC30, value, &n) > 0 && n > 0)
            RUDA_LogPinResult(value, n);
        else
            WSysError("-- ERROR -- Deal OnlinePin answer : Recuperation du DFEC30 echoue");
        WSysError("-- ERROR -- Deal OnlinePin answer : SW1-SW2 : %02X%02X", sw >> 8, sw & 0xFF);
        record->status = RUDA_STATUS_PROTO_ERROR;
        return record->status;
    }
    // The PIN block goes to the record only, never to a trace; one longer
    // than the record's area is refused.
    std::memset(record->pinBlock, 0, sizeof record->pinBlock);
    record->pinBlockLength = 0;
    // `n` is both the capacity passed in and the length returned, so it is reset before each read.
    n = kRudaPinBlockMax + 1;
    unsigned char block[kRudaPinBlockMax + 1];
    if (TLV_GetBytes(&data, 0xDFED6C, block, &n) <= 0 || n == 0) {
        WSysError("-- ERROR -- Deal OnlinePin answer PIN BLOCK absent");
        std::memset(block, 0, sizeof block);
        record->status = RUDA_STATUS_PROTO_ERROR;
        return record->status;
    }
    std::memcpy(record->pinBlock, block, static_cast<size_t>(n));
    // The local copy is wiped right after the copy, as it is on the failure path.
    std::memset(block, 0, sizeof block);
    record->pinBlockLength = n;
    record->status = 0;
    unsigned char extra[kRudaPinDfed03Max + 1];
    // DFED03 is optional. When absent, dfed03 and its length keep their earlier values.
    n = sizeof extra;
    if (TLV_GetBytes(&data, 0xDFED03, extra, &n) > 0) {
        std::memcpy(record->dfed03, extra, static_cast<size_t>(n));
        record->dfed03Length = n;
    }
    return record->status;
}

int RUDA_DealPrevalAnswer(int operation, const unsigned char* answer, int length, POT* pot,
                          RudaCandidateRecord* candidates, int room) {
    // With a null record only operation 182 logs. Every operation gives RUDA_STATUS_INTERNAL.
    if (pot == nullptr) {
        if (operation == 182) WSysError("-- ERROR -- [RUDA_DealRUDA_PrevalContinueTransaction_Answer] contexte incoherent");
        return RUDA_STATUS_INTERNAL;
    }
    // 181 and 182 need the candidate list, because their answers fill it.
    if ((operation == 181 || operation == 182) && candidates == nullptr) return RUDA_STATUS_INTERNAL;
    // 181 keeps its pending step until its answer is extracted.
    if (operation != 181) pot->l2PendingStep = 0;
    if (answer == nullptr || length < 2) return RUDA_STATUS_PROTO_ERROR;
    const bool second = operation == 184;
    // A room of 0 falls back to kPotL2RoomDefault. After a 184 request the room is 8192, otherwise
    // 4096, so a 5000-byte answer passes only after 184.
    const int answerRoom = pot->l2Room > 0 ? pot->l2Room : kPotL2RoomDefault;
    if (length > answerRoom) {
        if (second)
            WSysError("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): pas de tlv, tag: %X, length: %d",
                      answer[0], length);
        else
            WSysError("-- ERROR -- [RUDA_DealRUDA_PrevalContinueTransaction_Answer] pas de tlv");
        return RUDA_STATUS_PROTO_ERROR;
    }
    const int sw = Sw(answer, length);
    // A non-zero result from RUDAL2_CheckSwAnswer ends in a protocol error. For 182 to 184, the
    // pending step is already cleared by then.
    if (RUDAL2_CheckSwAnswer(pot, sw) != 0) {
        if (second)
            WSysError("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): erreur grave (%x)", sw);
        else
            WSysError("-- ERROR -- [RUDAL2_CheckSwAnswer] erreur grave (%x)", sw);
        return RUDA_STATUS_PROTO_ERROR;
    }
    const int kind = RUDAL2_CheckTypeAnswer(pot, answer[0]);
    // RUDA_STATUS_NOT_YET from the type check is passed on unchanged; any other non-zero result is
    // a protocol error.
    if (kind == RUDA_STATUS_NOT_YET) return RUDA_STATUS_NOT_YET;
    if (kind != 0) {
        if (second)
            WSysError("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): erreur grave (%c)", answer[0]);
        else if (operation == 181)
            WSysError("-- ERROR -- [RUDAL2_CheckTypeAnswer] erreur grave (%x)", answer[0]);
        else
            WSysError("-- ERROR -- [RUDAL2_CheckTypeAnswer] erreur grave (%c)", answer[0]);
        return RUDA_STATUS_PROTO_ERROR;
    }
    // When the first element is not the template, the whole data is read under the answer's first
    // byte as its tag. An empty result is a protocol error.
    TlvNode t = AnswerTemplate(answer, length, answer[0]);
    if (t.lg <= 0) {
        if (second)
            WSysError("-- ERROR -- RUDA_DealRUDA_SecondContinueTransaction_Answer(): pas de tlv, tag: %X, length: %d",
                      answer[0], length);
        else
            WSysError("-- ERROR -- [RUDA_DealRUDA_PrevalContinueTransaction_Answer] pas de tlv");
        return RUDA_STATUS_PROTO_ERROR;
    }
    const bool withCandidates = operation == 181 || operation == 182;
    // Only 181 and 182 pass the candidate list to the extraction; a negative result is a protocol
    // error.
    if (RUDAL2_ExtractAllTag(&t, pot, withCandidates ? candidates : nullptr, room, operation) < 0)
        return RUDA_STATUS_PROTO_ERROR;
    // 181 clears its pending step only here, after the extraction succeeds.
    if (operation == 181) pot->l2PendingStep = 0;
    // 182 and 183 clear every pending word of the candidate entries; 184 leaves them as they are.
    if (operation == 182 || operation == 183)
        for (auto& request : pot->l2Requests) request.pending = 0;
    return RUDA_STATUS_DONE;
}
