/*
 * Prints the station's ticket file, or any given file, on the terminal printer. PrintTicket reads
 * the whole ticket and cuts it into text, paper-cut and, on a RUDA printer, image segments with
 * TicketSegmentsOf. On a RUDA printer it then merges neighbouring text and sets the font width.
 * The segments print in order until one fails or a result check asks to stop. After each text
 * chunk, CheckTicketPrintResult uses the server answer's RS, D15 and D16 tags to record the
 * cardholder copy's status and show the result or an incident. PrintFileOnTerminal prints a file
 * line by line, with a cut command after each marker line.
 */
#include "transactions/ticket_print.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "transactions/manual_entry.h"
#include "transactions/terminal_commands.h"
#include "transactions/ticket_spool.h"

namespace {

constexpr const char* kPrint = "[PRINT]";
constexpr const char* kMessagePage = "talvo/xxdmess.html";
constexpr int kRudaProtocol = 16;
constexpr int kPrinter = 1;
constexpr int kCardReader = 4;
constexpr int kPrintOperation = 13;
constexpr int kImageOperation = 16;
// Result waits and poll intervals, in milliseconds, for the font-width command and for an image.
constexpr int kFontReadMs = 7000;
constexpr int kFontPollMs = 90;
constexpr int kImageReadMs = 21000;
constexpr int kImagePollMs = 300;
constexpr int kTq102ModelNumber = 680;
// A ticket file is a few kilobytes; a larger one is not a ticket.
constexpr size_t kTicketFileMax = 1 << 20;
// A ticket holding these twelve characters counts as the cardholder's copy in
// CheckTicketPrintResult.
constexpr const char* kHolderCopyMark = "XXXXXXXXXXXX";

bool Holds(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }
// Searches only the block's length bytes, so the bytes need no NUL; a null or empty block holds
// nothing.
bool Holds(const TermPrintRecord* block, const char* part) {
    if (block == nullptr || block->bytes == nullptr || block->length <= 0) return false;
    return Holds(std::string(reinterpret_cast<const char*>(block->bytes), static_cast<size_t>(block->length)), part);
}

// Case-insensitive prefix test; an empty marker never matches, so without an F5 marker no line is
// a cut.
bool BeginsWithMarker(const std::string& line, const std::string& marker) {
    return !marker.empty() && line.size() >= marker.size() &&
           strncasecmp(line.data(), marker.data(), marker.size()) == 0;
}

// auxText3 up to its first NUL, or its whole size when it has none.
std::string MarkerOf(const KT_TEXT_WINDOW* window) {
    return window != nullptr ? std::string(window->auxText3, strnlen(window->auxText3, sizeof window->auxText3))
                             : std::string();
}

bool RudaPrinter() { return EPAP_GetProtocol(kPrinter) == kRudaProtocol; }

// The page of the transaction's messages on the terminal.
void ShowPage(const char* htmlId, const char* textId, const char* type) {
    HTML_DisplayMessage(kMessagePage, htmlId, textId, type);
}

void ShowOnPos(const char* textId) {
    TransactionRecord* r = GetTransactionRecord();
    TOC_DisplayById("P5", r != nullptr ? r->titleId : nullptr, textId);
}

// The block points into the string's own buffer, with no copy: the string must outlive every use
// of the block.
void Fill(TermPrintRecord* block, int32_t kind, const std::string& bytes) {
    block->kind = kind;
    block->length = static_cast<int32_t>(bytes.size());
    block->bytes = reinterpret_cast<const unsigned char*>(bytes.c_str());
    block->busy = 0;
    block->done = 0;
}

// A normal line of raw bytes on the printer, sent without reading its
// result (the printers that answer nothing).
int SendNormalLine(const std::string& bytes) {
    TermPrintRecord block{};
    Fill(&block, PRINT_KIND_TEXT, bytes);
    // The script is cleared whether the set or the send failed.
    int status = EPAP_SetCommand(kPrinter, kPrintOperation, &block);
    if (status == 0) status = EPAP_SendScriptCommands();
    EPAP_ClearAll();
    return status;
}

// One line of a printed file: set, then sent; each failure traced with its
// text. The status.
int SendFileLine(int32_t kind, const std::string& bytes, const char* formatFailure, const char* sendFailure) {
    TermPrintRecord block{};
    Fill(&block, kind, bytes);
    int status = EPAP_SetCommand(kPrinter, kPrintOperation, &block);
    if (status == 0) {
        status = EPAP_SendScriptCommands();
        if (status != 0) TraceLog(TRACE_ERROR, kPrint, sendFailure, status);
    } else {
        TraceLog(TRACE_ERROR, kPrint, formatFailure, status);
    }
    EPAP_ClearAll();
    return status;
}

// Rewinds first, since PrintTicket opens in append mode. Past 1 MiB (e.g. 1048577 bytes) the text
// is emptied and false returned; a read error also gives false.
bool ReadTicketFile(FILE* file, std::string* out) {
    out->clear();
    std::rewind(file);
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
        if (out->size() + n > kTicketFileMax) {
            TraceLog(TRACE_ERROR, kPrint, "Fichier de plus de %u octets: non imprime",
                     static_cast<unsigned>(kTicketFileMax));
            out->clear();
            return false;
        }
        out->append(chunk, n);
    }
    return std::ferror(file) == 0;
}

// The answer's tag into out (size bytes); false when absent.
bool AnswerTag(const char* code, char* out, int size) {
    out[0] = '\0';
    EFTCBox* c = GetEftContext();
    if (c == nullptr || TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// Font width by the printer zone's columns, then ESC "c5".
std::string FontWidthCommand(int columns) {
    const char* width = columns <= 24 ? "w2" : columns <= 32 ? "w1" : "w0";
    return std::string("\x1b") + width + "\x1b" + "c5";
}

// The incident is traced, shown on the terminal and at the POS, then left there for 2 s.
void ShowPrintIncident(int status) {
    WSysError("-- ERROR -- print error Code erreur : %d", status);
    ShowPage("ZNP_DSP_HTML_ERR_PRINT_INCIDENT", "ZNP_DSP_HOLDER_APP_ERR_PRINT_INCIDENT", "error");
    ShowOnPos("ZNP_DSP_USER_APP_ERR_PRINT_INCIDENT");
    WSleep(2000);
}

void SetTicketCancel(int status) {
    if (TransactionRecord* r = GetTransactionRecord()) r->ticketCancel = status;
}

// The "(% img 'NAME' %)" name of a line; false without both delimiters.
bool ImageName(const std::string& line, std::string* name) {
    static const std::string kOpen = "(% img '", kClose = "' %)";
    const size_t open = line.find(kOpen);
    if (open == std::string::npos) return false;
    const size_t from = open + kOpen.size();
    const size_t close = line.find(kClose, from);
    if (close == std::string::npos) return false;
    *name = line.substr(from, close - from);
    return true;
}

// A line holding "ABANDON" with the printer's emphasis bytes. Built in a
// string of its own size: a line as long as the reader's longest keeps all
// its bytes.
std::string AbandonLine(const std::string& line, int separatorWidth) {
    // The first seven bytes (or fewer on a short line) come after ESC C ESC D and before byte
    // 0x14. When the result reaches separatorWidth, the first byte after 0x14 is overwritten by a
    // newline. Example: a 30-byte line at width 32 gives 35 bytes, so byte 12 becomes '\n'.
    const size_t head = line.size() < 7 ? line.size() : 7;
    std::string out = "\x1b" "C" "\x1b" "D";
    out.append(line, 0, head);
    out += '\x14';
    const size_t rest = out.size();
    out.append(line, head, std::string::npos);
    if (separatorWidth > 0 && out.size() >= static_cast<size_t>(separatorWidth) && rest < out.size()) out[rest] = '\n';
    return out;
}

void AddStarLine(std::vector<TicketSegment>* segments, int separatorWidth) {
    // separatorWidth - 1 stars and a newline; a width of 0 or 1 leaves only the newline.
    const size_t stars = separatorWidth > 1 ? static_cast<size_t>(separatorWidth - 1) : 0;
    segments->push_back({kTicketSegmentText, std::string(stars, '*') + "\n"});
}

bool UsesTq102() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return false;
    const TerminalInfoArea& info = r->terminalInfo;
    // The name must fill the field or end there; otherwise the current part's model number
    // decides, with part 0 used when currentPart is outside 0 to 4.
    if (std::strncmp(info.modelName, "TQ102", sizeof info.modelName) == 0) return true;
    const int part = info.currentPart >= 0 && info.currentPart < 5 ? info.currentPart : 0;
    return info.parts[part].modelNumber == kTq102ModelNumber;
}

// The wait for the user between two copies.
void WaitForNextTicket() {
    const int timeout = Options.TicketValidationTimeout;
    // Bit 0x2000 waits for a key in the POS zone P5 and bit 0x4000 on the terminal, each up to
    // TicketValidationTimeout; the key is only traced. Otherwise a 1 s pause.
    if (RudaPrinter() && (Options.PosGuiOptions & 0x2000) != 0) {
        ShowOnPos("ZNP_DSP_USER_WAIT_FOR_NEXT_TICKET");
        const int key = TOC_ZoneWaitKey("P5", timeout, 1);
        WSysError("@@ DEBUG @@ ZNP_DSP_USER_WAIT_FOR_NEXT_TICKET %d", key);
        ShowPage(nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
        ShowOnPos("ZNP_DSP_USER_WAIT_FOR_PRINTING");
    } else if (RudaPrinter() && (Options.PosGuiOptions & 0x4000) != 0) {
        ShowOnPos("ZNP_DSP_USER_WAIT_FOR");
        ShowPage("ZNP_DSP_HTML_WAIT_FOR_NEXT_TICKET", "ZNP_DSP_HOLDER_WAIT_FOR_NEXT_TICKET", "wait");
        char key = 0;
        TDSP_WaitKey(timeout, 0, &key);
        WSysError("@@ DEBUG @@ ZNP_DSP_USER_WAIT_FOR_NEXT_TICKET %d", static_cast<unsigned char>(key));
        ShowPage(nullptr, "ZNP_DSP_HOLDER_WAIT_FOR", "wait");
        ShowOnPos("ZNP_DSP_USER_WAIT_FOR_PRINTING");
    } else {
        WSleep(1000);
    }
}

// The DORAN printer is reached through the card reader's link while a file
// prints; the links are bound back however the printing ends.
class DoranPrinterLink {
public:
    explicit DoranPrinterLink(bool doran) : doran_(doran) {}
    bool Bind() {
        if (!doran_) return true;
        // Control "4018" on function 0 must succeed before the printer is rebound to the card
        // reader's link.
        if (EPAP_SendControl(0, "4018") != 0) return false;
        WSleep(50);
        EPAP_RebindLink(kPrinter, 0);
        EPAP_RebindLink(kPrinter, kCardReader);
        bound_ = true;
        return true;
    }
    ~DoranPrinterLink() {
        if (!bound_) return;
        EPAP_RebindLink(0, 0);
        EPAP_RebindLink(kCardReader, kCardReader);
    }
    DoranPrinterLink(const DoranPrinterLink&) = delete;
    DoranPrinterLink& operator=(const DoranPrinterLink&) = delete;

private:
    bool doran_;
    bool bound_ = false;
};

}  // namespace

// Bit 0x80 of printerProtocolFlag marks a DORAN printer.
bool IsDoranPrinter(const EFTCBox* c) { return c != nullptr && (c->printerProtocolFlag & 0x80) != 0; }

// Mode 1 or 2 ends a line at '\n', mode 3 at '\r', and any other mode only at kTicketLineMax
// bytes. The end byte stays in the line. Example: "AB\nC" in mode 1 gives "AB\n", then "C", then
// false.
bool NextTicketLine(const std::string& bytes, int lineMode, size_t* offset, std::string* line) {
    line->clear();
    if (offset == nullptr || *offset >= bytes.size()) return false;
    const int end = lineMode == 1 || lineMode == 2 ? '\n' : lineMode == 3 ? '\r' : -1;
    size_t at = *offset;
    while (at < bytes.size() && at - *offset < kTicketLineMax) {
        const unsigned char byte = static_cast<unsigned char>(bytes[at++]);
        if (static_cast<int>(byte) == end) break;
    }
    line->assign(bytes, *offset, at - *offset);
    *offset = at;
    return true;
}

// A line beginning with the marker is a cut segment. On a RUDA printer an ABANDON line is framed
// by star lines. An image line first adds the marker as a cut when it was a cut line and the last
// segment is not one, then adds its name as an image. An image line without both delimiters adds
// no image.
std::vector<TicketSegment> TicketSegmentsOf(const std::string& file, int lineMode, const std::string& marker,
                                            bool rudaPrinter, int separatorWidth) {
    std::vector<TicketSegment> segments;
    size_t offset = 0;
    std::string line;
    while (NextTicketLine(file, lineMode, &offset, &line)) {
        const int32_t kind = BeginsWithMarker(line, marker) ? kTicketSegmentCut : kTicketSegmentText;
        if (rudaPrinter && Holds(line, "ABANDON")) {
            AddStarLine(&segments, separatorWidth);
            segments.push_back({kind, AbandonLine(line, separatorWidth)});
            AddStarLine(&segments, separatorWidth);
        } else if (rudaPrinter && Holds(line, "(% img ")) {
            if (kind == kTicketSegmentCut && (segments.empty() || segments.back().kind != kTicketSegmentCut))
                segments.push_back({kTicketSegmentCut, marker});
            std::string name;
            if (ImageName(line, &name)) segments.push_back({kTicketSegmentImage, name});
        } else {
            segments.push_back({kind, line});
        }
    }
    return segments;
}

// Example: text, text, cut, text becomes one text of both, the cut, then the text; cut and image
// segments never merge.
std::vector<TicketSegment> MergeTicketSegments(const std::vector<TicketSegment>& segments) {
    std::vector<TicketSegment> merged;
    for (const TicketSegment& s : segments) {
        if (s.kind == kTicketSegmentText && !merged.empty() && merged.back().kind == kTicketSegmentText)
            merged.back().bytes += s.bytes;
        else
            merged.push_back(s);
    }
    return merged;
}

// Bytes below 0x80 stay one byte, others become two (0xE9 gives C3 A9). The eight remapped ones
// become three (0xA4 gives E2 82 AC), so size times three is the most needed.
std::string convert_iso885915_to_utf8(const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size() * 3);
    for (const char ch : bytes) {
        const unsigned char b = static_cast<unsigned char>(ch);
        // The eight code points where ISO-8859-15 leaves Latin-1.
        unsigned code = b;
        switch (b) {
            case 0xA4: code = 0x20AC; break;  // euro sign
            case 0xA6: code = 0x0160; break;
            case 0xA8: code = 0x0161; break;
            case 0xB4: code = 0x017D; break;
            case 0xB8: code = 0x017E; break;
            case 0xBC: code = 0x0152; break;
            case 0xBD: code = 0x0153; break;
            case 0xBE: code = 0x0178; break;
            default: break;
        }
        if (code < 0x80) {
            out += static_cast<char>(code);
        } else if (code < 0x800) {
            out += static_cast<char>(0xC0 | (code >> 6));
            out += static_cast<char>(0x80 | (code & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (code >> 12));
            out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (code & 0x3F));
        }
    }
    return out;
}

void PrintImageSegment(const TicketSegment& segment, TermPrintRecord* block, int* status) {
    if (status != nullptr) *status = 0;
    // Nothing is printed, status 0, on a printer that is not RUDA or for an empty name.
    if (block == nullptr || segment.bytes.empty() || !RudaPrinter()) return;
    Fill(block, segment.kind, segment.bytes);  // the name, NUL after it
    int result = EPAP_SetCommand(kPrinter, kImageOperation, block);
    if (result == 0) result = EPAP_SendScriptCommands();
    if (result != 0) {
        TraceLog(TRACE_ERROR, kPrint, "Formatage du script d'impression d'une image ticket echouee (%d)", result);
    } else {
        result = EPAP_GetResultEx(kPrinter, kImageOperation, kImageReadMs, kImagePollMs);
    }
    EPAP_ClearAll();
    if (status != nullptr) *status = result;
}

void PrintCutSegment(const TicketSegment& segment, TermPrintRecord* block, int* status, bool isLast) {
    if (block == nullptr) return;
    Fill(block, PRINT_KIND_TEXT, segment.bytes);
    // The cut segment's bytes are the marker line itself; the wait between copies follows even a
    // failed print, but not after the last segment.
    const int result = EPAP_PrintTicket(kPrinter, block);
    EPAP_ClearAll();
    if (status != nullptr) *status = result;
    if (!isLast) WaitForNextTicket();
}

void PrintTextSegment(const TicketSegment& segment, TermPrintRecord* block, int* resultShown, int* stop,
                      char* rs, int* status, int maxChunk) {
    if (block == nullptr) return;
    std::string text = segment.bytes;
    // Converted before chunking, so maxChunk counts UTF-8 bytes.
    if (UsesTq102()) {
        text = convert_iso885915_to_utf8(text);
        TraceLog(TRACE_INFO, kPrint, "convert_iso885915_to_utf8 pour Tq102");
    }
    // A maxChunk of 0 or less prints the whole text in one piece; an empty text prints nothing.
    const size_t chunk = maxChunk > 0 ? static_cast<size_t>(maxChunk) : text.size();
    for (size_t from = 0; from < text.size() && (stop == nullptr || *stop == 0); from += chunk) {
        const std::string piece = text.substr(from, chunk);
        Fill(block, PRINT_KIND_TEXT, piece);
        const int result = EPAP_PrintTicket(kPrinter, block);
        if (status != nullptr) *status = result;
        if (result != 0 && stop != nullptr) *stop = 1;
        EPAP_ClearAll();
        // The check runs after each chunk, failed ones included, and may itself set stop for the
        // next chunk.
        CheckTicketPrintResult(block, result, stop, resultShown, rs);
        if (result != 0) break;
    }
    // The block is left with length 0 once the chunks are done.
    Fill(block, PRINT_KIND_TEXT, std::string());
}

void CheckTicketPrintResult(const TermPrintRecord* block, int status, int* stop, int* resultShown, char* rs) {
    TransactionRecord* r = GetTransactionRecord();
    // Without a request command there is no check at all, and rs is left as it was.
    if (r == nullptr || r->command[0] == '\0') return;
    char answerRs[3] = "";
    const bool hasRs = AnswerTag("RS", answerRs, sizeof answerRs);
    if (rs != nullptr) std::memcpy(rs, answerRs, sizeof answerRs);
    auto setStop = [stop] {
        if (stop != nullptr) *stop = 1;
    };
    // For a c4 request only a failure matters: the no-paper page shows for 1 s and printing stops.
    if (strcasecmp(r->command, "c4") == 0) {
        if (status != 0) {
            ShowPage("ZNP_DSP_HTML_ERR_PRINT_NO_PAPER", "ZNP_DSP_HOLDER_APP_ERR_PRINT_NO_PAPER", "error");
            WSleep(1000);
            setStop();
        }
        return;
    }
    const bool holderCopy = Holds(block, kHolderCopyMark);
    char d16[8] = "";
    const bool hasD16 = AnswerTag("D16", d16, sizeof d16);
    // A copy that matters to the cardholder: the masked copy, or any with a
    // D16 other than 22 and 23.
    const bool matters =
        holderCopy || (hasD16 && std::strcmp(d16, "22") != 0 && std::strcmp(d16, "23") != 0);
    bool showResult = resultShown == nullptr || *resultShown == 0;
    if (matters) {
        // ticketCancel takes the copy's print status, 0 on success.
        SetTicketCancel(status);
        if (status != 0) {
            ShowPrintIncident(status);
            setStop();
            return;
        }
        // A successful cardholder copy shows the result again even when an earlier chunk already
        // did.
        showResult = true;
    }
    if (!showResult || !hasRs) return;
    char* end = nullptr;
    const long code = std::strtol(answerRs, &end, 10);
    // Only a numeric RS below 10 shows the result: "05" does, "12" and "XY" do not.
    if (end == answerRs || code >= 10) return;
    ShowTransactionResult(block);
    if (resultShown != nullptr) *resultShown = 1;
}

// A TELECOLLECTE ticket shows OK when it holds REUSSIE, else NOK. Otherwise a D16 of 52 or 53, or
// a D15 starting with "10", shows the contactless acceptance, and anything else the approval.
// Always 1, after a 1 s pause.
int ShowTransactionResult(const TermPrintRecord* block) {
    const char* id = "ZNP_DSP_HOLDER_OFF_APPROVED";
    if (Holds(block, "TELECOLLECTE")) {
        id = Holds(block, "REUSSIE") ? "ZNP_DSP_HOLDER_OFF_TEL_OK" : "ZNP_DSP_HOLDER_OFF_TEL_NOK";
    } else {
        char d16[8] = "";
        if (AnswerTag("D16", d16, sizeof d16)) {
            char d15[8] = "";
            AnswerTag("D15", d15, sizeof d15);
            if (std::strcmp(d16, "52") == 0 || std::strcmp(d16, "53") == 0 || std::strncmp(d15, "10", 2) == 0)
                id = "ZNP_DSP_USER_APP_CTL_ACCEPTED";
        }
    }
    ShowOnPos(id);
    WSleep(1000);
    return 1;
}

void PrintTicket() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    KT_TEXT_WINDOW* e6 = KTS_GetWindow(c->box, "E6");
    // 1. A RUDA reader prints only through a printer zone, when printing is
    // not inhibited and the user waits somewhere between the copies.
    if (EPAP_GetProtocol(kCardReader) == kRudaProtocol &&
        (e6 == nullptr || (Options.PosGuiOptions & 0x8000) != 0 || (Options.PosGuiOptions & 0x6000) == 0))
        return;
    // 2. The ticket file (created when missing, emptied of nothing).
    std::string path;
    // Mode "a+b" creates a missing file without truncating an existing one.
    FILE* file = TicketFilePath(r->station, &path) ? std::fopen(path.c_str(), "a+b") : nullptr;
    if (file == nullptr) {
        TraceLog(TRACE_ERROR, kPrint, "Chemin du ticket incorrect");
        return;
    }
    std::string ticket;
    const bool read = ReadTicketFile(file, &ticket);
    std::fclose(file);
    // A file that could not be read whole is left as it is for a reprint.
    if (!read) return;
    const bool ruda = RudaPrinter();
    // Without a printer zone, 256 NUL bytes go out first with a 1 s pause. A RUDA printer
    // refreshes the terminal info, which UsesTq102 reads.
    if (e6 == nullptr) {
        SendNormalLine(std::string(256, '\0'));
        WSleep(1000);
    } else if (ruda) {
        TermGetInfo(0, 0);
    }
    // 3. Segments.
    KT_TEXT_WINDOW* f5 = KTS_GetWindow(c->box, "F5");
    const int separatorWidth = e6 != nullptr ? e6->columns : 0;
    std::vector<TicketSegment> segments =
        TicketSegmentsOf(ticket, f5 != nullptr ? f5->lineMode : 0, MarkerOf(f5), ruda, separatorWidth);
    // 4. The font width by the printer zone's columns.
    if (ruda) {
        segments = MergeTicketSegments(segments);
        if (!segments.empty() && e6 != nullptr) {
            const std::string font = FontWidthCommand(e6->columns);
            TermPrintRecord block{};
            Fill(&block, PRINT_KIND_TEXT, font);
            int status = EPAP_SetCommand(kPrinter, kPrintOperation, &block);
            // A failed set returns with the ticket file kept; a failed send or answer below
            // removes it.
            if (status != 0) {
                TraceLog(TRACE_ERROR, kPrint,
                         "Positonnement de la commande d'ajustement du nombre de colonne echouee (%d)", status);
                EPAP_ClearAll();
                return;
            }
            status = EPAP_SendScriptCommands();
            if (status == 0) status = EPAP_GetResultEx(kPrinter, kPrintOperation, kFontReadMs, kFontPollMs);
            EPAP_ClearAll();
            if (status != 0) {
                TraceLog(TRACE_ERROR, kPrint, "Envoi de la commande d'ajustement du nombre de colonne echouee (%d)",
                         status);
                std::remove(path.c_str());
                return;
            }
        }
    }
    // 5. The segments in order.
    int status = 0, stop = 0, resultShown = 0;
    char rs[3] = "";
    // Stops at the first non-zero status or stop flag; later segments are not printed.
    for (size_t i = 0; i < segments.size() && status == 0 && stop == 0; ++i) {
        const TicketSegment& segment = segments[i];
        TermPrintRecord block{};
        if (segment.kind == kTicketSegmentImage)
            PrintImageSegment(segment, &block, &status);
        else if (segment.kind == kTicketSegmentCut)
            PrintCutSegment(segment, &block, &status, i + 1 == segments.size());
        else
            PrintTextSegment(segment, &block, &resultShown, &stop, rs, &status, INT_MAX);
    }
    if (status != 0 || stop != 0) {
        TraceLog(TRACE_ERROR, kPrint, "Emission du script d'impression ticket echouee (%d)", status);
        std::remove(path.c_str());
    }
    // 6. An empty ticket goes; a kept one becomes the backup when the
    // terminal talks to the server itself.
    if (ticket.empty()) {
        std::remove(path.c_str());
    } else if (status == 0 && stop == 0 && Options.DirectServerConnection == 1 && Options.WaitForPinpad == 1 &&
               e6 != nullptr) {
        const std::string backup = std::string(KTXCH_GetLocalRoot()) + "TICKETCB.BAK";
        std::remove(backup.c_str());
        // After the rename the directory is synced so that the new name is on disk.
        if (std::rename(path.c_str(), backup.c_str()) == 0) {
            const std::string root = KTXCH_GetLocalRoot();
            const int dir = ::open(root.empty() ? "." : root.c_str(), O_RDONLY | O_DIRECTORY);
            if (dir >= 0) {
                ::fsync(dir);
                ::close(dir);
            }
        }
    }
    WSleep(50);
}

// 1 when the context, path, printer zone, file or DORAN binding fails; otherwise the status of the
// last line sent, 0 when all went out.
int PrintFileOnTerminal(const char* path) {
    EFTCBox* c = GetEftContext();
    if (c == nullptr || path == nullptr) return 1;
    // The printer zone and the file are checked before a DORAN printer's
    // links are bound, so that no early end leaves them bound.
    if (KTS_GetWindow(c->box, "E6") == nullptr) {
        TraceLog(TRACE_ERROR, "[PRN]", "Ressource d'impression inconnue");
        return 1;
    }
    FILE* file = std::fopen(path, "rb");
    std::string text;
    const bool read = file != nullptr && ReadTicketFile(file, &text);
    if (file != nullptr) std::fclose(file);
    if (!read) {
        TraceLog(TRACE_ERROR, kPrint, "Ouverture du fichier (%s) a imprimer echouee", path);
        return 1;
    }
    DoranPrinterLink link(IsDoranPrinter(c));
    if (!link.Bind()) return 1;
    SendNormalLine(std::string(256, '\0'));
    WSleep(1000);
    KT_TEXT_WINDOW* f5 = KTS_GetWindow(c->box, "F5");
    const std::string marker = MarkerOf(f5);
    const int lineMode = f5 != nullptr ? f5->lineMode : 0;
    int status = 0;
    size_t offset = 0;
    std::string line;
    while (NextTicketLine(text, lineMode, &offset, &line)) {
        const bool cut = BeginsWithMarker(line, marker);
        status = SendFileLine(cut ? PRINT_KIND_CUT : PRINT_KIND_TEXT, line, "Formatage du script d'impression echoue (%d)",
                              "Emission du script d'impression echouee (%d)");
        if (status != 0) break;
        // Paces the lines by length: a 40-byte line waits 50 ms.
        WSleep(static_cast<uint32_t>(line.size() + 10));
        if (!cut) continue;
        // After a cut line, ESC "2" and a newline go out as text, then a 13 ms pause.
        status = SendFileLine(PRINT_KIND_TEXT, "\x1b" "2\n", "Formatage du script de coupe papier echoue (%d)",
                              "Emission du script de coupe papier echouee (%d)");
        if (status != 0) break;
        WSleep(13);
    }
    return status;
}
