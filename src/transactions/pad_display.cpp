#include "transactions/pad_display.h"

#include <cstring>

namespace {
PadDisplayRequest g_request;
}  // namespace

const PadDisplayRequest& PadCurrentDisplayRequest() { return g_request; }

int PadTagNumber(const char* code, int maxDigits, int* value) { return 0; }

int PadReadDisplayRequest() {
    std::memset(&g_request, 0, sizeof g_request);
    g_request.key = 255;
    return 3;
}
int PadPrepareDisplayText() { return 0; }
int PadDisplaySend() { return 18; }
int PadDisplayEntry() { return 0; }
void PadDisplayAnswer() {}

int RUDA_AFF_SaisieWithMsgID(const char* text, const char* ids, char* out, int controlLength, int entryType,
                             int timeoutMs, const char* entryMode, int alpha, int echoType) {
    return 255;
}
