// BIN table records as the lookup reads them: "[", low and high bounds of
// 19 characters, selector, result code, then either "]" at position 43 or
// kind, replacement digits, application name and "]" at position 74; CR LF.
#pragma once
#include <filesystem>
#include <string>

#include "core/param_file.h"
#include "core/protected_pan.h"

namespace testsupport {

inline std::string BinField(const std::string& text, size_t width) {
    std::string out = text.substr(0, width);
    out.resize(width, ' ');
    return out;
}

// Short form without a kind, long form with one.
inline std::string BinRecord(const std::string& low, const std::string& high,
                             const std::string& selector, const std::string& code,
                             const char* kind = nullptr, const std::string& digits = "",
                             const std::string& name = "") {
    std::string r = "[" + BinField(low, 19) + BinField(high, 19) + BinField(selector, 2) +
                    BinField(code, 2);
    if (kind != nullptr) r += BinField(kind, 5) + BinField(digits, 6) + BinField(name, 20);
    return r + "]\r\n";
}

// Writes the records as the signed BIN table of a main path (its WPAF
// directory made when missing): true when written.
inline bool WriteBinTable(const std::string& mainPath, const std::string& records) {
    const std::string dir = mainPath + "/" + kBinTableDirectory;
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    KTDK_FILE* file = FILE_NewFile((dir + "/" + kBinTableFileName).c_str());
    if (file == nullptr) return false;
    const bool written = FILE_SetFileContent(file, int32_t(records.size()), records.data()) == 1 &&
                         FILE_PutRecordSignat(file) == 1 && FILE_OpenWriteClose(file) > 0;
    FILE_FreeFile(file);
    return written;
}

}  // namespace testsupport
