// The tele-maintenance master a maintenance server plays against the
// program (net application "1100"): it gets, puts, verifies, removes or
// renames one file of the station, or sends an arbitrary first message.
// Written from the wire format (bracketed lettered arguments, "[F]" at the
// end, data blocks "[B]" percentage "[O]" offset "[D]" bytes), apart from
// the program's own codec.
//
// It works on message bodies alone (no socket, no frame): AcquirerSim sends
// what start() and take() return as "1100" messages and feeds it the
// program's "1100" replies.
//
// Operation text (the acquirer scenario's telem="..." option):
//   get name=N dir=C [size=T] [cksum=X] [havefile=PATH]
//   put name=N dir=C data=HEX|text=TEXT|file=PATH [verdict=V] [size=T] [blocks=START:LEN,...]
//   verify name=N dir=C [verdict=V]
//   remove name=N dir=C [verdict=V]
//   rename name=N to=R dir=C [verdict=V]
//   raw TEXT
// A verdict is OK, ERASE, PARTIAL, auto (put: OK when the program's size
// and checksum match the data, else "_NOT SAME CKSUM_"; the default) or a
// status text of its own. get: havefile is the master's copy (its size and
// checksum go in T and X, and a resumed transfer completes it); size and
// cksum set T and X themselves. put: size sets the announced T (the data's
// size by default), blocks the blocks sent (512-byte blocks by default).
#pragma once
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace netsim {

// The checksum of a station file as the exchange gives it: "%02x%02x" of
// an XOR byte (from 0xFF) and a sum byte over the data and the positions.
std::string TeleChecksum(const std::string& bytes);

struct TeleOperation {
    enum class Kind { Get, Put, Verify, Remove, Rename, Raw };
    Kind kind = Kind::Verify;
    std::string name, dir, to;
    std::optional<std::string> size;   // T as sent
    std::optional<std::string> cksum;  // X as sent
    std::string have;                  // get: the master's copy
    std::string data;                  // put: the file's bytes
    std::string verdict = "auto";
    std::vector<std::pair<long, long>> blocks;  // put: (start, length)
    std::string raw;

    // nullopt with the reason in error.
    static std::optional<TeleOperation> Parse(const std::string& text, std::string* error);
};

class TeleMaster {
public:
    explicit TeleMaster(TeleOperation operation);

    // The bodies of the first messages.
    std::vector<std::string> start();
    // One reply body of the program: the bodies to send next (none while
    // more replies are awaited, and none once done()).
    std::vector<std::string> take(const std::string& body);
    bool done() const { return done_; }

    // Every reply body received, in order.
    const std::vector<std::string>& messages() const { return messages_; }
    // get: the file as the master holds it at the end (its copy completed
    // by the blocks received).
    const std::string& received() const { return file_; }
    // The data blocks received: (offset, length).
    const std::vector<std::pair<long, long>>& blocksReceived() const { return blocks_; }
    // The last I message received ("" none).
    const std::string& info() const { return info_; }
    // The final status: the A the program sent, or the verdict the master
    // sent ("" none yet).
    const std::string& finalStatus() const { return final_; }

    // The value of argument letter in a message text ("" when absent).
    static std::string Argument(const std::string& text, char letter);

private:
    std::string verdictFor(const std::string& info) const;

    TeleOperation op_;
    bool done_ = false;
    std::vector<std::string> messages_;
    std::string file_;
    long announced_ = -1;
    std::vector<std::pair<long, long>> blocks_;
    std::string info_;
    std::string final_;
};

}  // namespace netsim
