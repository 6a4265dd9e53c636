// The terminal's EMV level-2 operations of the RUDA terminal simulator.
#include "rudasim/ruda_level2_sim.h"

#include "rudasim/ruda_screens.h"

#include <map>

namespace rudasim {

using cardsim::Bytes;

namespace {

// The status word 90 00 that closes every answer built here.
Bytes Status9000() { return {0x90, 0x00}; }

// Builds the body of an E2 template: for each candidate in order, its AID as 9F06, then its label
// as 50 only when the label is non-empty. No candidates give empty data.
Bytes CandidateList(const std::vector<std::pair<Bytes, std::string>>& candidates) {
    Bytes list;
    for (const auto& [aid, label] : candidates) {
        list = cardsim::Concat({list, cardsim::Element(0x9F06, aid)});
        if (!label.empty()) list = cardsim::Concat({list, cardsim::Element(0x50, Bytes(label.begin(), label.end()))});
    }
    return list;
}

}  // namespace

// Returns false only when the first word is not l2, so the caller can try its other parsers. Every
// l2 line, good or malformed, returns true, with *error set when malformed. Any l2 line with a
// second word enables the script before the subcommand is checked.
bool ParseLevel2Statement(RudaLevel2Script& s, const std::vector<std::string>& w, std::string* error) {
    if (w.empty() || w[0] != "l2") return false;
    if (w.size() < 2) {
        *error = "l2 candidates|card|outcome expected";
        return true;
    }
    s.enabled = true;
    if (w[1] == "candidates") {
        for (size_t i = 2; i < w.size(); ++i) {
            // Each word is AID[:LABEL]. Without a colon, npos makes substr take the whole word and
            // the label stays empty. For example A0000000031010:DEBIT gives the AID bytes A0 00 00
            // 00 03 10 10 and the label DEBIT.
            const size_t colon = w[i].find(':');
            auto aid = cardsim::ParseHex(w[i].substr(0, colon));
            if (!aid || aid->empty()) {
                *error = "l2 candidates: hexadecimal AID expected in " + w[i];
                return true;
            }
            s.candidates.emplace_back(*aid, colon == std::string::npos ? "" : w[i].substr(colon + 1));
        }
        return true;
    }
    if (w[1] == "card") {
        // Names map to EMV tags. Card objects keep statement order, repeats are kept, and later l2
        // card lines append to what is there.
        static const std::map<std::string, unsigned> kTags = {
            {"pan", 0x5A},    {"exp", 0x5F24},     {"track2", 0x57}, {"tvr", 0x95},   {"tsi", 0x9B},
            {"cvm", 0x9F34},  {"aip", 0x82},       {"cid", 0x9F27},  {"ac", 0x9F26},  {"cvmlist", 0x8E},
            {"svc", 0x5F30},  {"cdol1", 0x8C},     {"cdol2", 0x8D},  {"atc", 0x9F36}, {"iad", 0x9F10},
        };
        for (size_t i = 2; i < w.size(); ++i) {
            const size_t eq = w[i].find('=');
            // A word without '=' or with an unknown name leaves tag at end, so value stays empty
            // and substr(eq + 1) is never reached with npos. A found value therefore guarantees a
            // valid tag below.
            const auto tag = eq == std::string::npos ? kTags.end() : kTags.find(w[i].substr(0, eq));
            auto value = tag == kTags.end() ? std::nullopt : cardsim::ParseHex(w[i].substr(eq + 1));
            if (!value) {
                *error = "l2 card: NAME=HEX expected in " + w[i];
                return true;
            }
            s.card.emplace_back(tag->second, *value);
        }
        return true;
    }
    if (w[1] == "outcome") {
        const std::map<std::string, uint8_t> kinds = {{"E3", 0xE3}, {"E4", 0xE4}, {"E5", 0xE5}};
        // Exactly four words are required. The short-circuit means w[2] is read only after w[3]
        // matched, so a shorter line is never indexed past its end. 183 sets the first continue's
        // outcome and 184 the second's.
        const auto kind = w.size() == 4 ? kinds.find(w[3]) : kinds.end();
        if (kind == kinds.end() || (w[2] != "183" && w[2] != "184")) {
            *error = "l2 outcome 183|184 E3|E4|E5 expected";
            return true;
        }
        (w[2] == "183" ? s.firstOutcome : s.secondOutcome) = kind->second;
        return true;
    }
    *error = "l2: unknown statement " + w[1];
    return true;
}

// Only DE D1 and DE D2 of four bytes or more are answered, and only once an l2 statement enabled
// the script. Anything else returns false so the dispatcher moves on.
bool AnswerLevel2(const RudaLevel2Script& s, RudaLevel2Record& r, const Bytes& apdu, Bytes* answer) {
    if (!s.enabled || apdu.size() < 4 || apdu[0] != 0xDE || (apdu[1] != 0xD1 && apdu[1] != 0xD2)) return false;
    if (apdu[1] == 0xD1) {
        ++r.starts;
        *answer = cardsim::Concat({cardsim::Element(0xE2, CandidateList(s.candidates)), Status9000()});
        return true;
    }
    // DE D2: the E0 tells the operation: the amount for the first continue,
    // candidate AIDs alone for the pre-validation, else the second continue.
    Bytes e0;
    // The data is taken from offset 5, past a one-byte Lc. The last E0 found wins, and a request
    // with no E0 records an empty one.
    if (apdu.size() > 5) {
        for (const auto& [tag, value] : TlvElements(Bytes(apdu.begin() + 5, apdu.end())))
            if (tag == 0xE0) e0 = value;
    }
    r.continueRequests.push_back(e0);
    bool amount = false;
    std::vector<Bytes> aids;
    for (const auto& [tag, value] : TlvElements(e0)) {
        if (tag == 0x9F02) amount = true;
        if (tag == 0x9F06) aids.push_back(value);
    }
    // Example: an E0 holding only two 9F06 AIDs is a pre-validation, answered with those AIDs in
    // the order sent. One that also holds 9F02 is a first continue.
    if (!amount && !aids.empty()) {
        // The candidates sent, with the labels the scenario gives them.
        ++r.prevalidations;
        std::vector<std::pair<Bytes, std::string>> kept;
        for (const Bytes& aid : aids) {
            std::string label;
            // The label comes from the last scripted candidate with that AID. An AID the script
            // does not list is answered without a 50 label.
            for (const auto& c : s.candidates)
                if (c.first == aid) label = c.second;
            kept.emplace_back(aid, label);
        }
        *answer = cardsim::Concat({cardsim::Element(0xE2, CandidateList(kept)), Status9000()});
        return true;
    }
    // Any other E0, an empty one included, is a second continue. The outcome byte (E3 by default)
    // becomes the answer's template tag, holding every scripted card object in order.
    const uint8_t kind = amount ? s.firstOutcome : s.secondOutcome;
    ++(amount ? r.firstContinues : r.secondContinues);
    Bytes data;
    for (const auto& [tag, value] : s.card) data = cardsim::Concat({data, cardsim::Element(tag, value)});
    *answer = cardsim::Concat({cardsim::Element(kind, data), Status9000()});
    return true;
}

}  // namespace rudasim
