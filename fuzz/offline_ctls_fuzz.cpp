// Fuzz target of the contactless result of an offline payment: any bytes
// (outcome byte, then the data) as the reader's result in the card-read
// record, read by a fresh contactless mode into a cleared record and POT.
// Whatever the bytes, the answer is one of the mode's results, and every
// text the reading fills stays terminated within its room.
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "fuzz_session.h"
#include "offline/offline_modes.h"
#include "station/eft_context.h"

namespace {

bool Terminated(const char* field, size_t size) { return std::memchr(field, 0, size) != nullptr; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-offline-ctls-XXXXXX");
    (void)context;
    if (size < 1) return 0;
    TransactionRecord* r = GetTransactionRecord();
    ClearCardTrackFields();
    ClearCardRecords();
    r->offlineAidLength = 0;
    auto& data = r->cardReadRecord.ctlsData;
    data.outcome = input[0];
    const size_t n = size - 1 < sizeof data.bytes ? size - 1 : sizeof data.bytes;
    std::memcpy(data.bytes, input + 1, n);
    data.length = static_cast<int32_t>(n);
    r->cardReadRecord.technology = 10;
    OfflineModeContactless mode;
    const int result = mode.parseContactlessResult();
    Check(result == 0 || result == 1 || result == 8 || result == -1, "unexpected result");
    Check(Terminated(r->cardNumber, sizeof r->cardNumber), "card number not terminated");
    Check(Terminated(r->expiryDate, sizeof r->expiryDate), "expiry not terminated");
    Check(Terminated(r->serviceCode, sizeof r->serviceCode), "service code not terminated");
    Check(Terminated(mode.formFactor, sizeof mode.formFactor), "form factor not terminated");
    Check(mode.customerDataLength >= 0 && mode.customerDataLength <= 50, "customer data length out of range");
    Check(r->pot.track2Equivalent.length >= 0 && r->pot.track2Equivalent.length <= 40, "track 2 out of range");
    Check(r->pot.cvmList.length >= 0 && r->pot.cvmList.length <= 512, "CVM list out of range");
    Check(r->pot.ff7cDf837f.length >= 0 && r->pot.ff7cDf837f.length <= 80, "black-list key out of range");
    return 0;
}
