#include "transactions/cheque_reading.h"

#include <cctype>
#include <cstring>

#include "station/eft_context.h"

namespace {

int g_chequeLineValid = 0;

}  // namespace

int ChequeLineValid() { return g_chequeLineValid; }
void SetChequeLineValid(int valid) { g_chequeLineValid = valid != 0 ? 1 : 0; }

int Cmc7LineCheck(const char* line, size_t length, int* badPos, char* badChar) {
    if (line == nullptr || length != 35) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char ch = line[i];
        const size_t pos = i + 1;
        if (std::isdigit(static_cast<unsigned char>(ch)) != 0) continue;
        if ((ch == 'D' && (pos == 1 || pos == 9)) || (ch == 'F' && pos == 22) || (ch == 'B' && pos == 35)) continue;
        if (badPos != nullptr) *badPos = static_cast<int>(pos);
        if (badChar != nullptr) *badChar = ch;
        return -1;
    }
    return 1;
}

int IsCmc7TrackValid() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 0;
    CardReadRecord& card = r->cardReadRecord;
    const size_t n = strnlen(card.eventData, sizeof card.eventData);
    card.eventLength = static_cast<int32_t>(n);
    return Cmc7LineCheck(card.eventData, n, nullptr, nullptr) == 1 ? 1 : 0;
}

int CheckCmc7Track() { return IsCmc7TrackValid() == 1 ? 0 : 1; }

// Least behaviour until the reader is driven: nothing reaches the terminal.
int PrepareChequeReader() { return 0; }
int StartChequeDetection() { return 1; }
int ReadChequeDetectionAnswer() {
    if (TransactionRecord* r = GetTransactionRecord(); r != nullptr) r->processingMode = 0;
    return 32;
}
int CheckChequeResult() { return 32; }
int AddChequeTags() { return 1; }
int StartChequeWriting() { return 1; }
void ReadChequeWritingAnswer() {}

int BuildChequePrintText(const char*, const char*, uint32_t, const char*, const char*, const char*, char* out,
                         std::string* why) {
    if (out != nullptr) out[0] = '\0';
    if (why != nullptr) *why = "cheque writing not built";
    return -1;
}
