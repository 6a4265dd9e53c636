// The functional tests a test harness on the cash-register side runs through
// requests SV "sqa" (main-loop state 200): messages on the terminal screen
// ("cs1"), a QR code ("cs2"), a whole card request run through the
// transaction phase machine with a simulated terminal answer ("cs3"), and
// the EMV level-2 dialogue in the terminal step by step ("cs4"). Each test
// answers SV "sqa" with RS "01" (passed) or "11" (failed). The family runs
// only when the option "FunctionalTests" is 1; otherwise a request is
// answered '3'.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "offline/state_machine.h"
#include "offline/terminal_l2.h"

// The common base: the test code (CD of the request) and the finished flag.
class FunctionalTest_EP : public StateMachineInterface {
public:
    ~FunctionalTest_EP() override = default;
    bool start() override { return true; }
    bool isFinished() override { return finished == 1; }

    char testCode[8];
    int32_t finished;

protected:
    FunctionalTest_EP();
    // Result 8 (failed until a step passes), not finished, the start's
    // trace line.
    void beginTest(const char* text);
    // The test's answer (SV "sqa", CD, SS "A", RS "01" or "11"), the POS
    // request cleared, loop state 100.
    void endFunctionalTest();
};

// "cs1": indexed messages (SQIM with their types SQTM), then customised
// messages (SQCM with SQTC), each shown displayTime ms (TM0); a terminal
// reboot after when TM16 is positive.
class FunctionalTest_Gui : public FunctionalTest_EP {
public:
    FunctionalTest_Gui();
    bool start() override;
    void processStep() override;
    void end() override { endFunctionalTest(); }
    // 0 good (also with nothing to show), 2 lists of different lengths or a
    // value longer than 49 characters (lists emptied).
    int parse();

    std::vector<std::string> indexes, types, messages, customTypes;
    int32_t displayTime = 2000;
    int32_t resetKind = 0;
};

// "cs2": the QR code of SQQR (type SQTQ) on the terminal.
class FunctionalTest_QR : public FunctionalTest_EP {
public:
    FunctionalTest_QR();
    bool start() override;
    void processStep() override;
    void end() override { endFunctionalTest(); }
    // 0 good, 1 no code or no usable QR text.
    int parse();

    std::string qrText, qrType;
};

// "cs3": the request embedded in SQRQ runs as if the cash register had sent
// it; a card reading is answered once from the simulated terminal answer
// (SQCSALL, SQISO2 or "SQATR ": hexadecimal text of what the terminal would
// send). The embedded request's answer comes back in SQANS.
class FunctionalTest_Req : public FunctionalTest_EP {
public:
    FunctionalTest_Req();
    bool start() override;
    void processStep() override;
    void end() override;
    // 0 good, 1 failed (no code, no embedded request, no simulated answer,
    // an embedded request without SV or CD).
    int parse();

    bool isSimulatedInputUsed() const { return simulatedInputUsed != 0; }
    void setSimulatedInputUsed() { simulatedInputUsed = 1; }
    std::string getSimulatedInput() const { return simulatedInput; }

    std::string request, requestSv, simulatedInput;
    uint8_t simulatedInputUsed = 0;
};

// "cs4": the level-2 dialogue in the terminal, one sub-step per call: card
// wait (0), start (1), pre-validation (2), first continue (3), second
// continue (4), end with a soft reset (5). SQL2ST chooses the first
// sub-step.
class FunctionalTest_L2 : public FunctionalTest_EP {
public:
    FunctionalTest_L2();
    ~FunctionalTest_L2() override;
    bool start() override;
    void processStep() override;
    void end() override { endFunctionalTest(); }
    // Once (later calls 0): 0 good, 32 amount, currency or SQCD missing, or
    // a candidate value that does not fit its slot.
    int parse();
    // Shows the card wait, arms the chip reader and waits for the card: the
    // terminal status (0 read).
    int waitForCard();

    TerminalL2Context l2;
    uint8_t parsed = 0;
    int32_t subStep = 0;
    OfflineCandidate slots[kOfflineCandidateSlots];
};

// runFunctionalTests (state 200) is declared in offline/offline_services.h.
// CD of the POS request: "cs1" 1, "cs2" 2, "cs3" 3, "cs4" 4, else 0 (exact).
int getFunctionalTestKind();
// The test of a kind, on the heap; kind 0 or another: answerUnknownTest and
// null.
FunctionalTest_EP* createFunctionalTest(int kind);
// '3' at once, RS "99", loop state 100.
void answerUnknownTest();
// The acknowledgement '0' sent through one poll of the POS link.
void acknowledgeTestRequest();
// CD of the POS request into code (size bytes): true when it is empty (or
// does not fit).
bool loadTestCode(char* code, size_t size);

// The terminal frame of a simulated answer: "%04x" of the payload length +
// 5, a NUL, the payload (the data decoded from hexadecimal with hex set,
// else as it is). False, nothing built, for no data, an odd length or a
// non-hexadecimal digit, or a payload over what a frame holds.
bool BuildInjectedFrame(int hex, const char* data, int length, std::string* frame);
// Feeds data to the RUDA answer decoder as the answer of operation for the
// terminal function, decoded into the further arguments (those of the
// operation's read): the decoder's status; 1 without the function's
// resource, without data or with data that makes no frame.
int FunctionalTest_InjectTerminalAnswer(int function, int operation, int hex, const char* data, int length, ...);
