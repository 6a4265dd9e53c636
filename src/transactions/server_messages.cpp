/*
 * Builds and checks the tag messages exchanged with the server. Direct-mode and cancellation
 * requests are written through the process tag writer into the context's server request. An answer
 * is accepted only when it is a whole message, echoes the record's SV and CD with SS "A" and a
 * two-digit RS (outside direct connection), and repeats the request's UUID. An inconsistent answer
 * gets RS "37" in place, and a cross-transaction event is queued among the end-of-transaction
 * requests, which the queue functions expose and clear. Terminal statuses become the record's
 * two-digit result code with the matching display.
 */
#include "transactions/server_messages.h"

#include <strings.h>

#include <cstring>

#include "core/helpers.h"
#include "core/tag_buffer.h"
#include "core/tag_dictionary.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "protocols/pv_status.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/manual_entry.h"

namespace {

// Function-local static, so the queue exists on first use. It keeps the end-of-transaction
// requests in the order queued, shared by every caller, until ClearEndOfTransactionRequests
// empties it.
std::vector<std::string>& Queue() {
    static std::vector<std::string> queue;
    return queue;
}

// A private reader over a copy of a tag message (the process reader and
// writer stay untouched); false when the text holds no whole message.
struct PrivateTags {
    ATAG_BUFFER tags;
    std::string text;
    bool ok = false;
    explicit PrivateTags(const char* message) {
        ATAG_Init(&tags);
        if (message == nullptr) return;
        // The copy stops at TAG_MESSAGE_MAX_CHARS even without a NUL. A text lacking the "{F}" end
        // tag leaves ok false, so no reader is built on a partial message.
        text.assign(message, strnlen(message, TAG_MESSAGE_MAX_CHARS));
        if (text.find("{F}") == std::string::npos) return;
        // The copy is padded with NULs to the buffer size the reader is given, so values cut from
        // text by hand can end in padding.
        text.resize(TAG_MESSAGE_BUFFER_SIZE, '\0');
        ok = ATAG_InitRead(&tags, text.data(), TAG_MESSAGE_BUFFER_SIZE, 0) == 1;
    }
    // The value of the first occurrence, or nullopt-like false.
    bool get(const char* code, std::string* value) {
        // The thread_local buffer is shared by every call on the thread, so the value is copied
        // into *value before another call can overwrite it.
        static thread_local char out[TAG_MESSAGE_BUFFER_SIZE];
        if (ATAG_Get(&tags, code, out, sizeof out, 1) != 1) return false;
        *value = out;
        return true;
    }
};

// Each code listed here must carry, in every occurrence in the answer, the value it has in the
// request.
constexpr const char* kComparedTags[] = {"UUID"};
// Tags copied into a cross-transaction event. The output follows the order of the message, not the
// order of this list.
constexpr const char* kEventTags[] = {"PS", "CD", "D10", "UUID", "D7V", "RS"};

// The event tags of a message in their order, under "<prefix>:<code>".
bool AppendEventTags(const char* message, const char* prefix, std::string* out) {
    PrivateTags t(message);
    if (!t.ok) return false;
    ATAG_InitRead(&t.tags, t.text.data(), TAG_MESSAGE_BUFFER_SIZE, 0);
    static thread_local char code[TAG_MESSAGE_BUFFER_SIZE], value[TAG_MESSAGE_BUFFER_SIZE];
    for (;;) {
        // Every listed tag is appended as prefix, code and value, e.g. "{R:RS}05". A code repeated
        // in the message is appended each time.
        const int got = ATAG_GetNext(&t.tags, code, sizeof code, value, sizeof value);
        if (got != 1) break;
        for (const char* wanted : kEventTags)
            if (std::strcmp(code, wanted) == 0) *out += "{" + std::string(prefix) + ":" + code + "}" + value;
    }
    return true;
}

// Two decimal digits: anything else would reach the cash register as a
// result code it cannot read.
bool IsResultCode(const char* rs) {
    return std::strlen(rs) == 2 && rs[0] >= '0' && rs[0] <= '9' && rs[1] >= '0' && rs[1] <= '9';
}

// Replaces the first value of a code where it stands, so that the tags keep
// their order.
void ReplaceInPlace(char* message, size_t size, const char* code, const char* value) {
    // At most size-1 characters are read, so the copy never runs past the buffer.
    std::string text(message, strnlen(message, size - 1));
    const std::string key = std::string("{") + code + "}";
    const size_t at = text.find(key);
    if (at == std::string::npos) return;
    const size_t start = at + key.size();
    const size_t end = text.find('{', start);
    // The value runs to the next '{' or to the end of the text; e.g. "{RS}05{F}" with "37" gives
    // "{RS}37{F}".
    text.replace(start, (end == std::string::npos ? text.size() : end) - start, value);
    // A result that would not fit with its NUL leaves the message unchanged.
    if (text.size() >= size) return;
    std::memcpy(message, text.c_str(), text.size() + 1);
}

// Shows a text id on "P5" under the transaction title.
void ShowOnP5(const char* textId) {
    const TransactionRecord* r = GetTransactionRecord();
    TOC_DisplayById("P5", r != nullptr ? r->titleId : nullptr, textId);
}

// Adds D12 and, when the first card-event text exists, D1R (no card-event
// text is kept by the card reading yet).
bool AddLanguageTags() {
    const EFTCBox* c = GetEftContext();
    // True only when D12 was written; without a context the language written is 0.
    return TAG_SetInt("D12", c != nullptr ? c->posLanguage : 0) == 1;
}

}  // namespace

void QueueEndOfTransactionRequest(const std::string& text) { Queue().push_back(text); }
const std::vector<std::string>& EndOfTransactionRequests() { return Queue(); }
void ClearEndOfTransactionRequests() { Queue().clear(); }

std::string JoinStrings(const std::vector<std::string>& texts, const char* separator) {
    std::string joined;
    for (size_t i = 0; i < texts.size(); ++i) {
        // A null separator joins with nothing; e.g. {"UUID","D7V"} with ", " gives "UUID, D7V".
        if (i != 0) joined += separator != nullptr ? separator : "";
        joined += texts[i];
    }
    return joined;
}

void ReportTerminalResult(int status) {
    TransactionRecord* r = GetTransactionRecord();
    // The value 0xFFFF, like a missing record, leaves the record untouched.
    if (r == nullptr || status == 0xFFFF) return;
    switch (status) {
        case PV_ALL_FINE:
            CopyField(r->resultCode, "01");
            return;
        case PV_APP_UNKNOWN:
            CopyField(r->resultCode, "99");
            ShowOnP5("ZNP_DSP_USER_APP_ISO_TRACK_NOT_READ");
            HTML_DisplayMessage("talvo/xxdmess.html", nullptr, "ZNP_DSP_HOLDER_APP_ISO_TRACK_NOT_READ", "error");
            return;
        case PV_PER_UNKNOWN:
        case PV_PROTO_ERROR:
            CopyField(r->resultCode, "34");
            ShowOnP5("ZNP_DSP_USER_SYS_ERR_PINPAD_FAILURE");
            r->resetRequired = 0;
            return;
        // Both pinpad-failure statuses share a display and clear resetRequired. Only the access
        // error (32) also pauses with WSleep.
        case PV_PER_ACCES:
            CopyField(r->resultCode, "32");
            ShowOnP5("ZNP_DSP_USER_SYS_ERR_PINPAD_FAILURE");
            WSleep(4000);
            r->resetRequired = 0;
            return;
        case PV_NET_FAILED:
        case PV_NET_TIMEOUT:
            CopyField(r->resultCode, "31");
            ShowOnP5("ZNP_DSP_USER_SYS_ERR_LAN_FAILURE");
            return;
        case PV_NOT_YET:
            CopyField(r->resultCode, "30");
            return;
        case PV_CTL_ERROR:
            CopyField(r->resultCode, "99");
            return;
        case PV_CMD_VERIF_NF:
            CopyField(r->resultCode, "11");
            return;
        case PV_CMD_MUTE_CARD:
            CopyField(r->resultCode, "20");
            r->step = 1;
            r->processingMode = 4;
            return;
        default:
            CopyField(r->resultCode, "99");
            ShowOnP5("ZNP_DSP_USER_SYS_ERR_UNKNOWN");
            return;
    }
}

// Returns 1 when any compared tag differs, 0 otherwise, and pushes the differing codes into
// *differing when given. A request or answer that is not a whole message, a request without the
// tag, or an answer with no occurrence of it all count as agreeing.
int CompareRequestResponseTags(const char* request, const char* answer, std::vector<std::string>* differing) {
    PrivateTags req(request), ans(answer);
    int differ = 0;
    for (const char* code : kComparedTags) {
        std::string a;
        if (!req.ok || !ans.ok || !req.get(code, &a)) continue;
        // Every occurrence in the answer must be the request's: an answer
        // carrying a second, other UUID is not this transaction's either.
        bool differs = false;
        const std::string key = std::string("{") + code + "}";
        for (size_t at = ans.text.find(key); at != std::string::npos; at = ans.text.find(key, at + 1)) {
            const size_t start = at + key.size();
            const size_t end = ans.text.find('{', start);
            std::string b = ans.text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            // Cuts at the first NUL, since a value at the end of the padded copy would otherwise
            // carry the padding and never equal the request's.
            b.resize(strnlen(b.c_str(), b.size()));
            if (b != a) differs = true;
        }
        if (differs) {
            differ = 1;
            if (differing != nullptr) differing->push_back(code);
        }
    }
    return differ;
}

// Empty when either message is not whole. Otherwise the request tags under R and the answer tags
// under A are base64-encoded as the message of event 20 in an s10/c47 request.
std::string BuildCrossTransactionEvent(const char* request, const char* answer) {
    std::string text;
    if (!AppendEventTags(request, "R", &text) || !AppendEventTags(answer, "A", &text)) return {};
    return "{SV}s10{CD}c47{event-id}20{message}" + WBase64Encode(text) + "{F}";
}

int CheckServerResponse() {
    EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return -1;
    // Forces a terminator at the buffer end before the answer is read as a C string.
    c->serverAnswer[sizeof c->serverAnswer - 1] = '\0';
    // An unreadable answer or one without "{F}" is not an answer yet: 0, with no rewrite and no
    // event.
    if (TAG_InitRead(c->serverAnswer, TAG_MESSAGE_MAX_CHARS, 0) != 1 ||
        std::strstr(c->serverAnswer, "{F}") == nullptr)
        return 0;
    // Outside direct connection the answer must say SS "A" in any case, echo the record's SV and
    // CD exactly and carry a two-digit RS. Any other answer is logged as a syntax error.
    if (Options.DirectServerConnection != 1) {
        char ss[8] = "", sv[8] = "", cd[8] = "", rs[8] = "";
        const bool ok = TAG_Get("SS", ss, sizeof ss, 1) == 1 && strcasecmp(ss, "A") == 0 &&
                        TAG_Get("SV", sv, sizeof sv, 1) == 1 && std::strcmp(sv, r->service) == 0 &&
                        TAG_Get("CD", cd, sizeof cd, 1) == 1 && std::strcmp(cd, r->command) == 0 &&
                        TAG_Get("RS", rs, sizeof rs, 1) == 1 && IsResultCode(rs);
        if (!ok) {
            TraceLog(TRACE_ERROR, "[SRV]", "Erreur de syntaxe de la reponse du serveur %s", c->serverAnswer);
            return 0;
        }
    }
    const char* request = c->sentServerRequest;
    std::vector<std::string> differing;
    // The comparison uses the request as it was sent, sentServerRequest, not the one held in
    // serverRequest.
    if (CompareRequestResponseTags(request, c->serverAnswer, &differing) == 0) {
        TraceLog(TRACE_INFO, "[SRV]", "Reponse du serveur recu");
        logATAG(kLoggerEftagResponse, WLOG_DEBUG, c->serverAnswer);
        return 1;
    }
    TraceLog(TRACE_ERROR, "[SRV]", "Incoherence entre la requete initiale et la reponse du serveur, tags: %s",
             JoinStrings(differing, ", ").c_str());
    logATAG(kLoggerCrossRequest, WLOG_DEBUG, request);
    logATAG(kLoggerCrossResponse, WLOG_DEBUG, c->serverAnswer);
    TAG_InitRead(c->serverAnswer, TAG_MESSAGE_MAX_CHARS, 0);
    // An answer without RS is still reported as inconsistent (0), but it is neither rewritten nor
    // queued as an event.
    if (TAG_GetLength("RS") >= 0) {
        TraceLog(TRACE_WARN, "[SRV]", "Transformation du code reponse en eftag_result_srv_syntax (%d)", 37);
        ReplaceInPlace(c->serverAnswer, sizeof c->serverAnswer, "RS", "37");
        // The event is built after the rewrite, so its answer part carries RS 37. It goes out
        // later with the other end-of-transaction requests.
        QueueEndOfTransactionRequest(BuildCrossTransactionEvent(request, c->serverAnswer));
    }
    return 0;
}

// 0 when the request was written, 1 otherwise, including a missing context or record. A zero flag
// builds a fresh request from the record with fixed D16, D15 and D2F values. Any other flag
// reloads the request already in serverRequest, so only the language tag is added.
int BuildDirectModeRequest(int flag) {
    EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 1;
    bool ok = true;
    if (flag == 0) {
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        // The && chain stops at the first tag that fails, leaving a partial request and returning
        // 1.
        ok = LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1 && TAG_Set("SV", r->service) == 1 &&
             TAG_Set("CD", r->command) == 1 && TAG_SetLong("D10", r->amount) == 1 &&
             TAG_SetInt("D0", r->currency) == 1 && TAG_Set("E7", r->e7) == 1 && TAG_Set("PS", r->station) == 1 &&
             TAG_Set("SS", "R") == 1 && TAG_Set("D16", "A2") == 1 && TAG_Set("D15", "0") == 1 &&
             TAG_Set("D2F", "9999999999999999999D1212") == 1;
    } else {
        ok = LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1;
    }
    return ok && AddLanguageTags() ? 0 : 1;
}

// Same contract as BuildDirectModeRequest, but amount and currency come from the arguments, null
// strings are written as empty values, and PS takes requestStation when it is set, else station.
int BuildCancelRequest(int flag, const char* d16, const char* sequence, const char* islandLabel, int currency,
                       int amount, const char* e7) {
    EFTCBox* c = GetEftContext();
    const TransactionRecord* r = GetTransactionRecord();
    if (c == nullptr || r == nullptr) return 1;
    auto text = [](const char* s) { return s != nullptr ? s : ""; };
    bool ok = true;
    if (flag == 0) {
        std::memset(c->serverRequest, 0, sizeof c->serverRequest);
        ok = LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1 && TAG_Set("SV", r->service) == 1 &&
             TAG_Set("CD", r->command) == 1 && TAG_SetLong("D10", amount) == 1 && TAG_SetInt("D0", currency) == 1 &&
             (r->e7[0] == '\0' || TAG_Set("E7", r->e7) == 1) &&
             TAG_Set("PS", r->requestStation[0] != '\0' ? r->requestStation : r->station) == 1 &&
             TAG_Set("SS", "R") == 1 && TAG_Set("D16", text(d16)) == 1 && TAG_Set("D9R", text(sequence)) == 1 &&
             TAG_Set("D7V", text(islandLabel)) == 1 && TAG_Set("DAN", "1") == 1 && TAG_Set("E7", text(e7)) == 1 &&
             TAG_Set("D15", "0") == 1;
    } else {
        ok = LoadTagMessage(c->serverRequest, sizeof c->serverRequest, 0) == 1;
    }
    return ok && AddLanguageTags() ? 0 : 1;
}
