// The upload of the stored offline transactions: each record sent to the
// server in order, marked with the server's verdict, cards then cheques,
// within a time limit, then the transfer ticket.
#pragma once
#include <cstdint>

#include "offline/state_machine.h"

class OfflineTransactionUploader : public StateMachineInterface {
public:
    // Steps: next record, connect, exchange, finished.
    static constexpr int kStepNext = 0;
    static constexpr int kStepConnect = 1;
    static constexpr int kStepExchange = 2;
    static constexpr int kStepFinished = 3;

    // timeLimit in milliseconds, 0 no limit.
    explicit OfflineTransactionUploader(int timeLimit);
    ~OfflineTransactionUploader() override;
    bool start() override;
    bool isFinished() override;
    void processStep() override;
    void end() override;
    // The transfer ticket of what was sent: 0.
    int editTransferTicket();

    int64_t startTime;
    int32_t sentCount;
    char savedRequest[10241];
    char savedSv[10];
    char savedCd[10];
    uint8_t firstPass;
    uint8_t isCard;
    int32_t timeLimit;
    int32_t recordVersion;
    int32_t retries;
    char* savedAnswer;
    uint8_t ticketPrinted;
};
