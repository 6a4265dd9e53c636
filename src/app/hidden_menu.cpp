// The hidden service menu of "P5": manual entries, the offline upload and
// the maintenances asked by hand.
#include "app/hidden_menu.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_services.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "transactions/manual_entry.h"
#include "transactions/server_dialogue.h"

namespace {

// Ten minutes, in milliseconds: the wait for a selection and also for the key that confirms it.
constexpr int kMenuWaitMs = 600000;

// Matches without regard to case, and is false when the first text is null, so a missing service
// never matches any entry's condition.
bool Eq(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

// Pairs the identifier of a displayed text with the code the menu acts on: 1 manual card, 2 manual
// cheque, 3 offline upload, 4 to 6 the maintenances, and kLeaveMenu to leave without acting.
struct MenuEntry {
    const char* textId;
    int code;
};

// Kept outside 1 to 6 so that neither ConfirmationOf nor StartMaintenance is ever reached for the
// leave entry.
constexpr int kLeaveMenu = 99;

// True only when the transaction file's state reads (result above 0) and it holds more stored
// records than sent ones; stored 5 and sent 5 gives false, and the menu shows no offline entry.
bool OfflineTransactionsWaiting(EFTCBox* c) {
    int stored = 0, sent = 0, refused = 0;
    return TOF_TrsFileGetState(c, &stored, &sent, &refused) > 0 && stored > 0 && stored > sent;
}

// Fills the entries in a fixed order and returns their count; the leave entry always comes first,
// so the count is at least one.
int BuildMenu(EFTCBox* c, TransactionRecord* r, MenuEntry (&entries)[6]) {
    int count = 0;
    entries[count++] = {Options.TouchMode == 1 ? "ZNP_DSP_USER_SEL_ENTRY_AUTO" : "ZNP_DSP_USER_SEL_ENTRY_CANCEL",
                        kLeaveMenu};
    // A nonzero third reader slot offers the manual entries whatever the request's service is.
    const bool both = c->readerSlots[2] != 0;
    // Bit 1 of ManualMode enables card entry for services s0 and s7; bit 2 enables cheque entry
    // for s1 and s7.
    if ((Options.ManualMode & 1) != 0 && (Eq(r->service, "s0") || Eq(r->service, "s7") || both))
        entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_MANUAL_CARD", 1};
    if ((Options.ManualMode & 2) != 0 && (Eq(r->service, "s1") || Eq(r->service, "s7") || both))
        entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_MANUAL_CHECK", 2};
    if (OfflineLevel != 0 && OfflineTransactionsWaiting(c)) entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_OFFLINE", 3};
    // TelechMode bits 1, 2 and 4 each enable one maintenance: forced, normal and logo loading.
    if ((Options.TelechMode & 1) != 0) entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_FACTORY", 4};
    if ((Options.TelechMode & 2) != 0) entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_NORMAL", 5};
    if ((Options.TelechMode & 4) != 0) entries[count++] = {"ZNP_DSP_USER_SEL_ENTRY_LOGO", 6};
    return count;
}

// The confirmation text for a code; both manual codes share one, and any code other than 1 to 5
// falls to the logo text.
const char* ConfirmationOf(int code) {
    switch (code) {
        case 1:
        case 2: return "ZNP_DSP_USER_SEL_CONFIRM_MANUAL";
        case 3: return "ZNP_DSP_USER_SEL_CONFIRM_OFFLINE";
        case 4: return "ZNP_DSP_USER_SEL_CONFIRM_FACTORY";
        case 5: return "ZNP_DSP_USER_SEL_CONFIRM_NORMAL";
        default: return "ZNP_DSP_USER_SEL_CONFIRM_LOGO";
    }
}

// The maintenance asked from the menu replaces the running request.
void StartMaintenance(EFTCBox* c, TransactionRecord* r, int code) {
    // Indexed by code minus 4, so only codes 4, 5 and 6 may come here; code 4 traces the first
    // text.
    static const char* const kTraces[] = {"Maintenance forcee choisie", "Maintenance normale choisie",
                                          "Chargement du logo choisi"};
    TraceLog(TRACE_INFO, "[MENU]", "%s", kTraces[code - 4]);
    // Logo loading uses command c1d; the forced and normal maintenances both use c1c.
    const char* cd = code == 6 ? "c1d" : "c1c";
    CopyField(r->service, "s2");
    CopyField(r->command, cd);
    // The POS request is loaded here before any TAG_Set, so the tags that follow go into this
    // message.
    LoadTagMessage(c->posRequest, sizeof c->posRequest, 1);
    TAG_Set("SS", "R");
    TAG_Set("PS", r->station);
    TAG_Set("SV", "s2");
    TAG_Set("CD", cd);
    // The forced maintenance sets D3C and D2R as BuildMaintenanceRequest does for bit 1 of
    // UploadNeeded; the normal one sends D49 "0" and logo loading D49 "1".
    if (code == 4) {
        TAG_Set("D3C", "1");
        TAG_Set("D2R", "8");
    } else {
        TAG_Set("D49", code == 5 ? "0" : "1");
    }
    // The same timer and application code that DealPosRequest gives any s2 request.
    EFTOC_StartTimer(c, 7200);
    EFTOC_SetApplicationCode(c, "1500");
    // Step 0 and state 10 make the next RunLoopPass start the maintenance state from its
    // beginning.
    r->step = 0;
    c->loopState = 10;
    Options.SpecialMenu = 2;
}

// Code 2 switches to cheque mode and forces service s1; after that the service, not the code,
// chooses which entry runs.
void StartManualEntry(EFTCBox* c, TransactionRecord* r, int code) {
    if (code == 2) {
        SetChequeMode();
        // A cheque left in the reader is given back before the line is typed.
        const CardReadRecord& card = r->cardReadRecord;
        // The cheque is ejected only for service s1 or s4, with a card present whose technology is
        // a cheque and bit 0x8000 of readerSet set.
        if ((Eq(r->service, "s1") || Eq(r->service, "s4")) && card.presentCount != 0 &&
            card.technology == CARD_TECH_CHEQUE && (r->readerSet & 0x8000) != 0) {
            EjectCheque();
            EPAP_ClearAll();
            Options.IsInvisibleCheck = 0;
        }
        CopyField(r->service, "s1");
        // SV is replaced only when the server request loads, so that it agrees with the s1 just
        // written to the record.
        if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1) TAG_Replace("SV", "s1");
    }
    TraceLog(TRACE_INFO, "[MENU]", "Saisie manuelle choisie");
    Options.SpecialMenu = 2;
    // Starts at 1, so a service that is not s1, s0 or s7 counts as entered and ends the request
    // with result 33.
    int entered = 1;
    if (Eq(r->service, "s1"))
        entered = EnterChequeManually();
    else if (Eq(r->service, "s0") || Eq(r->service, "s7"))
        entered = EnterCardManually();
    // A nonzero result ends the request: step 10 with result code 33.
    if (entered != 0) {
        r->step = 10;
        CopyField(r->resultCode, "33");
    }
}

}  // namespace

// Loops until one entry is confirmed, the leave entry is chosen, the selection is abandoned or an
// abort arrives; SpecialMenu is 3 while the menu is shown.
void HiddenServiceMenu() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    Options.SpecialMenu = 3;
    KT_TEXT_WINDOW* p5 = KTS_GetWindow(c->box, "P5");
    if (p5 == nullptr) {
        TOC_ZonePrintf("P5", "CONTEXTE INCOHERENT");
        return;
    }
    for (;;) {
        ISAP_ClearAll();
        MenuEntry entries[6];
        const int count = BuildMenu(c, r, entries);
        // Each item fills one slot of the window's width, at least 2 so a character and its NUL
        // fit; 20 columns and 3 entries take 61 bytes.
        const int stride = std::max(p5->columns, 2);
        // The items and an empty format text after them.
        char* items = static_cast<char*>(WAlloc(static_cast<size_t>(count) * stride + 1));
        if (items == nullptr) {
            TOC_ZonePrintf("P5", "CONTEXTE INCOHERENT");
            return;
        }
        for (int i = 0; i < count; ++i) {
            char text[256] = {};
            // Shows the text found for the identifier, or the identifier itself when no text is
            // found.
            const char* shown = TOC_GetPosmTexts(entries[i].textId, text, nullptr, nullptr, sizeof text) == 1
                                    ? text
                                    : entries[i].textId;
            // Both the precision and the size limit the item to stride minus 1 characters, so the
            // NUL stays inside its own slot.
            std::snprintf(items + static_cast<size_t>(i) * stride, static_cast<size_t>(stride), "%.*s", stride - 1,
                          shown);
        }
        // With only the leave entry there is no wait: choice 1 is taken and the menu is left.
        const int choice = count >= 2 ? TOC_ZoneWaitSelection("P5", kMenuWaitMs, count, stride, 0, "", items) : 1;
        WFree(items);
        ISAP_ClearAll();
        // An abort raised during the wait ends the menu without acting.
        if (c->abortCode != 0) return;
        TraceLog(TRACE_INFO, "[MENU]", "Saisie : %x", static_cast<unsigned>(choice));
        // 255 and any number outside 1 to count abandon the menu.
        if (choice == 255 || choice < 1 || choice > count) {
            TraceLog(TRACE_INFO, "[MENU]", "Abandon de la saisie");
            return;
        }
        const int code = entries[choice - 1].code;
        if (code == kLeaveMenu) return;
        TOC_DisplayById("P5", nullptr, ConfirmationOf(code));
        const int key = TOC_ZoneWaitKey("P5", kMenuWaitMs, 0);
        ISAP_ClearAll();
        if (c->abortCode != 0) return;
        // Any key other than 'V' declines; the menu is built again, so entries whose conditions
        // changed appear or vanish.
        if (key != 'V') continue;
        if (code == 1 || code == 2) {
            StartManualEntry(c, r, code);
        } else if (code == 3) {
            TraceLog(TRACE_INFO, "[MENU]", "Remontee des transactions degradees choisie");
            // Uploads the offline transactions, spools the server ticket, then ends the request in
            // state 40 at step 10 with result 33.
            Offline_UploadTransactions(0);
            SpoolServerTicket();
            c->loopState = 40;
            r->step = 10;
            Options.SpecialMenu = 2;
            CopyField(r->resultCode, "33");
        } else {
            StartMaintenance(c, r, code);
        }
        // One confirmed action always ends the menu.
        return;
    }
}
