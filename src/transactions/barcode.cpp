/*
 * Drives barcode reading on the terminal in two ways. For the pad service, one file-level request
 * is filled by PadBarcodeParse from TM25, TM26 and TM0, sent by PadBarcodeStart, read into its
 * code buffer by PadBarcodeRead and then typed or added as TM20 by PadBarcodeAnswer, so these
 * calls must run in that order. For the idle poll, BarcodeStep switches the record's barcodeActive
 * between asking for a read and reading it. Codes become keyboard events through the layout named
 * by option KeyboardLayout, which is loaded once and reused while that name stays the same.
 */
#include "transactions/barcode.h"

#include <openssl/crypto.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "platform/keyboard_layout.h"
#include "platform/keystrokes.h"
#include "protocols/pv_status.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/pad_display.h"

namespace {

// Defaults kept when TM25 or TM26 is absent or refused; PadBarcodeStart sends neither value as it
// stands.
constexpr int kDefaultAction = 9;
constexpr int kDefaultTrigger = 9;
// Echo wait when TM0 is absent or 0; otherwise the wait is the TM0 seconds times 1000.
constexpr int kDefaultEchoMs = 10000;

// The single pending pad request, shared by the four Pad calls and reset to these defaults at each
// PadBarcodeParse.
struct BarcodeRequest {
    int action = kDefaultAction;
    int trigger = kDefaultTrigger;
    int seconds = 0;
    // Holds the last code read by PadBarcodeRead; it is cleansed before each read and after each
    // answer.
    char code[kTermBarcodeBufferSize] = {};
};
BarcodeRequest g_request;

// The layout of the last typing, kept while the option names it.
std::unique_ptr<plat::KeyboardLayout> g_layout;

// OPENSSL_cleanse overwrites the whole buffer in a way the compiler does not optimise away, so a
// code does not linger after use.
void Wipe(char* text, size_t size) { OPENSSL_cleanse(text, size); }

// Reads one TM number of the request: its value, or the default when
// absent or refused.
int TagOr(const char* code, int maxDigits, int fallback, bool* present) {
    int value = 0;
    const int read = PadTagNumber(code, maxDigits, &value);
    // present reports only whether the tag was read, so the caller can tell a real 0 from the
    // fallback.
    if (present != nullptr) *present = read == 1;
    return read == 1 ? value : fallback;
}

// The events that type one key with its modifiers.
void AddKey(std::vector<plat::KeyEvent>* events, const plat::KeyStroke& key) {
    const bool shift = (key.modifiers & plat::kKeyModShift) != 0;
    // AltGr counts only when every bit of its mask is set, Shift when any of its bits is.
    const bool altGr = (key.modifiers & plat::kKeyModAltGr) == plat::kKeyModAltGr;
    // Modifiers are pressed before the key and released after it in reverse order: a character
    // needing Shift gives Shift down, key down, key up, Shift up, and a character needs at most
    // six events.
    if (shift) events->push_back({plat::kKeyLeftShift, true});
    if (altGr) events->push_back({plat::kKeyRightAlt, true});
    events->push_back({key.code, true});
    events->push_back({key.code, false});
    if (altGr) events->push_back({plat::kKeyRightAlt, false});
    if (shift) events->push_back({plat::kKeyLeftShift, false});
}

const plat::KeyboardLayout* CurrentLayout() {
    // An empty option falls back to the "us" layout.
    const std::string wanted = Options.KeyboardLayout[0] != '\0' ? Options.KeyboardLayout : "us";
    // The loaded layout is kept while its name matches the option; a change reloads it, and a
    // failed load leaves null, so typing is skipped until a later call loads it.
    if (g_layout != nullptr && g_layout->name() == wanted) return g_layout.get();
    g_layout.reset();
    std::string error;
    g_layout = plat::KeyboardLayout::Load(wanted, &error);
    if (g_layout == nullptr)
        TraceLog(TRACE_ERROR, "[BARCODE]", "Disposition clavier %s inconnue (%s)", wanted.c_str(), error.c_str());
    return g_layout.get();
}

}  // namespace

// Each call starts from the defaults, so no value of an earlier request carries over; TM25 and
// TM26 take up to 9 digits, TM0 up to 6. Always returns 0.
int PadBarcodeParse() {
    g_request = BarcodeRequest();
    bool present = false;
    g_request.action = TagOr("TM25", 9, kDefaultAction, nullptr);
    TraceLog(TRACE_INFO, "[BARCODE]", "Action code barre: [%d]", g_request.action);
    g_request.trigger = TagOr("TM26", 9, kDefaultTrigger, nullptr);
    TraceLog(TRACE_INFO, "[BARCODE]", "Trigger code barre: [%d]", g_request.trigger);
    // Only an absent delay is traced; the seconds stay 0, which PadBarcodeStart turns into the
    // default echo wait.
    g_request.seconds = TagOr("TM0", 6, 0, &present);
    if (!present) TraceLog(TRACE_WARN, "[BARCODE]", "Delai inconnu");
    return 0;
}

int PadBarcodeStart() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_PER_ACCES;
    // Actions other than 1 and 2 are sent as 4, triggers other than 0, 1 and 3 as 2: the defaults
    // 9 and 9 go out as 4 and 2.
    const int action = g_request.action == 1 || g_request.action == 2 ? g_request.action : 4;
    const int trigger =
        g_request.trigger == 0 || g_request.trigger == 1 || g_request.trigger == 3 ? g_request.trigger : 2;
    const int status = TermBarcodeCommand(action, trigger, g_request.seconds);
    if (status != 0) {
        // The command layer cleared the script.
        TraceLog(TRACE_ERROR, "[BARCODE]", "Echec commande code barre (%d)", status);
    } else {
        TraceLog(TRACE_INFO, "[BARCODE]", "Script code barre emis");
        // Only a command that was sent marks the transaction as needing a reset.
        r->resetRequired = 1;
    }
    // The step and the echo wait are set whether or not the command was sent; only the returned
    // status reports a failure.
    r->step = 2;
    // For example TM0 15 gives 15000 ms, and no TM0 gives 10000 ms.
    r->echoTimeoutMs = g_request.seconds != 0 ? g_request.seconds * 1000 : kDefaultEchoMs;
    return status;
}

int PadBarcodeRead() {
    // Cleansed first, so a failed read leaves no earlier code for PadBarcodeAnswer to use.
    Wipe(g_request.code, sizeof g_request.code);
    const int status = TermReadBarcode(g_request.code, 0);
    if (status != 0) TraceLog(TRACE_ERROR, "[BARCODE]", "Lecture du code barre echouee (%d)", status);
    EPAP_ClearAll();
    // A time-out of the read is reported as PV_PER_ACCES; every other status passes through
    // unchanged.
    return status == PV_NET_TIMEOUT ? PV_PER_ACCES : status;
}

void PadBarcodeAnswer() {
    TransactionRecord* r = GetTransactionRecord();
    // An empty code adds nothing to the answer and types nothing.
    if (g_request.code[0] != '\0') {
        // With IdleBehaviour set, the code is typed and no TM20 is added; otherwise a failed TM20
        // write sets result code 99 when the record exists.
        if (Options.IdleBehaviour[0] != '\0') {
            TypeTextAsKeystrokes(g_request.code);
        } else if (TAG_Set("TM20", g_request.code) != 1 && r != nullptr) {
            CopyField(r->resultCode, "99");
        }
    }
    // Cleansed in every case, so the code stays in memory only between the read and the answer.
    Wipe(g_request.code, sizeof g_request.code);
}

int BarcodeStep() {
    TransactionRecord* record = GetTransactionRecord();
    if (record == nullptr) return -1;
    // State 1 asks for a new read with action 2, trigger 2 and 5 seconds; only a successful
    // command moves to state 2, so after a failure the next pass asks again.
    if (record->barcodeActive == 1) {
        TraceLog(TRACE_INFO, "[BARCODE]", "Demande nouvelle lecture du code barre");
        const int status = TermBarcodeCommand(2, 2, 5);
        if (status == 0) {
            record->barcodeActive = 2;
            return 0;
        }
        return status;  // the command layer cleared the script
    }
    if (record->barcodeActive == 2) {
        char code[kTermBarcodeBufferSize];
        const int status = TermReadBarcode(code, 0);
        // A code is typed only when the read succeeded and the code is not empty.
        if (status == 0 && code[0] != '\0') {
            TraceLog(TRACE_INFO, "[BARCODE]", "Code-barres recu, envoie dans le buffer clavier");
            TypeTextAsKeystrokes(code);
        }
        Wipe(code, sizeof code);
        // Statuses other than 0 and 1 are returned with the state left at 2; 0 and 1 go back to
        // state 1, so the next pass asks for a new read.
        if (status != 0 && status != 1) return status;
        record->barcodeActive = 1;
        EPAP_ClearAll();
        return status;
    }
    // Any other state value is traced and answered with 1.
    TraceLog(TRACE_ERROR, "[BARCODE]", "Etape inconnue ou incorrecte %d", record->barcodeActive);
    return 1;
}

int TypeTextAsKeystrokes(const char* text) {
    if (text == nullptr) return 0;
    const plat::KeyboardLayout* layout = CurrentLayout();
    if (layout == nullptr) return 0;
    std::vector<plat::KeyEvent> events;
    // Only a starting reservation: each character takes up to six events, plus two for Enter, and
    // the vector grows as needed.
    events.reserve(std::strlen(text) * 4 + 2);
    for (const char* p = text; *p != '\0'; ++p) {
        // The code is Latin-1: each byte is its own character.
        const auto ch = static_cast<unsigned char>(*p);
        // C0 and C1 control bytes and DEL are never looked up, so a tab or line feed in the code
        // is skipped like a character without a key.
        const bool control = ch < 0x20 || (ch >= 0x7F && ch <= 0x9F);
        const auto key = control ? std::nullopt : layout->Lookup(static_cast<char32_t>(ch));
        if (!key) {
            TraceLog(TRACE_WARN, "[BARCODE]", "Caractere 0x%02X sans touche, ignore", ch);
            continue;
        }
        AddKey(&events, *key);
    }
    // Enter is always appended, even when every character was skipped.
    events.push_back({plat::kKeyEnter, true});
    events.push_back({plat::kKeyEnter, false});
    std::string error;
    plat::KeystrokeSink* sink = plat::GetKeystrokeSink(&error);
    if (sink == nullptr) {
        TraceLog(TRACE_ERROR, "[BARCODE]", "Emulation clavier indisponible (%s)", error.c_str());
        return 0;
    }
    const size_t injected = sink->Inject(events);
    if (injected != events.size())
        TraceLog(TRACE_ERROR, "[BARCODE]", "Emulation clavier: %zu evenements sur %zu injectes", injected,
                 events.size());
    // A partial injection is traced with both counts and returns 0; the events already injected
    // stay injected.
    return injected == events.size() ? 1 : 0;
}
