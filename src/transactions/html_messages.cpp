/*
 * Shows a message on the terminal as an HTML page when the terminal's version allows it, else as
 * text in the E5 zone. HTML_DisplayMessage chooses the path. Holder-wait ids go to
 * TermShowHolderWait. Ids containing "HTML" are text items whose "name=value;..." pairs become
 * page parameters. Any other text id is fetched as a posm text and handed to HTML_ShowMessagePage,
 * which tries a page first and then prints into E5 in immediate mode. Every page goes through
 * HTML_DisplayPage, which checks the capability bit and the page's resource files before
 * EPAP_DisplayHtmlPage.
 */
#include "transactions/html_messages.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/text_manager.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/terminal_box.h"
#include "protocols/html_page.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/server_box.h"

namespace {

constexpr const char* kCategory = "[HTML]";
constexpr int kDisplay = 0;         // terminal function of the pages
constexpr int kPageTimeoutMs = 30000;
// Tested on the sixth dotted number. In "1.0.0.0.0.6", 6 holds bit 2, so pages are shown.
constexpr int kPageCapability = 2;  // bit of the sixth version number
constexpr size_t kVersionMax = 29;
constexpr int kVersionNumbers = 6;
constexpr int kMessageTextMax = 1024;

// Only exact matches count. These ids go to TermShowHolderWait instead of a page.
bool IsHolderWait(const char* textId) {
    static const char* const kWaits[] = {"ZNP_DSP_HOLDER_WAIT_FOR_CARD_OUT", "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN",
                                         "ZNP_DSP_HOLDER_WAIT_FOR", "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IDLE"};
    if (textId == nullptr) return false;
    for (const char* wait : kWaits)
        if (std::strcmp(textId, wait) == 0) return true;
    return false;
}

// The terminal's application version as its information told it (the
// current part's, else the first part's); empty until it was read, so a
// terminal never asked is not taken for one that shows pages.
std::string TerminalVersion() {
    const TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return std::string();
    const TerminalInfoArea& info = r->terminalInfo;
    // A currentPart outside 0 to 4 falls back to part 0. The length is bounded by the field in
    // case the text has no terminator.
    const int part = info.currentPart >= 0 && info.currentPart < 5 ? info.currentPart : 0;
    const char* version = info.parts[part].applicationVersion;
    if (version[0] == '\0') version = info.parts[0].applicationVersion;
    return std::string(version, strnlen(version, sizeof info.parts[0].applicationVersion));
}

CSIBox* ConsoleBox() {
    EFTCBox* c = GetEftContext();
    return c != nullptr ? c->box : nullptr;
}

bool IsMessageType(const char* type) {
    return type != nullptr &&
           (std::strcmp(type, "OK") == 0 || std::strcmp(type, "error") == 0 || std::strcmp(type, "wait") == 0);
}

}  // namespace

// Appends only non-empty pieces, without clearing pieces first. "a;;b;" gives "a" and "b" and
// returns 2. A null pieces gives -1, a null text gives 0.
int HTML_SplitText(const char* text, char delimiter, std::vector<std::string>* pieces) {
    if (pieces == nullptr) return -1;
    if (text == nullptr) return 0;
    int count = 0;
    const char* start = text;
    for (const char* p = text;; ++p) {
        if (*p == delimiter || *p == '\0') {
            if (p > start) {
                pieces->emplace_back(start, static_cast<size_t>(p - start));
                ++count;
            }
            if (*p == '\0') break;
            start = p + 1;
        }
    }
    return count;
}

// Commas count as dots. Reading stops at the first piece that does not start with a number, and
// missing numbers stay 0. "2.1.0" has no sixth number, so it gives 0 for mask 2, and "1,0,0,0,0,2"
// gives 1. A version with no number at all passes only for mask 0.
int HTML_IsTerminalCapable(const char* version, int mask) {
    if (version == nullptr) return -1;
    std::string text(version, strnlen(version, kVersionMax));
    for (char& ch : text)
        if (ch == ',') ch = '.';
    std::vector<std::string> pieces;
    HTML_SplitText(text.c_str(), '.', &pieces);
    long long numbers[kVersionNumbers] = {};
    int found = 0;
    for (const std::string& piece : pieces) {
        if (found == kVersionNumbers) break;
        char* end = nullptr;
        const long long value = std::strtoll(piece.c_str(), &end, 10);
        if (end == piece.c_str()) break;  // not a number: the rest count as missing
        numbers[found++] = value;
    }
    if (found == 0) return mask == 0 ? 1 : 0;
    return (numbers[kVersionNumbers - 1] & mask) == mask ? 1 : 0;
}

// Each resource of the kind, at positions 1 to its count, must have a name and a file that
// EPAP_CheckHtmlFile finds (0). No resources gives true.
bool HTML_CheckPageResources(int kind, const HtmlPageRequest* request, int function) {
    if (request == nullptr) return false;
    const HtmlResourceList& resources = request->resources();
    const int count = resources.countKind(kind);
    for (int n = 1; n <= count; ++n) {
        const std::string name = resources.at(n);
        if (name.empty() || EPAP_CheckHtmlFile(function, name.c_str()) != 0) return false;
    }
    return true;
}

// 1 on null arguments or an incapable terminal; a null version skips the capability check. A
// missing resource file sets the response's result to -4.
int HTML_DisplayPage(const HtmlPageRequest* request, HtmlPageResponse* response, const char* version, int function) {
    if (request == nullptr || response == nullptr) return 1;
    if (version != nullptr && HTML_IsTerminalCapable(version, kPageCapability) != 1) return 1;
    // The files the page needs are looked for on the terminal that shows it.
    if (!HTML_CheckPageResources(1, request, function)) {
        response->setResult(-4);
        return 1;
    }
    return EPAP_DisplayHtmlPage(function, request, response, kPageTimeoutMs, 1);
}

// The item text is "name=value" pairs split by ';'. A piece without '=' is dropped, and "a=b=c"
// adds a with value b. true only when the page display returns 0.
bool HTML_DisplayTextItemPage(TEXT_MANAGER* manager, const char* page, const char* htmlId, const char* version,
                              int language, const char* directory, const char* file, int function) {
    if (manager == nullptr || (directory == nullptr && file == nullptr) || htmlId == nullptr) return false;
    if (version != nullptr && HTML_IsTerminalCapable(version, kPageCapability) != 1) return false;
    TEXT_SetCountry(manager, language);
    if (directory != nullptr) TEXT_SetDirectory(manager, directory);
    if (file != nullptr) TEXT_OpenFile(manager, file);
    const char* item = TEXT_GetItemText(manager, htmlId);
    if (item == nullptr || *item == '\0') return false;
    const std::string text = item;  // the manager's result goes with its next look-up

    HtmlParamList params;
    std::vector<std::string> pieces;
    HTML_SplitText(text.c_str(), ';', &pieces);
    for (const std::string& piece : pieces) {
        std::vector<std::string> parts;
        if (HTML_SplitText(piece.c_str(), '=', &parts) >= 2) params.add(parts[0], parts[1]);
    }
    const HtmlPageRequest request(page != nullptr ? page : "", params);
    HtmlPageResponse response;
    return HTML_DisplayPage(&request, &response, version, function) == 0;
}

// type_mess is sent only for "OK", "error" or "wait". In the fallback, the first value after the
// escape codes is 2 for a window of four rows or more, else 1. The result is 0 only when the print
// returned 1.
int HTML_ShowMessagePage(const char* page, const char* type, const char* text) {
    HtmlParamList params;
    if (IsMessageType(type)) params.add("type_mess", type);
    params.add("message", text != nullptr ? text : "");
    const HtmlPageRequest request(page != nullptr ? page : "", params);
    HtmlPageResponse response;
    const std::string version = TerminalVersion();
    if (HTML_DisplayPage(&request, &response, version.c_str(), kDisplay) == 0) return 0;

    TraceLog(TRACE_WARN, kCategory, "HTML page not displayed, trying old style");
    const KT_TEXT_WINDOW* window = KTS_GetWindow(ConsoleBox(), "E5");
    if (window == nullptr) return 1;
    // Immediate mode: the terminal screen zone shows the text at once.
    ISAP_SetImmediateMode(1);
    const int printed = TOC_ZonePrintf("E5", "\033H\033P%c%c%s", window->rows >= 4 ? 2 : 1, 1,
                                       text != nullptr ? text : "");
    // Off again whatever the print gave: left on, every later write to a
    // terminal zone would go to the screen at once.
    ISAP_SetImmediateMode(0);
    return printed == 1 ? 0 : 1;
}

// An id without "HTML" is shown through its posm text. When that text cannot be read, 0 is still
// returned after tracing, and 0 is also returned when no text id is given at all.
int HTML_DisplayMessage(const char* page, const char* htmlId, const char* textId, const char* type) {
    if (IsHolderWait(textId)) return TermShowHolderWait(textId);
    const bool haveText = textId != nullptr && *textId != '\0';

    if (htmlId != nullptr && std::strstr(htmlId, "HTML") != nullptr) {
        EFTCBox* c = GetEftContext();
        CSIBox* box = ConsoleBox();
        const std::string version = TerminalVersion();
        if (HTML_DisplayTextItemPage(box != nullptr ? box->textManager : nullptr, page, htmlId, version.c_str(),
                                     c != nullptr ? c->terminalLanguage : 0,
                                     c != nullptr ? EFTOC_GetDirectory(c, "WTXT") : nullptr, "posm", kDisplay))
            return 0;
        if (haveText) {
            TraceLog(TRACE_WARN, kCategory, "HTML page not displayed, trying old style");
            return TOC_DisplayById("E5", nullptr, textId);
        }
        TraceLog(TRACE_WARN, kCategory, "HTML page not displayed, can't perform old style");
        return 1;
    }

    TraceLog(TRACE_WARN, kCategory, "Text Item is not usable with HTML page");
    if (!haveText) return 0;
    TraceLog(TRACE_WARN, kCategory, "Using old style item");
    char text[kMessageTextMax] = "";
    if (TOC_GetPosmTexts(textId, text, nullptr, nullptr, sizeof text) == 1)
        return HTML_ShowMessagePage(page, type, text);
    // Built only for the trace, from the text manager's directory and file name.
    CSIBox* box = ConsoleBox();
    const std::string path = box != nullptr && box->textManager != nullptr
                                 ? std::string(box->textManager->directory) + box->textManager->fileName
                                 : std::string();
    TraceLog(TRACE_WARN, kCategory, "Cannot recover text %s from txt file %s", textId, path.c_str());
    return 0;
}
