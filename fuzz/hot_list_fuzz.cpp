// Fuzz target of the hot-list lookup: the first 64 bytes of the input (or
// fewer, padded with '0') are the key, the rest is the file. Whatever the
// bytes, the lookup answers -1, 0 or 1, and a key that is a record's own key
// is always found.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz_check.h"
#include "offline/offline_protection.h"

namespace {

char g_dir[] = "/tmp/znp-fuzz-hotlist-XXXXXX";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size) {
    static std::string path = [] {
        if (mkdtemp(g_dir) == nullptr) std::abort();
        std::atexit([] { rmdir(g_dir); });
        return std::string(g_dir) + "/apl_trv.wt";
    }();
    std::string key(reinterpret_cast<const char*>(input), size < 64 ? size : 64);
    key.resize(64, '0');
    const size_t rest = size > 64 ? size - 64 : 0;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return 0;
    if (rest) std::fwrite(input + 64, 1, rest, f);
    std::fclose(f);

    unsigned char record[66];
    const int result = lookupHotList(path.c_str(), record, key.c_str(), '@', 1);
    Check(result >= -1 && result <= 1, "unexpected result");
    // A file of one record holding the key itself finds it.
    // (A key is text: one holding a NUL byte is refused.)
    if (rest >= 70 && key.find('@') == std::string::npos && key.find('\0') == std::string::npos) {
        std::string one(reinterpret_cast<const char*>(input + 64), 70);
        one.replace(1, 64, key);
        f = std::fopen(path.c_str(), "wb");
        if (f == nullptr) return 0;
        std::fwrite(one.data(), 1, one.size(), f);
        std::fclose(f);
        Check(lookupHotList(path.c_str(), record, key.c_str(), '@', 1) == 1, "own key not found");
    }
    unlink(path.c_str());
    return 0;
}
