// Cheque reader operations: preparing the reader, arming the detection of a
// cheque and reading its CMC7 line, checking the line, the cheque tags of the
// server request and the writing of an authorised cheque. Every terminal
// command is the event operation addressed to the cheque reader (terminal
// function 3) with the transaction's card-read record as its argument. The
// manual cheque entry and the ejection are in manual_entry.h.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// 1 when the last cheque answer held a valid CMC7 line, else 0; cleared at
// the start of every cheque transaction (SetChequeLineValid(0)).
int ChequeLineValid();
void SetChequeLineValid(int valid);

// Prepares a cheque reader reached through the terminal (protocol class with
// bit 0x80): the control of its protocol on the display, then the reader's
// protocol bound on the links of the display and of the card reader. 0, or
// 18 when the control failed. Done once until the terminal is maintained.
int PrepareChequeReader();
// Arms the cheque detection (readerSet bit 0x8000 needed, else 1): 0 when the
// script went out, else the failing status (33 reported as 18).
int StartChequeDetection();
// Reads the detection answer: 0 or a status; the reading phase becomes 3
// when a valid line was read, else 0.
int ReadChequeDetectionAnswer();
// Judges the reader's answer: 0 (see ChequeLineValid), 18 on a reader
// failure, 32 when the answer is not a cheque answer.
int CheckChequeResult();
// The CMC7 line check on the card-read record's eventData (its eventLength
// is set): IsCmc7TrackValid 1 valid, 0 not; CheckCmc7Track 0 valid, 1 not.
int IsCmc7TrackValid();
int CheckCmc7Track();
// Writes TC1, TC2, TC3 and TT into the server request: 0, or 1 on failure.
int AddChequeTags();
// Sends the writing of the authorised cheque: 0 when the script went out,
// else the failing status (1 when the print text is refused).
int StartChequeWriting();
// Reads and traces the writing answer.
void ReadChequeWritingAnswer();
// The amount (D11, 1 to 10 digits within 32 bits) and date (D1E, shorter
// than dateSize) of the server's answer that the cheque is written with:
// false, outputs untouched, when either is missing or malformed.
bool ReadChequeAnswerAmountAndDate(uint32_t* amount, char* date, size_t dateSize);

// The line check itself: 1 valid, 0 wrong length, -1 a refused character
// (its position from 1 and the character in badPos, badChar when given).
int Cmc7LineCheck(const char* line, size_t length, int* badPos, char* badChar);

// The text written on a cheque: by the format (fields "TAG[:LEN][+OFF]*",
// values from the tag message answerTags) when it is not empty, else payee
// right-aligned in 20, place in 14, the date and '*'; then the amount in
// units and cents and '*'; in capitals. out has room for
// kChequePrintTextMax characters and a terminator. The text's length, or -1
// when it is refused (why says the reason).
constexpr size_t kChequePrintTextMax = 100;
int BuildChequePrintText(const char* format, const char* answerTags, uint32_t amount, const char* date,
                         const char* payee, const char* place, char* out, std::string* why);
