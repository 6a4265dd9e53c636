// Writes a hot-list ("opposition") file as the program reads it: records of
// 70 bytes sorted by key, each a blank, the 64-character key, a blank, the
// level character, CR LF and a blank.
#pragma once
#include <algorithm>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

constexpr size_t kHotListRecordSize = 70;
constexpr size_t kHotListKeySize = 64;

// A key of 64 characters: the text, padded with `fill`.
inline std::string HotListKey(const std::string& text, char fill = '0') {
    std::string key = text.substr(0, kHotListKeySize);
    key.resize(kHotListKeySize, fill);
    return key;
}

// One record's bytes.
inline std::string HotListRecord(const std::string& key, char level) {
    std::string record = " " + HotListKey(key) + " ";
    record += level;
    record += "\r\n ";
    return record;
}

// The file of the (key, level) pairs, sorted by key; `cut` bytes taken off
// its end (a damaged file). True when written.
inline bool WriteHotList(const std::string& path, std::vector<std::pair<std::string, char>> entries,
                         size_t cut = 0) {
    for (auto& e : entries) e.first = HotListKey(e.first);
    std::sort(entries.begin(), entries.end());
    std::string bytes;
    for (const auto& e : entries) bytes += HotListRecord(e.first, e.second);
    bytes.resize(bytes.size() > cut ? bytes.size() - cut : 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

}  // namespace testsupport
