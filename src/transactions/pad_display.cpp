/*
 * Turns the TM tags of the POS request into a display, key, entry or menu on the terminal, and
 * answers with TM90 (the key) and TM91 (the entry). PadReadDisplayRequest wipes and refills
 * g_request and g_tooLong, and every later step reads only them. PadDisplaySend lays the text out
 * through PadPrepareDisplayText and shows it, and PadDisplayEntry takes the key, entry or menu
 * choice. PadDisplayAnswer writes the answer tags and wipes the entry. On a RUDA display, an entry
 * is sent as one terminal command by RUDA_AFF_SaisieWithMsgID through g_block. Other displays use
 * zone "E5" of the console.
 */
#include "transactions/pad_display.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <string>

#include "core/card_masking.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "protocols/pv_status.h"
#include "protocols/terminal_display.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/text_field.h"
#include "transactions/html_messages.h"
#include "transactions/server_messages.h"
#include "transactions/terminal_commands.h"

namespace {

// The function number of the display, as opposed to function 4 of the reader.
constexpr int kDisplay = 0;
constexpr int kReader = 4;
constexpr int kRudaProtocol = 16;
constexpr int kEntryExtCommand = 9;   // entry with message numbers
constexpr int kDialogueCommand = 4;   // plain dialogue request
constexpr int kEventWaitMs = 200;
constexpr int kDefaultEntryTimeoutMs = 60000;
constexpr int kNoEchoMarginMs = 2500;  // added to the echo wait of a display that is not a RUDA terminal
// One byte of the entry buffer is kept for the terminating NUL.
constexpr int kEntryMax = kPadEntrySize - 1;
// The key value that means no key. PadDisplayEntry turns it into result "30".
constexpr int kKeyNone = 255;
// Returned with result "36" when the terminal refuses the entry command.
constexpr int kKeyRefused = 254;
constexpr const char* kMessagePage = "talvo/xxdmess.html";

PadDisplayRequest g_request;
// Set when the request asked for more than the answer can carry: it is
// answered "36" without touching the terminal.
bool g_tooLong = false;
// The command block of the RUDA entry. It also receives the key and the entered data, whose data
// are wiped after each use.
TermDisplayBlock g_block;
// A tag reader over the POS request. Its work area is wiped after each read, because the values
// read can be entries or texts.
ATAG_BUFFER g_reader;

bool RudaOn(int function) { return EPAP_GetProtocol(function) == kRudaProtocol; }

// True for an empty text, so callers check the length on their own.
bool AllDigits(const char* text, size_t length) {
    for (size_t i = 0; i < length; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// A tag of the POS request into out (size bytes): 1 read, 0 absent, -1
// present but longer than size - 1 (out emptied).
int ReadTag(const char* code, char* out, int size) {
    EFTCBox* c = GetEftContext();
    out[0] = '\0';
    if (c == nullptr) return 0;
    ATAG_Init(&g_reader);
    ATAG_InitRead(&g_reader, c->posRequest, TAG_MESSAGE_BUFFER_SIZE, 0);
    const int found = ATAG_Get(&g_reader, code, out, size, 1);
    std::memset(g_reader.workArea, 0, sizeof g_reader.workArea);
    if (found == 1) return 1;
    if (ATAG_GetLength(&g_reader, code) > 0) {
        out[0] = '\0';
        return -1;
    }
    return 0;
}

// A text tag of at most size - 1 characters: a longer one is traced and
// left at its default.
void ReadText(const char* code, char* field, int size) {
    // A value is kept only when it fits the field. A value that is present but too long is traced,
    // and the field keeps its default.
    char value[kPadWorkTextSize];
    const int read = ReadTag(code, value, sizeof value);
    if (read == 1 && static_cast<int>(std::strlen(value)) < size) {
        CopyText(field, static_cast<size_t>(size), value);
    } else if (read != 0) {
        TraceLog(TRACE_WARN, "[AFF]", "Valeur de %s trop longue, ignoree", code);
    }
}

// Two hexadecimal digits at text[at], or -1.
int HexPair(const char* text, size_t at) {
    // For example, "00000101" at 4 gives 0x01 = 1, and at 6 gives 1. A short text or a non-hex
    // digit gives -1.
    if (std::strlen(text) < at + 2) return -1;
    int value = 0;
    for (size_t i = at; i < at + 2; ++i) {
        const int ch = std::toupper(static_cast<unsigned char>(text[i]));
        if (ch >= '0' && ch <= '9')
            value = value * 16 + (ch - '0');
        else if (ch >= 'A' && ch <= 'F')
            value = value * 16 + (ch - 'A' + 10);
        else
            return -1;
    }
    return value;
}

bool EntryAsked() { return g_request.entryType > 0; }
bool MenuAsked() { return g_request.menu != 0; }

// The tag list of the exchange log and the trace with TM91 blotted, for the
// answer of a secret entry; back to the standard list otherwise.
void BlotEntryInLogs(bool secret) {
    // The list is rebuilt from the standard list on every call, so a later non-secret request
    // drops the TM91 blotting again.
    WSysMaskRequest* request = new WSysMaskRequest();
    std::snprintf(request->tagList, sizeof request->tagList, "%s%s", WSysStandardMaskTagList(),
                  secret ? "#{TM91}" : "");
    request->tagListPresent = 1;
    WSysSetMasks(request, 0);
    delete request;
}

// The lines of the menu: the text cut at the zone width (a last, shorter
// line included), each item NUL-terminated in a slot of width + 1.
std::string MenuItems(int width, int* count) {
    const size_t length = std::strlen(g_request.text);
    const size_t w = static_cast<size_t>(width);
    *count = static_cast<int>((length + w - 1) / w);
    std::string items(static_cast<size_t>(*count) * (w + 1), '\0');
    for (int i = 0; i < *count; ++i) {
        const size_t from = static_cast<size_t>(i) * w;
        items.replace(static_cast<size_t>(i) * (w + 1), std::min(w, length - from),
                      g_request.text + from, std::min(w, length - from));
    }
    return items;
}

void RunMenu(EFTCBox* c, TransactionRecord* r) {
    TraceLog(TRACE_INFO, "[AFF]", "Creation d'un menu requise");
    const int width = std::max(g_request.zoneWidth, 1);
    int count = 0;
    const std::string items = MenuItems(width, &count);
    char title[kPadTextSize] = "";
    if (r->titleId[0] != '\0' && TOC_GetPosmTexts(r->titleId, title, nullptr, nullptr, sizeof title) != 1)
        title[0] = '\0';
    // The time-out is computed from the request's tenths. For example, 300 gives (300 - 25) * 10 =
    // 2750, and 25 or less gives 0.
    const int timeout = g_request.timeoutTenths > 25 ? (g_request.timeoutTenths - 25) * 10 : 0;
    unsigned char choice = kKeyNone;
    ConsoBox* console = c->box != nullptr ? c->box->console : nullptr;
    KT_TEXT_WINDOW* window = c->box != nullptr ? KTS_GetWindow(c->box, "E5") : nullptr;
    const int done = TDSP_SelectItemEx(console, window, timeout, 0, 0, count, width + 1, 0, title, items.c_str(),
                                       g_request.menu, &choice, 0);
    // The choice must be one of the items and at most 9, because the answer key is the single
    // digit '0' + choice. Otherwise the result is "30" and the key is 'A'.
    if (done != 1 || choice == kKeyNone || choice < 1 || choice > count || choice > 9) {
        CopyField(r->resultCode, "30");
        g_request.key = 'A';
        return;
    }
    // The entry answered is the text of the chosen line.
    CopyText(g_request.entry, sizeof g_request.entry, items.c_str() + static_cast<size_t>(choice - 1) * (width + 1));
    g_request.key = '0' + choice;
}

}  // namespace

const PadDisplayRequest& PadCurrentDisplayRequest() { return g_request; }

// Returns 0 when the tag is absent, -1 when it is refused (too long, empty, non-digit, or more
// than maxDigits), and 1 with *value set. For example, TM0 "000300" gives 300. maxDigits above 9
// is refused so atoi stays within int.
int PadTagNumber(const char* code, int maxDigits, int* value) {
    char text[16];
    const int read = ReadTag(code, text, sizeof text);
    if (read == 0) return 0;
    const size_t length = std::strlen(text);
    if (read < 0 || length == 0 || static_cast<int>(length) > maxDigits || maxDigits > 9 ||
        !AllDigits(text, length)) {
        TraceLog(TRACE_WARN, "[PAD]", "Valeur de %s refusee (%d chiffres au plus)", code, maxDigits);
        return -1;
    }
    *value = std::atoi(text);
    return 1;
}

// Returns 0 when TM2 or TM3 is present, even a refused TM3, and 3 otherwise or without a context.
// The defaults are: entry type -1 on RUDA and 0 elsewhere, echo 1, column "1", mode "00000101",
// and the width of "E5" or 20.
int PadReadDisplayRequest() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    OPENSSL_cleanse(&g_request, sizeof g_request);
    g_tooLong = false;
    BlotEntryInLogs(false);
    if (c == nullptr || r == nullptr) return 3;
    const bool ruda = RudaOn(kDisplay);
    g_request.entryType = ruda ? -1 : 0;
    g_request.echoType = 1;
    CopyField(g_request.column, "1");
    CopyField(g_request.entryMode, "00000101");
    const KT_TEXT_WINDOW* window = c->box != nullptr ? KTS_GetWindow(c->box, "E5") : nullptr;
    g_request.zoneWidth = window != nullptr && window->columns > 0 ? window->columns : 20;

    char title[sizeof r->titleId];
    if (ReadTag("D1L", title, sizeof title) == 1) {
        CopyField(r->titleId, title);
        TraceLog(TRACE_INFO, "[WXA_DSP]", "Titre extrait: [%s]", r->titleId);
    }

    int result = 3;
    char text[kPadWorkTextSize];
    const int hasText = ReadTag("TM2", text, sizeof text);
    if (hasText != 0) {
        TraceLog(TRACE_INFO, "[AFF]", "Affichage requis");
        if (hasText < 0 || std::strlen(text) >= sizeof g_request.text)
            TraceLog(TRACE_WARN, "[AFF]", "Texte a afficher coupe a %d caracteres",
                     static_cast<int>(sizeof g_request.text) - 1);
        // A TM2 longer than the work text is read straight from the buffer and cut to the text
        // field by CopyField.
        if (hasText < 0) {
            // Longer than the work text: only its first characters are kept.
            const char* at = nullptr;
            ATAG_Init(&g_reader);
            ATAG_InitRead(&g_reader, c->posRequest, TAG_MESSAGE_BUFFER_SIZE, 0);
            at = ATAG_GetString(&g_reader, "TM2", 1);
            CopyField(g_request.text, at);
            std::memset(g_reader.workArea, 0, sizeof g_reader.workArea);
        } else {
            CopyField(g_request.text, text);
        }
        result = 0;
    }

    int number = 0;
    const int hasEntry = PadTagNumber("TM3", 3, &number);
    if (hasEntry != 0) result = 0;
    if (hasEntry == 1) {
        g_request.entryType = number;
        // An entry longer than the buffer marks the request as too long. PadDisplaySend then skips
        // the terminal, and PadDisplayEntry answers "36".
        if (number > kEntryMax) {
            TraceLog(TRACE_ERROR, "[AFF]", "Saisie de %d caracteres demandee, %d au plus", number, kEntryMax);
            g_tooLong = true;
        }
    }

    char mode[kPadWorkTextSize];
    const int hasMode = ReadTag("TM94", mode, sizeof mode);
    if (hasMode == 1 && std::strlen(mode) < sizeof g_request.entryMode)
        CopyField(g_request.entryMode, mode);
    else if (hasMode != 0)
        TraceLog(TRACE_WARN, "[AFF]", "Valeur de %s refusee (%d caracteres au plus)", "TM94",
                 kPadEntryModeSize - 1);
    if (PadTagNumber("TM95", 1, &number) == 1) g_request.alphaKeyboard = number;
    if (PadTagNumber("TM4", 3, &number) == 1) {
        // A minimum length above the entry maximum is ignored, and the minimum stays at 0.
        if (number <= kEntryMax)
            g_request.controlLength = number;
        else
            TraceLog(TRACE_WARN, "[AFF]", "Longueur minimale %d ignoree", number);
    }
    if (PadTagNumber("TM5", 1, &number) == 1) g_request.echoType = number;
    if (PadTagNumber("TM0", 6, &number) == 1) g_request.timeoutTenths = number;
    char place[kPadWorkTextSize];
    // The digits are checked by PadTagNumber, then the raw text is copied, so "05" stays "05".
    if (PadTagNumber("TM92", 2, &number) == 1 && ReadTag("TM92", place, sizeof place) == 1)
        CopyField(g_request.column, place);
    if (PadTagNumber("TM93", 2, &number) == 1 && ReadTag("TM93", place, sizeof place) == 1) {
        CopyField(g_request.line, place);
    } else {
        // With no TM93, the line is the text length divided by the width, plus 2, capped at 99.
        // For example, 45 characters at width 20 give 4, so "4". Lines of 10 or more take two
        // digits.
        const int line = std::min(static_cast<int>(std::strlen(g_request.text)) / g_request.zoneWidth + 2, 99);
        g_request.line[0] = static_cast<char>(line >= 10 ? '0' + line / 10 : '0' + line);
        g_request.line[1] = line >= 10 ? static_cast<char>('0' + line % 10) : '\0';
        g_request.line[2] = '\0';
    }
    if (PadTagNumber("TM6", 1, &number) == 1) g_request.menu = number;
    ReadText("TM7", g_request.messageIds, sizeof g_request.messageIds);
    OPENSSL_cleanse(text, sizeof text);

    if (ruda && g_request.timeoutTenths != 0) r->rebootKind = 1;
    // A secret echo (type 2) adds TM91 to the blotted tags of the logs.
    if (g_request.echoType == 2) BlotEntryInLogs(true);
    return result;
}

// Only a plain display is laid out, with no entry and no menu. It returns 1 only when the work
// text cannot be allocated, and the text is cut at the work size when it grows past it.
int PadPrepareDisplayText() {
    if (g_request.text[0] == '\0' || EntryAsked() || MenuAsked()) return 0;
    char* work = static_cast<char*>(WAlloc(kPadWorkTextSize));
    if (work == nullptr) return 1;
    const bool ruda = RudaOn(kDisplay);
    const int width = std::max(g_request.zoneWidth, 1);
    const int line = std::atoi(g_request.line);
    constexpr int room = kPadWorkTextSize - 1;
    int n = 0;
    bool cut = false;
    const auto put = [&](char ch) {
        if (n < room)
            work[n++] = ch;
        else
            cut = true;
    };
    if (ruda && line > 1) {
        // (line - 1) blank lines, a carriage return ending each.
        const long last = static_cast<long>(line - 1) * width;
        for (long i = 0; i <= last && !cut; ++i) put(i > 0 && i % width == 0 ? '\r' : ' ');
    }
    // Other displays: each line break moves to the start of the next line
    // of zone "E5", below the line the text starts on (the second of a zone
    // of four lines or more, else the first).
    int nextLine = 2;
    if (!ruda) {
        const EFTCBox* c = GetEftContext();
        const KT_TEXT_WINDOW* window = c != nullptr && c->box != nullptr ? KTS_GetWindow(c->box, "E5") : nullptr;
        if (window != nullptr && window->rows >= 4) nextLine = 3;
    }
    for (int i = 0; g_request.text[i] != '\0' && !cut; ++i) {
        const char ch = g_request.text[i];
        if (ruda) {
            // On RUDA, a '\r' is put every width characters, and line breaks inside the text are
            // passed on unchanged.
            if (i > 0 && i % width == 0) put('\r');
            put(ch);
        } else if (ch == '\n' || ch == '\r') {
            put('\033');
            put('P');
            put(static_cast<char>(std::min(nextLine++, 255)));
            put(1);
        } else {
            put(ch);
        }
    }
    work[n] = '\0';
    if (cut) TraceLog(TRACE_WARN, "[AFF]", "Texte mis en page coupe a %d caracteres", room);
    CopyField(g_request.text, work);
    OPENSSL_cleanse(work, kPadWorkTextSize);
    WFree(work);
    return 0;
}

// Returns 0, PV_PER_ACCES, or the info status of a RUDA reader that stays unreachable. A too-long
// request returns 0 without touching the terminal.
int PadDisplaySend() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_PER_ACCES;
    if (g_tooLong) return 0;  // answered "36" at the entry step, the terminal untouched
    if (RudaOn(kReader) && r->terminalInfoStatus != 0) {
        RecoverTerminalCommunication();
        if (r->terminalInfoStatus != 0) {
            TraceLog(TRACE_ERROR, "[CARD]", "Lecteur toujours inaccessible");
            return r->terminalInfoStatus;
        }
    }
    PadPrepareDisplayText();
    const bool ruda = RudaOn(kDisplay);
    const bool entryOrMenu = EntryAsked() || MenuAsked();
    if (ruda && entryOrMenu) return 0;  // the entry sends the text itself
    // HTML_ShowMessagePage falls back to zone "E5" by itself, so non-zero here means neither way
    // showed the text.
    if (HTML_ShowMessagePage(kMessagePage, nullptr, g_request.text) != 0) {
        TraceLog(TRACE_ERROR, "[AFF]", "Mise en place du script d'affichage echouee (%d)", PV_PER_ACCES);
        return PV_PER_ACCES;
    }
    if (entryOrMenu) return 0;
    TraceLog(TRACE_INFO, "[AFF]", "Script d'affichage emis");
    // A plain display waits for its echo at step 2. For example, 50 tenths on a non-RUDA display
    // give 5000 + 2500 = 7500 ms.
    r->step = 2;
    c->terminalFunction = kDisplay;
    r->echoTimeoutMs = g_request.timeoutTenths * 100 + (ruda ? 0 : kNoEchoMarginMs);
    return 0;
}

// Returns 0 in every case, and the outcome is in r->resultCode. A non-RUDA display with no entry
// or menu is answered "01" at once.
int PadDisplayEntry() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 0;
    if (g_tooLong) {
        CopyField(r->resultCode, "36");
        return 0;
    }
    const bool ruda = RudaOn(kDisplay);
    if (!ruda && !EntryAsked() && !MenuAsked()) {
        EPAP_ClearAll();
        CopyField(r->resultCode, "01");
        return 0;
    }
    const int waitMs = g_request.timeoutTenths * 100;
    if (MenuAsked()) {
        RunMenu(c, r);
    } else if ((ruda && g_request.entryType == 0 && g_request.timeoutTenths != 0) ||
               (!ruda && g_request.entryType == 1)) {
        TraceLog(TRACE_INFO, "[AFF]", "Saisie d'une touche requise");
        g_request.key = TOC_ZoneWaitKey("E5", waitMs, 0);
    } else if (EntryAsked()) {
        std::string options;
        if (g_request.echoType == 2) options += "SECRET+";
        // The entry options are built from the request. For example, echo 2 with a minimum of 2 on
        // a longer entry gives "SECRET+MIN02+ENTRYM", followed by the mode's ninth character when
        // the mode has one.
        if (g_request.controlLength == g_request.entryType) {
            options += "TOT+";
        } else {
            char min[8];
            std::snprintf(min, sizeof min, "MIN%02u+", static_cast<unsigned>(g_request.controlLength));
            options += min;
        }
        options += "ENTRYM";
        if (std::strlen(g_request.entryMode) > 8) options += g_request.entryMode[8];
        if (ruda) {
            g_request.key = RUDA_AFF_SaisieWithMsgID(g_request.text, g_request.messageIds, g_request.entry,
                                                     g_request.controlLength, g_request.entryType, waitMs,
                                                     g_request.entryMode, g_request.alphaKeyboard,
                                                     g_request.echoType);
        } else {
            g_request.key = TOC_ZoneWaitEntry("E5", waitMs, std::atoi(g_request.line), std::atoi(g_request.column),
                                              g_request.entryType, g_request.entry, sizeof g_request.entry,
                                              options.c_str());
        }
    }
    TraceLog(TRACE_INFO, "[AFF]", "Derniere touche saisie = %c", g_request.key);
    // "01" applies unless a result is already set (the menu's "30" or the RUDA entry's "36"). A
    // key of 255 still overrides it with "30".
    if (r->resultCode[0] == '\0') CopyField(r->resultCode, "01");
    if (g_request.key == kKeyNone) CopyField(r->resultCode, "30");
    return 0;
}

void PadDisplayAnswer() {
    const bool ruda = RudaOn(kDisplay);
    if (EntryAsked() || MenuAsked()) {
        // Trailing blanks and the console's empty positions ('_') go; the
        // entry itself is answered whole (the zone's entry ends with no
        // validation character to drop).
        char* entry = g_request.entry;
        size_t length = strnlen(entry, sizeof g_request.entry);
        while (length > 0 && (entry[length - 1] == ' ' || (!ruda && entry[length - 1] == '_'))) entry[--length] = '\0';
        // A secret entry is traced as one '*' per character, so its length is the only thing
        // shown.
        if (g_request.echoType == 2) {
            const std::string stars(length, '*');
            TraceLog(TRACE_INFO, "[AFF]", "Zone saisie = [%s]", stars.c_str());
        } else {
            TraceLog(TRACE_INFO, "[AFF]", "Zone saisie = [%s]", entry);
        }
        // TM91 is sent only for a non-empty entry. TM90 is always sent, as the low byte of the
        // key.
        if (length > 0) TAG_Set("TM91", entry);
    }
    const char key[2] = {static_cast<char>(g_request.key), '\0'};
    TAG_Set("TM90", key);
    OPENSSL_cleanse(g_request.entry, sizeof g_request.entry);
}

// Returns the terminal's key, 255 for no key or a failed step, or 254 when the command is refused.
// The non-secret entry, or the secret entry validated by 'V', is copied into out.
int RUDA_AFF_SaisieWithMsgID(const char* text, const char* ids, char* out, int controlLength, int entryType,
                             int timeoutMs, const char* entryMode, int alpha, int echoType) {
    TransactionRecord* r = GetTransactionRecord();
    std::memset(&g_block, 0, sizeof g_block);
    if (echoType != 2) {
        g_block.kind = alpha == 1 ? TERM_DISPLAY_NUMERIC : TERM_DISPLAY_ENTRY_EXT;
    } else if (entryType > 0) {
        g_block.kind = TERM_DISPLAY_SECRET_ENTRY;
        g_block.secretEntryLength = entryType;
    } else {
        g_block.kind = TERM_DISPLAY_KEY_WAIT;
        g_block.keyWaitFlag = 1;
    }
    g_block.resultField = kKeyNone;
    const char* mode = entryMode != nullptr ? entryMode : "";
    // Characters 4 to 7 of the entry mode give the two entry flags. When they are missing or
    // invalid, both flags are 1.
    int first = HexPair(mode, 4), second = HexPair(mode, 6);
    if (first < 0 || second < 0) {
        TraceLog(TRACE_WARN, "[AFF]", "Mode de saisie [%s] invalide, 01 01 pris", mode);
        first = second = 1;
    }
    g_block.entryFlags[0] = static_cast<uint8_t>(first);
    g_block.entryFlags[1] = static_cast<uint8_t>(second);
    // A time-out of 0 or less becomes 60 s.
    if (timeoutMs <= 0) timeoutMs = kDefaultEntryTimeoutMs;

    unsigned char pairs[6] = {};
    int pairLength = 0;
    const size_t textLength = text != nullptr ? std::strlen(text) : 0;
    // Entry types up to 3 send the text. Other types send message numbers in the pairs instead.
    if (entryType <= 3 && textLength > 0) {
        if (textLength > kPadWorkTextSize || !TermDisplay_SetFields(&g_block, {std::string(text, textLength)})) {
            WSysError("-- ERROR -- RUDA_AFF_SaisieWithMsgID : Texte Envoye plus grand que la capacite d'affichage ");
            return kKeyNone;
        }
        g_block.textLength = static_cast<int32_t>(textLength);
    } else {
        const char* list = ids != nullptr ? ids : "";
        const size_t listLength = std::strlen(list);
        int usable = 0;
        // Each id takes three digits, and only ids from 241 to 254 are kept, at the odd positions.
        // For example, "241250" gives {0, 241, 0, 250, 0, 0} with two usable ids, and the third is
        // traced as missing. An empty list passes as digits and has no usable id.
        if (AllDigits(list, listLength)) {
            for (int i = 0; i < 3; ++i) {
                int number = -1;
                if (listLength >= static_cast<size_t>(3 * i + 3)) {
                    const char digits[4] = {list[3 * i], list[3 * i + 1], list[3 * i + 2], '\0'};
                    number = std::atoi(digits);
                }
                if (number > 240 && number < 255) {
                    pairs[2 * i + 1] = static_cast<unsigned char>(number);
                    ++usable;
                } else {
                    TraceLog(TRACE_WARN, "[AFF]",
                             "Identifiant %d non dans la plage autorisee (240 < x < 255) ou absent", i + 1);
                }
            }
            pairLength = 6;
        } else {
            // A list that is not all digits takes these 4 built-in bytes but counts no usable id.
            // Only a secret entry goes on with it.
            const unsigned char builtIn[4] = {0x00, 0x12, 0x00, 0x21};
            std::memcpy(pairs, builtIn, sizeof builtIn);
            pairLength = 4;
        }
        if (usable == 0 && g_block.kind != TERM_DISPLAY_SECRET_ENTRY) {
            TraceLog(TRACE_ERROR, "[AFF]",
                     "Les 3 identifiants sont hors de la plage autorisee (240 < x < 255) ou absents");
            return kKeyNone;
        }
    }

    if (EPAP_SetCommand(kDisplay, kEntryExtCommand, &g_block, entryType, pairs, pairLength, 0, 16) != 0) {
        if (r != nullptr) CopyField(r->resultCode, "36");
        EPAP_ClearAll();
        return kKeyRefused;
    }
    int status = EPAP_SendScriptCommands();
    bool ready = false;
    if (status == 0) {
        if (g_block.kind == TERM_DISPLAY_KEY_WAIT) EPAP_GetResult(kDisplay, kEntryExtCommand, &g_block);
        int64_t start = plat::MonotonicMs();
        // Each 'K' event restarts the time-out, so the time-out counts from the last key. A reset
        // or an 'S' event ends the wait with 255.
        while (plat::MonotonicMs() - start < timeoutMs) {
            char event = 0;
            const int waited = EPAP_WaitEvent(kDisplay, kEventWaitMs, &event);
            if (waited == PV_PER_RESET || event == 'S') {
                EPAP_ClearAll();
                return kKeyNone;
            }
            if (waited == 0 && event == 'A') {
                ready = true;
                break;
            }
            if (event == 'K') start = plat::MonotonicMs();
        }
        if (ready) status = EPAP_GetResult(kDisplay, kEntryExtCommand, &g_block);
    }
    EPAP_ClearAll();
    const bool read = status == 0 && ready;

    if (echoType != 2) {
        if (read && out != nullptr) {
            const size_t n = std::min<size_t>(static_cast<size_t>(std::max(g_block.resultLength, 0)), kEntryMax);
            std::memcpy(out, g_block.resultData, n);
            out[n] = '\0';
        }
        const int key = read ? g_block.resultField : kKeyNone;
        OPENSSL_cleanse(g_block.resultData, sizeof g_block.resultData);
        return key;
    }
    // A secret entry answers with blanks of its length, which a 'V' key replaces with the data. A
    // digit key gives 255. A key wait reads its key with a second dialogue command whose wait flag
    // is cleared.
    const int maximum = entryType;
    if (maximum > 0) {
        if (out != nullptr) {
            const int blanks = std::min(maximum, kEntryMax);
            std::memset(out, ' ', static_cast<size_t>(blanks));
            out[blanks] = '\0';
        }
        if (!read) return kKeyNone;
    } else {
        if (!read) return kKeyNone;
        g_block.keyWaitFlag = 0;
        if (EPAP_SetCommand(kDisplay, kDialogueCommand, &g_block) != 0 || EPAP_SendScriptCommands() != 0 ||
            EPAP_GetResult(kDisplay, kDialogueCommand, &g_block) != 0) {
            EPAP_ClearAll();
            return kKeyNone;
        }
        EPAP_ClearAll();
    }
    const int key = g_block.resultField;
    int answer = key;
    if (key >= '0' && key <= '9') {
        answer = maximum > 0 ? kKeyNone : key;
    } else if (key == 'V' && maximum > 0 && out != nullptr) {
        const size_t n = std::min<size_t>(static_cast<size_t>(std::max(g_block.resultLength, 0)), kEntryMax);
        std::memcpy(out, g_block.resultData, n);
        out[n] = '\0';
    }
    OPENSSL_cleanse(g_block.resultData, sizeof g_block.resultData);
    return answer;
}
