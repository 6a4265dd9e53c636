// Fuzz target of the pad's terminal events: the first byte chooses the card
// reader (a RUDA terminal or another), the second the technology of the
// answer; the rest is split at the first NUL into the POS request and the
// reader's event data (then tracks 1 and 3 at the next NULs). The request is
// read (PadEventParse), the answer judged as read (PadChipData and
// PadEventAnswer): the acknowledgement is one of its codes, only event bits
// are set, and the answer stays within its buffer and ended.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_session.h"
#include "station/text_field.h"
#include "support/epap_fake.h"
#include "transactions/pad_events.h"
#include "transactions/pos_answer.h"

namespace {

constexpr uint32_t kKnownBits =
    kEvInfo | kEvAllEvents | kEvPrompts | kEvPrepared | kEvChipArmed;

// The next NUL-ended piece of the input from `at`.
std::string Piece(const uint8_t* input, size_t size, size_t* at) {
    std::string piece;
    while (*at < size && input[*at] != 0) piece += static_cast<char>(input[(*at)++]);
    if (*at < size) ++*at;
    return piece;
}

void Fill(char* area, int capacity, int32_t* length, const std::string& text) {
    const size_t n = text.size() < static_cast<size_t>(capacity) ? text.size() : static_cast<size_t>(capacity);
    std::memset(area, 0, static_cast<size_t>(capacity) + 1);
    std::memcpy(area, text.data(), n);
    *length = static_cast<int32_t>(n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-pad-events-XXXXXX");
    static testsupport::EpapFake fake;
    if (size < 2 || size > static_cast<size_t>(kPosBufferSize)) return 0;
    TransactionRecord* record = GetTransactionRecord();
    fake.calls.clear();
    fake.protocols[4] = (input[0] & 1) != 0 ? 16 : 6;
    const int technology = input[1] % 11;
    size_t at = 2;
    const std::string request = Piece(input, size, &at);
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    std::memcpy(context->posRequest, request.data(), request.size());
    CopyText(record->service, sizeof record->service, "s4");
    CopyText(record->command, sizeof record->command, "c18");

    const int acknowledgement = PadEventParse();
    Check(acknowledgement == 0 || acknowledgement == 3 || acknowledgement == 6 || acknowledgement == 8,
          "acknowledgement");
    Check((record->readerSet & ~kKnownBits) == 0, "unknown event bits");

    CardReadRecord& card = record->cardReadRecord;
    card.technology = technology;
    card.presentCount = 1;
    Fill(card.eventData, kCardEventDataMax, &card.eventLength, Piece(input, size, &at));
    Fill(card.track1Data, kCardTrack1Max, &card.track1Length, Piece(input, size, &at));
    Fill(card.track3Data, kCardTrack3Max, &card.track3Length, Piece(input, size, &at));
    // A length the reader claims beyond what it gave.
    if (at < size) card.eventLength = input[at] % 128;
    record->savedEventBits = record->readerSet | kEvChip;
    std::memcpy(record->resultCode, "01", 3);
    Check(BuildPosAnswer(context->posAnswer, sizeof context->posAnswer, "s4", "c18") == 1, "answer head");
    PadEventAnswer();
    Check(strnlen(context->posAnswer, sizeof context->posAnswer) < sizeof context->posAnswer, "answer ended");
    Check(record->savedEventBits == 0, "saved events cleared");
    return 0;
}
