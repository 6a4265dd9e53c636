// Fuzz target of the functional-test request reader: any bytes (up to a
// request's 10240 characters) as the cash register's request, read by the
// GUI, request and level-2 tests' parsers. Whatever the text, the process
// tag reader keeps its separators, the message lists keep their counts
// paired and their values within 49 characters, an embedded request taken
// is a whole message that fits the request buffer, and the level-2
// candidates stay within their ten slots and their fields.
#include <cstdint>
#include <cstring>
#include <string>

#include "core/tag_buffer.h"
#include "fuzz_check.h"
#include "fuzz_session.h"
#include "offline/functional_tests.h"
#include "station/eft_context.h"

namespace {

void CheckSeparators() {
    const ATAG_BUFFER* tags = TAG_GetProcessBuffer();
    Check(std::strcmp(tags->openSeparator, "{") == 0, "open separator changed");
    Check(std::strcmp(tags->closeSeparator, "}") == 0, "close separator changed");
    Check(std::strcmp(tags->endTag, "{F}") == 0, "end tag changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-functional-XXXXXX");
    const size_t n = size < static_cast<size_t>(TAG_MESSAGE_MAX_CHARS) ? size : TAG_MESSAGE_MAX_CHARS;
    std::memset(context->posRequest, 0, sizeof context->posRequest);
    std::memcpy(context->posRequest, input, n);
    const std::string original(context->posRequest);

    {
        FunctionalTest_Gui gui;
        const int parsed = gui.parse();
        Check(parsed == 0 || parsed == 2, "unexpected GUI parse result");
        if (parsed == 0) {
            Check(gui.indexes.size() == gui.types.size(), "indexes and types not paired");
            Check(gui.messages.size() == gui.customTypes.size(), "messages and types not paired");
        }
        for (const auto* list : {&gui.indexes, &gui.types, &gui.messages, &gui.customTypes})
            for (const std::string& v : *list) Check(v.size() <= 49, "list value over 49 characters");
        CheckSeparators();
    }
    {
        FunctionalTest_L2 l2;
        const int parsed = l2.parse();
        Check(parsed == 0 || parsed == 32, "unexpected level-2 parse result");
        for (const OfflineCandidate& slot : l2.slots) {
            Check(slot.aidLength <= sizeof slot.aid, "AID over its slot");
            Check(slot.priorityLength <= sizeof slot.priority, "priority over its slot");
            Check(slot.dataLength <= sizeof slot.data, "data over its slot");
            Check(std::memchr(slot.label, 0, sizeof slot.label) != nullptr, "label not terminated");
            Check(slot.inUse == 0 || slot.aidLength > 0, "slot in use without AID");
        }
        CheckSeparators();
    }
    {
        // Last: a good parse replaces the request with the embedded one.
        FunctionalTest_Req req;
        const int parsed = req.parse();
        Check(parsed == 0 || parsed == 1, "unexpected request parse result");
        if (parsed == 0) {
            Check(req.request.size() <= static_cast<size_t>(TAG_MESSAGE_MAX_CHARS), "embedded request too long");
            Check(req.request.size() >= 3 && req.request.compare(req.request.size() - 3, 3, "{F}") == 0,
                  "embedded request without end tag");
            Check(std::string(context->posRequest) == req.request, "request buffer not the embedded request");
        } else {
            Check(std::string(context->posRequest) == original, "request changed by a failed parse");
        }
        CheckSeparators();
    }
    return 0;
}
