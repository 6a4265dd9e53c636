/*
 * Runs the functional tests a cash register asks for through its POS request. The request's CD tag
 * picks one of four kinds, "cs1" to "cs4", and runFunctionalTests builds the matching test object
 * and runs it, but only when the FunctionalTests option is 1. Each test reads its own tags from
 * the POS request held in the EFT context and drives the terminal: screen messages, a QR code, an
 * embedded request, or a level-2 card dialogue. It sets result, 0 for a pass. endFunctionalTest
 * then writes a tag answer with SV, CD, SS and RS into the POS answer buffer. The EFT context and
 * transaction record are process-wide and shared by every step.
 */
#include "offline/functional_tests.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "core/dates.h"
#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/trace_front.h"
#include "offline/offline_mode_helpers.h"
#include "offline/offline_modes.h"
#include "offline/offline_services.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "protocols/ruda/ruda_module.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/html_messages.h"
#include "transactions/pos_answer.h"
#include "transactions/pos_polling.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/transaction_phase.h"

namespace {

constexpr const char* kMessagePage = "talvo/xxdmess.html";
// The terminal function number passed to every display, wait and dialogue call below.
constexpr int kCardFunction = 4;
// A value of the message lists holds at most this many characters.
constexpr size_t kListValueMax = 49;

using Entries = std::vector<std::pair<std::string, std::string>>;

// The entries of a tag message, in order, read with a tag reader of its own
// (the process tag buffer and its separators stay as they are).
Entries ReadEntries(const std::string& text) {
    Entries entries;
    auto tags = std::make_unique<ATAG_BUFFER>();
    ATAG_Init(tags.get());
    std::string copy = text;
    // Reads from a copy, with room counted for its terminating NUL. A message the reader refuses
    // gives an empty list.
    if (ATAG_InitRead(tags.get(), copy.data(), static_cast<uint32_t>(copy.size() + 1), 0) != 1) return entries;
    std::vector<char> code(64), value(TAG_MESSAGE_BUFFER_SIZE);
    while (ATAG_GetNext(tags.get(), code.data(), static_cast<int>(code.size()), value.data(),
                        static_cast<int>(value.size())) == 1) {
        // The end tag "F" is left out, so no entry list holds it and every list ends with the last
        // real tag.
        if (std::strcmp(code.data(), "F") == 0) continue;
        entries.emplace_back(code.data(), value.data());
    }
    return entries;
}

// Every value of a code, in message order. Codes compare exactly, case included, so "cd" never
// matches "CD".
std::vector<std::string> ValuesOf(const Entries& entries, const char* code) {
    std::vector<std::string> values;
    for (const auto& [c, v] : entries)
        if (c == code) values.push_back(v);
    return values;
}

// Only the first occurrence counts; value is left untouched when the code is absent.
bool FirstOf(const Entries& entries, const char* code, std::string* value) {
    for (const auto& [c, v] : entries) {
        if (c == code) {
            *value = v;
            return true;
        }
    }
    return false;
}

// A decimal number as the tag getters read one ("%d").
int Decimal(const std::string& text) { return static_cast<int>(std::strtol(text.c_str(), nullptr, 10)); }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Hexadecimal text into bytes: false for an odd length or another digit.
bool DecodeHex(const char* text, size_t length, std::string* bytes) {
    // Example: "0aFF" gives the bytes 0x0A and 0xFF, while "0aF" (odd length) and "0g" fail. After
    // a failure, bytes may hold the part decoded before it.
    if (length % 2 != 0) return false;
    bytes->clear();
    bytes->reserve(length / 2);
    for (size_t i = 0; i < length; i += 2) {
        const int high = HexDigit(text[i]);
        const int low = HexDigit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes->push_back(static_cast<char>(high * 16 + low));
    }
    return true;
}

// The POS request as text (bounded by its buffer).
std::string PosRequestText(const EFTCBox* c) { return std::string(c->posRequest, strnlen(c->posRequest, kPosBufferSize)); }

}  // namespace

// ---------------------------------------------------------------------------
// Runner and shared steps
// ---------------------------------------------------------------------------

bool loadTestCode(char* code, size_t size) {
    // true means "no code". With no buffer, no context, no CD tag or a CD too long for the buffer,
    // the code stays empty. Example: with size 8, "cs1" (3 characters plus NUL) fits, while a CD
    // of 8 or more characters is refused rather than cut.
    if (code == nullptr || size == 0) return true;
    code[0] = '\0';
    const EFTCBox* c = GetEftContext();
    if (c == nullptr) return true;
    std::string cd;
    if (!FirstOf(ReadEntries(PosRequestText(c)), "CD", &cd) || cd.size() + 1 > size) return true;
    CopyText(code, size, cd.c_str());
    // A CD present but empty also counts as no code.
    return code[0] == '\0';
}

int getFunctionalTestKind() {
    char code[8];
    // Eight characters hold any of the four codes; a longer CD is refused by loadTestCode and
    // gives kind 0.
    if (loadTestCode(code, sizeof code)) return 0;
    static const char* const kCodes[] = {"cs1", "cs2", "cs3", "cs4"};
    // An exact, case-sensitive match: "cs1" gives 1 through "cs4" gives 4, and "CS1" or anything
    // else gives 0.
    for (int i = 0; i < 4; ++i)
        if (std::strcmp(code, kCodes[i]) == 0) return i + 1;
    return 0;
}

void answerUnknownTest() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // Answer 3 and result code "99" for a test that cannot run. loopState 100 is the value
    // endFunctionalTest also sets for an answered request.
    SendPosResult(3);
    CopyField(r->resultCode, "99");
    c->loopState = 100;
}

void acknowledgeTestRequest() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // Clears the event flag and leaves a single '0' in the answer buffer before polling.
    // FunctionalTest_Req::end treats this one-character form as an acknowledgement still waiting.
    c->posEventFlag = 0;
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    c->posAnswer[0] = '0';
    r->posAnswerState = 1;
    PollPosDuringTransaction();
}

FunctionalTest_EP* createFunctionalTest(int kind) {
    switch (kind) {
        case 1: return new FunctionalTest_Gui();
        case 2: return new FunctionalTest_QR();
        case 3: return new FunctionalTest_Req();
        case 4: return new FunctionalTest_L2();
        // Unknown kinds are answered here, so runFunctionalTests only has to reset the loop state
        // on null.
        default: answerUnknownTest(); return nullptr;
    }
}

int runFunctionalTests() {
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return 0;
    // The test object is never built unless the option is exactly 1.
    if (Options.FunctionalTests != 1) {
        // Off by default: a till in service runs no test a request asks for.
        TraceLog(TRACE_WARN, "[FT]", "Tests fonctionnels non autorises");
        SendPosResult(3);
        c->loopState = 0;
        return 0;
    }
    // Unknown: answered '3' (which takes the request), no tag answer.
    FunctionalTest_EP* test = createFunctionalTest(getFunctionalTestKind());
    if (test == nullptr) {
        c->loopState = 0;
        return 0;
    }
    // The object is deleted as soon as run returns, so no pointer to it may outlive the call:
    // FunctionalTest_Req clears runningRequestTest itself before returning.
    test->run();
    delete test;
    return 0;
}

// The code is loaded at construction and stays empty when there is no usable CD. Each parse method
// checks it first.
FunctionalTest_EP::FunctionalTest_EP() : testCode{}, finished(0) {
    result = 0;
    step = 0;
    loadTestCode(testCode, sizeof testCode);
}

void FunctionalTest_EP::beginTest(const char* text) {
    // result stays 8 until a processStep sets 0, so a test that ends without passing reports a
    // failure.
    result = 8;
    finished = 0;
    TraceLog(TRACE_INFO, "[FT]", "%s", text);
}

void FunctionalTest_EP::endFunctionalTest() {
    EFTCBox* c = GetEftContext();
    if (c == nullptr) return;
    // Each TAG_Set runs only when the ones before it succeeded. RS is "01" when result is 0 and
    // "11" otherwise. If any write fails, the answer buffer is emptied instead of keeping a
    // partial message.
    const bool written = LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 1) == 1 && TAG_Set("SV", "sqa") == 1 &&
                         TAG_Set("CD", testCode) == 1 && TAG_Set("SS", "A") == 1 &&
                         TAG_Set("RS", result != 0 ? "11" : "01") == 1;
    if (!written) std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    // The request buffer is emptied and loopState set to 100 whether or not the answer could be
    // written.
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    c->loopState = 100;
}

// ---------------------------------------------------------------------------
// "cs1": messages on the terminal screen
// ---------------------------------------------------------------------------

FunctionalTest_Gui::FunctionalTest_Gui() = default;

bool FunctionalTest_Gui::start() {
    acknowledgeTestRequest();
    // rebootKind is cleared at start; parse sets it again from TM16 for this request.
    if (TransactionRecord* r = GetTransactionRecord()) r->rebootKind = 0;
    beginTest("Start GUI functional tests");
    return true;
}

int FunctionalTest_Gui::parse() {
    if (testCode[0] == '\0') return 0;
    const EFTCBox* c = GetEftContext();
    if (c == nullptr) return 2;
    const Entries entries = ReadEntries(PosRequestText(c));
    indexes = ValuesOf(entries, "SQIM");
    types = ValuesOf(entries, "SQTM");
    messages = ValuesOf(entries, "SQCM");
    customTypes = ValuesOf(entries, "SQTC");
    // Any value longer than 49 characters clears all four lists and fails the parse, before any
    // message is shown.
    for (const auto* list : {&indexes, &types, &messages, &customTypes}) {
        for (const std::string& v : *list) {
            if (v.size() > kListValueMax) {
                // Never cut: a text shown other than asked is no test.
                TraceLog(TRACE_WARN, "[FT]", "Valeur de message trop longue (%zu caracteres)", v.size());
                indexes.clear();
                types.clear();
                messages.clear();
                customTypes.clear();
                return 2;
            }
        }
    }
    // Indexes pair with types, and messages with custom types, by position, so each pair must have
    // equal lengths. Example: two SQIM and one SQTM clear that pair and fail.
    if (indexes.size() != types.size()) {
        TraceLog(TRACE_WARN, "[FT]", "Number of indexes is not corresponding to number of message type");
        indexes.clear();
        types.clear();
        return 2;
    }
    if (messages.size() != customTypes.size()) {
        TraceLog(TRACE_WARN, "[FT]", "Number of messages is not corresponding to number of customized message type");
        messages.clear();
        customTypes.clear();
        return 2;
    }
    std::string value;
    // TM0 and TM16 are optional: when one is absent, displayTime or resetKind keeps the value it
    // already had.
    if (FirstOf(entries, "TM0", &value)) displayTime = Decimal(value);
    if (FirstOf(entries, "TM16", &value)) resetKind = Decimal(value);
    // rebootKind is written even when TM16 is absent, from the value kept.
    if (TransactionRecord* r = GetTransactionRecord()) r->rebootKind = resetKind;
    return 0;
}

void FunctionalTest_Gui::processStep() {
    if (parse() == 0) {
        for (size_t i = 0; i < indexes.size(); ++i) {
            const std::string& index = indexes[i];
            // An index containing "HTML" goes in as the second argument of HTML_DisplayMessage,
            // any other as the third. Each is shown with the type at the same position and held
            // for displayTime milliseconds, whether or not it was shown.
            const bool html = index.find("HTML") != std::string::npos;
            const int shown = html ? HTML_DisplayMessage(kMessagePage, index.c_str(), "", types[i].c_str())
                                   : HTML_DisplayMessage(kMessagePage, "", index.c_str(), types[i].c_str());
            if (shown != 0) TraceLog(TRACE_WARN, "[FT]", "Message %s non affiche (%d)", index.c_str(), shown);
            plat::SleepMs(displayTime);
        }
        for (size_t i = 0; i < messages.size(); ++i) {
            const int shown = HTML_ShowMessagePage(kMessagePage, customTypes[i].c_str(), messages[i].c_str());
            if (shown != 0) TraceLog(TRACE_WARN, "[FT]", "Message personnalise %zu non affiche (%d)", i + 1, shown);
            plat::SleepMs(displayTime);
        }
        // A positive TM16 value reboots the terminal after the last message, before result is set
        // to 0.
        if (resetKind > 0) RebootTerminal();
        result = 0;
    }
    // finished is set whether or not the parse passed; after a failed parse, result stays 8.
    finished = 1;
}

// ---------------------------------------------------------------------------
// "cs2": QR code
// ---------------------------------------------------------------------------

FunctionalTest_QR::FunctionalTest_QR() = default;

bool FunctionalTest_QR::start() {
    // Acknowledged as every request is: the cash register waits for it.
    acknowledgeTestRequest();
    beginTest("Start QR functional tests");
    return true;
}

int FunctionalTest_QR::parse() {
    // Every failure gives 1, which leaves result at 8.
    if (testCode[0] == '\0') return 1;
    const EFTCBox* c = GetEftContext();
    if (c == nullptr) return 1;
    const Entries entries = ReadEntries(PosRequestText(c));
    std::string value;
    if (!FirstOf(entries, "SQQR", &value)) {
        TraceLog(TRACE_WARN, "[FT]", "QR Code absent de la requete");
        return 1;
    }
    if (value.empty()) {
        TraceLog(TRACE_WARN, "[FT]", "QR Code non recupere dans la requete");
        return 1;
    }
    qrText = value;
    // SQTQ is optional: when it is absent, qrType keeps the value it already had.
    if (FirstOf(entries, "SQTQ", &value)) qrType = value;
    return 0;
}

void FunctionalTest_QR::processStep() {
    if (parse() == 0) {
        // The display is cleared right after the call, and a failed display is only traced: once
        // the QR code was parsed, result is 0.
        const int shown = EPAP_DisplayQR(kCardFunction, qrText.c_str(), qrType.c_str());
        EPAP_ClearAll();
        if (shown != 0) TraceLog(TRACE_WARN, "[FT]", "QR Code non affiche (%d)", shown);
        result = 0;
    }
    finished = 1;
}

// ---------------------------------------------------------------------------
// "cs3": a request run with a simulated terminal answer
// ---------------------------------------------------------------------------

FunctionalTest_Req::FunctionalTest_Req() = default;

bool FunctionalTest_Req::start() {
    // No acknowledgement at start: processStep sends one only for an embedded request whose SV is
    // not "s0".
    beginTest("Start Parametrized requests functional tests");
    return true;
}

int FunctionalTest_Req::parse() {
    if (testCode[0] == '\0') return 1;
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 1;
    const std::string text = PosRequestText(c);
    // The embedded request: after "{SQRQ}" through the first end tag after
    // it; the tags of the test itself come before it.
    const size_t open = text.find("{SQRQ}");
    if (open == std::string::npos) {
        TraceLog(TRACE_WARN, "[FT]", "Requete absente de la requete de tests");
        return 1;
    }
    const size_t from = open + std::strlen("{SQRQ}");
    const size_t end = text.find("{F}", from);
    std::string embedded = end == std::string::npos ? text.substr(from) + "{F}" : text.substr(from, end + 3 - from);
    // An embedded request too long for a tag message, or one that is only "{F}", fails.
    if (embedded.size() > static_cast<size_t>(TAG_MESSAGE_MAX_CHARS) || embedded == "{F}") {
        TraceLog(TRACE_WARN, "[FT]", "Requete non recupere dans la requete");
        return 1;
    }
    // The parameters are read only from the part before "{SQRQ}", so tags of the embedded request
    // are never taken for them. SQCSALL, SQISO2 and "SQATR " are tried in that order and the first
    // present wins.
    const Entries own = ReadEntries(text.substr(0, open));
    if (FirstOf(own, "SQCSALL", &simulatedInput)) {
        TraceLog(TRACE_INFO, "[FT]", "CSALL parametre");
    } else if (FirstOf(own, "SQISO2", &simulatedInput)) {
        TraceLog(TRACE_INFO, "[FT]", "Piste ISO2 parametree");
    } else if (FirstOf(own, "SQATR ", &simulatedInput)) {
        TraceLog(TRACE_INFO, "[FT]", "ATR parametre");
    } else {
        TraceLog(TRACE_WARN, "[FT]", "Aucun parametre present pour la requete a traiter");
        return 1;
    }
    const Entries inner = ReadEntries(embedded);
    std::string sv, cd;
    // SV and CD must be present, non-empty, and short enough to fit the record's fields with their
    // terminator.
    if (!FirstOf(inner, "SV", &sv) || !FirstOf(inner, "CD", &cd) || sv.empty() || cd.empty() ||
        sv.size() >= sizeof r->service || cd.size() >= sizeof r->command) {
        TraceLog(TRACE_WARN, "[FT]", "SV ou CD de la requete a traiter absent ou invalide");
        return 1;
    }
    request = embedded;
    // The embedded request replaces the test request in the POS buffer, so the transaction phase
    // reads it as it would any request.
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    std::memcpy(c->posRequest, embedded.data(), embedded.size());
    requestSv = sv;
    CopyField(r->service, sv.c_str());
    CopyField(r->command, cd.c_str());
    return 0;
}

void FunctionalTest_Req::processStep() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    // Set first, so every return below ends the test.
    finished = 1;
    if (c == nullptr || r == nullptr) return;
    if (parse() != 0) {
        // A request that cannot be used is answered like an unknown test, and result 3 fails it.
        answerUnknownTest();
        result = 3;
        return;
    }
    // Compared without case, so "S0" also runs a transaction.
    if (strcasecmp(requestSv.c_str(), "s0") != 0) {
        // No transaction: the request is acknowledged, then answered.
        acknowledgeTestRequest();
        result = 0;
        return;
    }
    // loopState 40 is the working state the loop below waits on. runningRequestTest points at this
    // object only while the phase runs and is cleared before returning.
    c->loopState = 40;
    r->step = 0;
    c->runningRequestTest = this;
    r->cardReadRecord.mode = 1;
    // Until the transaction leaves its working state: 100 or 103 ended it
    // (its answer kept in the POS answer buffer), 0 dropped it.
    for (;;) {
        const int status = RunTransactionPhase();
        // The loop state is checked before the status, so a transaction that reached 100 or 103
        // passes even when its last call returned non-zero.
        if (c->loopState != 40) {
            if (c->loopState == 100 || c->loopState == 103) result = 0;
            break;
        }
        // A non-zero status while still in state 40 stops the loop and leaves result at 8.
        if (status != 0) break;
        // No sleep while r->step is 2, so that step is run again at once.
        if (r->step != 2) plat::SleepMs(1);
    }
    c->runningRequestTest = nullptr;
}

void FunctionalTest_Req::end() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return;
    // An acknowledgement of the embedded request still waiting (a request
    // its start refused, then dropped) goes first: the cash register waits
    // for one before any answer.
    if (c->posAnswer[0] != '\0' && c->posAnswer[1] == '\0') {
        // Sent with flag 0 and the context's timeout, then cleared so it is not taken for the
        // embedded answer below.
        SendPosAnswer(c->posAnswer, sizeof c->posAnswer, 0, c->posTimeout);
        std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    }
    // The embedded request's answer without its end tag.
    std::string answer(c->posAnswer, strnlen(c->posAnswer, sizeof c->posAnswer));
    const size_t endTag = answer.find("{F}");
    // Only the first "{F}" is removed, so text after it stays in the answer.
    if (endTag != std::string::npos) answer.erase(endTag, 3);
    // endFunctionalTest rewrites the POS answer, which is why the embedded answer was copied out
    // first.
    endFunctionalTest();
    // Its answer (when there is one) goes last and as it is (it holds tags):
    // a reader of RS from the start finds the test's own. One that does not
    // fit fails the test.
    if (!answer.empty() && c->posAnswer[0] != '\0' && LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) {
        const std::string saved(c->posAnswer);
        if (TAG_Append("{SQANS}") != 1 || TAG_Append(answer.c_str()) != 1) {
            std::memset(c->posAnswer, 0, sizeof c->posAnswer);
            // The test's answer is put back from the saved copy. A passing test becomes a failure:
            // result 8 and RS replaced by "11".
            std::memcpy(c->posAnswer, saved.data(), saved.size());
            if (result == 0) {
                result = 8;
                if (LoadTagMessage(c->posAnswer, sizeof c->posAnswer, 0) == 1) TAG_Replace("RS", "11");
            }
            TraceLog(TRACE_WARN, "[FT]", "Reponse de la requete trop longue pour SQANS");
        }
    }
    // The embedded request's end dealt with its ticket already.
    r->ticketCancel = 0;
}

// Example: hex "414243" decodes to 3 bytes, giving header "0008" (3 + 5), a NUL, then the bytes: 8
// bytes in all, so the length counts the header itself. With hex 0 the data is taken as it is.
// Invalid hex or a payload over PAP_MODULE_PAYLOAD_MAX fails.
bool BuildInjectedFrame(int hex, const char* data, int length, std::string* frame) {
    if (data == nullptr || length <= 0 || frame == nullptr) return false;
    std::string payload;
    if (hex != 0) {
        if (!DecodeHex(data, static_cast<size_t>(length), &payload)) return false;
    } else {
        payload.assign(data, static_cast<size_t>(length));
    }
    if (payload.size() > static_cast<size_t>(PAP_MODULE_PAYLOAD_MAX)) return false;
    char header[8];
    std::snprintf(header, sizeof header, "%04x", static_cast<unsigned>(payload.size() + 5));
    frame->assign(header, 4);
    frame->push_back('\0');
    frame->append(payload);
    return true;
}

// 1 for each failure of its own, otherwise the status of RUDA_GetOneResult. The arguments after
// length are passed on to it unchanged as a va_list.
int FunctionalTest_InjectTerminalAnswer(int function, int operation, int hex, const char* data, int length, ...) {
    EFTCBox* c = GetEftContext();
    if (c == nullptr || c->papBox == nullptr || data == nullptr || length <= 0) return 1;
    // The context's terminalRecord is replaced by the function record found, and stays so after
    // the call.
    c->terminalRecord = TWEP_FindFunction(c->papBox, function, 1);
    if (c->terminalRecord == nullptr) return 1;
    std::string frame;
    if (!BuildInjectedFrame(hex, data, length, &frame)) {
        TraceLog(TRACE_WARN, "[FT]", "Donnee simulee invalide");
        return 1;
    }
    // The decoder reads the frame's own length; the rest of the row is
    // zeros, as in a script row.
    std::vector<char> row(PAP_FRAME_MAX, '\0');
    std::memcpy(row.data(), frame.data(), frame.size());
    // The decoder picks the operation from the resource, as for a read.
    c->terminalRecord->command = operation;
    va_list args;
    va_start(args, length);
    const int status = RUDA_GetOneResult(c->papBox, c->terminalRecord, row.data(), args);
    va_end(args);
    // The row is wiped once decoded; the frame only lives for this call.
    std::memset(row.data(), 0, row.size());
    return status;
}

// ---------------------------------------------------------------------------
// "cs4": the level-2 dialogue in the terminal
// ---------------------------------------------------------------------------

FunctionalTest_L2::FunctionalTest_L2() : l2{} { std::memset(slots, 0, sizeof slots); }

// The dialogue state is wiped when the test object is deleted.
FunctionalTest_L2::~FunctionalTest_L2() { std::memset(&l2, 0, sizeof l2); }

bool FunctionalTest_L2::start() {
    acknowledgeTestRequest();
    result = 0;
    finished = 0;
    l2.started = 1;
    subStep = 0;
    parsed = 0;
    // Candidates of an earlier run are cleared, so a shorter candidate list never leaves old slots
    // marked in use.
    std::memset(slots, 0, sizeof slots);
    if (TransactionRecord* r = GetTransactionRecord()) {
        WGetLocalDateTime(r->transactionDate, r->transactionTime);
        r->resetRequired = 1;
    }
    EPAP_MarkPortTrace(55555555);
    TraceLog(TRACE_INFO, "[FT]", "Start L2 functional tests");
    return true;
}

namespace {

// A hexadecimal value into a byte field of its slot: false when it is not
// hexadecimal or does not fit.
template <size_t N>
bool FillBytes(const std::string& hex, unsigned char (&field)[N], uint16_t* length) {
    std::string bytes;
    if (!DecodeHex(hex.data(), hex.size(), &bytes) || bytes.size() > N) return false;
    // Example: "A0000000" decodes to 4 bytes, so a field of N bytes takes at most 2N hex digits.
    // The field and length change only on success.
    std::memcpy(field, bytes.data(), bytes.size());
    *length = static_cast<uint16_t>(bytes.size());
    return true;
}

}  // namespace

int FunctionalTest_L2::parse() {
    // Parsed once: later sub-steps reuse the slots and record fields without reading the request
    // again.
    if (parsed != 0) return 0;
    // An empty code returns 0 without parsing, and parsed stays 0.
    if (testCode[0] == '\0') return 0;
    const EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 32;
    const Entries entries = ReadEntries(PosRequestText(c));
    std::string value;
    // A positive SQL2ST starts the dialogue at a later sub-step: for example, 3 starts it at the
    // first continue.
    if (FirstOf(entries, "SQL2ST", &value) && Decimal(value) > 0) subStep = Decimal(value);
    std::string amount, currency, cd;
    if (!FirstOf(entries, "D10", &amount) || !FirstOf(entries, "D0", &currency)) {
        TraceLog(TRACE_WARN, "[FT]", "Montant ou devise absent de la requete");
        return 32;
    }
    // Amount and currency are read as decimal numbers and marked present for the terminal
    // commands.
    r->amount = Decimal(amount);
    r->amountPresent = 1;
    r->currency = Decimal(currency);
    r->currencyPresent = 1;
    // SQCD must fit in the command field with its terminator; the transaction type is then derived
    // from it.
    if (!FirstOf(entries, "SQCD", &cd) || cd.empty() || cd.size() >= sizeof r->command) {
        TraceLog(TRACE_WARN, "[FT]", "SQCD absent de la requete");
        return 32;
    }
    CopyField(r->command, cd.c_str());
    SetTransactionTypeFromCommand();
    const std::vector<std::string> aids = ValuesOf(entries, "MD838");
    const std::vector<std::string> labels = ValuesOf(entries, "MD892");
    const std::vector<std::string> priorities = ValuesOf(entries, "MD861");
    const std::vector<std::string> data = ValuesOf(entries, "BF0C");
    // Only the first kOfflineCandidateSlots AIDs are used; the rest are traced and ignored.
    if (aids.size() > static_cast<size_t>(kOfflineCandidateSlots))
        TraceLog(TRACE_WARN, "[FT]", "Plus de dix candidats : %d ignores",
                 static_cast<int>(aids.size()) - kOfflineCandidateSlots);
    for (size_t k = 0; k < aids.size() && k < static_cast<size_t>(kOfflineCandidateSlots); ++k) {
        OfflineCandidate& slot = slots[k];
        // Candidate k takes the k-th label, priority and BF0C value when there are that many. One
        // not hexadecimal or too long clears every slot and fails the parse with 32.
        bool fits = !aids[k].empty() && FillBytes(aids[k], slot.aid, &slot.aidLength);
        if (fits && k < labels.size()) {
            fits = labels[k].size() < sizeof slot.label;
            if (fits) {
                CopyField(slot.label, labels[k].c_str());
                slot.labelLength = static_cast<uint16_t>(labels[k].size());
                slot.labelPresent = 1;
            }
        }
        if (fits && k < priorities.size()) {
            fits = FillBytes(priorities[k], slot.priority, &slot.priorityLength);
            slot.priorityPresent = fits ? 1 : 0;
        }
        if (fits && k < data.size()) {
            fits = FillBytes(data[k], slot.data, &slot.dataLength);
            slot.dataPresent = fits ? 1 : 0;
        }
        if (!fits) {
            TraceLog(TRACE_WARN, "[FT]", "Candidat %d invalide ou trop long", static_cast<int>(k) + 1);
            std::memset(slots, 0, sizeof slots);
            return 32;
        }
        // Marked in use only once all its parts were filled.
        slot.inUse = 1;
    }
    parsed = 1;
    return 0;
}

int FunctionalTest_L2::waitForCard() {
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return PV_CMD_INTERNAL;
    int status = HTML_DisplayMessage(kMessagePage, "", "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", "wait");
    if (status != 0) return status;
    CardReadRecord& card = r->cardReadRecord;
    card.chipRequested = 1;
    card.chipOptions = 0x12;
    card.keyAbortRequested = 1;
    card.keyAbortRequestedByte = 1;
    status = TermCardStatusOn(&card);
    // Waits only when the status request succeeded and no card is present yet; a card already
    // present skips the wait.
    if (status == 0 && card.presentCount == 0) {
        const WTimeStamp begin = WGetTimeStamp();
        for (;;) {
            char event[PAP_WAIT_TEXT] = {};
            // 0 brings an event, and only one starting with 'A' fetches the card result.
            // PV_NOT_YET means no event yet, and any other status ends the wait with that status.
            const int waited = EPAP_WaitEvent(kCardFunction, 200, event);
            if (waited == 0) {
                if (event[0] == 'A') status = TermGetCardResult(100);
                break;
            }
            if (waited != PV_NOT_YET) {
                status = waited;
                break;
            }
            // No card within the detection time: the test cannot go on.
            if (WIsTimeOut(begin, Options.DetectionTimeout)) {
                status = PV_NOT_YET;
                break;
            }
            plat::SleepMs(1);
        }
    }
    // The status request's script is left by its success: cleared around
    // the stop, as the card detection does.
    EPAP_ClearAll();
    TermCardStatusOff(&card);
    EPAP_ClearAll();
    return status;
}

void FunctionalTest_L2::processStep() {
    TransactionRecord* r = GetTransactionRecord();
    if (r == nullptr) {
        finished = 1;
        return;
    }
    const int parsedResult = parse();
    // A non-zero parse result, 32, becomes the test's result and ends it at once.
    if (parsedResult != 0) {
        // Without its amount, currency or command the dialogue means
        // nothing: the test fails.
        result = parsedResult;
        finished = 1;
        return;
    }
    POT& pot = r->pot;
    // One sub-step per processStep call. Sub-steps 0 to 4 each send one command and move on. A
    // failure jumps to 5, whose default branch aborts with "9001" and finishes.
    switch (subStep) {
        case 0:
            result = 0;
            subStep = 1;
            // A failed card wait skips to the abort with result 1.
            if (waitForCard() != 0) {
                TraceLog(TRACE_ERROR, "[L2_INSERT]", " Error during card insert");
                subStep = 5;
                result = 1;
            }
            break;
        case 1:
            subStep = 2;
            result = 0;
            if (slots[0].inUse == 0 &&
                startTransacTerminal(kCardFunction, &pot, r->amount, r->currency, slots) != 0) {
                TraceLog(TRACE_ERROR, "[L2_START]", " Error during Start Transaction command");
                subStep = 5;
                result = 1;
            }
            break;
        case 2:
            subStep = 3;
            result = 0;
            // With more than one candidate, slot 1's AID length is zeroed before the preval
            // command. Only answer 63 lets the dialogue go on.
            if (countCandidates(slots) > 1) {
                slots[1].aidLength = 0;
                if (prevalContinueTransacTerminal(kCardFunction, &pot, slots) != 63) {
                    TraceLog(TRACE_ERROR, "[L2_PREVAL]", " Error during preval Continue Transaction command");
                    subStep = 5;
                    result = 1;
                    break;
                }
            }
            // Slot 0 becomes the offline AID and label for the rest of the transaction.
            std::memcpy(r->offlineAid, slots[0].aid, slots[0].aidLength);
            r->offlineAidLength = slots[0].aidLength;
            CopyField(r->offlineLabel, slots[0].label);
            r->offlineLabelLength = static_cast<int32_t>(std::strlen(r->offlineLabel));
            break;
        case 3: {
            subStep = 4;
            result = 0;
            // Ten fixed characters followed by twenty '0', kept in l2.firstContinueText before the
            // call.
            const std::string actionCodes = std::string("DC70B80000") + std::string(20, '0');
            CopyField(l2.firstContinueText, actionCodes.c_str());
            const int answer = continueTransacTerminal(kCardFunction, &pot, "0003", actionCodes.c_str());
            // Answers 63 and 64 lead to the second continue; any other is shown and fails the
            // test.
            if (answer != 63 && answer != 64) {
                showFirstContinueFailure(answer, pot, "[L2_FIRST_CONTINUE]");
                result = 8;
                // A failed first continue ends the dialogue: no second
                // continue may turn it into a pass.
                subStep = 5;
            }
            break;
        }
        case 4:
            TraceLog(TRACE_INFO, "[L2_SECOND_CONTINUE]", "TVR correspond avec les TACs DENIAL demande du 2nd continue");
            subStep = 5;
            // Preset to value 0 with flag 1. The test passes only when the call returns 63, the
            // flag is still 1 and the value is 64; a value of 0 and any other value fail with
            // different traces.
            pot.authorisationMode.value = 0;
            pot.authorisationMode.flag = 1;
            if (secondContinueTransacTerminal(kCardFunction, &pot) == 63 && pot.authorisationMode.flag == 1) {
                if (pot.authorisationMode.value == 64) {
                    result = 0;
                } else if (pot.authorisationMode.value != 0) {
                    TraceLog(TRACE_ERROR, "[L2_SECOND_CONTINUE]", "Erreur de recuperation du crypto acquereur");
                    result = 8;
                } else {
                    TraceLog(TRACE_INFO, "[L2_SECOND_CONTINUE]",
                             "AAC demande par le terminal et correspond au TAC DENIAL donc refus");
                    result = 8;
                }
            } else {
                // No usable answer of the card: not a pass.
                TraceLog(TRACE_ERROR, "[L2_SECOND_CONTINUE]", "Erreur du 2nd continue");
                result = 8;
            }
            break;
        default:
            finished = 1;
            AbortTransaction("9001", 0);
            break;
    }
}
