// A scan of every file under a till's directory for card data in clear:
// each file read whole, and a communication trace of the terminal line
// ("WLOG", records of three bytes) also as the data bytes it holds and as
// those bytes with the RUDA block framing taken out, so that an APDU cut
// across records or blocks is still found.
//
//   testsupport::CardDataScan scan = testsupport::ScanForCardData(dir, {pan, PackedDigits(pan)}, skip);
//   for (const auto& leak : scan.leaks) ADD_FAILURE() << leak;
//   scan.files: the files read (relative paths), to check the scan saw them
#pragma once
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace testsupport {

// The digits packed two to a byte (BCD), as a card holds its number; an odd
// last digit is dropped.
inline std::string PackedDigits(const std::string& digits) {
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(((digits[i] - '0') << 4) | (digits[i + 1] - '0')));
    return out;
}

// The data bytes of a communication trace (the third byte of each record
// whose status byte is 0), and the same with the RUDA blocks' framing (NAD,
// PCB, length, LRC) taken out.
inline std::vector<std::string> CommunicationTraceData(const std::string& records) {
    std::string data;
    for (size_t i = 0; i + 3 <= records.size(); i += 3)
        if (records[i + 1] == 0) data.push_back(records[i + 2]);
    std::string joined;
    for (size_t i = 0; i + 3 <= data.size();) {
        const size_t length = static_cast<unsigned char>(data[i + 2]);
        if (i + 4 + length > data.size()) break;
        joined += data.substr(i + 3, length);
        i += 4 + length;
    }
    return {data, joined};
}

struct CardDataScan {
    std::vector<std::string> files;  // read, relative to the root
    std::vector<std::string> leaks;  // "<secret number> in <file>"
};

// Every regular file under root but those skip names (relative path) is
// searched for each secret; a leak names the secret by its index, so that
// the failure message does not print the card data itself.
inline CardDataScan ScanForCardData(const std::filesystem::path& root, const std::vector<std::string>& secrets,
                                    const std::function<bool(const std::string&)>& skip = nullptr) {
    CardDataScan scan;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        const std::string relative = std::filesystem::relative(it->path(), root).string();
        if (skip && skip(relative)) continue;
        std::ifstream in(it->path(), std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        scan.files.push_back(relative);
        std::vector<std::string> views = {text};
        if (it->path().parent_path().filename() == "WLOG") {
            const std::vector<std::string> data = CommunicationTraceData(text);
            views.insert(views.end(), data.begin(), data.end());
        }
        for (size_t s = 0; s < secrets.size(); ++s) {
            if (secrets[s].empty()) continue;
            for (const std::string& view : views) {
                if (view.find(secrets[s]) == std::string::npos) continue;
                scan.leaks.push_back("secret " + std::to_string(s) + " in " + relative);
                break;
            }
        }
    }
    return scan;
}

}  // namespace testsupport
