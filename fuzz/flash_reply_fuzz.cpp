// Fuzz target of the cash register's reply to the flash information of an
// offline payment: any text as the POS request, read by a mode over a
// stored record being built. Whatever the text, the answer is 0 or 1, the
// record stays a terminated message within its buffer, and an accepted
// reply leaves an amount within the offline maximum.
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "fuzz_session.h"
#include "offline/offline_manager.h"
#include "station/eft_context.h"
#include "station/options.h"

namespace {

class ReplyMode : public OfflineModeManager {
public:
    void processStep() override { step = 13; }
    void end() override {}
    int getOfflineVersion() override { return 2; }
    int addSpecificTags() override { return 0; }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-flash-reply-XXXXXX");
    if (size < 1) return 0;
    TransactionRecord* r = GetTransactionRecord();
    const int kind = input[0] & 1;
    const size_t n = size - 1 < sizeof context->posRequest - 1 ? size - 1 : sizeof context->posRequest - 1;
    std::memcpy(context->posRequest, input + 1, n);
    context->posRequest[n] = '\0';
    std::snprintf(context->serverRequest, sizeof context->serverRequest, "%s",
                  "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D11}1500{D0}978{E6}PO{F}");
    r->amount = 1500;
    r->amountPresent = 1;
    r->cardReadRecord.technology = 4;
    Options.OfflineMaxAmount = 50000;
    ReplyMode mode;
    const int result = mode.parseFlashInfoResponse(kind);
    Check(result == 0 || result == 1, "unexpected result");
    Check(std::memchr(context->serverRequest, 0, sizeof context->serverRequest) != nullptr, "record not terminated");
    Check(std::memchr(mode.purchaseOrder, 0, sizeof mode.purchaseOrder) != nullptr, "E6 not terminated");
    if (result == 0) Check(r->amount >= 0 && r->amount <= 50000, "accepted amount over the maximum");
    return 0;
}
