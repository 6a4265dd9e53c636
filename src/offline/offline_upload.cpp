#include "offline/offline_upload.h"

#include "offline/offline_services.h"

// Least behaviour until the upload is built: nothing is sent.

OfflineTransactionUploader::OfflineTransactionUploader(int limit)
    : startTime(0), sentCount(0), savedRequest{}, savedSv{}, savedCd{}, firstPass(1), isCard(1),
      timeLimit(limit), recordVersion(0), retries(0), savedAnswer(nullptr), ticketPrinted(0) {
    result = 0;
    step = kStepFinished;
}
OfflineTransactionUploader::~OfflineTransactionUploader() = default;
bool OfflineTransactionUploader::start() { return true; }
bool OfflineTransactionUploader::isFinished() { return step == kStepFinished; }
void OfflineTransactionUploader::processStep() { step = kStepFinished; }
void OfflineTransactionUploader::end() {}
int OfflineTransactionUploader::editTransferTicket() { return 0; }

int Offline_UploadTransactions(int timeLimit) {
    OfflineTransactionUploader uploader(timeLimit);
    uploader.run();
    return uploader.sentCount;
}
int Offline_UploadTransactionsWithTicket(int timeLimit, int* count) {
    OfflineTransactionUploader uploader(timeLimit);
    const int result = uploader.run();
    if (count != nullptr) *count = uploader.sentCount;
    return result;
}
