// The frame of the offline payment modes: the choice of the mode type, the
// limits on what may be stored, and OfflineModeManager, the step machine
// every mode derives from, with the steps and checks the modes share.
#pragma once
#include <cstdint>

#include "offline/state_machine.h"
#include "offline/terminal_l2.h"

// Offline mode types.
inline constexpr int kOfflineNone = 0;
inline constexpr int kOfflineCardV1 = 1;
inline constexpr int kOfflineLevel2 = 2;
inline constexpr int kOfflineContactless = 3;
inline constexpr int kOfflineMpa = 4;
inline constexpr int kOfflineCheque = 5;
// The final step of every mode.
inline constexpr int kOfflineFinalStep = 13;

class OfflineModeManager : public StateMachineInterface {
public:
    OfflineModeManager();
    ~OfflineModeManager() override;

    // Sets the process-wide offline-pending flag; true.
    bool start() override;
    // result != 0 or the final step.
    bool isFinished() override;

    virtual int getOfflineVersion() = 0;
    virtual int addSpecificTags() = 0;
    // Checks of the request: 0, 4 refused, 8 unreadable.
    virtual int checkTransactionParams();
    // Builds the answer to the cash register in the context's POS answer.
    virtual int formatAnswer();
    // Confirmation by the operator on "P5": 0 accepted, 1 refused.
    virtual int confirmOnPinPad();
    // Card expiry: 0 valid, 1 expired (cheques 0).
    virtual int checkTransactionDateByPass(int isCard);
    // Flash information to the cash register (kind 0 before, 1 after the
    // store): 0 accepted, 1 refused, 6 no reply, -1 error.
    virtual int DealFlashInfoLevel1(int kind, const unsigned char* aid, int aidLength);
    // The cash register's reply to the flash information: 0 accepted, 1
    // refused.
    virtual int parseFlashInfoResponse(int kind);
    // Tags of the stored record in the server request: 0, 1 on failure.
    virtual int prepareRecordTags();
    // Black-list lookup of the card: true when listed (level receives it).
    virtual bool checkBlackList(int* level);
    // The offline ticket, kind 1 client, 0 merchant: 0.
    virtual int printOfflineTicket(int kind);
    // State (and purge when all were sent) of the transaction files: false
    // when nothing may be stored.
    virtual bool checkOfflineFilesState();
    // The EMV tags common to the version-2 records: 0, 8 on failure.
    virtual int addCommonTags(const unsigned char* aid, int length);

    // Asks the operator to confirm (unless forced or not asked): step :=
    // next, or refusalStep when refused.
    void askOfflineConfirmation(int next, int refusalStep);
    // Final display, answer, ticket spool and clean-up of a mode.
    void endOfflineMode();
    // The final result on the terminal and "P5".
    void showFinalResult();
    // D16 of the record and answer: "27", "53", "24", "20" or "70".
    const char* getOfflineTransactionType();
    // Adds D17 (station and offline sequence) to the tag buffer: 0, 8 on
    // failure.
    int addSequenceTag(char* buffer);

    char purchaseOrder[13];
    char invoiceNumber[13];
    int32_t storedCount;
    int32_t sentCount;
    uint8_t isCard;
    uint8_t secondContinueDone;
    uint8_t signatureRequired;
    OfflineCandidate candidates[kOfflineCandidateSlots];
    int32_t selectedCount;
    uint8_t offlineForced;
};

// The offline mode type the request, the options and the terminal allow.
int selectOfflineModeType();
// The limits on what may be stored (count, totals): true allowed.
bool isOfflineAllowed();
// A new mode of the type 2 to 5 (heap), null for any other.
OfflineModeManager* createOfflineMode(int type);

// Process-wide flag: offline transactions may be pending (set by a mode's
// start, cleared when the pending count shows none).
void Offline_SetPending(bool pending);
bool Offline_IsPending();
