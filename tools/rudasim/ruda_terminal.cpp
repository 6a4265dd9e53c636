/*
 * Simulates a RUDA terminal on a byte line. RudaScenario::Parse reads the script,
 * RudaTerminal::dispatch turns one request APDU into an Answer, and RudaBlockHandler frames the
 * traffic into NAD, PCB, LEN, data, LRC blocks. Incoming bytes are gathered until a block lacks
 * the more bit, then the message is checked, deciphered when the PCB says so, dispatched and
 * answered, with the scripted faults applied on the way out. Card events queue in the scenario. A
 * card-status or key request with nothing queued starts a watch, and a contactless start a wait,
 * which a later pushEvent ends by sending the event unasked. The handler's mutex covers the
 * exchange log and terminal state for both the line callback and the test's calls.
 */
#include "rudasim/ruda_terminal.h"

#include <openssl/evp.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "netsim/acquirer.h"

namespace rudasim {

namespace {

// The most data one block carries; longer messages are split.
constexpr int kBlockMax = 254;
// Number of full blocks, each marked more, that the endless fault sends.
constexpr int kEndlessBlocks = 64;  // past any receive room
// PCB bits: more blocks follow, and the message is enciphered (set on the first block only).
constexpr uint8_t kMore = 0x01, kCiphered = 0x02;

Bytes Status(uint16_t sw) { return {static_cast<uint8_t>(sw >> 8), static_cast<uint8_t>(sw)}; }

Bytes ToBytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// The block check is the XOR of every byte before it.
uint8_t Lrc(const std::string& bytes) {
    uint8_t lrc = 0;
    for (unsigned char c : bytes) lrc ^= c;
    return lrc;
}

// D0 60 00 00 and D0 61 00 00, the card-status forms that switch the readers off.
bool IsReadersOff(const Bytes& apdu) {
    return apdu.size() >= 4 && apdu[0] == 0xD0 && (apdu[1] == 0x60 || apdu[1] == 0x61) && apdu[2] == 0 &&
           apdu[3] == 0;
}

// Finds an element (depth first through constructed ones) in BER-TLV data.
bool FindElement(const uint8_t* p, size_t n, unsigned wanted, Bytes* out) {
    // Example: in E0 05 48 02 03 00 …, E0 is constructed (bit 20), so a search for 48 goes into
    // its value. Lengths take at most two extra bytes. A malformed length or a truncation ends the
    // search with false, even when the tag appears later.
    size_t i = 0;
    while (i < n) {
        // 00 and FF bytes between elements are padding and are skipped.
        if (p[i] == 0x00 || p[i] == 0xFF) {  // filler
            ++i;
            continue;
        }
        const bool constructed = (p[i] & 0x20) != 0;
        unsigned tag = p[i++];
        if ((tag & 0x1F) == 0x1F) {
            do {
                if (i >= n) return false;
                tag = tag << 8 | p[i];
            } while ((p[i++] & 0x80) != 0);
        }
        if (i >= n) return false;
        size_t length = p[i++];
        if (length & 0x80) {
            const size_t bytes = length & 0x7F;
            if (bytes == 0 || bytes > 2 || i + bytes > n) return false;
            length = 0;
            for (size_t k = 0; k < bytes; ++k) length = length << 8 | p[i++];
        }
        if (i + length > n) return false;
        if (tag == wanted) {
            out->assign(p + i, p + i + length);
            return true;
        }
        // Only constructed elements are searched inside; a primitive value is skipped whole.
        if (constructed && FindElement(p + i, length, wanted, out)) return true;
        i += length;
    }
    return false;
}

bool StartsWith(const Bytes& apdu, const Bytes& prefix) {
    return apdu.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), apdu.begin());
}

// Card-status requests and contactless starts wait for a card event; a
// card-status request that arms nothing (D0 60 00 00, D0 61 00 00: the
// readers switched off) is answered at once.
bool IsEventRequest(const Bytes& apdu) {
    // The readers-off forms are excluded first, so they never start a watch.
    if (IsReadersOff(apdu)) return false;
    return apdu.size() >= 2 && ((apdu[0] == 0xD0 && (apdu[1] == 0x60 || apdu[1] == 0x61)) ||
                                (apdu[0] == 0xC0 && apdu[1] == 0xA0));
}

std::optional<Bytes> HexWords(const std::vector<std::string>& w, size_t from, size_t to) {
    std::string joined;
    for (size_t i = from; i < to && i < w.size(); ++i) joined += w[i];
    return cardsim::ParseHex(joined);
}

// Triple DES in CBC mode with a zero IV and OpenSSL's default padding. A key that is not 24 bytes,
// or any failing cipher call (bad padding on decryption included), gives nullopt. The output
// buffer leaves room for a padding block.
std::optional<Bytes> Crypt(const Bytes& key, const Bytes& in, bool encrypt) {
    if (key.size() != 24) return std::nullopt;
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr) return std::nullopt;
    const unsigned char iv[8] = {};
    Bytes out(in.size() + 16);
    int n = 0, tail = 0;
    const bool ok = EVP_CipherInit_ex(ctx, EVP_des_ede3_cbc(), nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
                    EVP_CipherUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
                    EVP_CipherFinal_ex(ctx, out.data() + n, &tail) == 1;
    EVP_CIPHER_CTX_free(ctx);
    if (!ok) return std::nullopt;
    out.resize(static_cast<size_t>(n + tail));
    return out;
}

}  // namespace

std::optional<Bytes> Encipher(const Bytes& key, const Bytes& plain) { return Crypt(key, plain, true); }
std::optional<Bytes> Decipher(const Bytes& key, const Bytes& cipher) { return Crypt(key, cipher, false); }

// Example: 300 bytes give a block of 254 with the more bit, then a block of 46 without it. An
// empty message still gives one block with LEN 0, since the loop runs once.
std::string Blocks(uint8_t nad, const Bytes& message, bool ciphered) {
    std::string out;
    size_t at = 0;
    do {
        const size_t n = std::min<size_t>(kBlockMax, message.size() - at);
        const bool more = at + n < message.size();
        std::string block;
        block += static_cast<char>(nad);
        block += static_cast<char>((more ? kMore : 0) | (at == 0 && ciphered ? kCiphered : 0));
        block += static_cast<char>(n);
        block.append(message.begin() + static_cast<long>(at), message.begin() + static_cast<long>(at + n));
        block += static_cast<char>(Lrc(block));
        out += block;
        at += n;
    } while (at < message.size());
    return out;
}

const Bytes kDefaultAtr = {0x3B, 0x65, 0x00, 0x00, 0x20, 0x63, 0xCB, 0x6A, 0x00};

// A chip-inserted event: E0 holding 48 = 03 00, one 9F06 per AID in order, then the answer to
// reset as 63 when it is not empty, followed by 90 00.
Bytes ChipEvent(const std::vector<Bytes>& aids, const Bytes& atr) {
    Bytes inner = cardsim::Element(0x48, {0x03, 0x00});
    for (const Bytes& aid : aids) {
        const Bytes e = cardsim::Element(0x9F06, aid);
        inner.insert(inner.end(), e.begin(), e.end());
    }
    if (!atr.empty()) {
        const Bytes e = cardsim::Element(0x63, atr);
        inner.insert(inner.end(), e.begin(), e.end());
    }
    return cardsim::Concat({cardsim::Element(0xE0, inner), Status(0x9000)});
}

const Bytes kMuteAtr = {0x3B, 0x00};

// A mute card: 48 = 01 00 followed by the answer to reset, which is always included.
Bytes MuteEvent(const Bytes& atr) {
    const Bytes inner = cardsim::Concat({cardsim::Element(0x48, {0x01, 0x00}), cardsim::Element(0x63, atr)});
    return cardsim::Concat({cardsim::Element(0xE0, inner), Status(0x9000)});
}

// A stripe read: 48 = 00 05 and each non-empty track as 5F21, 5F22 or 5F23.
Bytes StripeEvent(const std::string& track1, const std::string& track2, const std::string& track3) {
    Bytes inner = cardsim::Element(0x48, {0x00, 0x05});
    const std::pair<unsigned, const std::string*> tracks[] = {{0x5F21, &track1}, {0x5F22, &track2}, {0x5F23, &track3}};
    for (const auto& [tag, text] : tracks) {
        if (text->empty()) continue;
        const Bytes e = cardsim::Element(tag, ToBytes(*text));
        inner.insert(inner.end(), e.begin(), e.end());
    }
    return cardsim::Concat({cardsim::Element(0xE0, inner), Status(0x9000)});
}

// A contactless answer is the scripted elements followed by the scripted status word, with no E0
// around them.
Bytes CtlsEvent(uint16_t sw, const Bytes& elements) { return cardsim::Concat({elements, Status(sw)}); }

// ---------------------------------------------------------------------------
// Scenario
// ---------------------------------------------------------------------------

std::optional<RudaScenario> RudaScenario::Parse(const std::string& text, const std::string& baseDir,
                                                std::string* error) {
    RudaScenario s;
    // The callback returns an empty string for a good line and the message otherwise, and
    // ReadScriptLines reports that message through error.
    const bool read = netsim::ReadScriptLines(
        text,
        [&](const std::string&, const std::vector<std::string>& w) -> std::string {
            const std::string& key = w[0];
            if (key == "key") {
                auto b = HexWords(w, 1, w.size());
                if (!b || b->size() != 24) return "key takes 24 hexadecimal bytes";
                s.key = *b;
                return {};
            }
            if (key == "card") {
                if (w.size() != 2) return "card FILE expected";
                // A relative card path is resolved against the scenario's directory. An absolute
                // path, or no directory, uses the word as given.
                const std::string path = w[1][0] == '/' || baseDir.empty() ? w[1] : baseDir + "/" + w[1];
                std::ifstream in(path);
                if (!in) return "cannot read " + path;
                std::ostringstream all;
                all << in.rdbuf();
                std::string why;
                auto card = cardsim::CardScenario::Parse(all.str(), &why);
                if (!card) return path + ": " + why;
                s.card = *card;
                return {};
            }
            if (key == "serial") {
                if (w.size() != 2 || w[1].empty()) return "serial TEXT or serial none expected";
                // "none": a terminal whose reset answers carry no serial number.
                s.serial = w[1] == "none" ? "" : w[1];
                return {};
            }
            if (key == "default") {
                auto b = HexWords(w, 1, w.size());
                if (!b || b->size() < 2) return "default takes an answer of 2 bytes or more";
                s.defaultAnswer = *b;
                return {};
            }
            if (key == "answer") {
                // Example: answer 00 a4 => 6a 82 once gives prefix 00 A4, answer 6A 82 and the
                // once flag. The answer ends at the first option word, since ff7c would otherwise
                // read as two hex bytes.
                const auto arrow = std::find(w.begin(), w.end(), "=>");
                if (arrow == w.end()) return "answer PREFIX => HEX expected";
                const size_t at = static_cast<size_t>(arrow - w.begin());
                AnswerRule rule;
                auto prefix = HexWords(w, 1, at);
                if (!prefix || prefix->empty()) return "answer: hexadecimal prefix expected";
                rule.prefix = *prefix;
                size_t end = at + 1;
                // The options end the answer ("ff7c" also reads as hexadecimal).
                const auto option = [](const std::string& word) {
                    return word == "ff7c" || word == "wrong-lrc" || word == "endless" || word == "silence" ||
                           word == "cipher" || word == "long-block" || word == "once";
                };
                while (end < w.size() && !option(w[end])) ++end;
                auto answer = HexWords(w, at + 1, end);
                if (!answer) return "answer: hexadecimal answer expected";
                rule.answer = *answer;
                // Every word after the first option must be an option; a hexadecimal word there is
                // refused.
                for (size_t i = end; i < w.size(); ++i) {
                    if (w[i] == "ff7c") rule.faults.ff7c = true;
                    else if (w[i] == "wrong-lrc") rule.faults.wrongLrc = true;
                    else if (w[i] == "endless") rule.faults.endless = true;
                    else if (w[i] == "silence") rule.faults.silence = true;
                    else if (w[i] == "cipher") rule.faults.cipher = true;
                    else if (w[i] == "long-block") rule.faults.longBlock = true;
                    else if (w[i] == "once") rule.once = true;
                    else return "answer: unknown option " + w[i];
                }
                s.rules.push_back(rule);
                return {};
            }
            if (key == "event") {
                if (w.size() < 2) return "event KIND expected";
                const std::string& kind = w[1];
                if (kind == "chip") {
                    std::vector<Bytes> aids;
                    Bytes atr = kDefaultAtr;
                    // AIDs and atr HEX may come in any order. The last atr wins, and without one
                    // the default answer to reset is used.
                    for (size_t i = 2; i < w.size(); ++i) {
                        if (w[i] == "atr") {
                            auto a = i + 1 < w.size() ? cardsim::ParseHex(w[i + 1]) : std::nullopt;
                            if (!a) return "event chip: atr HEX expected";
                            atr = *a;
                            ++i;
                            continue;
                        }
                        auto aid = cardsim::ParseHex(w[i]);
                        if (!aid || aid->empty()) return "event chip: AID expected, got " + w[i];
                        aids.push_back(*aid);
                    }
                    s.events.push_back(ChipEvent(aids, atr));
                } else if (kind == "mute") {
                    Bytes atr = kMuteAtr;
                    // Either mute alone, or mute atr HEX with a non-empty answer to reset.
                    if (w.size() != 2) {
                        auto a = w.size() == 4 && w[2] == "atr" ? cardsim::ParseHex(w[3]) : std::nullopt;
                        if (!a || a->empty()) return "event mute: [atr HEX] expected";
                        atr = *a;
                    }
                    s.events.push_back(MuteEvent(atr));
                } else if (kind == "stripe") {
                    std::string t[3];
                    // The condition amounts to i < w.size(). Each trackN must be followed by its
                    // text, and unnamed tracks stay empty and are left out of the event.
                    for (size_t i = 2; i + 1 < w.size() + 1; i += 2) {
                        if (i + 1 >= w.size()) return "event stripe: trackN TEXT pairs expected";
                        if (w[i] == "track1") t[0] = w[i + 1];
                        else if (w[i] == "track2") t[1] = w[i + 1];
                        else if (w[i] == "track3") t[2] = w[i + 1];
                        else return "event stripe: unknown " + w[i];
                    }
                    s.events.push_back(StripeEvent(t[0], t[1], t[2]));
                } else if (kind == "removal") {
                    if (w.size() > 3 || (w.size() == 3 && w[2] != "when-asked"))
                        return "event removal takes nothing or when-asked";
                    // A removal is not an event. It records how many events precede it, and falls
                    // due once that many have been taken. when-asked keeps it for a card-status
                    // request.
                    s.removals.push_back(s.events.size());
                    s.removalsWhenAsked.push_back(w.size() == 3);
                } else if (kind == "ctls") {
                    auto sw = w.size() >= 3 ? cardsim::ParseHex(w[2]) : std::nullopt;
                    if (!sw || sw->size() != 2) return "event ctls SW [HEX] expected";
                    auto elements = HexWords(w, 3, w.size());
                    if (!elements) return "event ctls: hexadecimal elements expected";
                    // The status word is the first word after ctls; the elements are the remaining
                    // words joined.
                    s.events.push_back(CtlsEvent(static_cast<uint16_t>((*sw)[0] << 8 | (*sw)[1]), *elements));
                } else if (kind == "key") {
                    auto code = w.size() == 3 ? cardsim::ParseHex(w[2]) : std::nullopt;
                    if (!code || code->empty()) return "event key CODE expected";
                    s.events.push_back(
                        cardsim::Concat({cardsim::Element(0xE0, cardsim::Element(0xDFA205, *code)), Status(0x9000)}));
                } else if (kind == "raw") {
                    auto b = HexWords(w, 2, w.size());
                    if (!b || b->size() < 2) return "event raw: an answer of 2 bytes or more expected";
                    s.events.push_back(*b);
                } else {
                    return "unknown event: " + kind;
                }
                return {};
            }
            // Lines none of the above claim go to the level-2, then screen, then service parsers.
            // The first that claims the line decides, and its error (empty when good) is returned.
            std::string level2Error;
            if (ParseLevel2Statement(s.level2, w, &level2Error)) return level2Error;
            std::string screenError;
            if (s.screen.parse(w, &screenError)) return screenError;
            std::string why;
            if (ParseServiceStatement(s.services, w, &why)) return why;
            return "unknown statement: " + key;
        },
        error);
    if (!read) return std::nullopt;
    return s;
}

std::optional<RudaScenario> RudaScenario::FromFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        if (error != nullptr) *error = "cannot read " + path;
        return std::nullopt;
    }
    std::ostringstream all;
    all << in.rdbuf();
    // The file's directory becomes the base for its card statements; a bare file name gives none.
    const size_t slash = path.rfind('/');
    return Parse(all.str(), slash == std::string::npos ? "" : path.substr(0, slash), error);
}

// ---------------------------------------------------------------------------
// Dispatcher
// ---------------------------------------------------------------------------

RudaTerminal::RudaTerminal(RudaScenario scenario) : scenario_(std::move(scenario)) {
    // The EMV card model exists only when a card file was given. Without it, NAD 11 requests get
    // the default answer.
    if (scenario_.card) card_ = std::make_unique<cardsim::EmvCard>(*scenario_.card);
}

// Takes the front queued event as the answer and counts it, which drives due removals and the
// reader state.
bool RudaTerminal::takeEvent(Bytes* answer) {
    if (scenario_.events.empty()) return false;
    *answer = scenario_.events.front();
    scenario_.events.pop_front();
    ++eventsTaken_;
    noteEvent(*answer);
    return true;
}

// A chip card inserted stays in the reader (with its answer to reset), read
// or mute, until a removal.
void RudaTerminal::noteEvent(const Bytes& answer) {
    // The status word is left out of the search. Only events with an E0 and a non-empty 48 change
    // the state. Low bits 03, or 01 00, put a card in (mute for the latter), 00 00 takes it out,
    // and others such as a stripe's 00 05 leave it as it was.
    Bytes e0, status, atr;
    if (answer.size() < 2 || !FindElement(answer.data(), answer.size() - 2, 0xE0, &e0)) return;
    if (!FindElement(e0.data(), e0.size(), 0x48, &status) || status.empty()) return;
    const bool mute = status[0] == 0x01 && (status.size() < 2 || status[1] == 0x00);
    if ((status[0] & 0x03) == 0x03 || mute) {
        cardIn_ = true;
        mute_ = mute;
        // The previous card's answer to reset is dropped first, so a new card without 63 reports
        // none.
        atr_.clear();
        if (FindElement(e0.data(), e0.size(), 0x63, &atr)) atr_ = atr;
    } else if (status[0] == 0x00 && (status.size() < 2 || status[1] == 0x00)) {
        cardIn_ = false;
    }
}

// What a card-status request learns at once: the chip card in the reader
// (48 = 03 00 with its answer to reset; 01 00 when it is mute), or no card
// (48 = 00 00).
Bytes RudaTerminal::cardState() const {
    // Example: a mute card with answer to reset 3B 00 gives E0 { 48 01 00, 63 3B 00 } 90 00.
    const uint8_t state = !cardIn_ ? 0x00 : mute_ ? 0x01 : 0x03;
    Bytes inner = cardsim::Element(0x48, {state, 0x00});
    if (cardIn_ && !atr_.empty()) {
        const Bytes e = cardsim::Element(0x63, atr_);
        inner.insert(inner.end(), e.begin(), e.end());
    }
    return cardsim::Concat({cardsim::Element(0xE0, inner), Status(0x9000)});
}

// Only a running watch takes the event at once; it ends the watch and gives back the NAD that
// armed it. Otherwise the event is queued for the next request that takes one, and false is
// returned.
bool RudaTerminal::pushEvent(const Bytes& answer, uint8_t* nad) {
    if (!watching_) {
        scenario_.events.push_back(answer);
        return false;
    }
    watching_ = false;
    ++eventsTaken_;
    noteEvent(answer);
    *nad = watchNad_;
    return true;
}

RudaTerminal::Answer RudaTerminal::dispatch(uint8_t nad, const Bytes& apdu) {
    Answer a;
    // Scripted answers come first, so a prefix can override any built-in handling. The first
    // matching rule in script order wins, and a once rule is erased after its one use.
    for (auto it = scenario_.rules.begin(); it != scenario_.rules.end(); ++it) {
        if (!StartsWith(apdu, it->prefix)) continue;
        a.payload = it->answer;
        a.faults = it->faults;
        if (it->once) scenario_.rules.erase(it);
        return a;
    }
    // The level-2 and service simulations go next; each returns false for requests that are not
    // theirs.
    if (AnswerLevel2(scenario_.level2, level2Record_, apdu, &a.payload)) return a;
    if (AnswerService(scenario_.services, serviceRecord_, scenario_.serial, nad, apdu, &a.payload)) return a;
    // Readers off and the abort end the card watch; the abort first answers
    // the watch (9F 41, the merchant's abort), then itself.
    if (IsReadersOff(apdu)) {
        // Readers off gets the default answer and ends any watch without an event.
        watching_ = false;
        a.payload = scenario_.defaultAnswer;
        return a;
    }
    if (StartsWith(apdu, {0xD0, 0xFF})) {
        // The abort answers a running watch with 9F 41 ahead of its own answer, then falls through
        // to the later steps for that own answer.
        if (watching_) a.before = Status(0x9F41);
        watching_ = false;
    }
    if (apdu == Bytes{0xD0, 0x61, 0x03, 0x00}) {
        // A key wait: the next event queued, else 90 00 and the watch runs
        // until a key is pushed.
        if (takeEvent(&a.payload)) return a;
        a.payload = Status(0x9000);
        watching_ = true;
        watchNad_ = nad;
        return a;
    }
    // Computed before any event is taken here. A removal is due when the events taken have reached
    // the count recorded with the front removal.
    const bool removalDue = !scenario_.removals.empty() && scenario_.removals.front() <= eventsTaken_;
    // Only C0 A0 passes this test. With no event queued, the handler holds the request unanswered
    // until pushEvent.
    if (IsEventRequest(apdu) && apdu[0] != 0xD0) {
        // A contactless start: the next event, or a wait for one.
        a.wait = !takeEvent(&a.payload);
        return a;
    }
    if (IsEventRequest(apdu)) {
        // A card-status request: a queued event, else the card's state at
        // once and the watch runs until the next card event (a removal due
        // goes right after the state when the card is in, and so does the
        // notice of a mute card that stays in).
        if (!removalDue && takeEvent(&a.payload)) return a;
        a.payload = cardState();
        if (removalDue) {
            // The removal is used up even when no card is in; the request then starts a watch.
            scenario_.removals.erase(scenario_.removals.begin());
            if (!scenario_.removalsWhenAsked.empty())
                scenario_.removalsWhenAsked.erase(scenario_.removalsWhenAsked.begin());
            if (cardIn_) {
                cardIn_ = false;
                a.after = cardsim::Concat({cardsim::Element(0xE0, cardsim::Element(0x48, {0x00, 0x00})), Status(0x9000)});
                return a;
            }
        }
        // A mute card still in the reader is reported again straight after the state, so no watch
        // is armed.
        if (cardIn_ && mute_) {
            // The terminal tries the mute card again and tells it at once:
            // the notice is the watch's event.
            a.after = MuteEvent(atr_);
            return a;
        }
        watching_ = true;
        watchNad_ = nad;
        return a;
    }
    // D0 00 and D0 0A are both resets.
    if (StartsWith(apdu, {0xD0, 0x00}) || StartsWith(apdu, {0xD0, 0x0A})) {
        // A reset answers with the terminal's serial number (none: 90 00 alone).
        const Bytes serial(scenario_.serial.begin(), scenario_.serial.end());
        a.payload = serial.empty() ? Status(0x9000)
                                   : cardsim::Concat({cardsim::Element(0xE0, cardsim::Element(0x9F1E, serial)),
                                                      Status(0x9000)});
        return a;
    }
    ScreenAnswer screen;
    // The screen simulation's immediate answer, later answer and delay are copied over unchanged.
    if (AnswerScreen(scenario_.screen, screens_, apdu, &screen)) {
        a.payload = screen.payload;
        a.after = screen.after;
        a.afterDelayMs = screen.afterDelayMs;
        return a;
    }
    // A due removal marked when-asked waits for a card-status request. Otherwise the first other
    // request reaching this point gets 48 = 01 00 instead of its own answer.
    const bool whenAsked = !scenario_.removalsWhenAsked.empty() && scenario_.removalsWhenAsked.front();
    if (removalDue && !whenAsked) {
        // Any other request is told of the removal (48 = 01 00).
        scenario_.removals.erase(scenario_.removals.begin());
        if (!scenario_.removalsWhenAsked.empty())
            scenario_.removalsWhenAsked.erase(scenario_.removalsWhenAsked.begin());
        cardIn_ = false;
        a.payload = cardsim::Concat({cardsim::Element(0xE0, cardsim::Element(0x48, {0x01, 0x00})), Status(0x9000)});
        return a;
    }
    // NAD 11 requests go to the EMV card model when one was loaded; everything else gets the
    // scenario's default answer.
    if (nad == 0x11 && card_ != nullptr) {
        a.payload = card_->respond(apdu);
        return a;
    }
    a.payload = scenario_.defaultAnswer;
    return a;
}

// ---------------------------------------------------------------------------
// Transport
// ---------------------------------------------------------------------------

void RudaBlockHandler::onBytes(linesim::LineContext& line, const std::string& bytes) {
    // Bytes may arrive in any chunks; pending_ keeps the unfinished part between calls.
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ += bytes;
    for (;;) {
        if (pending_.size() < 3) return;
        // A block is NAD, PCB, LEN, LEN data bytes and LRC, so 4 + LEN bytes. At least three bytes
        // are needed to read LEN.
        const size_t whole = 4 + static_cast<unsigned char>(pending_[2]);
        if (pending_.size() < whole) return;
        const std::string block = pending_.substr(0, whole);
        pending_.erase(0, whole);
        // A bad LRC in any block marks the whole message, which is still gathered and then
        // answered 9F 01.
        if (Lrc(block.substr(0, whole - 1)) != static_cast<unsigned char>(block[whole - 1])) lrcOk_ = false;
        blocks_.push_back(ToBytes(block));
        message_.insert(message_.end(), block.begin() + 3, block.end() - 1);
        // The message ends with the first block whose PCB lacks the more bit. Its data is every
        // gathered block's data, in order.
        if ((static_cast<unsigned char>(block[1]) & kMore) == 0) request(line);
    }
}

void RudaBlockHandler::request(linesim::LineContext& line) {
    Exchange e;
    e.received = std::chrono::steady_clock::now();
    e.blocks = std::move(blocks_);
    blocks_.clear();
    // NAD and PCB come from the first block. There is always one, since request runs right after a
    // block is added.
    e.nad = e.blocks.front()[0];
    e.pcb = e.blocks.front()[1];
    e.lrcOk = lrcOk_;
    e.apdu = std::move(message_);
    message_.clear();
    // The per-message state is reset before dispatch, so bytes of the next message start fresh.
    lrcOk_ = true;
    RudaTerminal::Answer a;
    if (!e.lrcOk) {
        a.payload = Status(0x9F01);
    } else if ((e.pcb & kCiphered) != 0) {
        e.ciphered = true;
        // Ciphered data is deciphered with the scenario key. The last four plain bytes are a
        // big-endian sequence number and the rest is the APDU. A failed decipher, or fewer than
        // four bytes, answers 9F 53 without dispatching.
        const auto plain = Decipher(terminal_.scenario().key, e.apdu);
        if (!plain || plain->size() < 4) {
            a.payload = Status(0x9F53);
        } else {
            const size_t n = plain->size() - 4;
            e.sequence = static_cast<uint32_t>((*plain)[n]) << 24 | static_cast<uint32_t>((*plain)[n + 1]) << 16 |
                         static_cast<uint32_t>((*plain)[n + 2]) << 8 | (*plain)[n + 3];
            e.apdu.assign(plain->begin(), plain->begin() + static_cast<long>(n));
            a = terminal_.dispatch(e.nad, e.apdu);
        }
    } else {
        a = terminal_.dispatch(e.nad, e.apdu);
    }
    e.answer = a.payload;
    exchanges_.push_back(e);
    // A contactless start with no event is logged unanswered. pushEvent later completes this
    // exchange and sends the event on waitingNad_.
    if (a.wait) {
        waiting_ = true;
        waitingNad_ = e.nad;
        return;
    }
    answer(line, e.nad, a);
    exchanges_.back().answered = std::chrono::steady_clock::now();
}

void RudaBlockHandler::answer(linesim::LineContext& line, uint8_t nad, const RudaTerminal::Answer& a) {
    // silence sends nothing: no before answer, no payload, no later answer.
    if (a.faults.silence) return;
    if (!a.before.empty()) line.send(Blocks(nad, a.before, false));
    Bytes message = a.payload;
    bool ciphered = false;
    if (a.faults.cipher) {
        Bytes plain = message;
        // The cipher fault appends the line clock's milliseconds, big-endian, as the sequence and
        // enciphers. If enciphering fails, the plain answer is sent without the cipher bit.
        const uint32_t seq = static_cast<uint32_t>(line.nowMs());
        for (int shift : {24, 16, 8, 0}) plain.push_back(static_cast<uint8_t>(seq >> shift));
        auto cipher = Encipher(terminal_.scenario().key, plain);
        if (cipher) {
            message = *cipher;
            ciphered = true;
        }
    }
    // ff7c puts an element with tag FF7C and two value bytes ahead of the answer's data, after any
    // enciphering.
    if (a.faults.ff7c) message.insert(message.begin(), {0xFF, 0x7C, 0x02, 0xAA, 0xBB});
    // endless sends only full blocks of 5A bytes, all marked more, so the message never ends. The
    // PCB is changed after framing, hence the LRC is recomputed. The payload and any later answer
    // are not sent.
    if (a.faults.endless) {
        Bytes chunk(kBlockMax, 0x5A);
        std::string out;
        for (int i = 0; i < kEndlessBlocks; ++i) {
            std::string block = Blocks(nad, chunk, false);
            block[1] = static_cast<char>(kMore);
            block.back() = static_cast<char>(Lrc(block.substr(0, block.size() - 1)));
            out += block;
        }
        line.send(out);
        return;
    }
    std::string out = Blocks(nad, message, ciphered);
    if (a.faults.wrongLrc) {
        // wrongLrc flips the low bit of the first block's LRC only; LEN at out[2] locates that
        // block's end.
        const size_t first = 4 + static_cast<unsigned char>(out[2]);
        out[first - 1] = static_cast<char>(out[first - 1] ^ 0x01);
    }
    if (a.faults.longBlock) {
        // NAD, PCB (more follow), LEN 255, 255 bytes, LRC: a block no RUDA
        // block can be.
        std::string block{static_cast<char>(nad), static_cast<char>(kMore), static_cast<char>(0xFF)};
        block.append(255, static_cast<char>(0x5A));
        block += static_cast<char>(Lrc(block));
        // The oversize block goes ahead of the answer's own blocks.
        out = block + out;
    }
    // An empty payload, as with a late barcode, sends nothing at once. A later answer still goes,
    // after its delay when one is set.
    if (!message.empty()) line.send(out);
    if (!a.after.empty() && a.afterDelayMs > 0)
        line.sendLater(Blocks(nad, a.after, false), a.afterDelayMs);
    else if (!a.after.empty())
        line.send(Blocks(nad, a.after, false));
}

// The handler uses no timers.
void RudaBlockHandler::onTimer(linesim::LineContext&, int) {}

// The accessors lock the same mutex as the line callbacks and return copies.
std::vector<Exchange> RudaBlockHandler::exchanges() {
    std::lock_guard<std::mutex> lock(mutex_);
    return exchanges_;
}

ScreenRecord RudaBlockHandler::screens() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminal_.screens();
}

RudaServiceRecord RudaBlockHandler::serviceRecord() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminal_.serviceRecord();
}

RudaLevel2Record RudaBlockHandler::level2Record() {
    std::lock_guard<std::mutex> lock(mutex_);
    return terminal_.level2Record();
}

// Two cases. A contactless start held by request gets the event as its answer, on the NAD it came
// with. Otherwise the terminal decides: a watch takes it now and it is logged as an unasked
// exchange, or it is queued and an empty string means nothing to send.
std::string RudaBlockHandler::pushEvent(const Bytes& answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!waiting_) {
        uint8_t nad = 0;
        if (!terminal_.pushEvent(answer, &nad)) return {};
        Exchange e;
        e.nad = nad;
        e.answer = answer;  // an answer the terminal sent unasked
        e.received = e.answered = std::chrono::steady_clock::now();
        exchanges_.push_back(e);
        return Blocks(nad, answer, false);
    }
    waiting_ = false;
    if (!exchanges_.empty()) {
        exchanges_.back().answer = answer;
        exchanges_.back().answered = std::chrono::steady_clock::now();
    }
    return Blocks(waitingNad_, answer, false);
}

// handler_ keeps a plain pointer to the handler whose ownership passes to sim_.
RudaSim::RudaSim(RudaScenario scenario)
    : handler_(new RudaBlockHandler(std::move(scenario))),
      sim_(std::unique_ptr<linesim::FrameHandler>(handler_)) {}

void RudaSim::pushEvent(const Bytes& answer) {
    // Only a non-empty result is injected; queued events go out later as answers to requests.
    const std::string now = handler_->pushEvent(answer);
    if (!now.empty()) sim_.inject(now);
}

// Polls the exchange log until n exchanges exist or the timeout passes. Between checks it waits
// for the received bytes to grow, with 20 as that wait's bound.
bool RudaSim::waitExchanges(size_t n, int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (handler_->exchanges().size() >= n) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        // Every request arrives as bytes the program wrote: wait for more.
        const size_t have = sim_.received().size();
        sim_.waitReceived(have + 1, 20);
    }
}

}  // namespace rudasim
