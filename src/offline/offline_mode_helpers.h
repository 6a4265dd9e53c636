// Helpers the offline modes share beside their manager.
#pragma once
#include "offline/terminal_l2.h"

// The payment type of the transaction: the one the card path chose, else
// the option.
int offlinePaymentType();
// The page "talvo/xxdmess.html" of type "error" with the holder's text, and
// the operator's text with the title on "P5".
void showOfflineError(const char* holderText, const char* operatorText);
// The expired-card messages of the card modes (1000 ms on "P5").
void showExpiredCard();
// The candidate slots holding an AID.
int countCandidates(const OfflineCandidate* slots);
// The card data that must not be stored in clear removed from the record
// (CSALL, D2F, D6J, D6K, CSGPO, CSRED, CSGAC, CSSUP, a stripe's TC3).
void scrubRecordCardData();
// 0 when the record holds no clear card number or track; else 8 (traced):
// nothing may be stored.
int checkRecordCardData();
// Both stores of a card mode: the record (a verification for the
// pre-authorisations), then the flash information of kind 1; a refusal of
// the cash register takes the record back. The mode's result.
class OfflineModeManager;
int storeCardRecord(OfflineModeManager* mode, const unsigned char* aid, int aidLength);
// The version-2 card record: the shared tags, the common EMV tags of the
// AID, the clear card data removed, the mode's own tags, the check that no
// clear card data is left, then the enciphered card data and the hash. The
// first non-zero result.
int buildCardRecord(OfflineModeManager* mode, const unsigned char* aid, int aidLength);
// A step's outcome: result := outcome; a non-zero one ends the mode
// (step 13).
void endStepOn(OfflineModeManager* mode, int outcome);
// The client ticket, then the merchant ticket when the first printed.
void printClientThenMerchant(OfflineModeManager* mode);
