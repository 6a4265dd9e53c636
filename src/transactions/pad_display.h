// The display-and-entry service of the cash register ("c15" of the pad
// services): a text shown on the terminal or on the console, a key, an
// entry or a menu choice asked, read from the request's tags TM0 to TM7 and
// TM90 to TM95 and answered in TM90 (the last key) and TM91 (the entry or
// the chosen menu line).
#pragma once

// Room of the request's text, the entry and the entry mode (9 characters).
constexpr int kPadTextSize = 129;
constexpr int kPadEntrySize = 129;
constexpr int kPadEntryModeSize = 10;
// The display work text: at most 256 characters and the NUL.
constexpr int kPadWorkTextSize = 257;

// The display request of the last "c15" (one per process).
struct PadDisplayRequest {
    char text[kPadTextSize];     // TM2
    int entryType;               // TM3: -1 none on a RUDA display, 0 none, 1 a key, n an entry of n characters
    int controlLength;           // TM4: minimum length; equal to TM3 a fixed length
    int echoType;                // TM5: 2 secret entry
    int timeoutTenths;           // TM0, in 100 ms
    int menu;                    // TM6: non-zero shows the text as a menu of lines
    char messageIds[10];         // TM7: three 3-digit message numbers
    char column[3];              // TM92
    char line[3];                // TM93
    char entryMode[kPadEntryModeSize];  // TM94
    int alphaKeyboard;           // TM95
    char entry[kPadEntrySize];   // answer TM91
    int key;                     // answer TM90 (255 none)
    int zoneWidth;               // width of the console window "E5"
};

// The request being served (tests and the fuzz target read it).
const PadDisplayRequest& PadCurrentDisplayRequest();

// Reads a decimal TM value of at most maxDigits digits from the POS request:
// 1 read, 0 absent, -1 present but not such a number (traced).
int PadTagNumber(const char* code, int maxDigits, int* value);

// Start of "c15": reads the request. 0 when a display or an entry is asked,
// 3 when nothing is.
int PadReadDisplayRequest();
// Lays the text out for the display: 0, or 1 when no work text can be had.
int PadPrepareDisplayText();
// Step 1 of "c15": shows the text. 0 or the status of the display.
int PadDisplaySend();
// Step 3 of "c15": the key, entry or menu choice. 0 (RS carries the outcome).
int PadDisplayEntry();
// Adds TM91 and TM90 to the POS answer.
void PadDisplayAnswer();

// Entry with message numbers on a RUDA terminal: the key character of the
// answer; 254 when the command cannot be set (RS "36"); 255 on abandon,
// time-out or a refused request. out holds kPadEntrySize bytes.
int RUDA_AFF_SaisieWithMsgID(const char* text, const char* ids, char* out, int controlLength, int entryType,
                             int timeoutMs, const char* entryMode, int alpha, int echoType);
