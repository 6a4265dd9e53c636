/*
 * Keeps the library's own text log and the string helpers it uses. Each line passes through Write
 * under one mutex: the poll throttle may fold it into a dot, otherwise its level and module are
 * parsed out, card data is masked (and TM91 blotted for instances flagged by SetSecretEntry), and
 * a timestamp, thread id and instance id are prefixed. The file name comes from the instance's POS
 * number, the file is rotated by size, and up to eight descriptors are kept open between lines,
 * each rechecked by device and inode against its name before use.
 */
#include "client/dll_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <new>

#include "client/instance.h"
#include "platform/card_data_rules.h"
#include "platform/clock.h"

namespace znpdll {
namespace {

constexpr std::string_view kWaitEntry = "_SZelApiWaitSynchro_";
constexpr std::string_view kNoMessage = "** INFO **  |DLLWAI| Aucun message recu";

std::string CurrentDirectory() {
    char buf[4096];
    // A directory that cannot be read falls back to the relative ".".
    if (getcwd(buf, sizeof buf) == nullptr) return ".";
    return buf;
}

std::string JoinPath(const std::string& dir, const std::string& name) {
    if (dir.empty()) return name;
    if (dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

std::string VFormat(const char* format, va_list args) {
    va_list copy;
    // The first vsnprintf consumes its list, so it measures on a copy and leaves args for the real
    // write.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    // A formatting error (negative) and an empty result both give an empty string.
    if (n <= 0) return {};
    std::string out(static_cast<size_t>(n), '\0');
    // Size plus one lets vsnprintf write all n characters and its terminating NUL.
    std::vsnprintf(out.data(), out.size() + 1, format, args);
    return out;
}

}  // namespace

std::string StringFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    return out;
}

bool IsSensitiveTag(std::string_view code) { return carddata::FindSensitiveTag(code) != nullptr; }

std::string MaskTagValues(std::string_view text) {
    std::string out(text);
    carddata::MaskLogText(out.data(), out.size(), '#');
    return out;
}

namespace {

// The value of the first "{CODE}" of a tag message, or nothing.
std::string_view FirstTagValue(std::string_view message, std::string_view code) {
    const std::string key = "{" + std::string(code) + "}";
    const size_t at = message.find(key);
    if (at == std::string_view::npos) return {};
    const size_t from = at + key.size();
    // With no later '{', find gives npos, the length wraps to a huge value and substr stops at the
    // end: "{CD}c15{TM5}2" gives "c15" for CD and "2" for TM5.
    return message.substr(from, message.find('{', from) - from);
}

}  // namespace

bool AsksSecretEntry(std::string_view message) {
    return FirstTagValue(message, "CD") == "c15" && FirstTagValue(message, "TM5") == "2";
}

std::string BlotTagValue(std::string_view text, std::string_view code) {
    std::string out(text);
    const std::string key = "{" + std::string(code) + "}";
    // The search resumes at the start of the blotted value, which holds no '{'. "{TM91}1234{X}"
    // becomes "{TM91}####{X}", and every occurrence is treated.
    for (size_t at = out.find(key); at != std::string::npos; at = out.find(key, at)) {
        at += key.size();
        // min turns an npos from find into the end of the text.
        const size_t end = std::min(out.find('{', at), out.size());
        for (size_t i = at; i < end; ++i) out[i] = '#';
    }
    return out;
}

std::string FormatBody(std::string_view message) {
    std::string_view level;
    // The first word of this list found anywhere wins, so a message holding both "ERROR" and
    // "INFO" is ERROR. With none found the level stays empty.
    for (std::string_view word : {"FATAL", "ERROR", "WARNING", "INFO"}) {
        if (message.find(word) != std::string_view::npos) {
            level = word;
            break;
        }
    }
    std::string body(level);
    body += " - ";
    size_t first = message.find('|');
    size_t second = first == std::string_view::npos ? first : message.find('|', first + 1);
    // Fewer than two '|' gives "LEVEL -  - whole message" with an empty module.
    if (second == std::string_view::npos) {
        body += " - ";
        body += message;
        return body;
    }
    body += message.substr(first + 1, second - first - 1);
    body += " - ";
    size_t rest = second + 1;
    // Only one space after the second bar is dropped. "-- ERROR -- |DLLSND| Process client arrete"
    // gives "ERROR - DLLSND - Process client arrete".
    if (rest < message.size() && message[rest] == ' ') ++rest;
    body += message.substr(rest);
    return body;
}

// "/var/log/a.log" gives "/var/log", "/a.log" gives "/", and "a.log" or a null name gives ".".
std::string LogDirectoryOf(const char* logFileName) {
    if (logFileName == nullptr) return ".";
    std::string_view name(logFileName);
    size_t slash = name.rfind('/');
    if (slash == std::string_view::npos) return ".";
    if (slash == 0) return "/";
    return std::string(name.substr(0, slash));
}

DllLogger& DllLogger::Get() {
    // Never destroyed, so that nothing torn down at exit logs into a dead
    // logger.
    static DllLogger* logger = new DllLogger();
    return *logger;
}

// The starting directory is kept so that Reset can restore it.
DllLogger::DllLogger() : directory_(CurrentDirectory()), initialDirectory_(directory_) {}

void DllLogger::Reset() {
    std::lock_guard<std::mutex> guard(lock_);
    // Called here with lock_ held, closing every kept descriptor.
    CloseLogs();
    maxSizeKb_ = 4096;
    enabled_ = 0;
    directory_ = initialDirectory_;
    throttle_ = 0;
    secretEntry_.clear();
}

void DllLogger::SetSecretEntry(uint32_t instanceId, bool secret) {
    std::lock_guard<std::mutex> guard(lock_);
    if (secret)
        secretEntry_.insert(instanceId);
    else
        secretEntry_.erase(instanceId);
}

void DllLogger::SetEnabled(uint32_t logSwitch) {
    std::lock_guard<std::mutex> guard(lock_);
    // Any non-zero switch is stored as 1.
    enabled_ = logSwitch != 0 ? 1 : 0;
}

void DllLogger::SetMaxSizeKb(int32_t sizeKb) {
    std::lock_guard<std::mutex> guard(lock_);
    maxSizeKb_ = sizeKb;
}

void DllLogger::CloseLogs() {
    for (OpenLog& log : logs_) {
        if (log.fd >= 0) close(log.fd);
        log = OpenLog{};
    }
}

// Returns the kept descriptor only while the name still leads to the same device and inode. A
// renamed or deleted file (or named false after rotation) closes the stale entry and opens the
// path again. Returns -1 on failure.
int DllLogger::FileFor(const std::string& path, bool named, unsigned long device, unsigned long inode) {
    for (OpenLog& log : logs_) {
        if (log.fd < 0 || log.path != path) continue;
        // Still the file of that name: written on.
        if (named && log.device == device && log.inode == inode) return log.fd;
        close(log.fd);
        log = OpenLog{};
    }
    // O_APPEND puts every write at the current end of the file, and 0600 leaves the file readable
    // and writable only by its owner.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat st {};
    if (fstat(fd, &st) != 0) {
        close(fd);
        return -1;
    }
    OpenLog* slot = nullptr;
    // The first free slot is taken. nextLog_ moves only when every slot is in use, evicting
    // round-robin.
    for (OpenLog& log : logs_)
        if (slot == nullptr && log.fd < 0) slot = &log;
    if (slot == nullptr) {
        // All in use: the oldest opened makes room.
        slot = &logs_[nextLog_];
        nextLog_ = (nextLog_ + 1) % kOpenLogs;
        close(slot->fd);
    }
    // Copying the path can throw. The new descriptor is then closed rather than leaked.
    try {
        *slot = OpenLog{path, fd, static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino)};
    } catch (const std::bad_alloc&) {
        *slot = OpenLog{};
        close(fd);
        return -1;
    }
    return fd;
}

void DllLogger::SetDirectory(const std::string& directory) {
    std::lock_guard<std::mutex> guard(lock_);
    // An empty directory means the current one.
    directory_ = directory.empty() ? "." : directory;
}

bool DllLogger::IsVerbose() const {
    std::lock_guard<std::mutex> guard(lock_);
    return enabled_ != 0;
}

void DllLogger::PathsFor(uint32_t instanceId, uint32_t posNumber, std::string* log,
                         std::string* backup) const {
    // POS 12 writes ZNP_DLL_12.LOG with backup ZNP_DLL_12.LOB. Without a POS number the file is
    // named after the instance and is its own backup.
    if (posNumber != 0) {
        *log = JoinPath(directory_, StringFormat("ZNP_DLL_%u.LOG", posNumber));
        *backup = JoinPath(directory_, StringFormat("ZNP_DLL_%u.LOB", posNumber));
    } else {
        *log = JoinPath(directory_, StringFormat("ZNP_DLL_x_%u.LOG", instanceId));
        *backup = *log;
    }
}

// A wait entry followed by "no message" is written in full the first time (0→1→2). After that,
// each wait (2→3) and each no-message (3→2) becomes a single dot. Any other key, or a no-message
// that does not follow a wait, resets the state to 0.
bool DllLogger::ThrottleSaysDot(std::string_view key) {
    if (key.find(kWaitEntry) != std::string_view::npos) {
        if (throttle_ == 2) {
            throttle_ = 3;
            return true;
        }
        throttle_ = 1;
        return false;
    }
    if (key.find(kNoMessage) != std::string_view::npos) {
        if (throttle_ == 3) {
            throttle_ = 2;
            return true;
        }
        throttle_ = throttle_ == 1 ? 2 : 0;
        return false;
    }
    throttle_ = 0;
    return false;
}

// The text itself is the throttle key.
void DllLogger::Log(uint32_t instanceId, std::string_view message) { Write(instanceId, message, message); }

void DllLogger::Logf(uint32_t instanceId, const char* format, ...) {
    // Skips formatting when logging is off. Write checks again under the lock.
    if (!IsVerbose()) return;
    va_list args;
    va_start(args, format);
    std::string message;
    try {
        message = VFormat(format, args);
    } catch (const std::bad_alloc&) {
        va_end(args);
        return;
    }
    va_end(args);
    // The format is the key, so repeated lines whose only change is a number still match.
    Write(instanceId, message, format);
}

void DllLogger::Write(uint32_t instanceId, std::string_view message, std::string_view throttleKey) {
    // The instance table is asked before the log lock is taken, so the two
    // locks are never held together.
    const uint32_t pos = PosNumberOfInstance(instanceId);
    std::lock_guard<std::mutex> guard(lock_);
    // With logging disabled nothing is written, even the throttle state is left as it is.
    if (enabled_ == 0) return;
    try {
        const bool dot = ThrottleSaysDot(throttleKey);
        std::string line;
        if (dot) {
            // One character, not a literal: g++ 12 with the sanitizers at -O3
            // misreads the literal's copy as an overlapping one (-Wrestrict).
            line.assign(1, '.');
        } else {
            // Masking runs before anything is written: a line that cannot be
            // masked is never written in clear.
            std::string body = MaskTagValues(FormatBody(message));
            if (secretEntry_.count(instanceId) != 0) body = BlotTagValue(body, "TM91");
            const int64_t ms = plat::RealtimeMs();
            // 1234567 ms gives second 1234 and ",567" in the stamp.
            const time_t seconds = static_cast<time_t>(ms / 1000);
            struct tm local {};
            localtime_r(&seconds, &local);
            // Each entry begins with CR LF (the file never ends with one).
            line = StringFormat("\r\n%d-%02d-%02d %02d:%02d:%02d,%03d - %ld - %u - ", local.tm_year + 1900,
                                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                                static_cast<int>(ms % 1000), static_cast<long>(gettid()), instanceId);
            line += body;
        }
        std::string log, backup;
        PathsFor(instanceId, pos, &log, &backup);
        // Rotation: a full log file moves to its backup name (replacing the
        // old backup); a file named after the instance id, whose backup name
        // is its own, is simply started again.
        struct stat st {};
        // If stat fails, named is false and st stays zeroed, which FileFor then ignores.
        bool named = stat(log.c_str(), &st) == 0;
        // With 4096 KB, a file of 4194304 bytes (4096 KB) rotates and a file one byte smaller does
        // not.
        if (named && st.st_size / 1024 >= maxSizeKb_) {
            if (backup == log) {
                unlink(log.c_str());
            } else {
                unlink(backup.c_str());
                rename(log.c_str(), backup.c_str());
            }
            // The old descriptor now points to the moved or removed file, so FileFor must reopen
            // the path.
            named = false;
        }
        // The file stays open for the next lines.
        const int fd = FileFor(log, named, static_cast<unsigned long>(st.st_dev), static_cast<unsigned long>(st.st_ino));
        // A file that cannot be opened drops the line.
        if (fd < 0) return;
        const char* p = line.data();
        size_t left = line.size();
        // Partial writes are continued, and an error or zero-byte write abandons the rest of the
        // line.
        while (left > 0) {
            ssize_t n = write(fd, p, left);
            if (n <= 0) break;
            p += n;
            left -= static_cast<size_t>(n);
        }
    } catch (const std::bad_alloc&) {
        // Dropped: never written unmasked.
    }
}

}  // namespace znpdll
