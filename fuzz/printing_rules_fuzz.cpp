// Fuzz target of the printing rules: the input is a rule string, a zero
// byte, then the server answer (a tag message of any shape). The rule chosen
// for the answer's D16 and RS is expanded on the answer for both options,
// and so is the rule string itself as a format. The expansion never passes
// its 5120 characters, says its length, and the chosen format is a part of
// the rules.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "core/trace.h"
#include "fuzz_check.h"
#include "transactions/tag_rules.h"

namespace {

std::string TwoAfter(const std::string& answer, const std::string& key) {
    const size_t at = answer.find(key);
    return at == std::string::npos ? std::string() : answer.substr(at + key.size(), 2);
}

void Expand(std::string_view format, PrintingRuleKind kind, const std::string& answer) {
    std::string out = "left over";
    const int length = ExpandPrintingFormat(format, kind, answer.c_str(), "E6 DU RECORD", "E7 DU RECORD", &out);
    Check(length == -1 || (length >= 0 && static_cast<size_t>(length) == out.size()), "length");
    Check(length == -1 || out.size() <= 5120, "expansion within 5120 characters");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static const bool quiet = WSysSetTraceHook(nullptr) == 1;  // the trace lines would only slow it down
    (void)quiet;
    if (size > 16384) return 0;
    const std::string all(reinterpret_cast<const char*>(input), size);
    const size_t zero = all.find('\0');
    const std::string rules = all.substr(0, zero);
    const std::string answer = zero == std::string::npos ? std::string() : std::string(all.c_str() + zero + 1);
    const std::string d16 = TwoAfter(answer, "{D16}"), rs = TwoAfter(answer, "{RS}");
    for (const PrintingRuleKind kind : {PrintingRuleKind::Additional, PrintingRuleKind::Card}) {
        std::string format = "left over";
        const int found = SelectPrintingRule(rules.c_str(), kind, "s0", "c1", d16.c_str(), rs.c_str(), &format);
        Check(found == 0 || found == 1, "selection result");
        Check(found == 1 || format.empty(), "no format without a rule");
        Check(found == 0 || rules.find(format + ";") != std::string::npos, "the format is a part of the rules");
        if (found == 1) Expand(format, kind, answer);
        Expand(rules, kind, answer);
    }
    Check(!CodeInCondition(rules, ""), "an empty code is never found");
    return 0;
}
