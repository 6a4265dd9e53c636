/*
 * Serves the event wait of the pad services. PadEventParse reads the expected events (TM10 to
 * TM15, with TM0 as time-out) from the POS request into bit flags and echoes the accepted tags
 * into g_work. PadEventStart shows the wait prompts and arms the card, key and cheque readers.
 * PadEventRead collects the reader answer and hands it to the chip, stripe or cheque handler, and
 * PadEventAnswer writes the echoed tags and the event data into the POS answer. The shared state
 * lives in the transaction record and EFT context: readerSet holds the events still to arm,
 * savedEventBits those to answer, and authorisationMode the card state; a handler that wants
 * another try sets step 1 and a new readerSet. PadEventParse must come first, since it binds
 * g_work and resets the counters the retries use.
 */
#include "transactions/pad_events.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/card_checks.h"
#include "transactions/cheque_reading.h"
#include "transactions/html_messages.h"
#include "transactions/pad_display.h"
#include "transactions/port_search.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"

namespace {

// The protocol number EPAP_GetProtocol reports for a RUDA peripheral; peripheral 0 is asked for
// the display, kCardReader for the card reader.
constexpr int kRudaProtocol = 16;
// Peripheral numbers given to the EPAP calls and stored as the context's terminalFunction, which
// PadEventRead uses to pick whose result it reads.
constexpr int kCardReader = 4;
constexpr int kChequeReader = 3;
constexpr const char* kPage = "talvo/xxdmess.html";
// Waits in milliseconds: the detection probe waits in kEventRoundMs rounds up to kDetectionEchoMs,
// a non-RUDA reader gets the echo or information margin added to the card time-out, and an error
// stays shown for kErrorPauseMs.
constexpr int kEventRoundMs = 200;
constexpr int kDetectionEchoMs = 500;
constexpr int kErrorPauseMs = 1500;
constexpr int kNonRudaEchoMarginMs = 2500;
constexpr int kNonRudaInfoMarginMs = 5000;
// Chip data of the answer: at most this many characters.
constexpr int kChipDataMax = 32;
// Where a non-RUDA chip event keeps the length (two digits) and the data of
// its chip section: behind the four-digit status and the 34 characters.
constexpr int kChipLengthOffset = 38;
constexpr int kChipDataOffset = 40;

// The expected event tags, echoed into the answer.
char g_work[kPosBufferSize];
// A card was in the reader when the events were armed.
bool g_cardPresent = false;

bool Has(uint32_t bits, uint32_t bit) { return (bits & bit) != 0; }
bool CardReaderIsRuda() { return EPAP_GetProtocol(kCardReader) == kRudaProtocol; }
bool DisplayIsRuda() { return EPAP_GetProtocol(0) == kRudaProtocol; }
// A failed network exchange is reported as a peripheral access error, so callers see one status
// for a lost link.
int AsAccess(int status) { return status == PV_NET_FAILED ? PV_PER_ACCES : status; }
void SetResult(TransactionRecord* r, const char* rs) { CopyField(r->resultCode, rs); }

// The console message and the holder page of an error, then the pause.
void ShowError(const char* userId, const char* holderId) {
    TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", userId);
    if (holderId != nullptr) HTML_DisplayMessage(kPage, nullptr, holderId, "error");
    WSleep(kErrorPauseMs);
}

// No card is in the reader (none seen, or the stripe already read).
bool NoCardIn(int state) { return state < 1 || (state == 3 && Options.IsoReadMode == 1); }

// Shows the wait messages of the expected events: the number shown.
int ShowPrompts(TransactionRecord* r, uint32_t bits, int state) {
    // Nothing is shown unless some tag asked with value "2"; the count returned (0, 1 or 2) is
    // added to the cheque slot counter by ArmEventScript.
    if (!Has(bits, kEvPrompts)) return 0;
    // Only the card and cheque bits choose the console message; a key together with a card event
    // therefore shows the card message, and the key text needs the key alone.
    const uint32_t events = bits & (kEvCardEvents | kEvCheque);
    const bool keyAlone = (bits & kEvAllEvents) == kEvKey;
    // The insertion message wins whenever card-in, chip or stripe is expected and no card is in,
    // e.g. chip plus stripe with state 0.
    const bool insertion = Has(bits, kEvCardIn | kEvChip | kEvIso2) && NoCardIn(state);
    const char* user = "ZNP_DSP_HOLDER_WAIT_FOR";
    if (insertion) {
        user = "ZNP_DSP_USER_WAIT_FOR_CARD_IN";
    } else if (events == kEvCardOut) {
        // A removal wait with no card in (state 0 or 3) keeps the generic wait text.
        if (state != 0 && state != 3) user = "ZNP_DSP_USER_WAIT_FOR_CARD_OUT";
    } else if (events == kEvIso2) {
        user = "ZNP_DSP_USER_WAIT_FOR_ISO_TRACK";
    } else if (events == kEvCheque) {
        user = "ZNP_DSP_USER_WAIT_FOR_CHECK_READING";
    } else if (keyAlone) {
        user = "ZNP_DSP_USER_WAIT_FOR_PINPAD_KEY";
    }
    TOC_DisplayById("P5", r->titleId, user);
    int shown = 1;

    // With Automatic bit 1 or 8 set, the holder gets no insert or remove prompt unless the card
    // reader is RUDA.
    const bool automatic = (Options.Automatic & (1 | 8)) != 0;
    const bool rudaReader = CardReaderIsRuda();
    const char* holder = nullptr;
    const char* html = nullptr;
    if (Has(bits, kEvCardIn | kEvChip) && NoCardIn(state)) {
        if (!automatic || rudaReader) holder = "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN";
    } else if (events == kEvCardOut) {
        if (!automatic || rudaReader) holder = "ZNP_DSP_HOLDER_WAIT_FOR_CARD_OUT";
    } else if (events == kEvIso2) {
        // On a RUDA display with a card seen (state 1) the stripe prompt also gets its HTML
        // message; otherwise only the non-automatic case shows the stripe-only text.
        if (DisplayIsRuda() && state == 1) {
            holder = "ZNP_DSP_HOLDER_WAIT_FOR_ISO_TRACK";
            html = "ZNP_DSP_HTML_WAIT_FOR_ISO_TRACK";
        } else if (!automatic) {
            holder = "ZNP_DSP_HOLDER_WAIT_FOR_ISO_ONLY";
        }
    } else if (keyAlone) {
        holder = "ZNP_DSP_HOLDER_WAIT_FOR_PINPAD_KEY";
        html = "ZNP_DSP_HTML_WAIT_FOR_PINDPAD_KEY";
    } else if (events != kEvCheque) {
        holder = automatic && DisplayIsRuda() ? "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN" : "ZNP_DSP_HOLDER_WAIT_FOR";
    }
    // The holder page is the second message counted.
    if (holder != nullptr) {
        HTML_DisplayMessage(kPage, html, holder, "wait");
        ++shown;
    }
    return shown;
}

// Sets the reader requests of the card-read record for the expected events.
uint32_t SetUpReaders(CardReadRecord& card, uint32_t bits, int state) {
    const bool prompts = Has(bits, kEvPrompts);
    // With IsoReadMode 1 the stripe is only armed once a card has been seen (state above 0);
    // before that the chip detection below stands in for it.
    if (Has(bits, kEvIso2) && (Options.IsoReadMode != 1 || state > 0)) {
        TraceLog(TRACE_INFO, "[EVENT]", "Evenement piste a activer");
        card.isoRequested = 1;
        card.isoOptions = 0x10;
    }
    if (Has(bits, kEvKey)) {
        TraceLog(TRACE_INFO, "[EVENT]", "Evenement clavier a activer");
        card.keyAbortRequested = 1;
        card.keyAbortRequestedByte = 1;
    }
    const bool insertion = Has(bits, kEvCardIn | kEvChip);
    // Chip detection is armed for an expected insertion or chip, and also for a stripe read in
    // IsoReadMode 1 while no card is in; kEvChipArmed records this in the returned bits for a
    // later arming.
    if (insertion || (Has(bits, kEvIso2) && (state < 1 || state == 3) && Options.IsoReadMode == 1)) {
        bits |= kEvChipArmed;
        card.chipRequested = 1;
        // 0x12 asks for an insertion and 0x10 for a detection leading to the stripe, which
        // EventChipResult tells apart by these low bits; 0x80, 0x40, 0x04 and 0x20 follow the beep
        // and automatic options, e.g. Beep bit 1 with prompts gives 0x92.
        uint8_t options = insertion ? 0x12 : 0x10;
        const bool waiting = prompts && (state < 1 || state == 3);
        if ((Options.Beep & 1) != 0 && prompts) options |= 0x80;
        if ((Options.Automatic & 1) != 0 && waiting) options |= 0x40;
        if ((Options.Automatic & 8) != 0 && waiting) options |= 0x04;
        if ((Options.Automatic & 4) != 0) options |= 0x20;
        card.chipOptions = options;
        TraceLog(TRACE_INFO, "[EVENT]", "Evenement detection de presence carte a activer");
    }
    // A removal wait overwrites any detection options set above, since both share chipOptions; its
    // low bits 0x13 are what RemovalKind and EventChipResult test.
    if (Has(bits, kEvCardOut)) {
        card.chipRequested = 1;
        uint8_t options = 0x13;
        const bool inReader = prompts && state != 0;
        if ((Options.Beep & 2) != 0 && prompts) options |= 0x80;
        if ((Options.Automatic & 1) != 0 && inReader) options |= 0x40;
        if ((Options.Automatic & 8) != 0 && inReader) options |= 0x04;
        // Automatic bit 2 only adds 0x20 when the set no longer carries kEvPrepared from
        // PadEventParse.
        if ((Options.Automatic & 2) != 0 && !Has(bits, kEvPrepared)) options |= 0x20;
        card.chipOptions = options;
        TraceLog(TRACE_INFO, "[EVENT]", "Evenement detection de retrait carte a activer");
    }
    // A record without a time-out gets the removal time-out when a removal is awaited, else the
    // detection one, divided by 100; e.g. 30000 gives 300.
    if (card.timeoutEnabled == 0) {
        card.timeoutEnabled = 1;
        card.timeoutTenths = (Has(bits, kEvCardOut) ? Options.RemovalTimeout : Options.DetectionTimeout) / 100;
    }
    return bits;
}

// A removal wait is the only chip request with all of 0x13 set; the 0x11 detection probe and 0x12
// do not match.
bool RemovalKind(const CardReadRecord& card) { return (card.chipOptions & 0x13) == 0x13; }

// The information request: operation 93 into the record's terminalInfo.
int ArmInformation(EFTCBox* c, TransactionRecord* r) {
    c->terminalFunction = kCardReader;
    // The answer lands in the record's terminalInfo, which PadEventRead fetches back with the same
    // operation.
    int status = EPAP_SetCommand(kCardReader, static_cast<int>(O_T_INFO_EXT), &r->terminalInfo);
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[EVENT]", "Mise en place du script de demande d'info echouee (%d)", status);
        EPAP_ClearAll();
        return status;
    }
    status = AsAccess(EPAP_SendScriptCommands());
    if (status != 0) {
        EPAP_ClearAll();
        TraceLog(TRACE_ERROR, "[EVENT]", "Emission du script echouee de demande d'info (%d)", status);
        return status;
    }
    TraceLog(TRACE_INFO, "[EVENT]", "Script de demande d'info emis");
    // resetRequired is set once a script is out; the echo time-out is the card time-out plus 5000
    // ms on a non-RUDA reader, e.g. 300 tenths gives 35000 ms.
    r->resetRequired = 1;
    r->step = 3;
    r->echoTimeoutMs = r->cardReadRecord.timeoutTenths * 100 + (CardReaderIsRuda() ? 0 : kNonRudaInfoMarginMs);
    return 0;
}

// Sets the event operation of the readers other than a RUDA card reader
// and sends the script (or re-arms its rows): 0 or the failing status.
int ArmEventScript(EFTCBox* c, TransactionRecord* r, uint32_t bits, bool rudaReader, int promptsShown) {
    CardReadRecord& card = r->cardReadRecord;
    // A RUDA card reader is driven by TermCardStatusOn in PadEventStart, so only other readers get
    // the event script here; the key counts as a card-side event.
    const bool cardSide = !rudaReader && Has(bits, kEvCardEvents | kEvKey);
    const bool cheque = Has(bits, kEvCheque);
    if (!cardSide && !cheque) return 0;
    bool send = true;
    if (cheque) {
        // readerSlots[0] counts cheque armings since PadEventParse, stopping at 255; the first
        // cheque-only arming makes the cheque reader the function PadEventRead reads from.
        if (c->readerSlots[0] < 255) ++c->readerSlots[0];
        if (c->readerSlots[0] == 1 && !cardSide) c->terminalFunction = kChequeReader;
        card.chequeOptions = Options.IsInvisibleCheck != 0 ? 17 : 16;
        card.chequeRequested = 1;
        // Slot 1 adds the prompts shown to that count, and slot 2 records whether the card side
        // shares the script.
        c->readerSlots[1] = static_cast<uint8_t>(c->readerSlots[0] + promptsShown);
        c->readerSlots[2] = cardSide ? 1 : 0;
        // Only an arming carrying kEvPrepared or one of the first two cheque armings sends the
        // script; a later one, e.g. the third without kEvPrepared, just rewrites the row headers
        // below.
        send = Has(bits, kEvPrepared) || c->readerSlots[0] <= 2;
    }
    if (cardSide) {
        const int status = EPAP_SetCommand(kCardReader, static_cast<int>(O_T_EVENT), &card);
        if (status != 0) {
            TraceLog(TRACE_ERROR, "[EVENT]", "Mise en place du script echouee (%d)", status);
            EPAP_ClearAll();
            return status;
        }
    }
    if (cheque) {
        const int status = EPAP_SetCommand(kChequeReader, static_cast<int>(O_T_EVENT), &card);
        if (status != 0) {
            TraceLog(TRACE_ERROR, "[EVENT]", "Mise en place du script echouee (%d)", status);
            EPAP_ClearAll();
            return status;
        }
    }
    if (!send) {
        char headers[PAP_ROWS * PAP_ROW_HEADER];
        EPAP_GetCommandRowHeaders(headers);
        // The first header byte of each held command row is set to '2'; no script is sent on this
        // path.
        for (int row = 0; row < PAP_ROWS; ++row) headers[row * PAP_ROW_HEADER] = '2';
        EPAP_SetCommandRowHeaders(headers);
    } else {
        const int status = AsAccess(EPAP_SendScriptCommands());
        if (status != 0) {
            // A failed send with a cheque also shows the cheque system error on the console before
            // the pause.
            if (cheque) {
                TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_SYS_ERR_CHECK_FAILURE");
                WSleep(kErrorPauseMs);
            }
            TraceLog(TRACE_ERROR, "[EVENT]", "Emission du script echouee (%d)", status);
            EPAP_ClearAll();
            return status;
        }
    }
    TraceLog(TRACE_INFO, "[EVENT]", "Script emis");
    r->resetRequired = 1;
    return 0;
}

// A reader failure of the read: the reader states put back, the error
// shown, RS "30".
int ReaderFailure(EFTCBox* c, TransactionRecord* r) {
    EPAP_ClearAll();
    // Uses the expected events still in readerSet: an awaited insertion or chip leaves
    // authorisation mode 0, an awaited removal 1, and removal is tested last so it wins when both
    // are set.
    const uint32_t bits = r->readerSet;
    if (Has(bits, kEvCardIn | kEvChip)) c->authorisationMode = 0;
    if (Has(bits, kEvCardOut)) c->authorisationMode = 1;
    if (Has(bits, kEvCheque)) r->chequeReadMarker = 0;
    if (Has(bits, kEvPrompts)) {
        if (Has(bits, kEvCardEvents)) {
            ShowError("ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ", "ZNP_DSP_HOLDER_APP_ISO_TRACK_NOT_READ");
        } else if (Has(bits, kEvCheque)) {
            ShowError("ZNP_DSP_USER_APP_CHECK_NOT_READ", nullptr);
        }
    }
    // savedEventBits is left as it was, so PadEventAnswer still sees the expected events.
    r->readerSet = 0;
    SetResult(r, "30");
    return 0;
}

// Moves the expected events aside for the answer.
void TakeEvents(TransactionRecord* r) {
    // Called once a reader has answered: the answer step reads savedEventBits, and the cleared
    // readerSet stops further arming unless a handler sets a new one.
    r->savedEventBits = r->readerSet;
    r->readerSet = 0;
}

// The card number at the head of a track (after a 'B' or ';'), up to its
// separator.
std::string TrackNumber(const char* track) {
    // Skips one leading 'B', ';' or '%'; e.g. ";1234=5678" gives "1234", and a track without any
    // of the separators is taken whole.
    if (*track == 'B' || *track == ';' || *track == '%') ++track;
    const size_t end = std::strcspn(track, "=D^F");
    return std::string(track, end);
}

// TAG_Set gives 1 on success; anything else counts as failure for the callers.
bool WriteTag(const char* code, const char* value) { return TAG_Set(code, value) == 1; }

// The information tags of the terminal's parts.
bool WriteInformation(const TerminalInfoArea& info) {
    char text[64];
    // The %.*s bound stops at the field size, so an identifier filling its field needs no NUL.
    std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof info.identifier), info.identifier);
    if (!WriteTag("CPLD1", text)) return false;
    int listed = 0;
    for (const TerminalPartInfo& part : info.parts) listed += part.filled != 0 ? 1 : 0;
    // When part 0 is empty and exactly one part is filled, the loop starts at index 2 and parts 0
    // and 1 are not reported; otherwise parts 0 to 2 are each written or marked absent.
    const int first = info.parts[0].filled == 0 && listed == 1 ? 2 : 0;
    // The terminal, its second unit and its contactless reader; an absent
    // one is said so.
    for (int i = first; i < 3; ++i) {
        const TerminalPartInfo& part = info.parts[i];
        // An absent part is written as D60 "2" alone.
        if (part.filled == 0) {
            if (!WriteTag("D60", "2")) return false;
            continue;
        }
        std::snprintf(text, sizeof text, "%d", part.modelNumber);
        if (!WriteTag("D9B", text)) return false;
        std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof part.serial), part.serial);
        if (!WriteTag("D9A", text)) return false;
        if (part.applicationVersion[0] != '\0') {
            std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof part.applicationVersion),
                          part.applicationVersion);
            if (!WriteTag("D5Y", text)) return false;
        }
        if (part.osEntry[0] != 0) {
            // Only the low 16 bits of the first OS entry are written, as four uppercase hex
            // digits, e.g. 0x1A2B gives "1A2B".
            std::snprintf(text, sizeof text, "%04X", static_cast<unsigned>(part.osEntry[0] & 0xFFFF));
            if (!WriteTag("D5X", text)) return false;
        }
        if (i == 2 && part.contactlessKernels[0] != '\0') {
            std::snprintf(text, sizeof text, "%.*s", static_cast<int>(sizeof part.contactlessKernels),
                          part.contactlessKernels);
            if (!WriteTag("D5X", text)) return false;
        }
        // D60 is "0" for index 2 and "3" for the other two.
        if (!WriteTag("D60", i == 2 ? "0" : "3")) return false;
        const int m = part.modelNumber;
        // DAE is "1" only for the listed model numbers with their removal flag set.
        const bool removal = (m == 640 || m == 650 || m == 660 || m == 670 || m == 671) && part.removalFlag != 0;
        if (!WriteTag("DAE", removal ? "1" : "0")) return false;
        // The package count is capped at kTermInfoPackages; each package writes at most five
        // characters from table 0 as D5Z and from table 2 as D5X.
        const int packages = part.packageCount < kTermInfoPackages ? part.packageCount : kTermInfoPackages;
        for (int k = 0; k < packages; ++k) {
            std::snprintf(text, sizeof text, "%.5s", part.packageTables[0][k]);
            if (!WriteTag("D5Z", text)) return false;
            std::snprintf(text, sizeof text, "%.5s", part.packageTables[2][k]);
            if (!WriteTag("D5X", text)) return false;
        }
    }
    return true;
}

}  // namespace

int PadEventParse() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // The kEvAck codes answer the parse; any tag binding failure gives kEvAckTagFailure.
    if (c == nullptr || r == nullptr) return kEvAckTagFailure;
    // Every field the later steps read is reset here, so no state of an earlier request carries
    // into this one.
    std::memset(&r->cardReadRecord, 0, sizeof r->cardReadRecord);
    std::memset(r->resultCode, 0, sizeof r->resultCode);
    CopyField(r->titleId, " BONJOUR");
    r->readerSet = 0;
    r->savedEventBits = 0;
    c->isoReadFailures = 0;
    c->chequeReadFailures = 0;
    std::memset(c->readerSlots, 0, sizeof c->readerSlots);
    r->chequeReadMarker = 0;
    r->rebootKind = 0;
    r->infoRetried = 0;
    g_cardPresent = false;
    SetChequeLineValid(0);
    // g_work becomes the write target for the echoed tags and the POS request the read source;
    // both stay bound through the loop below.
    if (TAG_InitWrite(g_work, sizeof g_work, 1) != 1) return kEvAckTagFailure;
    if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) != 1) return kEvAckTagFailure;

    struct Expected {
        const char* code;
        uint32_t bit;
    };
    // TM11 is looked up first, so a request with TM11 and any of TM10, TM12 or TM13 is refused,
    // and TM15 is refused when any other event was accepted before it.
    static constexpr Expected kExpected[] = {{"TM11", kEvCardOut}, {"TM10", kEvCardIn}, {"TM12", kEvChip},
                                             {"TM13", kEvIso2},    {"TM14", kEvKey},    {"TM15", kEvCheque}};
    uint32_t bits = 0;
    CardReadRecord& card = r->cardReadRecord;
    for (const Expected& e : kExpected) {
        char value[4] = "";
        if (TAG_Get(e.code, value, sizeof value, 1) != 1) continue;
        // Only "1" (wait) and "2" (wait with prompts) arm an event; other values are skipped and
        // not echoed.
        if (std::strcmp(value, "1") != 0 && std::strcmp(value, "2") != 0) continue;
        const bool afterRemoval = Has(bits, kEvCardOut) && (e.bit == kEvCardIn || e.bit == kEvChip || e.bit == kEvIso2);
        const bool chequeAfterOther = e.bit == kEvCheque && (bits & kEvAllEvents) != 0;
        if (afterRemoval || chequeAfterOther) {
            TraceLog(TRACE_ERROR, "[EVENT]", "Chronologie des evenements non respectee");
            return kEvAckOutOfOrder;
        }
        bits |= e.bit;
        if (value[0] == '2') bits |= kEvPrompts;
        // Each accepted tag overwrites the time-out, so the last one in table order sets it unless
        // TM0 is given.
        card.timeoutTenths = (e.bit == kEvCardOut ? Options.RemovalTimeout : Options.DetectionTimeout) / 100;
        if (TAG_Set(e.code, value) != 1) return kEvAckTagFailure;
    }
    // With no event, a request that yields a non-zero reboot kind becomes an information request
    // (kEvInfo); otherwise the parse is refused.
    if ((bits & kEvAllEvents) == 0) {
        TAG_InitRead(c->posRequest, sizeof c->posRequest, 0);
        if (SetRebootKindFromRequest() == 1 && r->rebootKind != 0) {
            bits |= kEvInfo;
            std::memset(&r->terminalInfo, 0, sizeof r->terminalInfo);
        } else {
            TraceLog(TRACE_ERROR, "[EVENT]", "Aucun evenement attendu");
            return kEvAckNothing;
        }
    }
    int tenths = 0;
    // TM0 replaces the time-out when it is a number of at most 6 digits, e.g. "150" gives 150
    // tenths; absent or malformed, the event time-out stays.
    TAG_InitRead(c->posRequest, sizeof c->posRequest, 0);
    if (PadTagNumber("TM0", 6, &tenths) == 1) {
        card.timeoutTenths = tenths;
    } else {
        TraceLog(TRACE_WARN, "[EVENT]", "Delai inconnu");
    }
    // A positive SimulCardDetection forces a zero time-out.
    if (Options.SimulCardDetection > 0) card.timeoutTenths = 0;
    card.timeoutEnabled = 1;
    // kEvPrepared marks the arming built by this parse: PadEventStart keeps the record as it is
    // and ArmEventScript always sends its script.
    bits |= kEvPrepared;
    r->readerSet = bits;
    r->savedEventBits = bits;
    return kEvAckAccepted;
}

int DetectCardForEvents() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord probe{};
    // A RUDA reader answers directly: a present card raises mode 0 or below to 1 and keeps a
    // higher mode, an absent one sets 0.
    if (CardReaderIsRuda()) {
        g_cardPresent = TermDetectCardPresent(&probe) == 0;
        if (!g_cardPresent) {
            c->authorisationMode = 0;
            return 0;
        }
        if (c->authorisationMode <= 0) c->authorisationMode = 1;
        return 0;
    }
    // Other readers get a short chip detection probe (options 0x11, 4 tenths) with a 500 ms echo
    // time-out.
    probe.chipRequested = 1;
    probe.chipOptions = 0x11;
    probe.timeoutEnabled = 1;
    probe.timeoutTenths = 4;
    r->echoTimeoutMs = kDetectionEchoMs;
    c->terminalFunction = kCardReader;
    EPAP_ClearAll();
    int status = EPAP_SetCommand(kCardReader, static_cast<int>(O_T_EVENT), &probe);
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[EVENT]", "Mise en place du script de detection de carte echouee (%d)", status);
        EPAP_ClearAll();
        return status;
    }
    status = AsAccess(EPAP_SendScriptCommands());
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[EVENT]", "Emission du script de detection de carte echouee (%d)", status);
        EPAP_ClearAll();
        return status;
    }
    TraceLog(TRACE_INFO, "[EVENT]", "Script de detection de carte emis");
    // Rounds of 200 ms until the answer, a reset or the time-out; never more
    // rounds than the time-out holds, even from a wait that returns at once.
    WTimeStamp start{};
    WGetTimeStamp(&start);
    // With 500 ms the loop runs at most three rounds (0, 1, 2); it ends early on a reset, an event
    // starting with 'A', or the time-out.
    for (int round = 0; round <= r->echoTimeoutMs / kEventRoundMs; ++round) {
        char event[130] = {};
        const int waited = EPAP_WaitEvent(kCardReader, kEventRoundMs, event);
        if (waited == PV_PER_RESET || (waited == 0 && event[0] == 'A')) break;
        if (WIsTimeOut(start, r->echoTimeoutMs) == 1) break;
    }
    status = EPAP_GetResult(kCardReader, static_cast<int>(O_T_EVENT), &probe);
    EPAP_ClearAll();
    // A network failure or time-out becomes an access error, which PadEventStart takes as a lost
    // link.
    if (status == PV_NET_FAILED || status == PV_NET_TIMEOUT) status = PV_PER_ACCES;
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[EVENT]", "Lecture de la reponse au script de detection de carte echouee (%d)", status);
        return status;
    }
    TraceLog(TRACE_INFO, "[EVENT]", "Reponse au script de detection de carte lue (%u)",
             static_cast<unsigned>(probe.errorSource));
    // errorSource 0 is taken as no card and 10 as a card in the reader; any other value returns 1
    // with the mode untouched.
    if (probe.errorSource == 0) {
        g_cardPresent = false;
        c->authorisationMode = 0;
        return 0;
    }
    if (probe.errorSource != 10) return 1;
    g_cardPresent = true;
    if (c->authorisationMode <= 0) c->authorisationMode = 1;
    return 0;
}

int PadEventStart(int retry) {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    uint32_t bits = r->readerSet;
    // Returns 1 when nothing is expected, e.g. after a handler cleared readerSet.
    if ((bits & (kEvAllEvents | kEvInfo)) == 0) return 1;
    // Without kEvPrepared the record and the result area are wiped, keeping only the time-out.
    if (!Has(bits, kEvPrepared)) {
        const int32_t tenths = card.timeoutTenths;
        std::memset(&card, 0, sizeof card);
        std::memset(&r->terminalResultArea, 0, sizeof r->terminalResultArea);
        card.timeoutTenths = tenths;
        card.timeoutEnabled = 1;
    }
    if (Has(bits, kEvInfo)) return ArmInformation(c, r);

    bool linkFailed = false;
    // On an access error or time-out with retry 1 and a positive FindTerminalComPort, one more try
    // runs after 1 s with retry 0.
    if (Has(bits, kEvCardEvents)) {
        const int status = DetectCardForEvents();
        if (status == PV_PER_ACCES || status == PV_NET_TIMEOUT) {
            if (FindTerminalComPort() > 0 && retry == 1) {
                WSleep(1000);
                return PadEventStart(0);
            }
            // With retry 0 the access error is returned at once; otherwise the speed is searched
            // and the steps below run only up to showing the prompts, then the access error is
            // returned.
            if (retry == 0) return PV_PER_ACCES;
            FindTerminalSpeed();
            EPAP_ClearAll();
            linkFailed = true;
        } else if (status != 0) {
            return status;
        }
    }
    const int state = c->authorisationMode;
    const int promptsShown = ShowPrompts(r, bits, state);
    // A removal wait alone with no card in (state 0 or 3) is answered at once with RS "01" as a
    // chip removal, without arming any reader.
    if ((bits & kEvAllEvents) == kEvCardOut && (state == 0 || state == 3)) {
        SetResult(r, "01");
        card.presentCount = 1;
        card.technology = CARD_TECH_CHIP;
        r->savedEventBits = kEvCardOut;
        r->readerSet = 0;
        return 0;
    }
    // A set that carried kEvChipArmed from an earlier arming also asks for the stripe, with
    // prompts.
    if (Has(bits, kEvChipArmed)) bits |= kEvIso2 | kEvPrompts;
    bits = SetUpReaders(card, bits, state);
    r->readerSet = bits;

    const bool rudaReader = CardReaderIsRuda();
    c->terminalFunction = kCardReader;
    if (rudaReader && Has(bits, kEvCardEvents | kEvKey)) {
        EPAP_ClearAll();
        // On a RUDA reader the card status is switched on; if a card is already in and no removal
        // is awaited it is switched off again at once.
        if (TermCardStatusOn(&card) == 0) {
            TraceLog(TRACE_INFO, "[EVENT]", "Script emis");
            r->resetRequired = 1;
        }
        if (g_cardPresent && !RemovalKind(card)) {
            TraceLog(TRACE_INFO, "[CARD]", "Carte deja presente dans le lecteur");
            EPAP_ClearAll();
            TermCardStatusOff(&card);
        }
    }
    if (linkFailed) {
        if (Has(bits, kEvPrompts)) ShowPrompts(r, bits, state);
        return PV_PER_ACCES;
    }
    const int result = ArmEventScript(c, r, bits, rudaReader, promptsShown);
    if (result != 0) return result;
    // Step 3 is taken when a RUDA reader already holds a card outside a removal wait, else step 2;
    // the echo time-out adds 2500 ms on a non-RUDA reader, e.g. 300 tenths gives 32500 ms.
    r->step = rudaReader && g_cardPresent && !RemovalKind(card) ? 3 : 2;
    r->echoTimeoutMs = card.timeoutTenths * 100 + (rudaReader ? 0 : kNonRudaEchoMarginMs);
    return 0;
}

int EventChipResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    // Returns 1 when no chip event was armed or its answer is not valid.
    if (card.chipRequested == 0 || card.answerValid == 0) return 1;
    const uint32_t bits = r->readerSet;
    TakeEvents(r);
    // The low option bits tell which chip request answered, as SetUpReaders and
    // DetectCardForEvents set them.
    switch (card.chipOptions & 0x13) {
        case 0x10:
            // A detection for the stripe (0x10): the card is in (mode 1) and, unless an insertion
            // was also expected, step 1 re-arms a stripe read with the prompts kept.
            c->authorisationMode = 1;
            if (!Has(bits, kEvCardIn)) {
                r->step = 1;
                r->readerSet = kEvIso2 | (bits & kEvPrompts);
            }
            return 0;
        case 0x12:
            // An insertion with a non-zero status: incident "1", mode 1, and isoFallback 0 only
            // for IsoReadMode 0 on model 640.
            if (card.status != 0) {
                EPAP_ClearAll();
                CopyField(r->cardIncident, "1");
                c->authorisationMode = 1;
                TermGetInfo(1, 0);
                c->isoFallback = Options.IsoReadMode == 0 && r->terminalModel == 640 ? 0 : 1;
                // Without an expected stripe, the flow ends here when no prompts were asked, or
                // after the mute-card messages when TotalMode is 0; otherwise the stripe read is
                // armed.
                if (!Has(bits, kEvIso2)) {
                    if (!Has(bits, kEvPrompts)) return 0;
                    if (Options.TotalMode == 0) {
                        TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_ERR_MUTE_CARD");
                        HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", "wait");
                        WSleep(kErrorPauseMs);
                        return 0;
                    }
                }
                // The stripe is read next.
                r->readerSet = kEvIso2 | kEvPrompts;
                r->step = 1;
                return 0;
            }
            // A good insertion gives mode 2; with Automatic bit 4 on a non-RUDA reader the
            // candidate list result (operation 12) is read, and any candidate raises the mode to
            // 4.
            c->authorisationMode = 2;
            if ((Options.Automatic & 4) != 0 && !CardReaderIsRuda()) {
                const int status = EPAP_GetResult(kCardReader, 12, &r->terminalResultArea);
                if (status != 0) {
                    TraceLog(TRACE_ERROR, "[EVENT]",
                             "Lecture de la reponse au script de construction de la liste de candidats de la carte echouee (%d)",
                             status);
                    return status;
                }
                TraceLog(TRACE_INFO, "[EVENT]",
                         "Reponse au script de construction de la liste de candidats de la carte lue (%u candidat(s))",
                         static_cast<unsigned>(r->terminalResultArea.candidateCount));
                if (r->terminalResultArea.candidateCount > 0) c->authorisationMode = 4;
            }
            return 0;
        case 0x11:
        // Probe and removal answers: a non-zero status leaves mode 1, zero gives 0.
        case 0x13: c->authorisationMode = card.status != 0 ? 1 : 0; return 0;
        default: return 1;
    }
}

int EventIso2Result() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    if (card.isoRequested == 0 || card.answerValid == 0) return 1;
    const uint32_t bits = r->readerSet;
    TakeEvents(r);
    // Mode stays 0 unless a good stripe read below sets 3.
    c->authorisationMode = 0;
    // A read without P2PE data and with status 0 is still refused with RS "11" when the track
    // check returns 0 and Iso2ControlLevel is non-zero.
    if (card.p2peLength == 0 && card.status == 0 && CheckIso2Track() == 0 && Options.Iso2ControlLevel != 0) {
        SetResult(r, "11");
        ShowError("ZNP_DSP_USER_U_CARD_ERR_INVALID", "ZNP_DSP_HOLDER_U_CARD_ERR_INVALID");
        return 0;
    }
    // A good read shows the holder wait page and clears the incident.
    if (card.status == 0) {
        HTML_DisplayMessage(kPage, nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
        std::memset(r->cardIncident, 0, sizeof r->cardIncident);
        c->authorisationMode = 3;
        return 0;
    }
    if (Has(bits, kEvPrompts))
        ShowError("ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ", "ZNP_DSP_HOLDER_APP_ISO_TRACK_NOT_READ");
    CopyField(r->cardIncident, "2");
    // Failures are counted, stopping at 255; with Iso2MaximalTries 3 the third failure ends with
    // RS "11", before that step 1 re-arms the stripe read, and a limit of 0 never ends the
    // retries.
    if (Options.Iso2MaximalTries != 0) {
        if (c->isoReadFailures < 255) ++c->isoReadFailures;
        if (c->isoReadFailures >= Options.Iso2MaximalTries) {
            SetResult(r, "11");
            return 0;
        }
    }
    r->step = 1;
    r->readerSet = kEvIso2 | (bits & kEvPrompts);
    return 0;
}

int EventChequeResult() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    if (card.chequeRequested == 0 || card.answerValid == 0) return 1;
    const uint32_t bits = r->readerSet;
    TakeEvents(r);
    // Status 0x4000 is the good read; a CMC7 check returning 1 turns it into 0x8000 so it takes
    // the failure path.
    if (card.status == 0x4000 && CheckCmc7Track() == 1) card.status = 0x8000;
    if (card.status == 0x4000) {
        // Marker 128 records the good cheque read.
        r->chequeReadMarker = 128;
        return 0;
    }
    if (Has(bits, kEvPrompts)) ShowError("ZNP_DSP_USER_APP_CHECK_NOT_READ", nullptr);
    // As for the stripe, failures stop at 255 and reaching Cmc7MaximalTries ends with RS "11"; the
    // retry keeps kEvPrepared, so ArmEventScript sends the script again.
    if (Options.Cmc7MaximalTries != 0) {
        if (c->chequeReadFailures < 255) ++c->chequeReadFailures;
        if (c->chequeReadFailures >= Options.Cmc7MaximalTries) {
            SetResult(r, "11");
            return 0;
        }
    }
    r->step = 1;
    r->readerSet = kEvCheque | (bits & (kEvPrompts | kEvPrepared));
    return 0;
}

int PadEventRead() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    // An information answer: one extra round (step 1) is asked when ClsMaximalAmount is at least
    // 1, once per request through infoRetried.
    if (Has(r->readerSet, kEvInfo)) {
        int status = EPAP_GetResult(c->terminalFunction, static_cast<int>(O_T_INFO_EXT), &r->terminalInfo);
        if (status != 0)
            TraceLog(TRACE_ERROR, "[EVENT]", "Lecture de la reponse de demande d'info echouee (%d)", status);
        EPAP_ClearAll();
        if (status == PV_NET_TIMEOUT) status = PV_PER_ACCES;
        if (status != 0) return status;
        if (Options.ClsMaximalAmount >= 1 && r->infoRetried == 0) {
            r->infoRetried = 1;
            r->step = 1;
        }
        return 0;
    }
    const bool rudaReader = CardReaderIsRuda();
    const bool fromCardReader = c->terminalFunction == kCardReader;
    // A RUDA card reader answers through TermGetCardResult; a time-out with no card present, or
    // nothing, becomes errorSource 10, as does a time-out after a card was present, with status 1
    // and the answer flagged valid.
    if (rudaReader && fromCardReader) {
        const int status = TermGetCardResult(100);
        if ((card.presentCount == 0 && status == PV_NET_TIMEOUT) || status == PV_CMD_NOTHING) {
            card.errorSource = 10;
        } else if (card.presentCount != 0 && status == PV_NET_TIMEOUT) {
            card.status = 1;
            card.answerValid = 1;
            card.errorSource = 10;
        }
    } else {
        // Other readers: a time-out or nothing becomes 10; another failure is stored in
        // errorSource only when the record holds none yet.
        const int status = EPAP_GetResult(c->terminalFunction, static_cast<int>(O_T_EVENT), &card);
        if (status == PV_NET_TIMEOUT || status == PV_CMD_NOTHING) card.errorSource = 10;
        else if (status != 0 && card.errorSource == 0) card.errorSource = status;
    }
    TraceLog(TRACE_INFO, "[EVENT]", "Reponse au script lue (%u / %u / %u)", static_cast<unsigned>(card.errorSource),
             static_cast<unsigned>(card.technology), static_cast<unsigned>(card.status));
    // errorSource 10 ends in ReaderFailure (RS "30"); any other source is internal, and an answer
    // with no card present is a protocol error.
    if (card.errorSource == 10) return ReaderFailure(c, r);
    if (card.errorSource != 0) {
        EPAP_ClearAll();
        return PV_CMD_INTERNAL;
    }
    if (card.presentCount == 0) {
        EPAP_ClearAll();
        return PV_PROTO_ERROR;
    }
    switch (card.technology) {
        // A key answer keeps only its first character: eventLength 1, or 0 when empty.
        case CARD_TECH_KEYBOARD:
            EPAP_ClearAll();
            TakeEvents(r);
            card.eventData[1] = '\0';
            card.eventLength = card.eventData[0] != '\0' ? 1 : 0;
            return 0;
        case CARD_TECH_ISO2: EPAP_ClearAll(); return EventIso2Result();
        // Chip answers, and technology 5, clear the EPAP state only after EventChipResult, since
        // it may still read the candidate list from the reader.
        case CARD_TECH_CHIP:
        case 5: {
            const int result = EventChipResult();
            EPAP_ClearAll();
            return result;
        }
        case CARD_TECH_CHEQUE: EPAP_ClearAll(); return EventChequeResult();
        default: EPAP_ClearAll(); return PV_CMD_INTERNAL;
    }
}

int PadChipData() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr || !Has(r->savedEventBits, kEvChip)) return 0;
    const CardReadRecord& card = r->cardReadRecord;
    // The length is clamped to 0..kCardEventDataMax and the text is cut at its first NUL inside
    // it.
    const int length = card.eventLength < 0 ? 0 : card.eventLength > kCardEventDataMax ? kCardEventDataMax : card.eventLength;
    const int held = static_cast<int>(strnlen(card.eventData, static_cast<size_t>(length)));
    std::string data;
    if (CardReaderIsRuda()) {
        // A RUDA answer carries the count n as its 4th character and the 2n data characters at its
        // end; e.g. 20 held and '5' take the 10 characters from index 10.
        if (held < 4 || card.eventData[3] < '0' || card.eventData[3] > '9') return 1;
        const int n = card.eventData[3] - '0';
        if (2 * n > kChipDataMax || 2 * n > held - 4) return 1;
        data.assign(card.eventData + held - 2 * n, static_cast<size_t>(2 * n));
    } else {
        // Other readers hold n in two digits at kChipLengthOffset and the data from
        // kChipDataOffset; e.g. "08" takes 16 characters from 40 and needs at least 56 held.
        if (held < kChipDataOffset) return 1;
        const char d0 = card.eventData[kChipLengthOffset], d1 = card.eventData[kChipLengthOffset + 1];
        if (d0 < '0' || d0 > '9' || d1 < '0' || d1 > '9') return 1;
        const int n = (d0 - '0') * 10 + (d1 - '0');
        if (2 * n > kChipDataMax || kChipDataOffset + 2 * n > held) return 1;
        data.assign(card.eventData + kChipDataOffset, static_cast<size_t>(2 * n));
    }
    // Returns 1 on a malformed answer or a tag failure; PadEventAnswer acts on it only in mode 2
    // or above.
    if (!WriteTag("TM80", "TM12") || !WriteTag("TM81", data.c_str())) return 1;
    return 0;
}

void PadEventAnswer() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // Binds the POS answer for writing and moves to its end, so tags are appended after what it
    // already holds.
    const auto bindAnswer = [c] {
        return TAG_InitWrite(c->posAnswer, sizeof c->posAnswer, 0) == 1 && TAG_SeekEnd(0) >= 0;
    };
    // The echoed tags end at a "{F}" marker if present, else at the first NUL; g_work is then
    // cleared for the next request.
    const char* end = std::strstr(g_work, "{F}");
    const std::string work(g_work, end != nullptr ? static_cast<size_t>(end - g_work) : strnlen(g_work, sizeof g_work));
    std::memset(g_work, 0, sizeof g_work);
    // Rebinding after the append leaves the later WriteTag calls on the answer; any binding or
    // append failure gives RS "99".
    if (!bindAnswer() || (!work.empty() && TAG_Append(work.c_str()) != 1) || !bindAnswer()) {
        SetResult(r, "99");
        r->savedEventBits = 0;
        return;
    }
    CardReadRecord& card = r->cardReadRecord;
    const uint32_t saved = r->savedEventBits;
    bool ok = true;
    // Event data is added only for RS "01"; other results leave just the echoed tags.
    if (std::strcmp(r->resultCode, "01") == 0) {
        if (card.technology == CARD_TECH_CHIP || card.technology == 5) {
            // A chip event expected without insertion becomes RS "11" when no chip answer was had
            // (mode below 2); missing chip data in mode 2 or above becomes "99".
            if (Has(saved, kEvChip) && !Has(saved, kEvCardIn) && c->authorisationMode < 2) SetResult(r, "11");
            if (PadChipData() != 0 && c->authorisationMode >= 2 && Has(saved, kEvChip)) SetResult(r, "99");
            if (Has(saved, kEvCardIn)) ok = ok && WriteTag("TM80", "TM10");
            if (Has(saved, kEvCardOut)) ok = ok && WriteTag("TM80", "TM11");
        }
        if (card.technology == CARD_TECH_ISO2) {
            // A card number outside the private ranges leaves only in its
            // masked form, its other tracks too.
            const std::string number = TrackNumber(card.eventData);
            if (IsPrivateCard(number.c_str(), 1) != 0) {
                MaskTrack2(card.eventData, 0, 0);
                if (card.track1Length > 0) MaskTrackText(card.track1Data, 0);
                if (card.track3Length > 0) MaskTrackText(card.track3Data, 0);
            }
            ok = ok && WriteTag("TM80", "TM13") && WriteTag("TM82", card.eventData);
            if (card.track1Length > 0) ok = ok && WriteTag("D6J", card.track1Data);
            if (card.track3Length > 0) ok = ok && WriteTag("D6K", card.track3Data);
        } else if (card.technology == CARD_TECH_CHEQUE) {
            ok = ok && WriteTag("TM80", "TM15") && WriteTag("D40", card.eventData);
        } else if (card.technology == CARD_TECH_KEYBOARD && Has(saved, kEvKey)) {
            ok = ok && WriteTag("TM80", "TM14") && WriteTag("TM83", card.eventData);
        }
        // Terminal information is written for a keyboard answer when an information request with a
        // reboot kind was expected.
        if (card.technology == CARD_TECH_KEYBOARD && Has(saved, kEvInfo) && r->rebootKind != 0)
            ok = ok && WriteInformation(r->terminalInfo);
        if (!ok) SetResult(r, "99");
    }
    // savedEventBits is cleared here and on the failure path above, so a later answer carries
    // nothing from this request.
    r->savedEventBits = 0;
}
