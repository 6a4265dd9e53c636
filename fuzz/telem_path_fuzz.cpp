// Fuzz target of the tele-maintenance path builder: directory, name and a
// flag split from the input (NUL-separated), built under a root that holds
// a sub-directory, a link inside it and links leading out of it.
//
// Whatever comes in: a built path begins with the root, holds no ".."
// component, no control byte and no '\', its deepest existing directory
// lies under the root's real path, and with the flag its final name is no
// symbolic link.
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/trace.h"
#include "fuzz_check.h"
#include "periph/telem_files.h"

namespace {

int Quiet(const char*) { return 0; }

std::string g_root;

// The temporary root goes when the fuzzer ends.
void RemoveRoot() {
    std::error_code ec;
    if (!g_root.empty()) std::filesystem::remove_all(g_root, ec);
}

std::string MakeRoot() {
    WSysSetTraceHook(&Quiet);
    char base[] = "/tmp/znp-telem-fuzz-XXXXXX";
    Check(mkdtemp(base) != nullptr, "temporary root");
    const std::string root = base;
    g_root = root;
    std::atexit(RemoveRoot);
    std::filesystem::create_directories(root + "/sub/deeper");
    symlink("/", (root + "/away").c_str());
    symlink("..", (root + "/sub/up").c_str());
    symlink("deeper", (root + "/sub/in").c_str());
    symlink("/etc/passwd", (root + "/sub/pw").c_str());
    return root + "/";
}

bool Under(const std::string& path, const std::string& rootReal) {
    std::string probe = path;
    for (;;) {
        char real[PATH_MAX];
        if (realpath(probe.c_str(), real) != nullptr) {
            const std::string r = real;
            return r == rootReal || r.compare(0, rootReal.size() + 1, rootReal + "/") == 0;
        }
        const size_t slash = probe.find_last_of('/');
        if (slash == std::string::npos || slash == 0) return false;
        probe.resize(slash);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string root = MakeRoot();
    static const std::string rootReal = [] {
        char real[PATH_MAX];
        Check(realpath(root.c_str(), real) != nullptr, "root");
        return std::string(real);
    }();
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t first = input.find('\0');
    const std::string directory = input.substr(0, first);
    const std::string rest = first == std::string::npos ? "" : input.substr(first + 1);
    const size_t second = rest.find('\0');
    const std::string name = rest.substr(0, second);
    const int refuseLink = second != std::string::npos && second + 1 < rest.size() ? rest[second + 1] & 1 : 1;
    char out[XCH_PATH_SIZE];
    const int result = KTXCH_BuildPath(root.c_str(), directory.c_str(), name.c_str(), refuseLink, out, sizeof out);
    Check(result == 0 || result == -1 || result == -2, "result");
    if (result != 0) {
        Check(out[0] == '\0', "a refused path leaves nothing");
        return 0;
    }
    const std::string path = out;
    Check(path.compare(0, root.size(), root) == 0, "under the root's text");
    for (char c : path) Check(static_cast<unsigned char>(c) >= 0x20 && c != '\\', "no control byte or backslash");
    Check(("/" + path + "/").find("/../") == std::string::npos, "no .. component");
    Check(Under(path.substr(0, path.find_last_of('/')), rootReal), "deepest existing directory under the root");
    if (refuseLink != 0) {
        struct stat st {};
        Check(lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode), "no link as final name");
    }
    return 0;
}
