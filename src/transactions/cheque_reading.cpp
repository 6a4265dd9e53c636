// Cheque reader operations (see cheque_reading.h). Traces go under "[CMC7]":
// level 0 for failures, 2 for progress; the CMC7 line only ever appears
// masked.
#include "transactions/cheque_reading.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/card_masking.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/pos_answer.h"

namespace {

int g_chequeLineValid = 0;

// Function number under which every cheque command is set, sent and read back, and onto which
// PrepareChequeReader rebinds the display and card links.
constexpr int kChequeFunction = 3;
constexpr int kDisplayFunction = 0;
constexpr int kCardFunction = 4;
constexpr uint8_t kOptionDetect = 16;
constexpr uint8_t kOptionWrite = 32;
// Values of card.status tested in CheckChequeResult. kLineRead leads to the CMC7 check,
// kLineNotRead to the not-read screen and kReaderFailure to the failure screen. Any other status
// becomes PV_PROTO_ERROR.
constexpr uint32_t kLineRead = 0x4000;
constexpr uint32_t kLineNotRead = 0x8000;
constexpr uint32_t kReaderFailure = 0x8001;
// The writing timeout is in tenths. The echo timeout adds kEchoMarginTenths and scales by 100:
// (600 + 25) * 100 = 62500.
constexpr int kWritingTenths = 600;
constexpr int kEchoMarginTenths = 25;
// Exact length that Cmc7LineCheck demands. Positions in that check are counted from 1.
constexpr size_t kCmc7Length = 35;

// A send or read that lost the line is reported as the peripheral
// unreachable.
int LinkStatus(int status) { return status == PV_NET_FAILED ? PV_PER_ACCES : status; }

// text is used as the trace format, with status as its one argument. EPAP_ClearAll runs before
// returning, so a failed set or send leaves no commands queued.
int Failed(const char* text, int status) {
    TraceLog(TRACE_ERROR, "[CMC7]", text, status);
    EPAP_ClearAll();
    return LinkStatus(status);
}

// kOptionDetect 16 becomes 17 and kOptionWrite 32 becomes 33 when Options.IsInvisibleCheck is set.
// Bit 0 of both options is free for this.
uint8_t WithInvisible(uint8_t option) { return Options.IsInvisibleCheck != 0 ? option + 1 : option; }

// The option text without the blanks its loader pads it with.
std::string Trimmed(const char* text) {
    // A null text gives an empty string. Only trailing blanks are removed; leading ones stay.
    std::string s = text != nullptr ? text : "";
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

// Value of a tag in a tag message ("{CODE}value..."): empty when absent.
std::string TagValue(const char* message, const std::string& code) {
    // A code holding a brace cannot form a valid key and gives empty. A tag that is present but
    // empty also gives empty, the same as an absent one.
    if (message == nullptr || code.empty() || code.find_first_of("{}") != std::string::npos) return "";
    const std::string key = "{" + code + "}";
    // The first occurrence wins, and the value runs to the next '{' or the end of the message. For
    // example, "{A}12{B}x" with code "A" gives "12".
    const char* at = std::strstr(message, key.c_str());
    if (at == nullptr) return "";
    const char* value = at + key.size();
    const char* end = std::strchr(value, '{');
    return end != nullptr ? std::string(value, end) : std::string(value);
}

// One field of the print format, rendered; false when it is refused.
bool RenderField(const std::string& code, std::string lengthText, const std::string& offsetText,
                 const char* answerTags, std::string* out, std::string* why) {
    // Only a two-character length text has its N (numeric) or D (date) suffix recognised, so "8D"
    // gives a date with n 8. Any other text goes straight to atoi.
    for (char& ch : lengthText) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    bool numeric = false, date = false;
    if (lengthText.size() == 2 && (lengthText[1] == 'N' || lengthText[1] == 'D')) {
        numeric = lengthText[1] == 'N';
        date = lengthText[1] == 'D';
        lengthText.pop_back();
    }
    // atoi gives 0 for an empty or non-numeric text. A length of 0 takes the whole value. An empty
    // offset gives 0, so the leftmost or rightmost cut needs an explicit "+-1".
    const int n = std::atoi(lengthText.c_str());
    const int d = std::atoi(offsetText.c_str());
    if (n < 0) {
        *why = "longueur negative du champ " + code;
        return false;
    }
    const std::string value = TagValue(answerTags, code);
    const int length = static_cast<int>(value.size());
    char text[32];
    // The date layout is chosen from the value length and n. For example, "12345678" with n 6
    // prints "12/34/78", and "123456" with n 8 prints "12/34/2056". The printed width is 8 or 10,
    // not n. Any other pair prints the value unchanged.
    if (date) {
        if (length == 8 && n == 6)
            std::snprintf(text, sizeof text, "%2.2s/%2.2s/%2.2s", value.c_str(), value.c_str() + 2, value.c_str() + 6);
        else if (length == 6 && n == 8)
            std::snprintf(text, sizeof text, "%2.2s/%2.2s/20%2.2s", value.c_str(), value.c_str() + 2,
                          value.c_str() + 4);
        else if (length == 8 && n == 8)
            std::snprintf(text, sizeof text, "%2.2s/%2.2s/%4.4s", value.c_str(), value.c_str() + 2, value.c_str() + 4);
        else if (length == 6 && n == 6)
            std::snprintf(text, sizeof text, "%2.2s/%2.2s/%2.2s", value.c_str(), value.c_str() + 2, value.c_str() + 4);
        else {
            *out = value;
            return true;
        }
        *out = text;
        return true;
    }
    // A value longer than n is cut, and a shorter one is padded.
    if (n == 0 || n == length) {
        *out = value;
    } else if (n < length) {
        // With offset -1, a numeric field keeps the rightmost n characters and a text field the
        // leftmost: "123456" with n 4 gives "3456" or "1234". With a valid offset, a part that
        // runs short is blank-padded on the left: "ABCDEF", n 4, offset 4 gives "  EF".
        if (d == -1) {
            *out = numeric ? value.substr(static_cast<size_t>(length - n)) : value.substr(0, static_cast<size_t>(n));
        } else if (d < -1 || d >= length) {
            // The offset lies outside the value: the writing is refused
            // rather than printing what lies beyond it.
            *why = "decalage " + std::to_string(d) + " hors de la valeur du champ " + code;
            return false;
        } else {
            // n characters from the offset, right-aligned in n positions.
            const std::string part = value.substr(static_cast<size_t>(d), static_cast<size_t>(n));
            *out = std::string(static_cast<size_t>(n) - part.size(), ' ') + part;
        }
    } else {
        // "42" with n 5 becomes "00042" when numeric, or "42   " when text.
        const std::string fill(static_cast<size_t>(n - length), numeric ? '0' : ' ');
        *out = numeric ? fill + value : value + fill;
    }
    return true;
}

// Appends at most room characters of text: false when it had to be cut.
bool AppendWithin(std::string* printed, const std::string& text, size_t room) {
    // room caps the whole printed text, not this one append. For example, with 10 characters
    // printed, room 12 and text "ABCD", only "AB" is appended and false is returned.
    const size_t left = room > printed->size() ? room - printed->size() : 0;
    printed->append(text, 0, std::min(left, text.size()));
    return text.size() <= left;
}

// The read is re-initialised over the whole server answer on every call. TAG_Get is reached only
// when TAG_InitRead returns 1.
bool ReadAnswerTag(const char* code, char* out, int size) {
    EFTCBox* c = GetEftContext();
    if (c == nullptr || TAG_InitRead(c->serverAnswer, sizeof c->serverAnswer, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

}  // namespace

int ChequeLineValid() { return g_chequeLineValid; }
// Any nonzero value is stored as 1.
void SetChequeLineValid(int valid) { g_chequeLineValid = valid != 0 ? 1 : 0; }

// Returns 0 for a null line or a length other than 35, and 1 when every character passes. On the
// first bad character it returns -1 with its 1-based position and the character. Digits are
// accepted anywhere. D is accepted only at positions 1 and 9, F only at 22 and B only at 35, so
// 'F' at position 21 gives -1 with badPos 21.
int Cmc7LineCheck(const char* line, size_t length, int* badPos, char* badChar) {
    if (line == nullptr || length != kCmc7Length) return 0;
    for (size_t i = 0; i < length; ++i) {
        const char ch = line[i];
        const size_t pos = i + 1;
        if (std::isdigit(static_cast<unsigned char>(ch)) != 0) continue;
        if ((ch == 'D' && (pos == 1 || pos == 9)) || (ch == 'F' && pos == 22) || (ch == 'B' && pos == 35)) continue;
        if (badPos != nullptr) *badPos = static_cast<int>(pos);
        if (badChar != nullptr) *badChar = ch;
        return -1;
    }
    return 1;
}

// Returns 1 for a valid line and 0 otherwise. Only the masked form of the line reaches the trace.
int IsCmc7TrackValid() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return 0;
    CardReadRecord& card = r->cardReadRecord;
    // Capping at one less than the buffer keeps the length bounded when eventData has no
    // terminator. The length is stored in eventLength even when the line is then refused.
    const size_t n = strnlen(card.eventData, sizeof card.eventData - 1);
    card.eventLength = static_cast<int32_t>(n);
    char masked[sizeof card.eventData];
    MaskCmc7Line(card.eventData, masked, sizeof masked);
    TraceLog(TRACE_INFO, "[CMC7]", "Track: %s", masked);
    int badPos = 0;
    char badChar = 0;
    const int check = Cmc7LineCheck(card.eventData, n, &badPos, &badChar);
    if (check == 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Piste de longueur %u", static_cast<unsigned>(n));
        return 0;
    }
    if (check < 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Caractere %c incorrect en position %u", badChar,
                 static_cast<unsigned>(badPos));
        return 0;
    }
    return 1;
}

// Inverts IsCmc7TrackValid: 0 when the line is valid, 1 otherwise.
int CheckCmc7Track() { return IsCmc7TrackValid() == 1 ? 0 : 1; }

// Works only when bit 0x80 of pinpadProtocolClass is set and the reader is not yet prepared. The
// low 7 bits choose the control string. An unknown class or a failed send leaves
// chequeReaderPrepared at 0, so a later call tries again.
int PrepareChequeReader() {
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return PV_CMD_INTERNAL;
    if (c->chequeReaderPrepared != 0 || (c->pinpadProtocolClass & 0x80) == 0) return 0;
    const char* control = nullptr;
    switch (c->pinpadProtocolClass & 0x7F) {
        case 1: control = "1217"; break;
        case 2:
        case 3: control = "4217"; break;
        case 5: control = "4018"; break;
        default: return 0;
    }
    if (EPAP_SendControl(kDisplayFunction, control) < 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Controle %s du lecteur de cheque echoue", control);
        EPAP_ClearAll();
        return PV_PER_ACCES;
    }
    WSleep(200);
    // The links are rebound only after the control has gone out and the WSleep(200) pause has
    // passed. Only then is the reader marked prepared.
    EPAP_RebindLink(kChequeFunction, kDisplayFunction);
    EPAP_RebindLink(kChequeFunction, kCardFunction);
    c->chequeReaderPrepared = 1;
    return 0;
}

// Runs in this order: prepare, clear the record, fill the request, set the command, then send the
// script. As an example of the timeouts, a DetectionTimeout of 30000 gives 300 tenths and an echo
// timeout of 32500.
int StartChequeDetection() {
    const int prepared = PrepareChequeReader();
    if (prepared != 0) return prepared;
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    // The card record is zeroed before the readerSet test. A refusal with PV_CMD_INTERNAL still
    // leaves it cleared.
    std::memset(&card, 0, sizeof card);
    EPAP_ClearAll();
    if ((r->readerSet & 0x8000) == 0) return PV_CMD_INTERNAL;
    card.chequeOptions = WithInvisible(kOptionDetect);
    card.chequeRequested = 1;
    card.timeoutEnabled = 1;
    card.timeoutTenths = Options.DetectionTimeout / 100;
    r->echoTimeoutMs = (card.timeoutTenths + kEchoMarginTenths) * 100;
    c->terminalFunction = kChequeFunction;
    int status = EPAP_SetCommand(kChequeFunction, O_T_EVENT, &card);
    if (status != 0) return Failed("Mise en place du script d'activation de detection de cheque echouee (%d)", status);
    status = EPAP_SendScriptCommands();
    if (status != 0) return Failed("Emission du script d'activation de detection de cheque echouee (%d)", status);
    TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CHECK_READING");
    TraceLog(TRACE_INFO, "[CMC7]", "Script d'activation de detection de cheque emis");
    return 0;
}

int ReadChequeDetectionAnswer() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return PV_CMD_INTERNAL;
    // Reset first, so only a detected, valid line leaves processingMode at 3.
    r->processingMode = 0;
    TraceLog(TRACE_INFO, "[CMC7]", "Reponse lecture cheque");
    CardReadRecord& card = r->cardReadRecord;
    const int status = EPAP_GetResult(kChequeFunction, O_T_EVENT, &card);
    // The clear follows the read whether or not the read succeeded.
    EPAP_ClearAll();
    if (status != 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Lecture de la reponse au script de detection de cheque echouee (%d)", status);
        return LinkStatus(status);
    }
    TraceLog(TRACE_INFO, "[CMC7]", "Reponse au script de detection de cheque lue (%u)",
             static_cast<unsigned>(card.errorSource));
    // errorSource 0 needs a present card whose technology is either unset, which is then taken as
    // a cheque with origin 0, or already a cheque. errorSource 2 or 10, or a single present card
    // with no technology, counts as "no line" with success. Everything else is a protocol error.
    switch (card.errorSource) {
        case 0: {
            if (card.presentCount == 0) return PV_PROTO_ERROR;
            if (card.technology == 0) {
                card.technology = CARD_TECH_CHEQUE;
                card.origin = 0;
            } else if (card.technology != CARD_TECH_CHEQUE) {
                return PV_PROTO_ERROR;
            }
            const int result = CheckChequeResult();
            if (result == 0 && g_chequeLineValid == 1) r->processingMode = 3;
            return result;
        }
        case 2:
        case 10: g_chequeLineValid = 0; return 0;
        default:
            if (card.presentCount == 1 && card.technology == 0) {
                g_chequeLineValid = 0;
                return 0;
            }
            return PV_PROTO_ERROR;
    }
}

int CheckChequeResult() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return PV_CMD_INTERNAL;
    const CardReadRecord& card = r->cardReadRecord;
    // Without a valid answer nothing else is checked.
    if (card.answerValid == 0) return PV_PROTO_ERROR;
    const uint32_t status = static_cast<uint32_t>(card.status);
    // A read line that fails the CMC7 check falls through to the not-read path. That path shows an
    // error, pauses for WSleep(1500), zeroes the flag and still returns 0, so the transaction goes
    // on without a line.
    if (status == kLineRead) {
        g_chequeLineValid = IsCmc7TrackValid();
        if (g_chequeLineValid == 1) return 0;
    }
    if (status == kLineRead || status == kLineNotRead) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Piste non lue");
        TOC_DisplayById("P5", "ZNP_DSP_TITLE_ERROR", "ZNP_DSP_USER_APP_CHECK_NOT_READ");
        WSleep(1500);
        g_chequeLineValid = 0;
        return 0;
    }
    // A reader failure shows its screen, pauses for WSleep(1000) and returns PV_PER_ACCES.
    if (status == kReaderFailure) {
        TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_SYS_ERR_CHECK_FAILURE");
        WSleep(1000);
        return PV_PER_ACCES;
    }
    return PV_PROTO_ERROR;
}

// Returns 0 on success and 1 on any failure, including no present card or an empty line. The
// server request is loaded as the tag message, then TC1, TC2, TC3 and TT are set in that order.
// Setting stops at the first tag that fails.
int AddChequeTags() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 1;
    const CardReadRecord& card = r->cardReadRecord;
    if (card.presentCount == 0 || card.eventLength == 0) return 1;
    if (LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) != 1) return 1;
    char line[sizeof card.eventData];
    CopyText(line, sizeof line, card.eventData);
    if (TAG_SetInt("TC1", card.technology) != 1 || TAG_SetInt("TC2", 0) != 1 || TAG_Set("TC3", line) != 1 ||
        TAG_SetInt("TT", c->ticketTag) != 1)
        return 1;
    return 0;
}

// The format is a chain of fields, each ended by '*' and written "CODE:LEN+OFF". The code is
// capped at 9 characters, and the length and offset at 2; extra characters are dropped. Text after
// the last '*' is never printed, and a field with no code prints only its '*'. The amount closes
// the text: with 12345 and "D11:8N*" where D11 is 1250, the result is "00001250*123.45*". Returns
// the length, or -1 with the reason in why.
int BuildChequePrintText(const char* format, const char* answerTags, uint32_t amount, const char* date,
                         const char* payee, const char* place, char* out, std::string* why) {
    std::string reason;
    if (why == nullptr) why = &reason;
    if (out == nullptr) {
        *why = "pas de zone de texte";
        return -1;
    }
    // out is emptied first, so a refused text leaves an empty string behind.
    out[0] = '\0';
    // The largest amount, 4294967295, gives "42949672.95*", which is 12 characters.
    char amountText[24];
    std::snprintf(amountText, sizeof amountText, "%lu.%02lu*", static_cast<unsigned long>(amount / 100),
                  static_cast<unsigned long>(amount % 100));
    // The amount always goes on whole: the rest of the text has the room
    // that it leaves.
    const size_t room = kChequePrintTextMax - std::strlen(amountText);
    std::string printed;
    if (format != nullptr && format[0] != '\0') {
        std::string code, lengthText, offsetText;
        std::string* into = &code;
        size_t limit = 9;
        // The characters ':', '+' and '*' always act as switches, so they can never appear inside
        // a code, length or offset.
        for (const char* p = format; *p != '\0'; ++p) {
            if (*p == ':') {
                into = &lengthText;
                limit = 2;
            } else if (*p == '+') {
                into = &offsetText;
                limit = 2;
            } else if (*p == '*') {
                if (!code.empty()) {
                    std::string field;
                    // A field refused by RenderField aborts the whole text. A field cut for room
                    // is only traced.
                    if (!RenderField(code, lengthText, offsetText, answerTags, &field, why)) return -1;
                    if (!AppendWithin(&printed, field, room))
                        TraceLog(TRACE_WARN, "[CMC7]", "Champ %s coupe a la place du cheque", code.c_str());
                }
                // The separator is capped by room too, but a cut separator is not traced.
                AppendWithin(&printed, "*", room);
                code.clear();
                lengthText.clear();
                offsetText.clear();
                into = &code;
                limit = 9;
            } else if (into->size() < limit) {
                into->push_back(*p);
            }
        }
    } else {
        char head[80];
        // "%20.20s" right-aligns the trimmed payee in 20 columns and cuts it to 20; the place gets
        // 14 columns. For example, "DUPONT" is preceded by 14 blanks.
        std::snprintf(head, sizeof head, "%20.20s%14.14s", Trimmed(payee).c_str(), Trimmed(place).c_str());
        printed = head;
        AppendWithin(&printed, std::string(date != nullptr ? date : "") + "*", room);
    }
    printed += amountText;
    // The whole text is uppercased, field values and payee included.
    for (char& ch : printed) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // The copy includes the terminator.
    std::memcpy(out, printed.c_str(), printed.size() + 1);
    return static_cast<int>(printed.size());
}

// Mirrors StartChequeDetection, except that it writes with a fixed timeout, skips the readerSet
// test and builds the text into card.eventData. A refused text is traced and returns
// PV_CMD_INTERNAL before any command is set.
int StartChequeWriting() {
    const int prepared = PrepareChequeReader();
    if (prepared != 0) return prepared;
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    CardReadRecord& card = r->cardReadRecord;
    std::memset(&card, 0, sizeof card);
    EPAP_ClearAll();
    card.chequeOptions = WithInvisible(kOptionWrite);
    card.chequeRequested = 1;
    card.timeoutEnabled = 1;
    card.timeoutTenths = kWritingTenths;
    r->echoTimeoutMs = (kWritingTenths + kEchoMarginTenths) * 100;
    std::string why;
    const int length = BuildChequePrintText(Options.CheckPrintingFormat, c->serverAnswer, r->chequeAmount,
                                            r->chequeDate, Options.Beneficiaire, Options.Lieu, card.eventData, &why);
    if (length < 0) {
        TraceLog(TRACE_ERROR, "[CMC7]", "Texte d'ecriture du cheque refuse : %s", why.c_str());
        return PV_CMD_INTERNAL;
    }
    // This length is what AddChequeTags later tests alongside presentCount.
    card.eventLength = length;
    c->terminalFunction = kChequeFunction;
    int status = EPAP_SetCommand(kChequeFunction, O_T_EVENT, &card);
    if (status != 0) return Failed("Mise en place du script d'activation d'ecriture de cheque echouee (%d)", status);
    status = EPAP_SendScriptCommands();
    if (status != 0) return Failed("Emission du script d'activation d'ecriture de cheque echouee (%d)", status);
    TOC_DisplayById("P5", r->titleId, "ZNP_DSP_USER_WAIT_FOR_CHECK_WRITING");
    TraceLog(TRACE_INFO, "[CMC7]", "Script d'activation d'ecriture de cheque emis");
    return 0;
}

// The result lands in cardReadRecord. Failure is only traced, so callers get no status from here.
void ReadChequeWritingAnswer() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) return;
    const int status = EPAP_GetResult(kChequeFunction, O_T_EVENT, &r->cardReadRecord);
    EPAP_ClearAll();
    if (status != 0)
        TraceLog(TRACE_ERROR, "[CMC7]", "Lecture de la reponse au script d'ecriture de cheque echouee (%d)", status);
    else
        TraceLog(TRACE_INFO, "[CMC7]", "Reponse au script d'ecriture de cheque lue");
}

// The D11 and D1E of the server's answer for the writing: false when either
// is missing or D11 is not 1 to 10 digits within 32 bits.
bool ReadChequeAnswerAmountAndDate(uint32_t* amount, char* date, size_t dateSize) {
    char text[32];
    // A ten-digit D11 can exceed 32 bits, so after the digit test the value is still compared with
    // 0xFFFFFFFF. "4294967295" passes and "4294967296" fails. No sign or blank is accepted.
    if (!ReadAnswerTag("D11", text, sizeof text)) return false;
    const size_t n = std::strlen(text);
    if (n == 0 || n > 10 || std::strspn(text, "0123456789") != n) return false;
    const unsigned long long value = std::strtoull(text, nullptr, 10);
    if (value > 0xFFFFFFFFull) return false;
    char dateText[64];
    // D1E must fit dateSize including its terminator. amount and date are written only once both
    // tags pass.
    if (!ReadAnswerTag("D1E", dateText, sizeof dateText) || std::strlen(dateText) >= dateSize) return false;
    *amount = static_cast<uint32_t>(value);
    CopyText(date, dateSize, dateText);
    return true;
}
