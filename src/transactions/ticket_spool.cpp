/*
 * Moves the server's ticket (the answer's D3L) into the printer window's spool, then into the
 * station's ticket file, and may print it and hand it back to the cash register. SpoolServerTicket
 * drives the numbered steps. CleanText strips line ends around the cut markers, BlankLinesText
 * adds the configured blank lines, the charity reorder swaps two copies, and SelectTicketCopies
 * picks the copies to keep. The exported C-string forms work in place on the caller's buffer and
 * return the new length or -1. The global Options and the context's serverAnswer are the shared
 * state, and each tag read first rebinds the reader to the answer.
 */
#include "transactions/ticket_spool.h"

#include <strings.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "platform/private_file.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "transactions/awaited_calls.h"

namespace {

constexpr const char* kTicket = "[TICKET]";
constexpr const char* kPrint = "[PRINT]";

// The marker is read up to the field's size, so a field filled to its last byte with no NUL still
// gives a marker. A null window gives an empty marker, which turns off all marker handling below.
std::string MarkerOf(const KT_TEXT_WINDOW* window) {
    return window != nullptr ? std::string(window->auxText3, strnlen(window->auxText3, sizeof window->auxText3))
                             : std::string();
}

bool CleanTicketOn() { return Options.CleanTicket != 0; }

// Positions of the non-overlapping markers of the text.
std::vector<size_t> MarkerPositions(const std::string& text, const std::string& marker) {
    std::vector<size_t> at;
    if (marker.empty()) return at;
    // The search resumes after each match, so "XX" in "XXX" counts once.
    for (size_t p = text.find(marker); p != std::string::npos; p = text.find(marker, p + marker.size()))
        at.push_back(p);
    return at;
}

bool IsLineByte(char c) { return c == '\r' || c == '\n'; }

// Drops each repetition of the line end e at the start of the text and right before and right
// after each marker; line ends elsewhere, including at the very end, stay. With e "\n" and marker
// "--CUT--", "\n\nA\n\n--CUT--\n\nB\n" becomes "A--CUT--B\n". An empty e changes nothing, and an
// empty marker only strips the start.
std::string CleanText(std::string text, const std::string& e, const std::string& marker) {
    if (e.empty()) return text;
    while (text.compare(0, e.size(), e) == 0) text.erase(0, e.size());
    if (marker.empty()) return text;
    std::string out;
    out.reserve(text.size());
    size_t from = 0;
    for (size_t p = text.find(marker); p != std::string::npos; p = text.find(marker, from)) {
        std::string piece = text.substr(from, p - from);
        // The size guard keeps the compare from starting before the piece's first byte.
        while (piece.size() >= e.size() && piece.compare(piece.size() - e.size(), e.size(), e) == 0)
            piece.resize(piece.size() - e.size());
        out += piece;
        out += marker;
        from = p + marker.size();
        while (text.compare(from, e.size(), e) == 0) from += e.size();
    }
    out.append(text, from, std::string::npos);
    return out;
}

std::string Repeat(const std::string& e, int count) {
    std::string out;
    for (int i = 0; i < count; ++i) out += e;
    return out;
}

// The text with its blank lines; false when there is nothing to do.
bool BlankLinesText(const std::string& text, const std::string& e, const std::string& marker, int before, int cut,
                    std::string* out) {
    // Negative counts act as zero.
    before = before < 0 ? 0 : before;
    cut = cut < 0 ? 0 : cut;
    const std::vector<size_t> markers = MarkerPositions(text, marker);
    // Both flags come from the first marker only but apply to every copy: notLineStart adds one
    // more line end before each marker, and notLineEnd adds one at the start of the second copy.
    bool notLineStart = false, notLineEnd = false;
    if (!markers.empty()) {
        const size_t b = markers.front();
        notLineStart = b > 0 && !IsLineByte(text[b - 1]);
        const size_t after = b + marker.size();
        notLineEnd = after < text.size() && !IsLineByte(text[after]);
    }
    // Nothing to add and the first marker already stands on its own line: the caller keeps its
    // text.
    if (before == 0 && cut == 0 && !notLineStart && !notLineEnd) return false;
    out->clear();
    size_t from = 0;
    // Each pass writes one copy: before line ends, the text up to the next marker, cut line ends
    // (one more with notLineStart), then the marker. With e "\n", before 1 and cut 2,
    // "A--CUT--B\n" gives "\nA\n\n\n--CUT--\n\nB\n\n\n\n".
    for (size_t copy = 0; copy <= markers.size(); ++copy) {
        const bool marked = copy < markers.size();
        const size_t end = marked ? markers[copy] : text.size();
        // A text that ends with its marker has no copy after it.
        if (!marked && end == from && copy > 0) break;
        *out += Repeat(e, before);
        if (copy == 1 && notLineEnd) *out += e;
        out->append(text, from, end - from);
        *out += Repeat(e, cut + (notLineStart ? 1 : 0));
        if (marked) *out += marker;
        from = end + marker.size();
    }
    return true;
}

// The caller must have value.size() + 1 bytes at text; returns the new length.
int CopyBack(char* text, const std::string& value) {
    std::memcpy(text, value.data(), value.size());
    text[value.size()] = '\0';
    return static_cast<int>(value.size());
}

bool ReadWholeFile(const char* path, std::string* out) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    out->clear();
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, file)) > 0) out->append(chunk, n);
    // A read error fails the whole read even when some bytes are already in *out.
    const bool ok = std::ferror(file) == 0;
    std::fclose(file);
    return ok;
}

// Writes the whole file durably (flushed to the disk): a ticket lost is a
// lost proof of payment.
bool WriteDurably(FILE* file, const std::string& text) {
    // An empty text writes nothing but is still flushed and synced.
    const bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return written && std::fflush(file) == 0 && ::fsync(fileno(file)) == 0;
}

// False when opening, writing, syncing or closing fails; once opened, the file is closed in every
// case.
bool RewriteFile(const char* path, const std::string& text) {
    FILE* file = plat::OpenPrivateFile(path, false);
    if (file == nullptr) return false;
    const bool ok = WriteDurably(file, text);
    return std::fclose(file) == 0 && ok;
}

// A missing file counts as empty, like a file of zero bytes.
bool FileHasBytes(const char* path) {
    FILE* file = std::fopen(path, "rb");
    if (file == nullptr) return false;
    const bool some = std::fgetc(file) != EOF;
    std::fclose(file);
    return some;
}

// The answer's D3L; *length -1 when absent. False when it could not be read.
bool AnswerTicket(EFTCBox* c, std::string* text, int* length) {
    text->clear();
    *length = -1;
    if (TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return false;
    *length = TAG_GetLength("D3L");
    // An absent D3L is not a failure: true with *length -1, so callers test both.
    if (*length < 0) return true;
    // The buffer has one byte beyond the value's length; only length bytes are kept.
    std::vector<char> value(static_cast<size_t>(*length) + 1);
    if (TAG_Get("D3L", value.data(), static_cast<int>(value.size()), 1) != 1) return false;
    text->assign(value.data(), static_cast<size_t>(*length));
    return true;
}

// Gives 0 both when the tag is absent and when it holds 0, so callers cannot tell the two apart.
int AnswerInt(EFTCBox* c, const char* code) {
    int value = 0;
    if (TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return 0;
    return TAG_GetInt(code, &value, 1) == 1 ? value : 0;
}

// Binds the tag writer and reader to the server answer.
bool BindAnswer(EFTCBox* c) {
    return LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 0) == 1 &&
           TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) == 1;
}

void RemoveAnswerTicket(EFTCBox* c) { TAG_Remove(c->serverAnswer, "D3L"); }

// Clean-up of a ticket text: line ends, then blank lines; the buffer is
// sized for every blank line that may be added.
std::string CleanTicketText(const KT_TEXT_WINDOW* window, const std::string& text) {
    // The same line end and marker serve both passes; the blank-line result replaces the text only
    // when BlankLinesText finds something to add.
    std::string out = CleanText(text, TicketLineEnd(window), MarkerOf(window));
    std::string spaced;
    if (BlankLinesText(out, TicketLineEnd(window), MarkerOf(window), Options.CleanTicketBefore,
                       Options.CleanTicketCut, &spaced))
        out = spaced;
    return out;
}

// A charity ticket whose copies came in the wrong order is reordered (its
// buffer holds the text and one more line end): true when it was.
bool ReorderMisplacedCharity(const KT_TEXT_WINDOW* window, int tmic, std::string* text) {
    // Only a text with exactly three cut markers and a positive TMIC qualifies.
    if (!IsMisplacedCharityTicket(text->c_str(), window, tmic)) return false;
    TraceLog(TRACE_INFO, "", "Ticket Donation mal formate => deplacement du ticket Donation");
    std::vector<char> buffer(text->begin(), text->end());
    // The reordered text is at most the text up to its third marker plus one line end, so this
    // size with its terminator always holds it.
    buffer.resize(text->size() + TicketLineEnd(window).size() + 1, '\0');
    const int length = ReorderCharityTicket(buffer.data(), window, static_cast<int>(buffer.size()));
    // True is returned even when the reorder found fewer than three markers and left the text as
    // it was.
    if (length >= 0) text->assign(buffer.data(), static_cast<size_t>(length));
    return true;
}

// Step 6: no spooled ticket: the answer's ticket is only cleaned.
void CleanAnswerTicket(EFTCBox* c, const KT_TEXT_WINDOW* window) {
    TraceLog(TRACE_INFO, kTicket, "Edition pas necessaire");
    // Nothing changes unless CleanTicket is set; an absent D3L, or a text that cleaning leaves
    // unchanged, keeps the answer as it is.
    if (!CleanTicketOn() || window == nullptr) return;
    std::string text;
    int length = -1;
    if (!AnswerTicket(c, &text, &length) || length < 0) return;
    const std::string cleaned = CleanTicketText(window, text);
    if (cleaned == text) return;
    // On failure the answer keeps its uncleaned ticket.
    if (!BindAnswer(c) || TAG_Replace("D3L", cleaned.c_str()) != 1)
        TraceLog(TRACE_ERROR, kTicket, "Ticket nettoye trop long pour la reponse: ticket laisse tel quel");
}

}  // namespace

// With trim 0, the line end is columns spaces followed by the window's line end (columns 3 and
// "\r\n" give "   \r\n"); otherwise it is only the window's line end.
std::string TicketLineEnd(const KT_TEXT_WINDOW* window) {
    if (window == nullptr) return std::string();
    std::string e;
    if (window->trim == 0 && window->columns > 0) e.assign(static_cast<size_t>(window->columns), ' ');
    if (const char* end = TWI_GetLineEnd(window)) e += end;
    return e;
}

// Only the leading digits count, so "7A" names TICKETCB.007, and at least three digits are
// written, so "1234" gives TICKETCB.1234. The local root is prefixed as it stands; a negative or
// unparsable station gives false and an empty path.
bool TicketFilePath(const char* ps, std::string* path) {
    path->clear();
    if (ps == nullptr) return false;
    char* end = nullptr;
    errno = 0;
    const long number = std::strtol(ps, &end, 10);
    if (end == ps || number < 0 || number > INT_MAX || errno != 0) return false;
    char name[32];
    std::snprintf(name, sizeof name, "TICKETCB.%03ld", number);
    *path = std::string(KTXCH_GetLocalRoot()) + name;
    return true;
}

int CleanTicketLineEnds(const KT_TEXT_WINDOW* window, char* text) {
    if (window == nullptr || text == nullptr) return -1;
    const std::string cleaned = CleanText(text, TicketLineEnd(window), MarkerOf(window));
    return CopyBack(text, cleaned);  // never longer than the text
}

// Counts per copy the before and cut line ends plus one each for notLineStart and notLineEnd, then
// one byte for the terminator. Length 10, one marker, a 1-byte line end, before 1 and cut 2 give
// 10 + 2*5*1 + 1 = 21, above the 19 bytes that example needs.
size_t TicketBlankLinesCapacity(size_t length, int markers, size_t lineEnd, int before, int cut) {
    const size_t copies = static_cast<size_t>(markers < 0 ? 0 : markers) + 1;
    const size_t perCopy = static_cast<size_t>((before < 0 ? 0 : before) + (cut < 0 ? 0 : cut) + 2);
    return length + copies * perCopy * lineEnd + 1;
}

// Returns the unchanged length when there is nothing to add, or -1 when the result and its
// terminator exceed capacity; in both cases text is left as it was.
int AddTicketBlankLines(const KT_TEXT_WINDOW* window, char* text, int capacity, int before, int cut) {
    if (window == nullptr || text == nullptr || capacity <= 0) return -1;
    const std::string original(text, strnlen(text, static_cast<size_t>(capacity)));
    std::string spaced;
    if (!BlankLinesText(original, TicketLineEnd(window), MarkerOf(window), before, cut, &spaced))
        return static_cast<int>(original.size());
    if (spaced.size() + 1 > static_cast<size_t>(capacity)) {
        TraceLog(TRACE_ERROR, kTicket, "Lignes blanches du ticket: %d octets pour %d de place",
                 static_cast<int>(spaced.size() + 1), capacity);
        return -1;
    }
    return CopyBack(text, spaced);
}

// Counts by exact, case-sensitive match, while SelectTicketCopies matches ignoring case.
int CountCutMarkers(const char* text, const KT_TEXT_WINDOW* window) {
    if (text == nullptr || window == nullptr) return 0;
    return static_cast<int>(MarkerPositions(text, MarkerOf(window)).size());
}

bool IsMisplacedCharityTicket(const char* text, const KT_TEXT_WINDOW* window, int tmic) {
    if (text == nullptr || window == nullptr) {
        TraceLog(TRACE_DEBUG, kPrint, "Pas de ticket ou de gestionnaire de ticket");
        return false;
    }
    const int markers = CountCutMarkers(text, window);
    // True only when TMIC is positive and the text holds exactly three markers.
    if (tmic > 0) {
        TraceLog(TRACE_DEBUG, kPrint, "Ticket Donation present, Nb caract coupe = %d", markers);
        if (markers == 3) return true;
    }
    TraceLog(TRACE_DEBUG, kPrint, "Ticket Donation en TOR1 non present TMIC = %d", tmic);
    return false;
}

// Keeps the part before the first marker, puts a line end in place of that marker, then writes the
// third copy with its marker ahead of the second copy with its marker. With marker "--CUT--" and
// line end "\n", "M--CUT--C--CUT--D--CUT--" becomes "M\nD--CUT--C--CUT--".
int ReorderCharityTicket(char* text, const KT_TEXT_WINDOW* window, int size) {
    if (text == nullptr || window == nullptr || size <= 0) return -1;
    const std::string original(text, strnlen(text, static_cast<size_t>(size)));
    const std::string marker = MarkerOf(window);
    const std::vector<size_t> at = MarkerPositions(original, marker);
    if (at.size() < 3) return -1;
    const size_t l = marker.size();
    // room leaves a byte for the terminator; a piece that does not fit is skipped whole, while
    // later, smaller pieces may still go in.
    const size_t room = static_cast<size_t>(size) - 1;
    const std::string pieces[] = {original.substr(0, at[0]), TicketLineEnd(window),
                                  original.substr(at[1] + l, at[2] + l - (at[1] + l)),
                                  original.substr(at[0] + l, at[1] + l - (at[0] + l))};
    std::string out;
    for (const std::string& piece : pieces)
        if (out.size() + piece.size() <= room) out += piece;
    return CopyBack(text, out);
}

// Each byte's write decision is taken before the byte enters the marker window, so the marker's
// own bytes go with the copy before it. For "AB--CUT--CD", select 1 or mode 1 keeps "AB--CUT--",
// select 0 or mode 2 keeps "CD", and select -1 with mode 0 keeps all. Only the first marker
// changes state, and an empty marker leaves select 0 and mode 2 with nothing.
std::string SelectTicketCopies(const std::string& spool, const std::string& marker, int mode, int select) {
    std::string out;
    bool cutSeen = false, firstCopyOver = false;
    std::string recent;  // the last marker-length bytes since the last cut
    for (const char byte : spool) {
        const bool write = (select != 0 || cutSeen) && (select != 1 || !cutSeen) && (mode != 2 || firstCopyOver);
        if (write) out += byte;
        if (marker.empty()) continue;
        recent += byte;
        if (recent.size() > marker.size()) recent.erase(0, 1);
        if (recent.size() == marker.size() && strncasecmp(recent.data(), marker.data(), marker.size()) == 0) {
            recent.clear();
            if (!cutSeen) {
                cutSeen = true;
                // Mode 1 stops at the first marker, so the bytes after it are not read.
                if (mode == 1) break;
                firstCopyOver = true;
            }
        }
    }
    return out;
}

// Each failure before the ticket file is written is traced with a fixed message and ends the run,
// skipping printing; a failed hand-back is only traced.
void SpoolServerTicket() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // 1. Printing inhibited: the ticket goes nowhere.
    if ((Options.PosGuiOptions & 0x8000) != 0) {
        TraceLog(TRACE_INFO, kTicket, "Edition inhibee");
        RemoveAnswerTicket(c);
        return;
    }
    // 2. Some card kinds always print every copy.
    if (TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) == 1) {
        char d1s[64] = "";
        // A '5' or '8' as the fourth character of D1S adds bit 2 to PosTicketMode, and the change
        // stays in the global Options after this call.
        if (TAG_Get("D1S", d1s, sizeof d1s, 1) == 1 && std::strlen(d1s) > 3 && (d1s[3] == '5' || d1s[3] == '8'))
            Options.PosTicketMode |= 2;
    }
    // 3. The ticket file starts empty.
    KTXCH_SetLocalRoot(".");
    std::string ticketPath;
    const bool ticketNamed = TicketFilePath(r->station, &ticketPath);
    // The ticket file is removed before any early return, so a failed run leaves no ticket file
    // from an earlier transaction.
    if (ticketNamed) std::remove(ticketPath.c_str());

    KT_TEXT_WINDOW* window = KTS_GetWindow(c->box, "F5");
    const int tt = c->ticketTag;
    // 4. The server's ticket into the printer window's spool.
    {
        std::string text;
        int length = -1;
        const bool read = AnswerTicket(c, &text, &length);
        // Only ticket tags 1 and 3 spool the server's text; a D3L of length 0 is skipped like an
        // absent one.
        if (length > 0 && (tt == 1 || tt == 3)) {
            if (window == nullptr) {
                TraceLog(TRACE_ERROR, kTicket, "Spooler inconnu");
                return;
            }
            if (!read) {
                TraceLog(TRACE_ERROR, kTicket, "Extraction du ticket de la reponse recue du serveur echouee");
                return;
            }
            if (CleanTicketOn()) text = CleanTicketText(window, text);
            if (TWI_OpenSpool(window, 0) != 1) {
                TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
                return;
            }
            const bool written = WriteDurably(window->spoolFile, text);
            TWI_CloseSpool(window);
            if (!written) {
                TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
                return;
            }
            // D3L is removed only once the spool holds the ticket durably; each earlier failure
            // leaves it in the answer.
            RemoveAnswerTicket(c);
        }
    }
    // 5. A spooled ticket: its copies go to the ticket file.
    if (window == nullptr || window->spoolPath[0] == '\0' || !FileHasBytes(window->spoolPath) ||
        Options.PosTicketMode == 0) {
        // No window, no spool path, an empty spool or a PosTicketMode of 0 ends the run here, with
        // only the answer's ticket cleaned.
        CleanAnswerTicket(c, window);
        return;
    }
    const int tmic = AnswerInt(c, "TMIC");
    std::string spool;
    bool moved = false;
    // With CleanTicket set, the whole spool file is cleaned and written back before it is read
    // again for the copies.
    if (CleanTicketOn()) {
        if (!ReadWholeFile(window->spoolPath, &spool)) {
            TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
            return;
        }
        spool = CleanTicketText(window, spool);
        moved = ReorderMisplacedCharity(window, tmic, &spool);
        if (!RewriteFile(window->spoolPath, spool)) {
            TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
            return;
        }
    }
    if (!ReadWholeFile(window->spoolPath, &spool)) {
        TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
        return;
    }
    // moved keeps the reorder from running a second time on a spool already reordered after
    // cleaning.
    if (!moved && ReorderMisplacedCharity(window, tmic, &spool)) {
        if (!RewriteFile(window->spoolPath, spool)) {
            TraceLog(TRACE_ERROR, kTicket, "Ouverture du spooler echouee");
            return;
        }
    }
    const int copies = CountCutMarkers(spool.c_str(), window);
    if (!ticketNamed) {
        TraceLog(TRACE_ERROR, kTicket, "Ouverture du TICKETCB.XXX echouee");
        return;
    }
    FILE* ticket = plat::OpenPrivateFile(ticketPath.c_str(), true);
    if (ticket == nullptr) {
        TraceLog(TRACE_ERROR, kTicket, "Ouverture du TICKETCB.XXX echouee");
        return;
    }
    int select = -1;
    // A copy choice applies only to command "c4" (in any case) with more than one marker: d8y "0"
    // keeps the part after the first marker, "1" the part up to and including it, and any other
    // value leaves the choice to the mode.
    if (copies > 1 && strcasecmp(r->command, "c4") == 0) {
        if (std::strcmp(r->d8y, "0") == 0) {
            select = 0;
            TraceLog(TRACE_INFO, kPrint, "Ticket Commercant uniquement");
        } else if (std::strcmp(r->d8y, "1") == 0) {
            select = 1;
            TraceLog(TRACE_INFO, kPrint, "Ticket Client uniquement");
        }
    }
    const std::string deposit = SelectTicketCopies(spool, MarkerOf(window), Options.PosTicketMode, select);
    TraceLog(TRACE_INFO, kPrint, "TicketCB.XXX a deposer");
    const bool deposited = WriteDurably(ticket, deposit);
    std::fclose(ticket);
    if (!deposited) {
        TraceLog(TRACE_ERROR, kTicket, "Ouverture du TICKETCB.XXX echouee");
        return;
    }
    TraceLog(TRACE_INFO, kPrint, "TicketCB.XXX depose");
    // 6. The cash register asked for the ticket back.
    if (tt == 1 || tt == 2) {
        std::string back;
        if (!ReadWholeFile(ticketPath.c_str(), &back) || !BindAnswer(c) || TAG_AppendValue("D3L", back.c_str()) != 1)
            TraceLog(TRACE_ERROR, kTicket, "Ticket non rendu: il ne tient pas dans la reponse");
    }
    // The spool is removed once the ticket file is written, whether or not printing follows.
    std::remove(window->spoolPath);
    // Without an "E6" window nothing is printed here and the ticket file stays.
    if (KTS_GetWindow(c->box, "E6") == nullptr) return;
    const bool doran = IsDoranPrinter(c);
    if (doran) {
        // A DORAN printer first gets control "4018" and a 50 ms pause before the links are
        // rebound; a failed control skips both printing and the restore below.
        if (EPAP_SendControl(0, "4018") != 0) return;
        WSleep(50);
        EPAP_RebindLink(1, 0);
        EPAP_RebindLink(1, 4);
    }
    // Printing happens here only when bit 2 of Automatic is set.
    if ((Options.Automatic & 2) != 0) PrintTicket();
    // The link bindings changed above are set back after printing.
    if (doran) {
        EPAP_RebindLink(0, 0);
        EPAP_RebindLink(4, 4);
    }
}
