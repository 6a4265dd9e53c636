// Fuzz target of the ticket printer's text functions: the first byte
// chooses the printer window's line-end mode, whether the printer is a RUDA
// one and the separator width; the next the cut marker's length; then the
// marker and the ticket file. The lines must give back the file byte for
// byte, none longer than the reader's longest; the segments keep every
// line's bytes (plus the framing of the "ABANDON" lines), joining keeps
// every byte in order, and the ISO-8859-15 conversion gives valid UTF-8 of
// at most three bytes per byte.
#include <cstdint>
#include <string>
#include <vector>

#include "core/trace.h"
#include "fuzz_check.h"
#include "transactions/ticket_print.h"

namespace {

bool ValidUtf8(const std::string& text) {
    for (size_t i = 0; i < text.size();) {
        const unsigned char b = static_cast<unsigned char>(text[i]);
        const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : 0;
        if (n == 0 || i + n > text.size()) return false;
        for (size_t k = 1; k < n; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += n;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static const bool quiet = WSysSetTraceHook(nullptr) == 1;
    (void)quiet;
    if (size < 2 || size > 20000) return 0;
    const int lineMode = input[0] % 5;
    const bool ruda = (input[0] & 0x08) != 0;
    const int separatorWidth = input[0] >> 4 << 2;  // 0 to 60
    const size_t markerLength = input[1] % 4;
    if (size < 2 + markerLength) return 0;
    const std::string marker(reinterpret_cast<const char*>(input + 2), markerLength);
    const std::string file(reinterpret_cast<const char*>(input + 2 + markerLength), size - 2 - markerLength);

    std::string joined;
    size_t offset = 0, lines = 0;
    std::string line;
    while (NextTicketLine(file, lineMode, &offset, &line)) {
        Check(!line.empty() && line.size() <= kTicketLineMax, "a line is 1 to 513 bytes");
        joined += line;
        ++lines;
    }
    Check(joined == file, "the lines are the file");

    const std::vector<TicketSegment> segments = TicketSegmentsOf(file, lineMode, marker, ruda, separatorWidth);
    size_t bytes = 0;
    for (const TicketSegment& s : segments) {
        Check(s.kind >= kTicketSegmentText && s.kind <= kTicketSegmentImage, "segment kind");
        bytes += s.bytes.size();
    }
    // Each line gives at most its bytes, five control bytes and two
    // separator lines (or a cut marker for an image line).
    const size_t star = static_cast<size_t>(separatorWidth > 1 ? separatorWidth : 1);
    Check(bytes <= file.size() + lines * (5 + 2 * star + marker.size()), "segments bounded by the file");
    if (!ruda) {
        std::string text;
        for (const TicketSegment& s : segments) text += s.bytes;
        Check(text == file, "another printer gets the file as it is");
    }
    const std::vector<TicketSegment> merged = MergeTicketSegments(segments);
    std::string before, after;
    for (const TicketSegment& s : segments) before += s.bytes;
    for (size_t i = 0; i < merged.size(); ++i) {
        after += merged[i].bytes;
        if (i > 0)
            Check(merged[i].kind != kTicketSegmentText || merged[i - 1].kind != kTicketSegmentText,
                  "no two texts in a row after joining");
    }
    Check(before == after, "joining keeps every byte in order");

    const std::string utf8 = convert_iso885915_to_utf8(file);
    Check(utf8.size() <= 3 * file.size(), "at most three bytes per byte");
    Check(ValidUtf8(utf8), "valid UTF-8");
    return 0;
}
