// Fuzz target of the pad's display and barcode requests: the first byte
// chooses the display (a RUDA terminal or another), the rest is the POS
// request. The request is read (PadReadDisplayRequest, PadBarcodeParse) and
// its text laid out (PadPrepareDisplayText): every field stays within its
// room and ended, the laid-out text within its 128 characters.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_session.h"
#include "support/epap_fake.h"
#include "transactions/barcode.h"
#include "transactions/pad_display.h"

namespace {

bool Ended(const char* field, size_t size) { return strnlen(field, size) < size; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-pad-display-XXXXXX");
    static testsupport::EpapFake fake;
    if (size < 1 || size > static_cast<size_t>(kPosBufferSize)) return 0;
    fake.calls.clear();
    fake.protocols[0] = (input[0] & 1) != 0 ? 16 : 6;
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    std::memcpy(context->posRequest, input + 1, size - 1);

    const int taken = PadReadDisplayRequest();
    Check(taken == 0 || taken == 3, "display request result");
    const PadDisplayRequest& d = PadCurrentDisplayRequest();
    Check(Ended(d.text, sizeof d.text), "text ended");
    Check(Ended(d.messageIds, sizeof d.messageIds), "message ids ended");
    Check(Ended(d.column, sizeof d.column) && Ended(d.line, sizeof d.line), "place ended");
    Check(Ended(d.entryMode, sizeof d.entryMode), "entry mode ended");
    Check(d.entryType >= -1 && d.entryType <= 999, "entry type");
    Check(d.controlLength >= 0 && d.controlLength < kPadEntrySize, "control length");
    Check(d.timeoutTenths >= 0 && d.timeoutTenths <= 999999, "time-out");
    Check(d.zoneWidth > 0, "zone width");
    Check(PadPrepareDisplayText() == 0, "layout");
    Check(Ended(d.text, sizeof d.text), "laid-out text ended");
    Check(PadBarcodeParse() == 0, "barcode request");
    return 0;
}
