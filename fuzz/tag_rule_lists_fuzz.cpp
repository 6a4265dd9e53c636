// Fuzz target of the rule lists of the options: the input is an option
// text, a zero byte, then the server request. The text is read as the list
// of card-removal exceptions (by itself and as the option loaded into the
// transaction record) and as the conditional request tags, matched against
// the request on an open session. No entry passes its 5 bytes, no list its
// 20 entries, and the tags copied fit the caller's buffer exactly.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "fuzz_session.h"
#include "station/options.h"
#include "station/text_field.h"
#include "transactions/tag_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static EFTCBox* context = OpenFuzzSession("/tmp/znp-fuzz-tag-rules-XXXXXX");
    if (size > 16384) return 0;
    TransactionRecord* record = GetTransactionRecord();
    Check(context != nullptr && record != nullptr, "session");
    const std::string all(reinterpret_cast<const char*>(input), size);
    const size_t zero = all.find('\0');
    const std::string option = all.substr(0, zero);
    const std::string request = zero == std::string::npos ? std::string() : std::string(all.c_str() + zero + 1);

    char entries[20][10];
    std::memset(entries, 'x', sizeof entries);
    int count = -1;
    const int parsed = ParseCardRemovalList(option.c_str(), entries, &count);
    Check(parsed == 0 || parsed == 1, "list result");
    Check(count >= 0 && count <= 20, "entry count");
    for (int i = 0; i < 20; ++i) {
        Check(entries[i][4] == '\0' && entries[i][9] == '\0', "entry texts end within their 5 bytes");
        Check((i < count) == (entries[i][0] != '\0'), "entries stored are the ones counted");
    }

    CopyField(record->service, "s0");
    CopyField(record->command, "c1");
    CopyField(Options.DeactivateCardRemovalFor, option.c_str());
    const int loaded = LoadCardRemovalExceptions();
    Check(loaded == 0 || loaded == 1, "load result");
    const int deactivated = IsCardRemovalDeactivated();
    Check(deactivated == 0 || deactivated == 1, "removal result");

    std::free(Options.ConditionalAdditionalTags);
    Options.ConditionalAdditionalTags = strdup(option.c_str());
    CopyField(context->serverRequest, request.c_str());
    for (const int room : {1, 16, 300}) {
        std::vector<char> out(static_cast<size_t>(room), '\0');
        const int selected = SelectConditionalAdditionalTags(out.data(), room);
        Check(selected >= -1 && selected <= 1, "selection result");
        Check(std::memchr(out.data(), '\0', out.size()) != nullptr, "the tags end within the buffer");
    }
    std::free(Options.ConditionalAdditionalTags);
    Options.ConditionalAdditionalTags = nullptr;
    return 0;
}
