// The EMV level-2 dialogue that an offline payment runs in a RUDA terminal:
// start (candidates), pre-validation, first and second continue, and the
// checks of the card data the terminal left.
#pragma once
#include <cstdint>

struct POT;

// One candidate application of the card as the terminal listed it. Values
// longer than their room are refused, never cut.
struct OfflineCandidate {
    uint8_t inUse;
    uint16_t aidLength;
    unsigned char aid[16];
    uint8_t labelPresent;
    uint16_t labelLength;
    char label[41];
    uint8_t priorityPresent;
    uint16_t priorityLength;
    unsigned char priority[8];
    uint16_t label2Length;
    char label2[41];
    uint8_t dataPresent;
    uint16_t dataLength;
    unsigned char data[256];
};

inline constexpr int kOfflineCandidateSlots = 10;

struct TerminalL2Context {
    uint8_t started;
    char firstContinueText[31];
};

// Start of the transaction in the terminal (amount, currency): the
// candidates into the ten slots. 0, 33 on failure.
int startTransacTerminal(int function, POT* pot, int64_t amount, int currency,
                         OfflineCandidate slots[kOfflineCandidateSlots]);
// Pre-validation of the candidates, repeated while the terminal asks (at
// most 10 times): 63, -1 on failure.
int prevalContinueTransacTerminal(int function, POT* pot, OfflineCandidate slots[kOfflineCandidateSlots]);
// First continue with the application version and the 30-character action
// codes: 63, -5 missing values, -1 on failure.
int firstContinueTransacTerminal(int function, POT* pot, const char* version, const char* actionCodes);
// Second continue: 63, -1 on failure.
int secondContinueTransacTerminal(int function, POT* pot);
// First continue when the card asks for it, then the checks of the card
// data: 63, -70 data missing or invalid, -73 no track-2 image.
int continueTransacTerminal(int function, POT* pot, const char* version, const char* actionCodes);
