// RUDA terminal simulator: the EMV level-2 operations the terminal runs on
// the program's behalf (DE D1 start, DE D2 pre-validation, first and second
// continue), as scenario statements (see tools/README.md):
//   l2 candidates AID[:LABEL]...
//   l2 card [pan=HEX] [exp=YYMMDD] [track2=HEX] [tvr=HEX] [tsi=HEX] [cvm=HEX]
//           [aip=HEX] [cid=HEX] [ac=HEX] [cvmlist=HEX] [svc=HEX] [cdol1=HEX] [cdol2=HEX]
//   l2 outcome 183|184 E3|E4|E5
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cardsim/emv_card.h"

namespace rudasim {

struct RudaLevel2Script {
    bool enabled = false;  // an l2 statement was given
    // The candidate applications: AID bytes and label.
    std::vector<std::pair<cardsim::Bytes, std::string>> candidates;
    // The card's data objects given back by the continues, by tag, in order.
    std::vector<std::pair<unsigned, cardsim::Bytes>> card;
    uint8_t firstOutcome = 0xE3;
    uint8_t secondOutcome = 0xE3;
};

// What the program asked of the level-2 operations.
struct RudaLevel2Record {
    int starts = 0;
    int prevalidations = 0;
    int firstContinues = 0;
    int secondContinues = 0;
    // The E0 of each DE D2 request, in order.
    std::vector<cardsim::Bytes> continueRequests;
};

// True when the words are an l2 statement (*error set when malformed).
bool ParseLevel2Statement(RudaLevel2Script& s, const std::vector<std::string>& w, std::string* error);

// The answer of a level-2 request (DE D1, DE D2): true with *answer, false
// when the request is not one or no l2 statement was given.
bool AnswerLevel2(const RudaLevel2Script& s, RudaLevel2Record& r, const cardsim::Bytes& apdu,
                  cardsim::Bytes* answer);

}  // namespace rudasim
