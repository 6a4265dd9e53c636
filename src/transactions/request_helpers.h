// Small helpers the card and cheque paths share: commands compared without
// letter case, the result code of the record, whether the current network
// resource is the company's ("TALVO" label), a tag of a message, and the
// acknowledgement of a request.
#pragma once
#include <strings.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "core/tag_buffer.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "transactions/pos_answer.h"

inline bool CdIs(const char* cd, const char* value) { return strcasecmp(cd, value) == 0; }

inline bool CdIn(const char* cd, std::initializer_list<const char*> values) {
    for (const char* v : values)
        if (CdIs(cd, v)) return true;
    return false;
}

inline void SetRs(TransactionRecord* r, const char* rs) {
    std::snprintf(r->resultCode, sizeof r->resultCode, "%s", rs);
}

inline bool LabelIsTalvo(const EFTCBox* c) {
    if (c->netResourceIndex < 0 || c->netResourceIndex >= kNetResourceCount) return false;
    return strncasecmp(c->netResources[c->netResourceIndex].label, "TALVO", 5) == 0;
}

// Tag of a message bound for reading: true when present (value in out).
inline bool GetTagOf(char* message, const char* code, char* out, int size) {
    out[0] = '\0';
    if (TAG_InitRead(message, kPosBufferSize, 0) != 1) return false;
    return TAG_Get(code, out, size, 1) == 1;
}

// Acknowledges the request with '0' + code. A refused request (code other
// than 0) sends the loop back to idle; an accepted one keeps its service and
// command for the answer. True when the request goes on.
inline bool AcknowledgeRequest(EFTCBox* c, TransactionRecord* r, int code) {
    std::memset(c->posAnswer, 0, sizeof c->posAnswer);
    std::memset(c->posRequest, 0, sizeof c->posRequest);
    EFTOC_SetPosEventFlag(c, 0);
    c->posAnswer[0] = static_cast<char>('0' + code);
    r->posAnswerState = 1;
    if (code != 0) {
        c->loopState = 0;
        r->step = 0;
        return false;
    }
    SaveRequestServiceCommand(r->service, r->command);
    return true;
}
