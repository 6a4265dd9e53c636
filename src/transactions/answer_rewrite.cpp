#include "transactions/answer_rewrite.h"

#include <strings.h>

#include <cstring>
#include <string_view>

#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/protected_pan_app.h"

namespace {

// A tag of the answer (bound for reading, capacity bytes): true when present.
bool AnswerTag(char* answer, size_t size, const char* code, char* out, int outSize) {
    out[0] = '\0';
    if (TAG_InitRead(answer, static_cast<uint32_t>(size), 0) != 1) return false;
    return TAG_Get(code, out, outSize, 1) == 1;
}

}  // namespace

int ReplaceD16FromBinTable(char* answer, size_t size, bool allowCd8) {
    if (answer == nullptr || size == 0 || strnlen(answer, size) == size) return 0;
    char d16[8];
    // The table's codes are two characters: any other D16 has no entry.
    if (!AnswerTag(answer, size, "D16", d16, sizeof d16) || std::strlen(d16) != 2) return 0;
    char d1a[24];
    const bool hasD1a = AnswerTag(answer, size, "D1A", d1a, sizeof d1a);
    char cd[8];
    const bool cd8 = allowCd8 && AnswerTag(answer, size, "CD", cd, sizeof cd) && strcasecmp(cd, "c8") == 0;
    if (!hasD1a && !cd8) return 0;

    // The lookup may rewrite the first digits of the number it is given and
    // writes an application name (D3V) through the tag writer: it gets a copy
    // of D1A and the writer bound to the answer.
    char number[24];
    std::memcpy(number, hasD1a ? d1a : "", hasD1a ? sizeof number : 1);
    char code[3] = {d16[0], d16[1], '\0'};
    LoadTagMessage(answer, static_cast<int>(size), 0);
    if (LookupBinTable(number, sizeof number, code, sizeof code, nullptr) != 1) return 0;
    TraceLog(TRACE_INFO, "[BIN]", "D16 %s remplace par %s (table BIN)", d16, code);
    LoadTagMessage(answer, static_cast<int>(size), 0);
    TAG_Disable("D16");
    if (hasD1a) TAG_Disable("D1A");
    TAG_SeekEnd(0);
    int written = TAG_Set("D16", code);
    if (hasD1a && TAG_Set("D1A", d1a) != 1) written = -1;
    if (written != 1) TraceLog(TRACE_ERROR, "[BIN]", "Reecriture de D16 impossible dans la reponse");
    return 1;
}

int StoreAnswerSecuredPan(const char* answer, size_t size) {
    TransactionRecord* r = GetTransactionRecord();
    if (answer == nullptr || r == nullptr || r->cardNumberLength == 0) return 0;
    if (Options.StorageCert == nullptr || Options.StorageCert[0] == '\0') return 0;
    const size_t length = strnlen(answer, size);
    if (std::string_view(answer, length).find("{D8Z}") != std::string_view::npos) return 0;
    StoreSecuredPan(answer);
    return 1;
}
