// WFTP messages of the tele-maintenance file exchange (net application
// "1100"): the lettered arguments of a message, the builders of the
// messages the station sends (A, B, I, P) and the parsers of those it
// receives (A, B, G, I, P, Q, D, N).
//
// A message text is a sequence of arguments "[" letter "]" value, the value
// running to the next "["; every message but the data block B ends with
// "[F]". The letter of the first argument names the message type. A message
// works over two bodies of a message block: the request half (what is
// sent) and the answer half (what was received). Builders write the
// request body from its start and set its length; parsers read the answer
// body up to its length and never write into it.
//
// Argument values hold at most 20 characters (N and R: 80). Main thread
// only (WFTP_GetArg hands back one process-wide copy).
#pragma once
#include <cstdint>

struct KTM_HALF;

constexpr int WFTP_ARG_SIZE = 21;   // 20 characters and a NUL
constexpr int WFTP_NAME_SIZE = 81;  // 80 characters and a NUL
// The data bytes of one block.
constexpr int WFTP_BLOCK_SIZE = 512;

struct WFTP_HALF {
    KTM_HALF* body;  // text = body->M, length = body->mLength
    char A[WFTP_ARG_SIZE];
    char C[WFTP_ARG_SIZE];
    char S[WFTP_ARG_SIZE];
    char I[WFTP_ARG_SIZE];
    char N[WFTP_NAME_SIZE];
    char R[WFTP_NAME_SIZE];
    char O[WFTP_ARG_SIZE];
    char T[WFTP_ARG_SIZE];
    char X[WFTP_ARG_SIZE];
    char reserved[3];
    const uint8_t* data;  // the raw bytes of a data block (inside the body)
    int32_t dataLength;
};

struct WFTP_MESS {
    WFTP_HALF request;
    WFTP_HALF answer;
};

// Parser results.
constexpr int WFTP_PARSED = 1;
constexpr int WFTP_TYPE_UNCLOSED = -2;    // the type's own value has no following "["
constexpr int WFTP_ARG_UNCLOSED = -3;     // another argument's value has no following "["
constexpr int WFTP_MISSING_ARG = -5;      // a required argument is absent
constexpr int WFTP_VALUE_TOO_LONG = -6;   // a value longer than its slot

// A message over the two bodies, both halves cleared; null when a body is
// missing or memory fails.
WFTP_MESS* WFTP_NewMess(KTM_HALF* request, KTM_HALF* answer);
// Frees it (null accepted): 0.
int WFTP_FreeMess(WFTP_MESS* message);
// Resets the data pointer and length of the answer ('a') or request ('r')
// half; with clear also all its arguments. 0, or -1.
int WFTP_Rewind(WFTP_MESS* message, char half, int clear);

// Argument letters, either case: a c i n o r s t x.
// Copies text into that argument of the request half: its length; -1 for
// another letter, a null message or a text longer than the slot.
int WFTP_PutArg(WFTP_MESS* message, char letter, const char* text);
// A copy of that argument of the answer half (one process-wide buffer,
// valid until the next call); null for another letter.
const char* WFTP_GetArg(WFTP_MESS* message, char letter);
// Prints a value into a request argument: its length, or -1.
int WFTP_PutArgf(WFTP_MESS* message, char letter, const char* format, ...) __attribute__((format(printf, 3, 4)));
// Reads an answer argument as a decimal number ("%d" into an int, "%ld"
// into a long): 1 when the whole value is one number, else -1 (the value
// untouched).
int WFTP_GetArgf(WFTP_MESS* message, char letter, const char* format, void* value);

// Builders: the text into the request body (cleared first), its length
// stored as the body's length and returned; -1 for a null message or a text
// that does not fit the body.
// "[A]" A "[F]"
int WFTP_BuildA(WFTP_MESS* message);
// "[B]" I "[O]" O "[D]" then count data bytes.
int WFTP_BuildB(WFTP_MESS* message, const uint8_t* data, int32_t count);
// "[I]" N "[C]" C "[T]" T "[X]" X "[F]"
int WFTP_BuildI(WFTP_MESS* message);
// "[P]" N "[C]" C "[T]" T "[S]" S "[F]"
int WFTP_BuildP(WFTP_MESS* message);

// Parsers of the answer half: WFTP_PARSED, or one of the negative results
// above. Each argument of the type's list is cleared first, then taken from
// the first place its "[" letter "]" occurs.
int WFTP_AMAP_Answer(WFTP_MESS* message);             // A (required)
int WFTP_BMapAnswer(WFTP_MESS* message);              // I, O (required), data
int WFTP_GMapAnswer(WFTP_MESS* message);              // N from "[G]", C (required), T, X
int WFTP_IMapAnswer(WFTP_MESS* message);              // N from "[I]", C (required), T, X
int WFTP_PMapAnswer(WFTP_MESS* message);              // N from "[P]", C (required), T, S
int WFTP_QMapAnswer(WFTP_MESS* message);              // N from "[Q]", C (required)
int WFTP_RemoveCommand_MapAnswer(WFTP_MESS* message); // N from "[D]", C (required), A
int WFTP_RenameCommand_MapAnswer(WFTP_MESS* message); // N from "[N]", R, C (required), A

// The upper-case letter after the first "[" of the received text; 0 when
// there is none (or it is no letter).
char WFTP_MessageType(const WFTP_MESS* message);
