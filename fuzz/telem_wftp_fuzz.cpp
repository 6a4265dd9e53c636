// Fuzz target of the WFTP parsers of the tele-maintenance exchange: the
// input is a received "1100" body (its length the input's, cut to the
// body's size); the message type is read and every parser runs on it.
//
// Whatever comes in: the body is never written, every argument stays
// NUL-terminated within its slot, and the data of a block lies inside the
// received bytes.
#include <cstdint>
#include <cstring>
#include <memory>

#include "comm/message_box.h"
#include "core/trace.h"
#include "fuzz_check.h"
#include "periph/telem_wftp.h"

namespace {

int Quiet(const char*) { return 0; }

void CheckHalf(const WFTP_HALF& h) {
    const struct {
        const char* slot;
        size_t size;
    } slots[] = {{h.A, sizeof h.A}, {h.C, sizeof h.C}, {h.S, sizeof h.S}, {h.I, sizeof h.I}, {h.N, sizeof h.N},
                 {h.R, sizeof h.R}, {h.O, sizeof h.O}, {h.T, sizeof h.T}, {h.X, sizeof h.X}};
    for (const auto& s : slots) Check(strnlen(s.slot, s.size) < s.size, "argument not terminated in its slot");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool quiet = (WSysSetTraceHook(&Quiet), true);
    (void)quiet;
    auto request = std::make_unique<KTM_HALF>();
    auto answer = std::make_unique<KTM_HALF>();
    const size_t n = size < KTM_M_MAX ? size : KTM_M_MAX;
    std::memcpy(answer->M, data, n);
    answer->mLength = static_cast<uint32_t>(size);  // may claim more than the body holds
    auto copy = std::make_unique<KTM_HALF>(*answer);
    WFTP_MESS* message = WFTP_NewMess(request.get(), answer.get());
    Check(message != nullptr, "message");
    const char type = WFTP_MessageType(message);
    Check(type == 0 || (type >= 'A' && type <= 'Z'), "type is an upper-case letter or none");
    int (*const parsers[])(WFTP_MESS*) = {WFTP_AMAP_Answer, WFTP_BMapAnswer, WFTP_GMapAnswer,
                                         WFTP_IMapAnswer, WFTP_PMapAnswer, WFTP_QMapAnswer,
                                         WFTP_RemoveCommand_MapAnswer, WFTP_RenameCommand_MapAnswer};
    for (auto parse : parsers) {
        const int result = parse(message);
        Check(result == 1 || result == -2 || result == -3 || result == -5 || result == -6, "parser result");
        CheckHalf(message->answer);
        if (message->answer.data != nullptr) {
            const uint8_t* begin = answer->M;
            Check(message->answer.data >= begin && message->answer.dataLength >= 0 &&
                      message->answer.data + message->answer.dataLength <= begin + n,
                  "block data inside the received bytes");
        }
    }
    Check(std::memcmp(copy->M, answer->M, KTM_M_MAX) == 0, "the received body is never written");
    WFTP_FreeMess(message);
    return 0;
}
