/*
 * Simulates a payment acquirer host for tests by parsing a line-per-answer script into AnswerPlans
 * and answering frames on accepted links with them. Script text goes through ReadScriptLines and
 * SplitWords into ParsePlanLine, which hands server-answer keys to ParseServerAnswerOption.
 * BuildReply later turns a plan and its request into bytes, cut offsets, delays and an
 * after-action, using BuildServerAnswerTags and BuildUnsolicitedFrames. AcquirerSim runs one
 * serving thread that records greetings, requests, closing messages, bookings and link ends under
 * one mutex and signals a condition variable so tests can wait on them. Plans with a chip port
 * relay card commands over the same link through a ChipDialogue before the final answer goes out.
 */
#include "netsim/acquirer.h"

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>

#include "netsim/chip_dialogue.h"

namespace netsim {

namespace {

// Time allowed for each TLS server handshake in startTls, in milliseconds.
constexpr int kTlsHandshakeMs = 5000;

// Parses a whole decimal count for script options: empty text, any character left after the
// number, and negative values fail. For example "250" gives 250, while "250ms" and "-1" return
// false and leave *out untouched.
bool ToInt(const std::string& text, long* out) {
    if (text.empty()) return false;
    char* end = nullptr;
    const long v = std::strtol(text.c_str(), &end, 10);
    if (*end != '\0' || v < 0) return false;
    *out = v;
    return true;
}

// One-line summary of a message for the log. S is cut to 100 characters and the body is shown by
// size, plus up to 200 characters of its decoded text when DecodeFieldBody accepts it.
std::string Describe(const NetMessage& m) {
    std::ostringstream s;
    s << "K=" << m.K << " S=" << m.S.substr(0, 100) << " U=" << m.U << " A=" << m.A << " M=" << m.M.size() << " bytes";
    if (auto tags = DecodeFieldBody(m.M)) s << " " << tags->substr(0, 200);
    // Relayed terminal bodies may hold card data: only their size is shown.
    else if (!m.M.empty() && m.M.size() <= 16 && m.A != "1200") s << " \"" << m.M << "\"";
    return s.str();
}

// Waits ms milliseconds in 5 ms steps so a stop request is seen quickly. Returns false as soon as
// stop is set, true once the time has passed, and true at once for zero or negative ms.
bool SleepUnlessStopped(int ms, const std::atomic<bool>& stop) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        if (stop.load()) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

}  // namespace

// Splits a script line at spaces, tabs and line ends outside double quotes. Quote marks toggle
// quoting and are dropped, so answer body="A B" gives answer and body=A B, and "" alone yields one
// empty word. An unclosed quote keeps the rest of the line in the last word.
std::vector<std::string> SplitWords(const std::string& line) {
    std::vector<std::string> words;
    std::string word;
    bool inWord = false, quoted = false;
    for (char c : line) {
        if (c == '"') {
            quoted = !quoted;
            inWord = true;
            continue;
        }
        if (!quoted && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
            continue;
        }
        word += c;
        inWord = true;
    }
    if (inWord) words.push_back(word);
    return words;
}

// Turns one script line into an AnswerPlan, or nullopt with *error set. silent, close and reset
// take no options; raw takes hexadecimal bytes and then=; relay and fetch build relay frames;
// answer takes an optional bare type as its first option plus key=value options. Keys not handled
// here go on to ParseServerAnswerOption.
std::optional<AnswerPlan> ParsePlanLine(const std::string& line, std::string* error) {
    const std::vector<std::string> words = SplitWords(line);
    AnswerPlan plan;
    if (words.empty()) {
        *error = "empty line";
        return std::nullopt;
    }
    const std::string& verb = words[0];
    if (verb == "silent" || verb == "close" || verb == "reset") {
        plan.kind = verb == "silent" ? AnswerPlan::Kind::Silent
                    : verb == "close" ? AnswerPlan::Kind::Close
                                      : AnswerPlan::Kind::Reset;
        if (words.size() > 1) {
            *error = "'" + verb + "' takes nothing more";
            return std::nullopt;
        }
        return plan;
    }
    if (verb == "raw") {
        plan.kind = AnswerPlan::Kind::Raw;
        std::string hex;
        // Hex may be spread over several words, which are joined before conversion, so raw 0A 0B0C
        // sends three bytes. then= words may sit anywhere among them.
        for (size_t i = 1; i < words.size(); ++i) {
            // then=close or then=reset after the bytes.
            if (words[i] == "then=close" || words[i] == "then=reset") {
                plan.after = words[i] == "then=close" ? AnswerPlan::After::Close : AnswerPlan::After::Reset;
                continue;
            }
            hex += words[i];
        }
        auto bytes = HexToBytes(hex);
        if (!bytes || bytes->empty()) {
            *error = "raw needs hexadecimal bytes";
            return std::nullopt;
        }
        plan.raw = *bytes;
        return plan;
    }
    // relay and fetch differ only in which of the two relay frames they ask for; a bare fetch word
    // after relay adds the fetch frame as well.
    const bool relay = verb == "relay" || verb == "fetch";
    if (verb != "answer" && !relay) {
        *error = "unknown verb '" + verb + "'";
        return std::nullopt;
    }
    // Relay plans keep type 1200 and start with an empty body, since only answer accepts the bare
    // type word.
    if (relay) {
        plan.kind = AnswerPlan::Kind::Relay;
        plan.type = "1200";
        plan.relayCommand = verb == "relay";
        plan.relayFetch = verb == "fetch";
        plan.body = "";
    }
    for (size_t i = 1; i < words.size(); ++i) {
        const std::string& w = words[i];
        const size_t eq = w.find('=');
        if (eq == std::string::npos) {
            if (relay && w == "fetch") {
                plan.relayFetch = true;
            } else if (w == "echo" && !relay) {
                plan.echo = true;
            } else if (w == "reply") {
                plan.reply = true;
            } else if (w == "chip" && !relay) {
                plan.chipPort = 0;
            } else if (w == "card" && !relay) {
                plan.cardTags = true;
            } else if (w == "book" && !relay) {
                plan.book = true;
            } else if (w == "bytewise") {
                plan.bytewise = true;
            } else if (i == 1 && !relay) {
                plan.type = w;
            } else {
                *error = "unknown option '" + w + "'";
                return std::nullopt;
            }
            continue;
        }
        const std::string key = w.substr(0, eq);
        const std::string value = w.substr(eq + 1);
        // A key whose value fails ToInt, such as delay=soon, falls through the chain to
        // ParseServerAnswerOption, which does not know it, so the line fails as a bad option.
        long n = 0;
        if (relay && key == "port" && ToInt(value, &n)) {
            plan.relayPort = static_cast<int>(n);
        } else if (!relay && key == "chip" && ToInt(value, &n)) {
            plan.chipPort = static_cast<int>(n);
        } else if (relay && key == "app" && !value.empty()) {
            plan.relayApplication = value;
        } else if (key == "key") {
            plan.key = value;
        } else if (key == "S") {
            plan.S = value;
        } else if (key == "U") {
            plan.U = value;
        } else if (key == "body") {
            plan.body = value;
        } else if (key == "tags") {
            // tags= takes readable tags and stores their encoded field body, while body= stores
            // the text as it is.
            plan.body = EncodeFieldBody(value);
        } else if (key == "rs" && !value.empty()) {
            plan.rs = value;
        } else if (key == "bodyhex") {
            auto bytes = HexToBytes(value);
            if (!bytes) {
                *error = "bodyhex is not hexadecimal";
                return std::nullopt;
            }
            plan.body = *bytes;
        } else if (key == "delay" && ToInt(value, &n)) {
            plan.delayMs = static_cast<int>(n);
        } else if (key == "gap" && ToInt(value, &n)) {
            plan.gapMs = static_cast<int>(n);
        } else if (key == "copies" && ToInt(value, &n) && n >= 1) {
            plan.copies = static_cast<int>(n);
        } else if (key == "split") {
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                if (!ToInt(item, &n)) {
                    *error = "split wants offsets: " + value;
                    return std::nullopt;
                }
                plan.cuts.push_back(static_cast<size_t>(n));
            }
        } else if (key == "long" && value.size() >= 3 && value[1] == ':' && ToInt(value.substr(2), &n) &&
                   std::string("KSUAM").find(value[0]) != std::string::npos) {
            // long=M:300 makes BuildReply replace field M with 300 filler characters; the letter
            // must be one of K, S, U, A or M.
            plan.longRubrique = value[0];
            plan.longLength = static_cast<size_t>(n);
        } else if (key == "truncate" && ToInt(value, &n) && n >= 1) {
            plan.truncate = static_cast<size_t>(n);
        } else if (key == "then" && (value == "close" || value == "reset")) {
            plan.after = value == "close" ? AnswerPlan::After::Close : AnswerPlan::After::Reset;
        } else if (std::string why; ParseServerAnswerOption(key, value, &plan.server, &why)) {
        } else if (!why.empty()) {
            *error = why;
            // why is declared in the else-if chain so it stays in scope here: non-empty means the
            // server option key was known but its value was bad, empty means no handler knew the
            // key.
            return std::nullopt;
        } else {
            *error = "bad option '" + w + "'";
            return std::nullopt;
        }
    }
    return plan;
}

// Feeds each meaningful line of a script to take. A # outside double quotes starts a comment;
// blank and comment-only lines are skipped but still counted, so the number in *error matches the
// line in the file. The first non-empty string take returns stops reading and becomes "line N:
// ..." in *error when error is not null.
bool ReadScriptLines(const std::string& text,
                     const std::function<std::string(const std::string& line, const std::vector<std::string>& words)>& take,
                     std::string* error) {
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        bool quoted = false;
        for (size_t i = 0; i < line.size(); ++i) {
            if (line[i] == '"') quoted = !quoted;
            if (line[i] == '#' && !quoted) {
                line.erase(i);
                break;
            }
        }
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty()) continue;
        const std::string why = take(line, words);
        if (!why.empty()) {
            if (error != nullptr) *error = "line " + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

// A line starting with default sets the fallback plan and one starting with echo sets the plan for
// ECHO_ASKED greetings, the last such line winning; every other line is appended to plans in file
// order. The keyword is cut off before the rest is parsed as a plan line.
std::optional<AcquirerScenario> AcquirerScenario::Parse(const std::string& text, std::string* error) {
    AcquirerScenario scenario;
    const bool read = ReadScriptLines(
        text,
        [&](const std::string& line, const std::vector<std::string>& words) -> std::string {
            const bool isDefault = words[0] == "default";
            const bool isEcho = words[0] == "echo";
            // find returns the keyword's own position because it is the first word; adding its
            // length, 7 or 4, leaves only the text after it.
            const std::string planText = isDefault ? line.substr(line.find("default") + 7)
                                         : isEcho  ? line.substr(line.find("echo") + 4)
                                                   : line;
            std::string why;
            auto plan = ParsePlanLine(planText, &why);
            if (!plan) return why;
            if (isDefault)
                scenario.fallback = *plan;
            else if (isEcho)
                scenario.echo = *plan;
            else
                scenario.plans.push_back(*plan);
            return {};
        },
        error);
    if (!read) return std::nullopt;
    return scenario;
}

// Reads the whole file into memory and parses it; a file that cannot be opened gives nullopt with
// *error naming the path.
std::optional<AcquirerScenario> AcquirerScenario::FromFile(const std::string& path, std::string* error) {
    std::ifstream in(path);
    if (!in) {
        *error = "cannot read " + path;
        return std::nullopt;
    }
    std::stringstream s;
    s << in.rdbuf();
    return Parse(s.str(), error);
}

// Echo plan with type 9997 and body ECHO, all other fields at their AnswerPlan defaults.
AnswerPlan AcquirerScenario::DefaultEcho() {
    AnswerPlan plan;
    plan.type = "9997";
    plan.body = "ECHO";
    return plan;
}

// Builds the S field of a relay frame from the port, the application name and a two-digit mesStat.
// The text goes through a 128-byte buffer, so anything past 127 characters is cut.
std::string RelayDescriptor(int port, const std::string& application, int mesStat) {
    char text[128];
    std::snprintf(text, sizeof text, "XPRO/2/001/%s/0000000000000000/%d/0/00000000/00000000/010/%02d/",
                  application.c_str(), port, mesStat);
    return text;
}

// Turns a plan and its request into the bytes to send, the cut offsets, the gap between pieces,
// the delay before sending and what to do with the link afterwards. Silent, Close and Reset return
// before any bytes are set; Raw sends its bytes with no copies, cuts or truncation; Relay sends up
// to two frames; Answer builds one frame and repeats it copies times.
Reply BuildReply(const AnswerPlan& plan, const NetMessage& request, const std::string& maskedPan,
                 const std::string& expiry) {
    Reply reply;
    reply.delayMs = plan.delayMs;
    reply.after = plan.after;
    switch (plan.kind) {
        case AnswerPlan::Kind::Silent:
            return reply;
        case AnswerPlan::Kind::Close:
            reply.after = AnswerPlan::After::Close;
            return reply;
        case AnswerPlan::Kind::Reset:
            reply.after = AnswerPlan::After::Reset;
            return reply;
        case AnswerPlan::Kind::Raw:
            reply.send = true;
            reply.bytes = plan.raw;
            return reply;
        case AnswerPlan::Kind::Relay: {
            NetMessage message;
            message.K = plan.key ? *plan.key : request.K;
            message.A = plan.type;
            // The relay frame uses mesStat 11 and carries the plan's body; a following fetch frame
            // reuses the same message with mesStat 0 and an empty body. A scripted S= replaces
            // both descriptors.
            if (plan.relayCommand) {
                message.S = plan.S.empty() ? RelayDescriptor(plan.relayPort, plan.relayApplication, 11) : plan.S;
                message.M = plan.body.value_or("");
                reply.bytes += EncodeFrame(message);
            }
            if (plan.relayFetch) {
                message.S = plan.S.empty() ? RelayDescriptor(plan.relayPort, plan.relayApplication, 0) : plan.S;
                message.M.clear();
                reply.bytes += EncodeFrame(message);
            }
            // With neither relay nor fetch set, nothing is sent.
            reply.send = !reply.bytes.empty();
            return reply;
        }
        case AnswerPlan::Kind::Answer:
            break;
    }
    NetMessage answer;
    answer.K = plan.key ? *plan.key : request.K;
    answer.S = plan.S;
    answer.U = plan.U;
    // An empty plan type answers with the request's own type.
    answer.A = plan.type.empty() ? request.A : plan.type;
    // Body precedence: the request's body when echo is set, else the plan body, else OK; reply
    // then replaces any of these with the encoded server answer tags.
    answer.M = plan.echo ? request.M : plan.body ? *plan.body : std::string("OK");
    if (plan.reply)
        answer.M = EncodeFieldBody(
            BuildServerAnswerTags(plan, DecodeFieldBody(request.M).value_or(""), maskedPan, expiry));
    // long=K:5, for example, sets K to xxxxx; M is the default case because ParsePlanLine only
    // accepts K, S, U, A and M.
    if (plan.longRubrique != 0) {
        const std::string filler(plan.longLength, 'x');
        switch (plan.longRubrique) {
            case 'K': answer.K = filler; break;
            case 'S': answer.S = filler; break;
            case 'U': answer.U = filler; break;
            case 'A': answer.A = filler; break;
            default: answer.M = filler; break;
        }
    }
    const std::string frame = EncodeFrame(answer);
    reply.send = true;
    // Unsolicited before= frames go first, then the copies of the answer frame back to back;
    // copies=2 with one before frame gives three frames, and truncate applies to all of them
    // together.
    reply.bytes = BuildUnsolicitedFrames(plan, request);
    for (int i = 0; i < plan.copies; ++i) reply.bytes += frame;
    reply.gapMs = plan.gapMs;
    // A truncated answer: only its first bytes go.
    if (plan.truncate > 0 && plan.truncate < reply.bytes.size()) reply.bytes.resize(plan.truncate);
    // bytewise cuts after every byte of the possibly truncated reply, so 5 bytes give cuts 1 to 4
    // and five pieces; otherwise the scripted split offsets are used as given.
    if (plan.bytewise) {
        for (size_t i = 1; i < reply.bytes.size(); ++i) reply.cuts.push_back(i);
    } else {
        reply.cuts = plan.cuts;
    }
    return reply;
}

// ---- Payment-server answers (1400/1500 replies) ----

bool ParseServerAnswerOption(const std::string& key, const std::string& value, ServerAnswerPlan* plan,
                             std::string* error) {
    // Handles one key=value option of a payment-server answer. Returns true when it used the
    // option, false with *error set when it knew the key but not the value, and false with *error
    // untouched for any other key. Each lowercase key in this table adds its uppercase tag with
    // the value; repeating a key adds the tag again.
    static const std::pair<const char*, const char*> kTagKeys[] = {
        {"dbw", "DBW"}, {"d3l", "D3L"}, {"d16", "D16"}, {"d1a", "D1A"}, {"d60", "D60"},
        {"d11", "D11"}, {"d1e", "D1E"}};
    for (const auto& [name, code] : kTagKeys) {
        if (key == name) {
            plan->tags.emplace_back(code, value);
            return true;
        }
    }
    if (key == "d3lhex") {
        // The ticket as bytes (CR LF, ESC markers...), two hexadecimal digits each.
        std::string bytes;
        // Reads two digits at a time, so 0D0A gives CR LF; an odd length leaves a one-digit pair
        // and fails.
        for (size_t i = 0; i < value.size(); i += 2) {
            const std::string pair = value.substr(i, 2);
            if (pair.size() != 2 || !std::isxdigit(static_cast<unsigned char>(pair[0])) ||
                !std::isxdigit(static_cast<unsigned char>(pair[1]))) {
                *error = "d3lhex wants pairs of hexadecimal digits: " + value;
                return false;
            }
            bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
        }
        plan->tags.emplace_back("D3L", bytes);
        return true;
    }
    // The mode is only checked here; BuildServerAnswerTags decides which UUID tags it writes.
    if (key == "uuid") {
        if (value != "echo" && value != "drop" && value != "change" && value != "twice") {
            *error = "uuid wants echo, drop, change or twice: " + value;
            return false;
        }
        plan->uuid = value;
        return true;
    }
    // omit=SS,RS drops those head tags from the answer; each code must be one of the five head
    // tags.
    if (key == "omit") {
        std::stringstream list(value);
        std::string code;
        while (std::getline(list, code, ',')) {
            if (code != "SS" && code != "SV" && code != "CD" && code != "RS" && code != "PS") {
                *error = "omit takes SS, PS, SV, CD, RS: " + code;
                return false;
            }
            plan->omit.push_back(code);
        }
        return true;
    }
    // longtag=D3L:500 adds a D3L tag of 500 nines; the code before the colon is only checked to be
    // non-empty.
    if (key == "longtag") {
        const size_t colon = value.find(':');
        long n = 0;
        if (colon == std::string::npos || colon == 0 || !ToInt(value.substr(colon + 1), &n)) {
            *error = "longtag wants CODE:N: " + value;
            return false;
        }
        plan->longTags.emplace_back(value.substr(0, colon), static_cast<size_t>(n));
        return true;
    }
    // The text is appended unchanged just before the closing {F}.
    if (key == "extra") {
        plan->extra = value;
        return true;
    }
    // before=1400:{D11}5 queues an unsolicited 1400 frame ahead of the answer with its tags
    // field-encoded, while beforebody sends the text after the colon as the plain body. Without a
    // colon the frame body is OK.
    if (key == "before" || key == "beforebody") {
        const size_t colon = value.find(':');
        const std::string type = value.substr(0, colon);
        if (type.size() != 4 || type.find_first_not_of("0123456789") != std::string::npos) {
            *error = key + " wants a four-digit type: " + value;
            return false;
        }
        plan->before.emplace_back(type, colon == std::string::npos ? std::string() : value.substr(colon + 1));
        // beforePlain runs parallel to before: it is padded with zeros to one less than before's
        // size, then this entry's flag is pushed, so index i holds entry i's flag.
        plan->beforePlain.resize(plan->before.size() - 1, 0);
        plan->beforePlain.push_back(key == "beforebody" ? 1 : 0);
        return true;
    }
    return false;
}

// Builds the readable tag text of a server answer: SS, PS, SV, CD and RS first, with PS, SV and CD
// copied from the request and RS from the plan, minus any omitted; then the scripted tags, card
// tags, long tags, UUID tags and extra text, ending in {F}. The caller field-encodes the result.
std::string BuildServerAnswerTags(const AnswerPlan& plan, const std::string& requestTags, const std::string& maskedPan,
                                  const std::string& expiry) {
    const ServerAnswerPlan& s = plan.server;
    auto omitted = [&](const char* code) {
        for (const std::string& o : s.omit)
            if (o == code) return true;
        return false;
    };
    std::string tags;
    const std::pair<const char*, std::string> head[] = {{"SS", "A"},
                                                        {"PS", TagValue(requestTags, "PS")},
                                                        {"SV", TagValue(requestTags, "SV")},
                                                        {"CD", TagValue(requestTags, "CD")},
                                                        {"RS", plan.rs}};
    for (const auto& [code, value] : head)
        if (!omitted(code)) tags += std::string("{") + code + "}" + value;
    for (const auto& [code, value] : s.tags) tags += "{" + code + "}" + value;
    // With card, the masked PAN and the first four characters of the expiry are added when known,
    // and D15 is added with the value 2.
    if (plan.cardTags) {
        if (!maskedPan.empty()) tags += "{D1A}" + maskedPan;
        if (expiry.size() >= 4) tags += "{D18}" + expiry.substr(0, 4);
        tags += "{D15}2";
    }
    for (const auto& [code, length] : s.longTags) tags += "{" + code + "}" + std::string(length, '9');
    // echo copies the request's UUID when it has one; change sends the other one; twice sends
    // both, the request's first; drop or any other mode sends none.
    const std::string uuid = TagValue(requestTags, "UUID");
    // Another transaction's UUID: the request's with its last hex digit turned.
    std::string other = uuid.empty() ? "00000000-0000-0000-0000-000000000000" : uuid;
    // A UUID ending in 7 or f ends in 0 here, and one ending in 0 ends in 1; without a request
    // UUID a fixed placeholder is used.
    other.back() = other.back() == '0' ? '1' : '0';
    if (!uuid.empty() && s.uuid == "echo") tags += "{UUID}" + uuid;
    if (s.uuid == "change") tags += "{UUID}" + other;
    if (s.uuid == "twice") tags += "{UUID}" + uuid + "{UUID}" + other;
    return tags + s.extra + "{F}";
}

// Encodes each before entry as its own frame with the plan's key or the request's, the entry's
// type as A, and a body of OK, the plain text, or the encoded tags.
std::string BuildUnsolicitedFrames(const AnswerPlan& plan, const NetMessage& request) {
    std::string bytes;
    for (size_t i = 0; i < plan.server.before.size(); ++i) {
        const auto& [type, tags] = plan.server.before[i];
        const bool plain = i < plan.server.beforePlain.size() && plan.server.beforePlain[i] != 0;
        NetMessage m;
        m.K = plan.key ? *plan.key : request.K;
        m.A = type;
        m.M = tags.empty() ? std::string("OK") : plain ? tags : EncodeFieldBody(tags);
        bytes += EncodeFrame(m);
    }
    return bytes;
}

AcquirerSim::AcquirerSim(AcquirerScenario scenario) : scenario_(std::move(scenario)) {}

// Stops and joins the serving thread before the members it uses are destroyed.
AcquirerSim::~AcquirerSim() { stop(); }

// Builds the server TLS context; links accepted afterwards handshake only while this succeeded, so
// a failed call turns TLS off again.
bool AcquirerSim::setTls(const TlsSettings& settings, std::string* error) {
    useTls_ = tls_.makeServer(settings, error);
    return useTls_;
}

std::string AcquirerSim::lastClientSubject() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return lastClientSubject_;
}

// Clears stop_ before starting run on its own thread, so a simulator stopped earlier serves again.
// Returns false without starting a thread when the port cannot be opened.
bool AcquirerSim::start(uint16_t port) {
    if (!listener_.open(port)) return false;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

// Joining before closing the listener lets run leave accept, which watches stop_, on its own.
void AcquirerSim::stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    listener_.close();
}

// Keeps one booking per UUID for plans with both book and reply: a repeat of a booked UUID is
// counted and answered with the first booking's RS. A new UUID is booked only when RS is 0
// followed by a digit, so 00 or 05 books it, while 51 leaves it unbooked and a retry gets the
// plan's RS again. Requests without a UUID pass through.
AnswerPlan AcquirerSim::applyLedger(AnswerPlan plan, const NetMessage& request) {
    if (!plan.book || !plan.reply || plan.kind != AnswerPlan::Kind::Answer) return plan;
    const std::string uuid = TagValue(DecodeFieldBody(request.M).value_or(""), "UUID");
    if (uuid.empty()) return plan;
    std::lock_guard<std::mutex> guard(mutex_);
    for (const Booking& booking : bookings_) {
        if (booking.uuid != uuid) continue;
        ++duplicates_;
        plan.rs = booking.rs;
        log("ledger: " + uuid + " booked already, answered " + booking.rs);
        return plan;
    }
    const bool accepted = plan.rs.size() == 2 && plan.rs[0] == '0' && plan.rs[1] >= '0' && plan.rs[1] <= '9';
    if (accepted) {
        bookings_.push_back(Booking{uuid, plan.rs});
        log("ledger: " + uuid + " booked, RS " + plan.rs);
    }
    return plan;
}

// Each accessor returns a copy taken under mutex_, so callers on other threads read a consistent
// snapshot while serve keeps adding.
std::vector<Booking> AcquirerSim::bookings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return bookings_;
}

int AcquirerSim::duplicates() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return duplicates_;
}

std::vector<NetMessage> AcquirerSim::requests() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return requests_;
}

// Blocks until at least n requests are recorded or timeoutMs passes and returns whether the count
// was reached; serve notifies changed_ after each record.
bool AcquirerSim::waitForRequests(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return requests_.size() >= n; });
}

std::vector<NetMessage> AcquirerSim::greetings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return greetings_;
}

// Same wait for greetings, which BONJOUR and ECHO_ASKED frames add.
bool AcquirerSim::waitForGreetings(size_t n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return greetings_.size() >= n; });
}

int AcquirerSim::closings() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return closings_;
}

// closings_ grows by one for each closing message the assembler takes.
bool AcquirerSim::waitForClosings(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return closings_ >= n; });
}

// linksEnded_ also counts links whose TLS handshake failed.
bool AcquirerSim::waitForLinksEnded(int n, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return linksEnded_ >= n; });
}

// Does nothing without a logger_; applyLedger calls it while holding mutex_.
void AcquirerSim::log(const std::string& line) const {
    if (logger_) logger_(line);
}

// Each non-greeting request outside a chip dialogue takes the next scripted plan in order; once
// they are used up every request gets the fallback. Only the serving thread calls it.
AnswerPlan AcquirerSim::nextPlan() {
    if (nextPlan_ < scenario_.plans.size()) return scenario_.plans[nextPlan_++];
    return scenario_.fallback;
}

// Serves one link at a time: the next accept happens only after serve returns. accept waits
// without a timeout but watches stop_, and a null link just rechecks the flag. Every accepted link
// ends by counting linksEnded_ and notifying waiters.
void AcquirerSim::run() {
    while (!stop_.load()) {
        std::unique_ptr<Link> link = listener_.accept(-1, &stop_);
        if (!link) continue;
        ++connections_;
        log("link " + std::to_string(connections_.load()) + " accepted");
        if (useTls_ && !startTls(*link)) {
            std::lock_guard<std::mutex> guard(mutex_);
            ++linksEnded_;
            changed_.notify_all();
            continue;
        }
        serve(*link);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++linksEnded_;
        }
        changed_.notify_all();
        log("link ended");
    }
}

// Runs the server handshake with the 5 second limit and updates the handshake, resumption and
// failure counters. The client certificate subject, empty when there is none, is kept under the
// mutex for lastClientSubject.
bool AcquirerSim::startTls(Link& link) {
    std::string error;
    if (!link.startTlsServer(tls_.get(), kTlsHandshakeMs, &error)) {
        ++tlsFailures_;
        log("TLS handshake failed: " + error);
        return false;
    }
    ++tlsHandshakes_;
    const bool resumed = link.tlsResumed();
    if (resumed) ++tlsResumed_;
    const std::string subject = link.peerSubject();
    {
        std::lock_guard<std::mutex> guard(mutex_);
        lastClientSubject_ = subject;
    }
    log("TLS " + link.tlsVersion() + (resumed ? ", session resumed" : ", new session") +
        (subject.empty() ? std::string() : ", client " + subject));
    return true;
}

namespace {

// The command of a relayed APDU in words (its header only: the data may be
// the card's).
std::string CommandName(const std::string& hex) {
    // For example 00A40400 gives SELECT; text shorter than four characters or not listed gives
    // command.
    const std::string head = hex.substr(0, 4);
    if (head == "00A4") return "SELECT";
    if (head == "80A8") return "GET PROCESSING OPTIONS";
    if (head == "00B2") return "READ RECORD";
    if (head == "80AE") return "GENERATE AC";
    return "command";
}

}  // namespace

// Reads one link until it closes, fails or stop is set, feeding bytes to a FrameAssembler and
// answering each whole frame. BONJOUR greetings are recorded but not answered; ECHO_ASKED
// greetings get the echo plan and use no scripted plan. A plan with a chip port opens a dialogue
// whose 1200 frames are answered by relaying card commands, and the final payment answer goes out
// only when the dialogue is done.
void AcquirerSim::serve(Link& link) {
    FrameAssembler assembler;
    // A chip dialogue in progress on this link, the payment request it
    // answers and the plan of that answer.
    std::unique_ptr<ChipDialogue> dialogue;
    NetMessage dialogueRequest;
    AnswerPlan dialoguePlan;
    // Sends a reply; false when the link is over.
    const auto sendReply = [&](const Reply& reply) {
        // A stop during the delay ends the link without sending anything.
        if (reply.delayMs > 0 && !SleepUnlessStopped(reply.delayMs, stop_)) return false;
        if (reply.send) {
            log("answer " + std::to_string(reply.bytes.size()) + " bytes in " + std::to_string(reply.cuts.size() + 1) +
                " piece(s)");
            if (!link.sendPieces(reply.bytes, reply.cuts, reply.gapMs)) return false;
        }
        // Closing or resetting after the bytes ends serve: returning false tells the caller to
        // stop reading.
        if (reply.after == AnswerPlan::After::Close) {
            log("closing the link");
            link.close();
            return false;
        }
        if (reply.after == AnswerPlan::After::Reset) {
            log("resetting the link");
            link.reset();
            return false;
        }
        return true;
    };
    // Sends the dialogue's latest command to the terminal in one piece, logging only the first 8
    // hex characters of the APDU.
    const auto relayed = [&](const std::string& bytes) {
        const std::string& apdu = dialogue->commands().back();
        log("chip dialogue: " + CommandName(apdu) + " " + apdu.substr(0, 8) + " relayed to the terminal of port " +
            std::to_string(dialoguePlan.chipPort));
        return link.sendPieces(bytes, {}, 0);
    };
    while (!stop_.load() && link.isOpen()) {
        std::string bytes;
        const int r = link.receive(&bytes, -1, &stop_);
        // A negative result ends the link.
        if (r < 0) return;
        assembler.feed(bytes.data(), bytes.size());
        for (;;) {
            // Closing messages are taken before frames each time round, so one read may hold
            // several of each.
            if (assembler.takeClosingMessage()) {
                {
                    std::lock_guard<std::mutex> guard(mutex_);
                    ++closings_;
                }
                changed_.notify_all();
                log("closing message");
                continue;
            }
            auto frame = assembler.next();
            if (!frame) break;
            auto request = DecodeFrame(*frame);
            // A frame that cannot be decoded resets the link and ends serve.
            if (!request) {
                log("undecodable frame: " + BytesToHex(frame->substr(0, 64)));
                link.reset();
                return;
            }
            // Greetings go to greetings_ and every other frame, relayed 1200 frames included, to
            // requests_, so waitForRequests counts relay answers too.
            const bool greeting = request->M == "BONJOUR" || request->M == "ECHO_ASKED";
            {
                std::lock_guard<std::mutex> guard(mutex_);
                (greeting ? greetings_ : requests_).push_back(*request);
            }
            changed_.notify_all();
            log((greeting ? "greeting " : "request ") + Describe(*request));
            if (request->M == "BONJOUR") continue;
            // The replies of the terminal relay belong to the dialogue.
            if (dialogue != nullptr && request->A == "1200") {
                // take returns the next command to relay, or empty. When empty and done, the final
                // answer is built from the saved request and plan with the card's PAN and expiry,
                // without passing through applyLedger; when empty and not done, nothing is sent.
                const std::string next = dialogue->take(*request);
                if (!next.empty()) {
                    if (!relayed(next)) return;
                } else if (dialogue->done()) {
                    log("chip dialogue: " + (dialogue->failure().empty()
                                                 ? std::to_string(dialogue->commands().size()) +
                                                       " commands answered by the card"
                                                 : "ended early, " + dialogue->failure()));
                    const Reply reply = BuildReply(dialoguePlan, dialogueRequest, dialogue->maskedPan(), dialogue->expiry());
                    dialogue.reset();
                    if (!sendReply(reply)) return;
                }
                continue;
            }
            // A request of another type during a dialogue still takes a plan, and a chip plan then
            // replaces the running dialogue.
            const AnswerPlan plan = greeting ? scenario_.echo : nextPlan();
            // Only an Answer plan with a non-negative chipPort starts a dialogue; its request and
            // plan are kept for the final answer.
            if (!greeting && plan.kind == AnswerPlan::Kind::Answer && plan.chipPort >= 0) {
                dialogue = std::make_unique<ChipDialogue>(*request, plan.chipPort);
                dialogueRequest = *request;
                dialoguePlan = plan;
                if (!relayed(dialogue->start())) return;
                continue;
            }
            // Greetings skip the ledger, while scripted answers may have their RS replaced by an
            // earlier booking.
            if (!sendReply(BuildReply(greeting ? plan : applyLedger(plan, *request), *request))) return;
        }
        // Checked after all whole frames are taken: a header the assembler cannot read resets the
        // link.
        if (assembler.broken()) {
            log("unreadable header: resetting the link");
            link.reset();
            return;
        }
    }
}

}  // namespace netsim
