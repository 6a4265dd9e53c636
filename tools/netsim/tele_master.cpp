/*
 * Plays the master side of a tele-maintenance exchange on message bodies alone.
 * TeleOperation::Parse turns an operation text into a TeleOperation. A TeleMaster built from it
 * gives its opening bodies through start(), then take() is called once per program reply until
 * done(). take() records every reply and ends the exchange on an "[A]", or on an "[I]" for
 * anything but a get, where it answers with its verdict. For a get, take() writes the program's
 * "[B]" blocks into its copy of the file, and once the size announced by "[P]" is reached it sends
 * an "[I]" with that copy's size and checksum.
 */
#include "netsim/tele_master.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>

#include "netsim/acquirer.h"
#include "netsim/net_frame.h"

namespace netsim {

namespace {

// Block length for a put without blocks=, matching the "[S]512" that start() announces.
constexpr long kBlock = 512;

// Maps the named verdicts to their 16-character status texts; any other verdict is sent exactly as
// written.
std::string StatusOf(const std::string& verdict) {
    if (verdict == "OK") return "______OK________";
    if (verdict == "ERASE") return "_ERASE THE FILE_";
    if (verdict == "PARTIAL") return "____PARTIAL-____";
    return verdict;
}

bool ReadWhole(const std::string& path, std::string* out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return true;
}

// Base-10 parse that fails unless the whole text is consumed; empty text fails without writing
// value.
bool ToLong(const std::string& text, long* value) {
    if (text.empty()) return false;
    char* end = nullptr;
    *value = std::strtol(text.c_str(), &end, 10);
    return end != nullptr && *end == '\0';
}

}  // namespace

// x starts at 0xFF and XORs each byte plus its index, taken modulo 256; s sums each byte with the
// low and high bytes of its index. Example: "A" (0x41) gives x = 0xFF^0x41 = 0xBE and s = 0x41, so
// "be41"; empty input gives "ff00".
std::string TeleChecksum(const std::string& bytes) {
    unsigned x = 0xFF, s = 0;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned d = static_cast<unsigned char>(bytes[i]);
        x = (x ^ ((d + i) & 0xFF)) & 0xFF;
        s = (s + d + (i & 0xFF) + ((i >> 8) & 0xFF)) & 0xFF;
    }
    char text[8];
    std::snprintf(text, sizeof text, "%02x%02x", x, s);
    return text;
}

std::optional<TeleOperation> TeleOperation::Parse(const std::string& text, std::string* error) {
    const std::vector<std::string> words = SplitWords(text);
    TeleOperation op;
    if (words.empty()) {
        *error = "telem: no operation";
        return std::nullopt;
    }
    const std::string& verb = words[0];
    if (verb == "raw") {
        op.kind = Kind::Raw;
        // The raw text is cut from the original line, not rebuilt from the words, so inner spacing
        // and quotes survive; only leading blanks are stripped.
        const size_t at = text.find("raw");
        op.raw = text.substr(at + 3);
        while (!op.raw.empty() && op.raw.front() == ' ') op.raw.erase(0, 1);
        if (op.raw.empty()) {
            *error = "telem raw: no text";
            return std::nullopt;
        }
        return op;
    }
    if (verb == "get") op.kind = Kind::Get;
    else if (verb == "put") op.kind = Kind::Put;
    else if (verb == "verify") op.kind = Kind::Verify;
    else if (verb == "remove") op.kind = Kind::Remove;
    else if (verb == "rename") op.kind = Kind::Rename;
    else {
        *error = "telem: unknown operation '" + verb + "'";
        return std::nullopt;
    }
    // A put needs data from text=, data= or file=; havefile= fills the master's copy and does not
    // count.
    bool hasData = false;
    for (size_t i = 1; i < words.size(); ++i) {
        const size_t eq = words[i].find('=');
        if (eq == std::string::npos) {
            *error = "telem: bad option '" + words[i] + "'";
            return std::nullopt;
        }
        const std::string key = words[i].substr(0, eq), value = words[i].substr(eq + 1);
        if (key == "name") op.name = value;
        else if (key == "dir") op.dir = value;
        else if (key == "to") op.to = value;
        else if (key == "size") op.size = value;
        else if (key == "cksum") op.cksum = value;
        else if (key == "verdict") op.verdict = value;
        else if (key == "text") op.data = value, hasData = true;
        else if (key == "data") {
            auto bytes = HexToBytes(value);
            if (!bytes) {
                *error = "telem: data is not hexadecimal";
                return std::nullopt;
            }
            op.data = *bytes;
            hasData = true;
        } else if (key == "file" || key == "havefile") {
            std::string bytes;
            if (!ReadWhole(value, &bytes)) {
                *error = "telem: cannot read " + value;
                return std::nullopt;
            }
            (key == "file" ? op.data : op.have) = bytes;
            hasData = hasData || key == "file";
        } else if (key == "blocks") {
            // Comma-separated START:LEN pairs; a negative length is refused, but a start outside
            // the data is accepted (start() then sends NULs).
            std::stringstream list(value);
            std::string item;
            while (std::getline(list, item, ',')) {
                const size_t colon = item.find(':');
                long start = 0, length = 0;
                if (colon == std::string::npos || !ToLong(item.substr(0, colon), &start) ||
                    !ToLong(item.substr(colon + 1), &length) || length < 0) {
                    *error = "telem: blocks wants START:LEN,...";
                    return std::nullopt;
                }
                op.blocks.emplace_back(start, length);
            }
        } else {
            *error = "telem: unknown option '" + key + "'";
            return std::nullopt;
        }
    }
    if (op.kind == Kind::Put && !hasData) {
        *error = "telem put: data=, text= or file= wanted";
        return std::nullopt;
    }
    return op;
}

// A get's master copy is the starting file, so received blocks overwrite or extend it.
TeleMaster::TeleMaster(TeleOperation operation) : op_(std::move(operation)) { file_ = op_.have; }

// The value runs from just after the first "[L]" to the next '['. Example: Argument("[G]a[C]b[F]",
// 'C') gives "b"; a value holding '[' is cut short there.
std::string TeleMaster::Argument(const std::string& text, char letter) {
    const std::string marker = std::string("[") + letter + "]";
    const size_t at = text.find(marker);
    if (at == std::string::npos) return {};
    const size_t from = at + 3;
    const size_t end = text.find('[', from);
    return text.substr(from, end == std::string::npos ? std::string::npos : end - from);
}

std::vector<std::string> TeleMaster::start() {
    const std::string& n = op_.name;
    const std::string& c = op_.dir;
    switch (op_.kind) {
        case TeleOperation::Kind::Raw: return {op_.raw};
        case TeleOperation::Kind::Verify: return {"[Q]" + n + "[C]" + c + "[F]"};
        case TeleOperation::Kind::Remove: return {"[D]" + n + "[C]" + c + "[A][F]"};
        case TeleOperation::Kind::Rename: return {"[N]" + n + "[R]" + op_.to + "[C]" + c + "[A][F]"};
        case TeleOperation::Kind::Get: {
            // An explicit size= or cksum= wins; otherwise both come from the master copy, and an
            // empty copy leaves T and X empty.
            const std::string size = op_.size ? *op_.size : op_.have.empty() ? "" : std::to_string(op_.have.size());
            const std::string cksum = op_.cksum ? *op_.cksum : op_.have.empty() ? "" : TeleChecksum(op_.have);
            return {"[G]" + n + "[C]" + c + "[T]" + size + "[X]" + cksum + "[F]"};
        }
        case TeleOperation::Kind::Put: {
            const long total = static_cast<long>(op_.data.size());
            const std::string size = op_.size ? *op_.size : std::to_string(total);
            std::vector<std::string> out = {"[P]" + n + "[C]" + c + "[T]" + size + "[S]512[F]"};
            std::vector<std::pair<long, long>> blocks = op_.blocks;
            if (blocks.empty()) {
                // With 1100 bytes this yields (0,512), (512,512), (1024,76); with no data it
                // yields one (0,0) block, so an empty file still sends one "[B]".
                for (long at = 0; at < total || (total == 0 && at == 0); at += kBlock) {
                    blocks.emplace_back(at, std::min(kBlock, total - at));
                    if (total == 0) break;
                }
            }
            for (const auto& [at, length] : blocks) {
                std::string bytes;
                // Bytes past the data's end are padded with NULs up to the block length; a start
                // outside the data sends only NULs.
                if (at >= 0 && at < total) bytes = op_.data.substr(static_cast<size_t>(at), static_cast<size_t>(length));
                bytes.resize(static_cast<size_t>(length), '\0');
                // Integer percentage of the offset: offset 512 of 1100 gives 46.
                const long percent = total > 0 ? at * 100 / total : 0;
                out.push_back("[B]" + std::to_string(percent) + "[O]" + std::to_string(at) + "[D]" + bytes);
            }
            return out;
        }
    }
    return {};
}

std::string TeleMaster::verdictFor(const std::string& info) const {
    // A fixed verdict overrides everything; with auto, only a put compares the program's T and X
    // against its own data.
    if (op_.verdict != "auto") return StatusOf(op_.verdict);
    if (op_.kind != TeleOperation::Kind::Put) return StatusOf("OK");
    const bool same = Argument(info, 'T') == std::to_string(op_.data.size()) && Argument(info, 'X') == TeleChecksum(op_.data);
    return same ? StatusOf("OK") : "_NOT SAME CKSUM_";
}

std::vector<std::string> TeleMaster::take(const std::string& body) {
    if (done_) return {};
    messages_.push_back(body);
    // The message type is the letter after a leading '[', or 0 when the body does not start that
    // way.
    const char type = body.size() >= 2 && body[0] == '[' ? body[1] : 0;
    // A raw operation ends on the first reply of any kind and keeps its A argument only if that
    // reply is an "[A]".
    if (op_.kind == TeleOperation::Kind::Raw) {
        if (type == 'A') final_ = Argument(body, 'A');
        done_ = true;
        return {};
    }
    if (type == 'A') {
        final_ = Argument(body, 'A');
        done_ = true;
        return {};
    }
    // For a get the master sends the "[I]" itself, so an incoming one is only recorded.
    if (type == 'I') {
        info_ = body;
        if (op_.kind == TeleOperation::Kind::Get) {
            // Not expected: the master sends the I of a get.
            return {};
        }
        final_ = verdictFor(body);
        done_ = true;
        return {"[A]" + final_ + "[F]"};
    }
    if (op_.kind != TeleOperation::Kind::Get) return {};
    if (type == 'P') {
        long size = -1;
        // If T is missing or empty the announced size stays -1, and the completion check below
        // never fires.
        ToLong(Argument(body, 'T'), &size);
        announced_ = size;
        return {};
    }
    if (type == 'B') {
        const size_t data = body.find("[D]");
        if (data == std::string::npos) return {};
        long at = -1;
        // The offset is searched for only before "[D]", so data bytes containing "[O]" cannot be
        // taken for it.
        ToLong(Argument(body.substr(0, data + 1), 'O'), &at);
        const std::string bytes = body.substr(data + 3);
        blocks_.emplace_back(at, static_cast<long>(bytes.size()));
        // A block with no usable offset is listed in blocks_ but not written into the file.
        if (at < 0) return {};
        if (file_.size() < static_cast<size_t>(at) + bytes.size()) file_.resize(static_cast<size_t>(at) + bytes.size());
        file_.replace(static_cast<size_t>(at), bytes.size(), bytes);
        // Completion comes when a block's end reaches the announced size. Example: announced 1000,
        // block at 512 with 488 bytes, 1000 >= 1000. The file is then cut to the announced size,
        // which also trims a longer master copy, before the "[I]" is sent.
        if (announced_ >= 0 && at + static_cast<long>(bytes.size()) >= announced_) {
            file_.resize(static_cast<size_t>(announced_));
            return {"[I]" + op_.name + "[C]" + op_.dir + "[T]" + std::to_string(file_.size()) + "[X]" +
                    TeleChecksum(file_) + "[F]"};
        }
    }
    return {};
}

}  // namespace netsim
