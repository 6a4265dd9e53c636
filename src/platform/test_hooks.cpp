#include "platform/test_hooks.h"

#if defined(ZNP_TEST_HOOKS) && ZNP_TEST_HOOKS

#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace plat {
namespace {

struct Seam {
    std::string name;
    std::string detail;  // empty: any
    int nth = 1;
    int hits = 0;
};

std::mutex g_lock;
bool g_crashRead = false;
bool g_crashArmed = false;
Seam g_crash;
std::vector<Seam> g_faults;

bool Matches(const Seam& seam, const char* name, const char* detail) {
    if (name == nullptr || seam.name != name) return false;
    if (seam.detail.empty()) return true;
    return detail != nullptr && std::strstr(detail, seam.detail.c_str()) != nullptr;
}

// "NAME[@DETAIL][#N]"
void ReadCrashPoint() {
    g_crashRead = true;
    g_crashArmed = false;
    const char* text = std::getenv("ZNP_CRASH_AT");
    if (text == nullptr || text[0] == '\0') return;
    std::string spec(text);
    Seam seam;
    const size_t hash = spec.rfind('#');
    if (hash != std::string::npos) {
        const int n = std::atoi(spec.c_str() + hash + 1);
        seam.nth = n > 0 ? n : 1;
        spec.resize(hash);
    }
    const size_t at = spec.find('@');
    if (at != std::string::npos) {
        seam.detail = spec.substr(at + 1);
        spec.resize(at);
    }
    seam.name = spec;
    if (seam.name.empty()) return;
    g_crash = seam;
    g_crashArmed = true;
}

}  // namespace

void CrashPoint(const char* name, const char* detail) {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_crashRead) ReadCrashPoint();
    if (!g_crashArmed || !Matches(g_crash, name, detail)) return;
    if (++g_crash.hits == g_crash.nth) kill(getpid(), SIGKILL);
}

void ResetCrashPoint() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_crashRead = false;
    g_crashArmed = false;
}

bool FaultInjected(const char* name, const char* detail) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto it = g_faults.begin(); it != g_faults.end(); ++it) {
        if (!Matches(*it, name, detail)) continue;
        if (++it->hits == it->nth) {
            g_faults.erase(it);
            return true;
        }
        return false;
    }
    return false;
}

void ArmFault(const char* name, int nth, const char* detail) {
    if (name == nullptr) return;
    std::lock_guard<std::mutex> guard(g_lock);
    Seam seam;
    seam.name = name;
    seam.detail = detail != nullptr ? detail : "";
    seam.nth = nth > 0 ? nth : 1;
    g_faults.push_back(seam);
}

void ClearFaults() {
    std::lock_guard<std::mutex> guard(g_lock);
    g_faults.clear();
}

}  // namespace plat

#endif
