// Ticket printing on the payment terminal's printer (function 1): the
// station's ticket file "TICKETCB.%03d" (filled by the ticket spool) is cut
// into lines, the lines into segments (text, cut marker line, image), the
// segments printed in turn with a wait for the user between the merchant
// and the cardholder copies. A failed print of a copy that matters to the
// cardholder arms the cancellation of the payment (the record's
// ticketCancel). PrintFileOnTerminal prints any text file line by line.
//
// The ticket's text is never traced: it may hold a card number in clear.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocols/term_print.h"

struct EFTCBox;

constexpr int32_t kTicketSegmentText = 1;
constexpr int32_t kTicketSegmentCut = 2;
constexpr int32_t kTicketSegmentImage = 3;

// One piece of a ticket to print: kind 1 text, 2 a line beginning with the
// cut marker, 3 an image (bytes: its file name on the terminal).
struct TicketSegment {
    int32_t kind = kTicketSegmentText;
    std::string bytes;
};

// The longest line the ticket readers take at once; a longer line goes on
// in the next one.
constexpr size_t kTicketLineMax = 513;

// The next line of a ticket file from *offset: it ends after its line-end
// byte (LF for the printer window's line-end modes 1 and 2, CR for 3, none
// for the others, which the line keeps), at kTicketLineMax bytes, or at the
// end of the bytes. False (line empty) when nothing is left.
bool NextTicketLine(const std::string& bytes, int lineMode, size_t* offset, std::string* line);

// The segments of a ticket file: one per line (kind 2 when the line begins
// with the cut marker, letter case ignored, else 1). For a RUDA printer a
// line holding "ABANDON" is framed by two lines of (separatorWidth - 1)
// '*' and gets the printer's emphasis bytes (ESC 'C' ESC 'D' before it,
// 0x14 after its first seven characters, the byte after that one an LF when
// the line is as wide as the separator); a line holding "(% img 'NAME' %)"
// becomes an image segment (preceded by a cut segment when it is a cut line
// and the last segment is not one). Every byte of the file is kept.
std::vector<TicketSegment> TicketSegmentsOf(const std::string& file, int lineMode, const std::string& marker,
                                            bool rudaPrinter, int separatorWidth);

// Each run of consecutive text segments joined into one; others copied.
std::vector<TicketSegment> MergeTicketSegments(const std::vector<TicketSegment>& segments);

// ISO-8859-15 to UTF-8: bytes below 0x80 unchanged, at most three bytes out
// per byte in.
std::string convert_iso885915_to_utf8(const std::string& bytes);

// Prints the station's ticket file; failures are traced, the ticket file
// deleted, and a failed cardholder copy arms the record's ticketCancel.
void PrintTicket();

// An image segment through operation 16 of a RUDA printer; an empty segment
// or another printer does nothing. *status: the failing step's status or 0.
void PrintImageSegment(const TicketSegment& segment, TermPrintRecord* block, int* status);
// A cut line printed as a normal line; unless it is the last segment, the
// wait for the user before the next copy (on the cash register with
// "PosGuiOptions" 0x2000, else on the terminal with 0x4000, else 1000 ms).
void PrintCutSegment(const TicketSegment& segment, TermPrintRecord* block, int* status, bool isLast);
// A text segment (in UTF-8 for a TQ102), in chunks of at most maxChunk
// bytes; each chunk's result checked. A failure sets *stop.
void PrintTextSegment(const TicketSegment& segment, TermPrintRecord* block, int* resultShown, int* stop,
                      char* rs, int* status, int maxChunk);
// The checks after a printed chunk: errors shown, the ticket-cancel flag,
// the transaction result shown once. rs: 3 bytes, the answer's RS.
void CheckTicketPrintResult(const TermPrintRecord* block, int status, int* stop, int* resultShown, char* rs);
// Shows the transaction's result on "P5" by the ticket and the answer; 1.
int ShowTransactionResult(const TermPrintRecord* block);

// Prints a text file line by line with paper cuts: 0 or the failing
// status; 1 when the printer or the file is not there.
int PrintFileOnTerminal(const char* path);

// The printer speaks DORAN (through the card reader's link).
bool IsDoranPrinter(const EFTCBox* c);
