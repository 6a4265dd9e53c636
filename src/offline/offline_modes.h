// The four offline payment modes: cheque (version 1), level 2 in the
// terminal, contactless and the write against a stored verification (MPA).
#pragma once
#include <cstdint>

#include "offline/offline_manager.h"
#include "offline/terminal_l2.h"

class OfflineModeCheque : public OfflineModeManager {
public:
    OfflineModeCheque();
    ~OfflineModeCheque() override;
    bool start() override;
    void processStep() override;
    void end() override;
    int getOfflineVersion() override;
    int addSpecificTags() override;
    // The cheque read and the request fit a cheque record: 0, 8 refused.
    int checkChequeData();
    // The record's date and time from the local clock.
    void stampChequeDateTime();
};

class OfflineModeLevel2Terminal : public OfflineModeManager {
public:
    OfflineModeLevel2Terminal();
    ~OfflineModeLevel2Terminal() override;
    bool start() override;
    void processStep() override;
    void end() override;
    int getOfflineVersion() override;
    int addSpecificTags() override;
    int prepareRecordTags() override;

    TerminalL2Context l2Context;
    OfflineCandidate singleCandidate;
};

class OfflineModeContactless : public OfflineModeManager {
public:
    OfflineModeContactless();
    ~OfflineModeContactless() override;
    bool start() override;
    void processStep() override;
    void end() override;
    int getOfflineVersion() override;
    int addSpecificTags() override;
    int prepareRecordTags() override;
    // Reads the reader's contactless result of the card-read record: 0
    // approved, 1 refused, 8 or -1 error.
    int parseContactlessResult();

    char formFactor[51];
    unsigned char customerData[50];
    int32_t customerDataLength;
};

class OfflineModeMPA : public OfflineModeManager {
public:
    OfflineModeMPA();
    ~OfflineModeMPA() override;
    bool start() override;
    void processStep() override;
    void end() override;
    int getOfflineVersion() override;
    int addSpecificTags() override;
    int checkTransactionParams() override;
    int prepareRecordTags() override;
    // The card data of the verification request into the record: 0, 8 on
    // failure.
    int copyVerifCardData();

    char formFactor[51];
    unsigned char customerData[50];
    int32_t customerDataLength;
    char verifRequest[10241];
    char verifKey[10];
    int32_t headVerif;
    int32_t nbVerif;
    int32_t refusedCount;
    int64_t amountSum;
    // The verification requests refused beside the one used ("2_0003/2_0001").
    char refusedKeys[1024];
};

// Keeps the first accepted AID among the candidates (moved to slot 0) and
// removes the excluded ones: true when one is left (selectedCount).
bool filterCandidateAids(OfflineCandidate slots[kOfflineCandidateSlots], int32_t* selectedCount);

// The displays of a failed first continue of the level-2 dialogue (-73 card
// incident, blocked card first when the card says so; -71 card removed; -70
// invalid card data; any other answer traced under otherCategory and
// refused). The offline level-2 mode and the level-2 functional test share
// them.
void showFirstContinueFailure(int answer, const POT& pot, const char* otherCategory);
