// Display, print, key, entry and selection requests to the cash register.
#include "app/pos_dialogue.h"

#include <openssl/crypto.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/entry_format.h"
#include "periph/terminal_box.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/pos_link.h"
#include "station/server_box.h"
#include "station/server_exchange.h"
#include "station/trace_binding.h"
#include "transactions/manual_entry.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_commands.h"
#include "transactions/wait_callback.h"

namespace {

// Sends display, print, key, zone-entry and list-selection requests to the cash register over the
// POS link, or handles them on the terminal's own screen when bits of Options.PosGuiOptions ask
// for it. Requests are tagged texts built in a private-heap work area or in the context's
// posAnswer buffer. Display, print and payment-result requests are written at once. Key, zone and
// selection requests go through AwaitAnswer, which polls the link until the register answers with
// the matching CD, aborts, or sends some other request, and EndWait then acknowledges or refuses
// what came in. Zone entry and selection can also be emulated key by key through PosDisplayText
// and PosWaitKey, with g_responseMode carrying the response mode into each key wait; g_collection
// gathers texts for the terminal-screen variants, and RemovalWatch undoes the card supervision a
// wait may start.
constexpr int kRudaProtocol = 16;
// Cap applied with std::min to the waits of TerminalKey, TerminalZone and TerminalSelection; the
// RudaTerminal paths pass timeoutMs unclamped.
constexpr int kTerminalWaitCapMs = 99800;
constexpr const char* kCategory = "[POS]";
constexpr const char* kTerminalCategory = "[L_POS]";

// Texts collected for the terminal-screen variants.
struct Collection {
    // Concatenation of every collected piece, each padded with spaces to at least width.
    std::string text;
    // Set to lines * width by the first PosCollectText call after a clear and kept until the next
    // clear.
    int capacity = 0;  // characters
    int width = 0;
    // Number of pieces appended since the last reset.
    int count = 0;
};
// Written by PosCollectText and read by ShowCollectedTexts; reset only by a clear request or while
// capacity is still 0.
Collection g_collection;
// Response mode handed from a zone entry to the key waits it runs.
int g_responseMode = 0;

// A null a gives false, so a missing tag never matches; b must not be null.
bool Eq(const char* a, const char* b) { return a != nullptr && strcasecmp(a, b) == 0; }

bool RudaTerminal() { return EPAP_GetProtocol(4) == kRudaProtocol; }

// 0 without the word "RESP" in the format; with it 2 when the till has the
// maintainer's right, else 1.
int ResponseModeOf(const char* format) {
    // Any occurrence of "RESP" counts, so a selection format holding only "RESP002" still turns
    // the mode on.
    if (format == nullptr || std::strstr(format, "RESP") == nullptr) return 0;
    return Options.MaintainerTillRight == 1 ? 2 : 1;
}

// A byte of a position (1-based on the wire): never 0, which would end the
// text.
char PositionByte(int zeroBased) { return static_cast<char>(std::clamp(zeroBased + 1, 1, 255)); }

// Writes a request of the work area to the cash register; true when written.
bool WriteRequest(EFTCBox* c, const char* area) {
    // The length is bounded so an unterminated area is read at most kPosBufferSize - 1 bytes; only
    // a positive ZelDiaWrite result counts as written.
    const int length = static_cast<int>(strnlen(area, kPosBufferSize - 1));
    return ZelDiaWrite(area, length, c->posLink, c->posEventFlag, c->posTimeout) > 0;
}

// Logs a request sent to the cash register (type 0) when the debug level
// asks for it; with mask the value of ED is logged as '-' characters.
void LogRequest(EFTCBox* c, const char* area, bool mask, size_t maskedLength) {
    // At debug level 0 nothing is copied or logged.
    if (c->debugLevel == 0) return;
    if (!mask) {
        LogExchange(EXCHANGE_TO_POS, area, c->exchangeLogName, c->logSizeKb);
        return;
    }
    std::vector<char> copy(area, area + strnlen(area, kPosBufferSize - 1));
    // The copy is padded with zeros to the full buffer size, because TAG_InitWrite is told it owns
    // kPosBufferSize bytes.
    copy.resize(kPosBufferSize, '\0');
    const std::string dashes(maskedLength, '-');
    // If the tag writer cannot be set up or ED cannot be replaced, nothing is logged, so the clear
    // text never reaches the log.
    if (TAG_InitWrite(copy.data(), kPosBufferSize, 0) == 1 && TAG_Replace("ED", dashes.c_str()) == 1)
        LogExchange(EXCHANGE_TO_POS, copy.data(), c->exchangeLogName, c->logSizeKb);
    // The copy is wiped whether or not it was logged.
    OPENSSL_cleanse(copy.data(), copy.size());
}

// The area of a dialogue request: 10241 bytes from the private heap.
struct WorkArea {
    // WAlloc may return null; every user tests data before building into it.
    char* data = static_cast<char*>(WAlloc(kPosBufferSize));
    ~WorkArea() {
        if (data != nullptr) {
            // The area may hold entered text, so it is wiped before it goes back to the heap.
            OPENSSL_cleanse(data, kPosBufferSize);
            WFree(data);
        }
    }
};

// Builds the simulated echo of a text (SV "s5", CD "c27", D34) in the area.
bool BuildEcho(char* area, const char* text, int row, int column, bool clear) {
    // When clear is set, an extra escape sequence comes first; the two position bytes follow the
    // positioning sequence.
    std::string d34 = clear ? "\x1BH" : "";
    d34 += "\x1BP";
    d34 += PositionByte(row);
    d34 += PositionByte(column);
    d34 += text;
    // TAG_Set writes into the message that BuildPosAnswer has just started in area, so the two
    // calls must stay in this order.
    return BuildPosAnswer(area, kPosBufferSize, "s5", "c27") == 1 && TAG_Set("D34", d34.c_str()) == 1;
}

// --- the answer wait ---------------------------------------------------------

struct WaitTexts {
    // CD the register's s6 answer must carry to be taken as the answer to this request.
    const char* cd;
    const char* dialogueFailed;
    const char* sendFailed;
    // Milliseconds added to the caller's time-out before a missing answer counts as failure.
    int graceMs;
};

// Answer: the matching s6 answer was copied; OtherRequest: an unparsable or unrelated register
// request arrived; Failed: a link error, send failure, time-out, card problem or register abort.
enum class WaitEnd { Answer, OtherRequest, Failed };

// The request built by build into posAnswer is written by the next poll and
// its answer awaited (time-out plus the grace). The answer's text goes into
// answer. An abort or stop of the cash register sets abortCode (1 or 2).
template <typename Build>
WaitEnd AwaitAnswer(EFTCBox* c, const WaitTexts& texts, int timeoutMs, Build build, std::vector<char>* answer) {
    // Phase 1 waits on the link, phase 2 has just built the request for the next poll to write,
    // and phase 3 waits for the answer. Poll sequence 0, 3, 12: the first 0 moves to phase 2 and
    // builds, 3 marks it written, and 12 returns to phase 1, where a filled posRequest is
    // examined.
    int phase = 1;
    bool firstRemovalCheck = true;
    // Initialised so the time-out has a reference point; reset each time the request is built.
    WTimeStamp sent = WGetTimeStamp();
    for (;;) {
        const int poll = ZelDiaPoll(c);
        if (poll < 0) {
            TraceLog(TRACE_ERROR, kCategory, "%s", texts.dialogueFailed);
            return WaitEnd::Failed;
        }
        if (poll == 0) {
            WSleep(10);
            if (phase == 1) {
                phase = 2;
            } else if (phase == 2) {
                // A second empty poll after building means the request was not written; the
                // pending request buffer is cleared before failing.
                std::memset(c->posRequest, 0, sizeof c->posRequest);
                TraceLog(TRACE_ERROR, kCategory, "%s", texts.sendFailed);
                return WaitEnd::Failed;
            }
        } else if (poll >= 10) {
            phase = 1;
        } else if (phase == 2) {
            phase = 3;  // the request was written
        }
        if (phase == 2) {
            // build fills c->posAnswer; if it fails, the wait ends without any write.
            if (!build(c)) return WaitEnd::Failed;
            sent = WGetTimeStamp();
        } else if (phase == 3) {
            if (Options.ActivateRemovalDetection != 0) {
                // The first call turns card-status supervision on; later calls only look for card
                // events.
                const int card = PosCheckCardRemoval(firstRemovalCheck ? 1 : 0);
                firstRemovalCheck = false;
                if (card < 0) return WaitEnd::Failed;
            }
            // The clock runs from the last build, e.g. timeoutMs 30000 with graceMs 250 fails
            // after 30250 ms without an answer.
            if (WIsTimeOut(sent, timeoutMs + texts.graceMs) == 1) {
                TraceLog(TRACE_WARN, kCategory, "Pas de reponse de la caisse (%s) dans le delai", texts.cd);
                return WaitEnd::Failed;
            }
        } else if (phase == 1 && c->posRequest[0] != '\0') {
            // A request whose tags cannot be read is treated as unrelated, so EndWait refuses it
            // with 5.
            if (TAG_InitRead(c->posRequest, sizeof c->posRequest, 0) != 1) return WaitEnd::OtherRequest;
            const char* ss = TAG_GetString("SS", 1);
            const bool request = ss != nullptr && std::strcmp(ss, "R") == 0;
            // Copied into strings so a missing tag compares as "" and never matches.
            const std::string sv = TAG_GetString("SV", 1) != nullptr ? TAG_GetString("SV", 1) : "";
            const std::string cd = TAG_GetString("CD", 1) != nullptr ? TAG_GetString("CD", 1) : "";
            // Only an SS "R", SV "s6" request carrying this wait's CD is the answer; the copy gets
            // its own terminator.
            if (request && Eq(sv.c_str(), "s6") && Eq(cd.c_str(), texts.cd)) {
                answer->assign(c->posRequest, c->posRequest + strnlen(c->posRequest, sizeof c->posRequest - 1));
                answer->push_back('\0');
                return WaitEnd::Answer;
            }
            // An s3 request with c99 stops (abortCode 2) and with c0 abandons (abortCode 1) the
            // current dialogue.
            if (Eq(sv.c_str(), "s3") && (Eq(cd.c_str(), "c0") || Eq(cd.c_str(), "c99"))) {
                c->abortCode = Eq(cd.c_str(), "c99") ? 2 : 1;
                TraceLog(TRACE_INFO, kCategory, "%s demande pendant un dialogue avec la caisse",
                         c->abortCode == 2 ? "Arret" : "Abandon");
                return WaitEnd::Failed;
            }
            // Anything else, including an s6 with another CD, is handed back to be refused.
            return WaitEnd::OtherRequest;
        }
    }
}

// End of a wait: the buffers are cleared; the answer is acknowledged with
// "0", another request is refused with '5' (it would otherwise wait for an
// answer that never comes).
void EndWait(EFTCBox* c, WaitEnd end) {
    // Both buffers are cleared on every ending, including a failure.
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    if (end == WaitEnd::Answer) {
        // posEventFlag is 0 only while the acknowledgement is sent and is 1 afterwards, whatever
        // it held before.
        c->posEventFlag = 0;
        SendPosResult(0);
        c->posEventFlag = 1;
    } else if (end == WaitEnd::OtherRequest) {
        TraceLog(TRACE_WARN, kCategory,
                 "Le message provenant de la caisse ne sera pas traite car recu au mauvais moment.");
        // A failed wait sends no result at all.
        SendPosResult(5);
    }
}

// The value of a tag of the answer, or "" when absent.
std::string AnswerValue(std::vector<char>& answer, const char* code) {
    // The tag reader is pointed at the answer on each call; an empty answer or a parse error gives
    // "".
    if (answer.empty() || TAG_InitRead(answer.data(), static_cast<uint32_t>(answer.size()), 0) != 1) return {};
    const char* value = TAG_GetString(code, 1);
    return value != nullptr ? value : "";
}

void Wipe(std::vector<char>& answer) {
    // Cleansed before clearing, so the released bytes hold no entry.
    if (!answer.empty()) OPENSSL_cleanse(answer.data(), answer.size());
    answer.clear();
}

// Stops the card-status supervision started by a wait and puts back the two
// fields of the card-read record it changed.
struct RemovalWatch {
    // Read from Options when the watch is built; Stop does nothing when detection is off.
    bool active = Options.ActivateRemovalDetection != 0;
    uint8_t mode = 0;
    uint8_t chipOptions = 0;
    // The two fields are saved before any wait, so Stop can restore them after the supervision has
    // changed them.
    RemovalWatch() {
        if (TransactionRecord* r = GetTransactionRecord()) {
            mode = r->cardReadRecord.mode;
            chipOptions = r->cardReadRecord.chipOptions;
        }
    }
    void Stop() {
        if (!active) return;
        TransactionRecord* r = GetTransactionRecord();
        if (r == nullptr) return;
        // The status is turned off and the EPAP state cleared before the saved fields are written
        // back.
        TermCardStatusOff(&r->cardReadRecord);
        EPAP_ClearAll();
        r->cardReadRecord.mode = mode;
        r->cardReadRecord.chipOptions = chipOptions;
    }
};

// Examples: 'v' gives 'V', '7' stays, 'x' gives 'A'; callers see only digits, C, F, V or A.
char NormaliseKey(char key) {
    const char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(key)));
    if ((upper >= '0' && upper <= '9') || upper == 'C' || upper == 'F' || upper == 'V') return upper;
    return 'A';
}

// --- terminal-screen variants --------------------------------------------------

// Shows the collected texts on the terminal window "E5" under a title.
void ShowCollectedTexts(EFTCBox* c, const char* title) {
    KT_TEXT_WINDOW* e5 = KTS_GetWindow(c->box, "E5");
    // Without an E5 window a 2-row, 16-column screen is assumed.
    const int rows = e5 != nullptr ? e5->rows : 2;
    const int columns = e5 != nullptr ? e5->columns : 16;
    std::string text = "\x1BH";
    // With more than three rows the title takes row 1 and the texts start at row 2; smaller
    // screens get no title.
    const int base = rows > 3 ? 2 : 1;
    if (rows > 3) text += std::string("\x1BP\x01\x01") + title;
    const Collection& col = g_collection;
    // Text i is read from offset i * slice, with slice = capacity / count, cut to the window's
    // columns and padded with spaces; an offset beyond the collected text gives a blank line.
    const int slice = col.count > 0 ? col.capacity / col.count : 0;
    const int shown = std::min(slice, columns);
    for (int i = 0; i < col.count && shown > 0; ++i) {
        std::string piece = static_cast<size_t>(i * slice) < col.text.size()
                                ? col.text.substr(static_cast<size_t>(i * slice), static_cast<size_t>(slice))
                                : std::string();
        piece.resize(static_cast<size_t>(shown), ' ');
        text += "\x1BP";
        // Text i goes to the 1-based row i + base, in column 1.
        text += PositionByte(i + base - 1);
        text += '\x01';
        text += piece;
    }
    const int status = TDSP_ShowText(c->box != nullptr ? c->box->console : nullptr, e5, text.c_str(), 1, columns, 0,
                                     0, 1);
    // On a negative status the EPAP state is cleared and nothing else is undone.
    if (status < 0) {
        TraceLog(TRACE_ERROR, kTerminalCategory, "Mise en place du script d'affichage echouee (%d)", status);
        EPAP_ClearAll();
    }
}

int TerminalKey(EFTCBox* c, int timeoutMs, char* key) {
    ShowCollectedTexts(c, " Saisie touche");
    // The key wait starts only after the collected texts have been shown.
    const int result = TDSP_WaitKey(std::min(timeoutMs, kTerminalWaitCapMs), 0, key);
    if (result >= 0)
        TraceLog(TRACE_INFO, kTerminalCategory, "Derniere touche saisie = %c", *key);
    else
        TraceLog(TRACE_ERROR, kTerminalCategory, "Saisie echouee");
    return result;
}

int TerminalZone(EFTCBox* c, int timeoutMs, int row, int column, int length, char* zone, const char* format,
                 char* key) {
    ShowCollectedTexts(c, " Saisie nombre");
    const int result = TDSP_GetEntry(c->box != nullptr ? c->box->console : nullptr, 0,
                                     std::min(timeoutMs, kTerminalWaitCapMs), row, column, length, zone, format, key);
    if (result >= 0) {
        // The entry is uppercased up to length or its terminator, then cut at the first 'V', so
        // "12V" becomes "12".
        for (int i = 0; i < length && zone[i] != '\0'; ++i)
            zone[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(zone[i])));
        if (char* v = std::strchr(zone, 'V')) *v = '\0';
        TraceLog(TRACE_INFO, kTerminalCategory, "Derniere touche saisie = %c", *key);
    } else {
        TraceLog(TRACE_ERROR, kTerminalCategory, "Saisie echouee");
    }
    return result;
}

// A list of more than three items goes in pages of three followed by
// "Suite", which shows the next page (after the last, the first).
int TerminalSelection(EFTCBox* c, KT_TEXT_WINDOW* window, int timeoutMs, int count, int itemSize,
                      int terminalParameter, const char* title, const char* items, unsigned* choice) {
    ShowCollectedTexts(c, " Choix");
    ConsoBox* console = c->box != nullptr ? c->box->console : nullptr;
    const int wait = std::min(timeoutMs, kTerminalWaitCapMs);
    *choice = 0;
    int result = 0;
    if (count <= 3) {
        // 255 lies outside any valid pick, so an untouched value is rejected by the range check.
        unsigned char picked = 255;
        result = TDSP_SelectItemBasic(console, window, wait, 0, 0, count, itemSize, terminalParameter, title, items,
                                      &picked);
        if (result >= 0 && picked >= 1 && picked <= count) *choice = picked;
    } else {
        const int columns = window != nullptr ? window->columns : 16;
        // Each item is cut to one column less than the window, but to at least 5 characters; e.g.
        // 16 columns give width 15, stride 16, and a page of 3 items plus Suite takes 4 * 16 + 1
        // bytes.
        const int width = std::max(5, columns - 1);
        const int stride = width + 1;
        // The loop shows at most (count + 2) / 3 + 1 pages; with 7 items the pages start at 0, 3,
        // 6 and 0, after which it ends with choice 0.
        for (int first = 0, pages = 0; pages <= (count + 2) / 3; ++pages) {
            const int onPage = std::min(3, count - first);
            std::vector<char> page(static_cast<size_t>((onPage + 1) * stride + 1), '\0');
            for (int i = 0; i < onPage; ++i)
                std::snprintf(page.data() + i * stride, static_cast<size_t>(stride), "%.*s", width,
                              items + static_cast<size_t>(first + i) * itemSize);
            std::snprintf(page.data() + onPage * stride, static_cast<size_t>(stride), "%s", "Suite");
            unsigned char picked = 255;
            result = TDSP_SelectItemBasic(console, window, wait, 0, 0, onPage + 1, stride, 0, title, page.data(),
                                          &picked);
            // An error or an out-of-range pick ends the paging with choice 0.
            if (result < 0 || picked < 1 || picked > onPage + 1) break;
            if (picked <= onPage) {
                *choice = static_cast<unsigned>(first + picked);
                break;
            }
            // After the last page the paging returns to the first item.
            first = first + 3 < count ? first + 3 : 0;
        }
    }
    if (result >= 0)
        TraceLog(TRACE_INFO, kTerminalCategory, "Choix selectionne = %u", *choice);
    else
        TraceLog(TRACE_ERROR, kTerminalCategory, "Selection echouee");
    return result;
}

// The item of a list (its text ends within itemSize bytes).
std::string ItemText(const char* items, int itemSize, int index) {
    const char* item = items + static_cast<size_t>(index) * itemSize;
    // A slot with no terminator yields exactly itemSize characters.
    return std::string(item, strnlen(item, static_cast<size_t>(itemSize)));
}

std::string Upper(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    return text;
}

std::string Lower(std::string text) {
    for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    return text;
}

}  // namespace

int PosCollectText(const char* text, int lines, int width, int clear) {
    // The limits keep lines * width at or below 4096000, well inside an int; a rejected call
    // leaves the collection unchanged.
    if (text == nullptr || lines <= 0 || width <= 0 || lines > 1000 || width > 4096) return -1;
    Collection& col = g_collection;
    // Later calls without clear keep the first call's sizes, whatever lines and width they pass.
    if (clear != 0 || col.capacity == 0) {
        col = Collection{};
        col.capacity = lines * width;
        col.width = width;
        col.text.reserve(static_cast<size_t>(col.capacity));
    }
    // At most capacity + 1 characters are read, enough for the next check to reject an overlong
    // text.
    std::string piece(text, strnlen(text, static_cast<size_t>(col.capacity) + 1));
    if (piece.size() < static_cast<size_t>(col.width)) piece.resize(static_cast<size_t>(col.width), ' ');
    // E.g. capacity 32 and width 16: two short texts fill 32 characters, a third returns -1 and
    // count stays 2.
    if (col.text.size() + piece.size() > static_cast<size_t>(col.capacity)) return -1;
    col.text += piece;
    ++col.count;
    return 1;
}

int PosDisplayText(ConsoBox* console, KT_TEXT_WINDOW* window, const char* text, int lines, int width, int row,
                   int column, int clear, int mask) {
    if (console == nullptr || window == nullptr || text == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "Contexte d'affichage inconnu (%p / %p / %p)", static_cast<void*>(console),
                 static_cast<void*>(window), static_cast<const void*>(text));
        return -1;
    }
    // This bit suppresses the display yet reports success.
    if ((Options.PosGuiOptions & 0x8) != 0) {
        TraceLog(TRACE_ERROR, kCategory, "Affichage inhibe (POS GUI OPTIONS a 8)");
        return 1;
    }
    // With this bit a RudaTerminal shows the text itself; any other terminal collects it for its
    // own screen and still sends the request to the register below.
    if ((Options.PosGuiOptions & 0x4) != 0) {
        if (RudaTerminal()) return TDSP_ShowText(console, window, text, lines, width, row, 0, clear);
        if (PosCollectText(text, lines, width, clear) < 0) return -1;
    }
    EFTCBox* c = GetEftContext();
    WorkArea area;
    // The display request is s6/c20 with lines in E9, width in E8, row in EB, column in EA, the
    // clear flag as 0 or 1 in EC and the text in ED.
    if (c == nullptr || area.data == nullptr || BuildPosAnswer(area.data, kPosBufferSize, "s6", "c20") != 1 ||
        TAG_SetInt("E9", lines) != 1 || TAG_SetInt("E8", width) != 1 || TAG_SetInt("EB", row) != 1 ||
        TAG_SetInt("EA", column) != 1 || TAG_SetInt("EC", clear != 0 ? 1 : 0) != 1 || TAG_Set("ED", text) != 1) {
        TraceLog(TRACE_ERROR, kCategory, "Preparation de la requete d'affichage echouee");
        return -1;
    }
    if (!WriteRequest(c, area.data)) {
        TraceLog(TRACE_ERROR, kCategory, "Emission de la requete d'affichage echouee");
        return -1;
    }
    // The clear text's length sizes the dashes of the masked log and masked echo.
    const size_t length = std::strlen(text);
    LogRequest(c, area.data, mask == 1, length);
    // The echo is a second write, rebuilt as s5/c27 over the same area, made only when echoMode
    // bit 1 is set and echo simulation is on.
    if ((c->echoMode & 1) != 0 && Options.IsEchoSimulated == 1) {
        if (!BuildEcho(area.data, text, row, column, clear != 0) || !WriteRequest(c, area.data)) {
            TraceLog(TRACE_ERROR, kCategory, "Emission de la requete d'echo d'affichage echouee");
            return -1;
        }
        if (c->debugLevel != 0) {
            // The echo already sent carries the text; only the logged copy is rebuilt with dashes.
            if (mask == 1) {
                const std::string hidden(length, '-');
                BuildEcho(area.data, hidden.c_str(), row, column, clear != 0);
            }
            LogExchange(EXCHANGE_TO_POS, area.data, c->exchangeLogName, c->logSizeKb);
        }
    }
    return 1;
}

int PosLocalSPOOL(ConsoBox* console, KT_TEXT_WINDOW* window, const char* text, int lines, int width, int row,
                  int column, int clear) {
    if (console == nullptr || window == nullptr || text == nullptr) {
        WSysError("-- ERROR -- [PosLocalSPOOL] --> Contexte d'impression inconnu");
        return -1;
    }
    // Bit 0x8000 suppresses printing with success; bit 0x4000 on a RudaTerminal spools the page
    // locally.
    if ((Options.PosGuiOptions & 0x8000) != 0) return 1;
    if (RudaTerminal() && (Options.PosGuiOptions & 0x4000) != 0)
        return KTTD_SpoolPage(console, window, text, lines, width, row, column, clear);
    EFTCBox* c = GetEftContext();
    WorkArea area;
    if (c == nullptr || area.data == nullptr) {
        WSysError("-- ERROR -- [PosLocalSPOOL] --> Contexte de dialogue TPV non cree");
        return -1;
    }
    // The print request is s6/c43 with the same tags as a display request.
    if (BuildPosAnswer(area.data, kPosBufferSize, "s6", "c43") != 1 || TAG_SetInt("E9", lines) != 1 ||
        TAG_SetInt("E8", width) != 1 || TAG_SetInt("EB", row) != 1 || TAG_SetInt("EA", column) != 1 ||
        TAG_SetInt("EC", clear != 0 ? 1 : 0) != 1 || TAG_Set("ED", text) != 1) {
        WSysError("-- ERROR -- [PosLocalSPOOL] --> Construction echouee");
        return -1;
    }
    if (!WriteRequest(c, area.data)) {
        WSysError("-- ERROR -- [PosLocalSPOOL] --> Envoi echoue");
        return -1;
    }
    // Print requests are never masked in the log.
    LogRequest(c, area.data, false, 0);
    return 1;
}

int PosDisplayPaymentResult(int resultCode) {
    EFTCBox* c = GetEftContext();
    WorkArea area;
    // Codes up to 9, negatives included, show acceptance; e.g. 9 shows accepted, 10 refused.
    const char* text = resultCode <= 9 ? "PAIEMENT ACCEPTE" : "PAIEMENT REFUSE";
    if (c == nullptr || area.data == nullptr || !BuildEcho(area.data, text, 0, 0, true) ||
        !WriteRequest(c, area.data)) {
        TraceLog(TRACE_ERROR, kCategory, "Emission de la requete d'echo d'affichage echouee");
        return -1;
    }
    LogRequest(c, area.data, false, 0);
    // Success is 0 here, where the other requests return 1.
    return 0;
}

int PosWaitKey(int timeoutMs, int terminalFlag, char* key) {
    if (key == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "Contexte de saisie d'une touche inconnu");
        return -1;
    }
    *key = 'A';
    if ((Options.PosGuiOptions & 0x80) != 0) {
        TraceLog(TRACE_ERROR, kCategory, "Saisie touche inhibee (POS GUI OPTIONS a 8)");
        return -1;
    }
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return -1;
    // Bit 0x40 moves the key wait to the terminal.
    if ((Options.PosGuiOptions & 0x40) != 0) {
        if (RudaTerminal()) return TDSP_WaitKey(timeoutMs, terminalFlag, key);
        return TerminalKey(c, timeoutMs, key);
    }
    RemovalWatch removal;
    const WaitTexts texts{"c21", "Dialogue TPV echoue en saisie d'une touche",
                          "Emission requete de saisie d'une touche echouee", 250};
    // Read once, before the wait; PosWaitZoneEntry sets it around its own key waits.
    const int mode = g_responseMode;
    std::vector<char> answer;
    const WaitEnd end = AwaitAnswer(
        c, texts, timeoutMs,
        [&](EFTCBox* ctx) {
            // The time-out goes in EE in whole seconds, e.g. 30500 ms gives 30; EP carries the
            // response mode.
            return BuildPosAnswer(ctx->posAnswer, sizeof ctx->posAnswer, "s6", "c21") == 1 &&
                   TAG_SetLong("EE", timeoutMs / 1000) == 1 && TAG_SetInt("EP", mode) == 1;
        },
        &answer);
    // -1 on failure, 0 when another request arrived or EF was empty, 1 with a key.
    int result = end == WaitEnd::Failed ? -1 : 0;
    if (end == WaitEnd::Answer) {
        // Only the first character of EF is a key.
        const std::string value = AnswerValue(answer, "EF");
        if (!value.empty()) {
            *key = value[0];
            result = 1;
        }
    }
    Wipe(answer);
    EndWait(c, end);
    // Without a key the result is 'A', which NormaliseKey keeps.
    if (result < 1) *key = 'A';
    *key = NormaliseKey(*key);
    TraceLog(TRACE_INFO, kCategory, "Touche saisie (%c)", *key);
    removal.Stop();
    return result;
}

int PosWaitZoneEntry(ConsoBox* console, KT_TEXT_WINDOW* window, int timeoutMs, int row, int column, int length,
                     char* zone, const char* format, char* key) {
    // A length of 0 is allowed and selects the single-key path below.
    if (zone == nullptr || key == nullptr || length < 0) {
        TraceLog(TRACE_ERROR, kCategory, "Contexte de saisie d'une zone inconnu (%p / %p / %d)",
                 static_cast<void*>(zone), static_cast<void*>(key), length);
        return -1;
    }
    *key = 'A';
    if ((Options.PosGuiOptions & 0x80) != 0) {
        TraceLog(TRACE_ERROR, kCategory, "Saisie inhibee (POS GUI OPTIONS a 8)");
        return -1;
    }
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return -1;
    if ((Options.PosGuiOptions & 0x40) != 0) {
        if (RudaTerminal())
            return TDSP_GetEntry(console, 0, timeoutMs, row, column, length, zone, format, key);
        return TerminalZone(c, timeoutMs, row, column, length, zone, format, key);
    }
    const char* words = format != nullptr ? format : "";
    int minimum = 0;
    // TOT takes priority over MIN followed by two digits, which takes priority over OBL; e.g.
    // "MIN04" gives 4, while "MIN4" falls through to the OBL test.
    if (std::strstr(words, "TOT") != nullptr) {
        minimum = length;
    } else if (const char* min = std::strstr(words, "MIN");
               min != nullptr && std::isdigit(static_cast<unsigned char>(min[3])) &&
               std::isdigit(static_cast<unsigned char>(min[4]))) {
        minimum = (min[3] - '0') * 10 + (min[4] - '0');
    } else if (std::strstr(words, "OBL") != nullptr) {
        minimum = 1;
    }
    const bool secret = std::strstr(words, "SECRET") != nullptr;
    const int mode = ResponseModeOf(words);

    // With length 0 one key is awaited; on a key the zone receives it plus a terminator, so it
    // needs two bytes.
    if (length == 0) {
        g_responseMode = mode;
        const int result = PosWaitKey(timeoutMs, 0, key);
        g_responseMode = 0;
        if (result == 1) {
            zone[0] = *key;
            zone[1] = '\0';
        }
        return result;
    }

    RemovalWatch removal;
    // With bit 0x10 clear the entry is emulated key by key; with it set the register performs the
    // entry (c22).
    if ((Options.PosGuiOptions & 0x10) == 0) {
        KttdEntryFormat entry{};
        KTTD_ParseEntryFormat(&entry, words);
        // The zone needs length + 1 bytes; unfilled places become '_' and the cursor starts at the
        // first one, e.g. "12" with length 5 gives "12___" and cursor 2.
        zone[length] = '\0';
        if (zone[0] == '\0') std::memset(zone, '_', static_cast<size_t>(length));
        for (int i = static_cast<int>(std::strlen(zone)); i < length; ++i) zone[i] = '_';
        int cursor = 0;
        while (cursor < length && zone[cursor] != '_') ++cursor;
        g_responseMode = mode;
        for (;;) {
            std::string shown(zone, static_cast<size_t>(length));
            // In a secret entry the typed places show '*' and the display request is masked in the
            // log.
            if (secret)
                for (int i = 0; i < cursor; ++i) shown[static_cast<size_t>(i)] = '*';
            // The zone is redrawn on one line at row - 1 without clearing, after every key.
            if (PosDisplayText(console, window, shown.c_str(), 1, length, row - 1, column, 0, secret ? 1 : 0) < 0) {
                TraceLog(TRACE_ERROR, kCategory, "Rafraichissement d'affichage de saisie TPV echoue");
                g_responseMode = 0;
                *key = 'A';
                return -1;
            }
            char typed = 'A';
            if (PosWaitKey(timeoutMs, 0, &typed) < 0) {
                TraceLog(TRACE_ERROR, kCategory, "Saisie d'une touche de la zone echouee");
                g_responseMode = 0;
                *key = 'A';
                return -1;
            }
            if (typed >= '0' && typed <= '9') {
                // A digit is taken only while there is room and the entry format accepts it;
                // otherwise it is ignored and the loop goes on.
                if (cursor < length && KTTD_IsEntryCharValid(&entry, &typed) == 1) {
                    KTTD_InsertEntryChar(zone, cursor, length, 0, typed);
                    ++cursor;
                }
                continue;
            }
            // C removes the character before the cursor; a C with the cursor at 0 falls through to
            // abandonment below.
            if (typed == 'C' && cursor > 0) {
                KTTD_DeleteEntryChar(zone, --cursor, length);
                continue;
            }
            if (typed == 'V') {
                // V is ignored until the entry format says the zone is complete; the remaining '_'
                // places then become spaces.
                if (KTTD_IsEntryComplete(&entry, zone, length) != 1) continue;
                for (int i = 0; i < length; ++i)
                    if (zone[i] == '_') zone[i] = ' ';
                zone[length] = '\0';
                *key = 'V';
                break;
            }
            // Any other key, including F or A, abandons the entry with -1.
            TraceLog(TRACE_ERROR, kCategory, "Saisie d'une touche de la zone abandonnee");
            g_responseMode = 0;
            *key = 'A';
            return -1;
        }
        g_responseMode = 0;
    } else {
        // The zone is blanked first, so without a validated answer it stays spaces, key stays 'A',
        // and 1 is still returned.
        std::memset(zone, ' ', static_cast<size_t>(length));
        zone[length] = '\0';
        const WaitTexts texts{"c22", "Dialogue TPV echoue en saisie d'une zone",
                              "Emission requete de saisie d'une zone echouee", 250};
        std::vector<char> answer;
        // The flag is set only for the duration of the wait.
        SetPosSecretEntryAwaited(secret);
        const WaitEnd end = AwaitAnswer(
            c, texts, timeoutMs,
            [&](EFTCBox* ctx) {
                // The zone request is s6/c22 with length in EM, minimum in EN, the secret flag in
                // EO, the mode in EP and seconds in EE.
                return BuildPosAnswer(ctx->posAnswer, sizeof ctx->posAnswer, "s6", "c22") == 1 &&
                       TAG_SetInt("EM", length) == 1 && TAG_SetInt("EN", minimum) == 1 &&
                       TAG_SetInt("EO", secret ? 1 : 0) == 1 && TAG_SetInt("EP", mode) == 1 &&
                       TAG_SetLong("EE", timeoutMs / 1000) == 1;
            },
            &answer);
        SetPosSecretEntryAwaited(false);
        std::string value = end == WaitEnd::Answer ? AnswerValue(answer, "EL") : std::string();
        Wipe(answer);
        EndWait(c, end);
        // EL must start with 'V' or 'v'; the rest is the entry, cut to the zone, e.g. "V1234" with
        // length 3 gives "123".
        if (!value.empty() && (value[0] == 'V' || value[0] == 'v')) {
            // The entry is cut at the zone's length.
            const size_t taken = std::min(value.size() - 1, static_cast<size_t>(length));
            std::memcpy(zone, value.data() + 1, taken);
            zone[taken] = '\0';
            *key = 'V';
        }
        // The local copy of the entry is wiped before it goes out of scope.
        OPENSSL_cleanse(value.data(), value.size());
    }
    // A secret zone is traced as stars of the same length.
    const std::string traced = secret ? std::string(std::strlen(zone), '*') : std::string(zone);
    TraceLog(TRACE_INFO, kCategory, "Zone saisie (%s / %c)", traced.c_str(), *key);
    removal.Stop();
    return 1;
}

int PosWaitSelection(ConsoBox* console, KT_TEXT_WINDOW* window, int timeoutMs, int rows, int width, int count,
                     int itemSize, int terminalParameter, const char* title, const char* items,
                     unsigned* choice) {
    if (items == nullptr || choice == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "Contexte de selection inconnu (%p / %p)", static_cast<const void*>(items),
                 static_cast<void*>(choice));
        return -1;
    }
    *choice = 0;
    EFTCBox* c = GetEftContext();
    // A wait shorter than 2000 ms, no context, or an empty list fails at once with choice 0.
    if (timeoutMs < 2000 || c == nullptr || count <= 0 || itemSize <= 0) return -1;
    if ((Options.PosGuiOptions & 0x400) != 0) {
        if (RudaTerminal()) {
            unsigned char picked = 255;
            const int result = TDSP_SelectItemBasic(console, window, timeoutMs, 0, 0, count, itemSize,
                                                    terminalParameter, title, items, &picked);
            *choice = picked >= 1 && picked <= count ? picked : 0;
            return result;
        }
        return TerminalSelection(c, window, timeoutMs, count, itemSize, terminalParameter, title, items, choice);
    }
    RemovalWatch removal;
    if ((Options.PosGuiOptions & 0x100) == 0) {
        const bool titled = title != nullptr && title[0] != '\0';
        // The title is shown lowercased and clears the screen; items are shown uppercased.
        if (titled && PosDisplayText(console, window, Lower(title).c_str(), rows, width, 0, 0, 1, 0) < 0) {
            TraceLog(TRACE_ERROR, kCategory, "Affichage du titre de selection echoue");
            return -1;
        }
        // The title keeps row 0 only when rows is at least 3; with fewer rows the items start at
        // row 0 and draw over it.
        const int firstRow = titled && rows >= 3 ? 1 : 0;
        const int visible = std::max(1, rows - firstRow);
        int top = 0;
        int cursor = 0;  // item under the cursor
        for (;;) {
            for (int line = 0; line < visible && top + line < count; ++line) {
                const int index = top + line;
                // The item under the cursor is marked '>' and the others ' ', each cut to width -
                // 1 characters.
                std::string shown = (index == cursor ? ">" : " ") +
                                    Upper(ItemText(items, itemSize, index)).substr(0, static_cast<size_t>(
                                                                                           std::max(0, width - 1)));
                if (PosDisplayText(console, window, shown.c_str(), rows, width, firstRow + line, 0,
                                   !titled && line == 0 ? 1 : 0, 0) < 0) {
                    TraceLog(TRACE_ERROR, kCategory, "Affichage de choix echoue");
                    return -1;
                }
            }
            char typed = 'A';
            if (PosWaitKey(timeoutMs, 0, &typed) < 0) {
                TraceLog(TRACE_ERROR, kCategory, "Saisie d'une touche de selection echouee");
                return -1;
            }
            // C and F both move to the next item and wrap to the first; the window scrolls so the
            // cursor is the last visible line, e.g. visible 2 and cursor 2 give top 1.
            if (typed == 'C' || typed == 'F') {
                cursor = cursor + 1 < count ? cursor + 1 : 0;
                if (cursor == 0) top = 0;
                else if (cursor >= top + visible) top = cursor - visible + 1;
                continue;
            }
            if (typed == 'V') {
                *choice = static_cast<unsigned>(cursor + 1);
                break;
            }
            TraceLog(TRACE_ERROR, kCategory, "Saisie d'une touche selection abandonnee");
            return -1;
        }
    } else {
        // The format is read from the slot right after the last item, so items must hold count + 1
        // slots with the format in the last.
        const char* format = items + static_cast<size_t>(count) * itemSize;
        const int mode = ResponseModeOf(format);
        const auto build = [&](EFTCBox* ctx) {
            // The selection request is s6/c44 with itemSize in E8, count in E9, zero row and
            // column, the title in EJ, and EE one second below the time-out, e.g. 30000 ms gives
            // 29.
            if (BuildPosAnswer(ctx->posAnswer, sizeof ctx->posAnswer, "s6", "c44") != 1 ||
                TAG_SetInt("E8", itemSize) != 1 || TAG_SetInt("E9", count) != 1 || TAG_SetInt("EA", 0) != 1 ||
                TAG_SetInt("EB", 0) != 1 || TAG_Set("EJ", title != nullptr ? title : "") != 1 ||
                TAG_SetLong("EE", timeoutMs / 1000 - 1) != 1)
                return false;
            // Each item adds its number in EK and its text in ED, plus EP when the format contains
            // its word, e.g. "RESP002" gives item 2 the response mode.
            for (int n = 1; n <= count; ++n) {
                char word[16];
                std::snprintf(word, sizeof word, "RESP%03d", n);
                const int itemMode = mode != 0 && std::strstr(format, word) != nullptr ? mode : 0;
                if (TAG_SetInt("EK", n) != 1 || TAG_Set("ED", ItemText(items, itemSize, n - 1).c_str()) != 1 ||
                    (itemMode != 0 && TAG_SetInt("EP", itemMode) != 1))
                    return false;
            }
            return true;
        };
        // The request is built once here only to check it can be; posAnswer is then cleared and
        // AwaitAnswer builds it again when it writes.
        if (!build(c)) {
            std::memset(c->posAnswer, 0, sizeof c->posAnswer);
            TraceLog(TRACE_ERROR, kCategory, "Construction requete de selection echouee");
            return -1;
        }
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
        const WaitTexts texts{"c44", "Dialogue TPV echoue en selection", "Emission requete de selection echouee",
                              500};
        std::vector<char> answer;
        const WaitEnd end = AwaitAnswer(c, texts, timeoutMs, build, &answer);
        if (end == WaitEnd::Answer) {
            // The choice is an item number of the list, else none.
            const std::string value = AnswerValue(answer, "EK");
            char* rest = nullptr;
            // EK must be a whole decimal number in 1..count; "3x" or "0" leaves choice 0.
            const long number = std::strtol(value.c_str(), &rest, 10);
            if (!value.empty() && rest != nullptr && *rest == '\0' && number >= 1 && number <= count)
                *choice = static_cast<unsigned>(number);
        }
        Wipe(answer);
        EPAP_ClearAll();
        EndWait(c, end);
    }
    TraceLog(TRACE_INFO, kCategory, "Selection effectuee (%u)", *choice);
    removal.Stop();
    // 1 is returned even when no item was chosen.
    return 1;
}

int PosCheckCardRemoval(int first) {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return -1;
    int card = 0;
    // The first call clears the EPAP state and turns card status on, taking its result as the card
    // code.
    if (first != 0) {
        EPAP_ClearAll();
        card = TermCardStatusOn(&r->cardReadRecord);
    } else {
        char event[kTerminalEchoSize] = {};
        // The wait callback is removed for the 200 ms event wait and restored to WaitCallback
        // afterwards.
        EPAP_SetWaitCallback(nullptr);
        const int status = WaitTerminalEvent(4, 200, event);
        EPAP_SetWaitCallback(WaitCallback);
        // No event, or one not starting with 'A', means nothing to report and returns 1.
        if (status != 0 || event[0] != 'A') return 1;
        card = TermGetCardResult(100);
    }
    // Code '@' or 'a' means the card was pulled out: the holder is shown an error page and -1 is
    // returned.
    if (card == '@' || card == 'a') {
        EPAP_ClearAll();
        TraceLog(TRACE_ERROR, kTerminalCategory, "Carte arrachee lors d'une IHM sur la caisse");
        HTML_DisplayMessage("talvo/xxdmess.html", nullptr, "ZNP_DSP_HOLDER_U_CARD_ERR_REMOVED", "error");
        return -1;
    }
    const CardReadRecord& record = r->cardReadRecord;
    // Code 0 returns 1 unless the record holds a valid answer with technology 4 and a non-zero
    // status; every other code returns -1.
    if (card == 0 && !(record.answerValid != 0 && record.technology == 4 && record.status != 0)) return 1;
    TraceLog(TRACE_ERROR, kTerminalCategory, "Probleme avec la carte lors d'une IHM sur la caisse");
    return -1;
}
