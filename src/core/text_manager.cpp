// Text manager over ".wt" files.
#include "core/text_manager.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <new>

#include "core/helpers.h"
#include "core/trace.h"

namespace {

// The one request whose heap result TEXT_GetItemText and TEXT_GetSystemText hand out. Each of
// them, and TEXT_FreeTEXTManager, frees the previous result first, so a returned text stays usable
// only until the next such call on any manager.
TEXT_REQUEST g_request{};

void ReleaseRequestResult() {
    WFree(g_request.result);
    g_request.result = nullptr;
}

// Compares through WCompareString with 1 as its third argument and takes only a result of 1 as a
// match. ResolvePath uses it to pick a directory entry, and TEXT_SetFile uses it to recognise the
// file already loaded.
bool SameNameIgnoringCase(const std::string& a, const char* b) {
    return WCompareString(a.c_str(), b, 1) == 1;
}

// dir + name; when no file has exactly that name, an entry of the directory
// whose name differs only in the case of its letters is taken instead.
std::string ResolvePath(const std::string& directory, const std::string& name) {
    // The exact name is tried first: the directory scan runs only when access() finds no entry
    // there. Example: "txt/" and "abc_07.wt" give "txt/abc_07.wt".
    const std::string exact = directory + name;
    if (access(exact.c_str(), F_OK) == 0) return exact;
    std::error_code ec;
    // An empty directory means the working directory. The iterator needs "." for it, but the
    // returned path keeps the empty prefix, so "abc_07.wt" stays relative.
    const std::filesystem::path where = directory.empty() ? "." : directory;
    // A missing or unreadable directory ends the scan through ec instead of throwing. The first
    // matching entry in iteration order wins. With none, the exact path is returned and the later
    // read reports the failure.
    for (std::filesystem::directory_iterator it(where, ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string found = it->path().filename().string();
        if (SameNameIgnoringCase(found, name.c_str())) return directory + found;
    }
    return exact;
}

void CopyText(char* field, size_t size, const char* text) {
    // snprintf always terminates and cuts text longer than size - 1. A null text stores an empty
    // string.
    snprintf(field, size, "%s", text ? text : "");
}

// Files read lately, by path, with what tells their version apart: a file
// whose inode, size and modification and change times are those of the copy
// is not read again (the options are re-read before each request).
struct CachedFile {
    // Device and inode tell apart a different file put at the same path, even when its size and
    // times equal those of the copy.
    dev_t device;
    ino_t inode;
    off_t size;
    timespec modified;
    timespec changed;
    std::string content;
};
// Cap on cached paths. At the cap, a new path evicts the entry whose path sorts first in the map,
// which is not necessarily the oldest.
constexpr size_t kCachedFiles = 16;
// Guards g_cache only; the KTDK_FILE objects handed to ReadFileCached are not covered by it.
std::mutex g_cacheLock;
std::map<std::string, CachedFile> g_cache;

bool SameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

bool SameVersion(const struct stat& st, const CachedFile& c) {
    // All five must match. Nanosecond parts are compared too, so two writes within one second
    // still differ where the file system records nanoseconds.
    return st.st_dev == c.device && st.st_ino == c.inode && st.st_size == c.size && SameTime(st.st_mtim, c.modified) &&
           SameTime(st.st_ctim, c.changed);
}

void ForgetCachedFile(const char* path) {
    std::lock_guard<std::mutex> guard(g_cacheLock);
    g_cache.erase(path);
}

// FILE_OpenReadClose, unless the file is unchanged since it was last read:
// its content then comes from the copy.
int ReadFileCached(KTDK_FILE* file) {
    struct stat st {};
    // Only regular, non-empty files are looked up or stored. A failed stat, a directory or an
    // empty file always goes to FILE_OpenReadClose, whose 0 TEXT_SetFile treats as a file to
    // create.
    const bool known = ::stat(file->path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (known) {
        std::lock_guard<std::mutex> guard(g_cacheLock);
        const auto it = g_cache.find(file->path);
        if (it != g_cache.end() && SameVersion(st, it->second)) {
            const std::string& c = it->second.content;
            // The copy goes through FILE_SetFileContent: -2 when that refuses it, otherwise the
            // length the file object now reports, just as after a read from disk.
            if (FILE_SetFileContent(file, static_cast<int32_t>(c.size()), c.data()) != 1) return -2;
            return file->length;
        }
    }
    // Identified before it is read: a change while it is read gives another
    // version next time, so the copy is read again then.
    const int read = FILE_OpenReadClose(file);
    // A failed or empty read, or one whose byte count differs from the size taken by stat (the
    // file changed in between), stores nothing. Any older copy under that path is dropped too, so
    // it is never served.
    if (!known || read <= 0 || read != st.st_size) {
        ForgetCachedFile(file->path);
        return read;
    }
    try {
        std::lock_guard<std::mutex> guard(g_cacheLock);
        // Replacing the entry of a path already cached never evicts; only a new path at the cap
        // removes the first entry.
        if (g_cache.size() >= kCachedFiles && g_cache.find(file->path) == g_cache.end()) g_cache.erase(g_cache.begin());
        g_cache[file->path] =
            CachedFile{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, std::string(file->content, size_t(read))};
    } catch (const std::bad_alloc&) {
        // An allocation failure while copying only loses the cache entry; the read itself still
        // returns its byte count.
        ForgetCachedFile(file->path);
    }
    return read;
}

void DropFile(TEXT_MANAGER* manager) {
    // Only the file object goes: fileName, the key map and any cached copy are left. The null
    // pointer is what makes TEXT_SetFile read the file again.
    FILE_FreeFile(manager->file);
    manager->file = nullptr;
}

// Releases a manager without touching the shared request.
void FreeManagerOnly(TEXT_MANAGER* manager) {
    if (manager == nullptr) return;
    DropFile(manager);
    delete manager;
}

// The system text of a key, read through a manager of its own so that the
// caller's current file, key map and status stay as they are; empty when
// absent.
std::string SystemTextApart(int country, const char* key) {
    std::string value;
    TEXT_MANAGER* reader = TEXT_NewTEXTManager();
    if (reader == nullptr) return value;
    // Set before any lookup, so an error inside the reader's own calls does not build a
    // description, which would call back here again.
    reader->describing = true;
    reader->country = country;
    // On any failure the value is emptied, so the caller gets "" both when the directory cannot be
    // set and when the key is absent.
    if (TEXT_SetDirectory(reader, TEXT_SYSTEM_DIRECTORY) == 1 &&
        TEXT_getValue(reader, TEXT_SYSTEM_FAMILY, key, &value) != 1)
        value.clear();
    // FreeManagerOnly rather than TEXT_FreeTEXTManager, so the shared request's result, which a
    // caller may still hold, is not freed.
    FreeManagerOnly(reader);
    return value;
}

}  // namespace

TEXT_REQUEST* TEXT_GetSharedRequest() { return &g_request; }

std::string TEXT_FormatFileName(const char* family, int country) {
    char number[16];
    // Example: family "abc" with country 7 gives "abc_07.wt", with 33 "abc_33.wt", with 250
    // "abc_250.wt". A null family gives "_07.wt".
    snprintf(number, sizeof number, country < 100 ? "%02d" : "%03d", country);
    return std::string(family ? family : "") + "_" + number + ".wt";
}

TEXT_MANAGER* TEXT_NewTEXTManager() {
    // Value-initialised: empty directory and file name, country 0, status and level 0, no file,
    // empty key map, describing false.
    auto* manager = new (std::nothrow) TEXT_MANAGER{};
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_NewTEXTManager() : Echec Allocation structures (1)....");
        return nullptr;
    }
    return manager;
}

int TEXT_FreeTEXTManager(TEXT_MANAGER* manager) {
    // Also frees the shared request's result, so a text from TEXT_GetItemText or
    // TEXT_GetSystemText must not be used after any manager is freed.
    ReleaseRequestResult();
    FreeManagerOnly(manager);
    return 0;
}

int TEXT_SetDirectory(TEXT_MANAGER* manager, const char* directory) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_SetDirectory(): Null pointer error");
        return -1;
    }
    std::string wanted = directory ? directory : "";
    // Backslashes become slashes and a trailing slash is added: "data\\fr" becomes "data/fr/". A
    // null or empty directory stays empty and means the working directory.
    for (char& c : wanted)
        if (c == '\\') c = '/';
    if (!wanted.empty() && wanted.back() != '/') wanted += '/';
    // Checked after the slash is added, so a 500-character directory without one fails at 501.
    if (wanted.size() > size_t(TEXT_PATH_MAX)) {
        WSysError("-- ERROR -- TEXT_SetDirectory(): File path is too long, max. size: %d, path: %s",
                  TEXT_PATH_MAX, directory);
        return -1;
    }
    // Same directory: the loaded file and key map are kept. A new one drops the file so the next
    // TEXT_SetFile reads from there, while the key map keeps its old entries until that parse
    // clears it.
    if (wanted == manager->directory) return 1;
    CopyText(manager->directory, sizeof manager->directory, wanted.c_str());
    DropFile(manager);
    return 1;
}

int TEXT_SetCountry(TEXT_MANAGER* manager, int country) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_SetCountry(): Null pointer error");
        return -1;
    }
    // Nothing is reloaded here. The next TEXT_SetFile forms a name with this country and, since
    // that name differs, reads and parses that file.
    manager->country = country;
    return 1;
}

int TEXT_ParseFile(TEXT_MANAGER* manager, const char* content, int32_t length, const char* path) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_ParseFile(): Null pointer error");
        return -1;
    }
    // Nothing to parse counts as success and adds no entries.
    if (content == nullptr || length <= 0) return 1;
    int line = 1, column = 0;
    int32_t i = 0;
    // Line and column are those reached when the error is found, so the column points just past
    // the offending character.
    const auto syntaxError = [&]() {
        WSysError("<< WARN. >> TEXT_SetFile: Error: %s(%d:%d)", path ? path : "", line, column);
        return 0;
    };
    // Skips to the end of the line, its LF included.
    const auto skipLine = [&]() {
        while (i < length) {
            const char c = content[i++];
            ++column;
            if (c == '\n') {
                ++line;
                column = 0;
                return;
            }
        }
    };
    try {
        while (i < length) {
            const char c = content[i++];
            ++column;
            switch (c) {
                case '\t': case '\r': case ' ':
                    break;
                case '\n':
                    ++line;
                    column = 0;
                    break;
                // A line starting with one of these characters is a comment, skipped through its
                // newline.
                case '!': case '#': case '(': case '-': case '/': case '<': case '>': case '_':
                    skipLine();
                    break;
                // A brace block is skipped up to its '}' on the same line. A newline inside it is
                // a syntax error, while running out of text ends the parse with 1.
                case '{':
                    for (;;) {
                        if (i >= length) return 1;
                        const char b = content[i++];
                        ++column;
                        if (b == '}') break;
                        if (b == '\n') return syntaxError();
                    }
                    break;
                // Example: "[T_OK:Valid]\n" gives key "T_OK" and value "Valid". The key runs to
                // the first ':' and the value to the next ']', so a value may hold ':' but not
                // ']'. A value may span lines, with its CRs dropped. Text after ']' on that line
                // is ignored.
                case '[': {
                    const int32_t keyStart = i;
                    while (i < length && content[i] != ':') {
                        ++i;
                        ++column;
                    }
                    if (i >= length) return syntaxError();
                    std::string key(content + keyStart, size_t(i - keyStart));
                    ++i;
                    ++column;
                    std::string value;
                    while (i < length && content[i] != ']') {
                        if (content[i] != '\r') value += content[i];
                        ++i;
                        ++column;
                    }
                    if (i >= length) return syntaxError();
                    ++i;
                    ++column;
                    // emplace leaves an existing key untouched, so the first entry of a key wins.
                    // The map is cleared by TEXT_SetFile before it parses, not here.
                    manager->keys.emplace(std::move(key), std::move(value));
                    skipLine();
                    break;
                }
                default:
                    // Any other first character, such as a letter, is a syntax error; the entries
                    // read before it stay in the map.
                    return syntaxError();
            }
        }
    } catch (const std::bad_alloc&) {
        WSysError("-- ERROR -- TEXT_ParseFile(): Memory allocation error");
        return -1;
    }
    return 1;
}

int TEXT_SetFile(TEXT_MANAGER* manager, const char* family, int flags) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_SetFile(): Null pointer error");
        return -1;
    }
    // An empty family also empties fileName, so a following TEXT_GetItemText finds no family to
    // use.
    if (family == nullptr || family[0] == '\0') {
        manager->fileName[0] = '\0';
        manager->status = TEXT_STATUS_ACCESS_DENIED;
        TEXT_SetTextError(manager);
        return -1;
    }
    const std::string name = TEXT_FormatFileName(family, manager->country);
    // When the name is that of the loaded file, nothing is read or parsed and the current key map
    // is kept, whatever the flags ask. The signature record is checked again, with its result
    // unused.
    if (manager->file != nullptr && SameNameIgnoringCase(name, manager->fileName)) {
        FILE_GetRecordSignat(manager->file);
        return 1;
    }
    // Checked before anything is dropped, so a name too long for the directory leaves the current
    // file loaded.
    if (strlen(manager->directory) + name.size() > size_t(TEXT_PATH_MAX)) {
        WSysError("-- ERROR -- TEXT_SetFile(): File path is too long, max. size: %d, dir.: %s, "
                  "file: %s",
                  TEXT_PATH_MAX, manager->directory, name.c_str());
        return -1;
    }
    DropFile(manager);
    CopyText(manager->fileName, sizeof manager->fileName, name.c_str());
    // fileName keeps the formatted name, while the file object gets the resolved path, whose
    // letters may differ in case.
    const std::string path = ResolvePath(manager->directory, name);
    manager->file = FILE_NewFile(path.c_str());
    if (manager->file == nullptr) {
        manager->status = TEXT_STATUS_NO_FILE_OBJECT;
        TEXT_SetTextError(manager);
        return -1;
    }
    int read = ReadFileCached(manager->file);
    if (read == 0) {
        // Missing or empty: created holding only its signature record.
        TEXT_ReSetFileText(manager);
        // The read is repeated straight through FILE_OpenReadClose: the rewrite has just removed
        // this path from the cache.
        read = manager->file ? FILE_OpenReadClose(manager->file) : -1;
    }
    // A negative result, or 0 again after the rewrite, drops the file and reports a read error.
    // The key map keeps its previous entries.
    if (read <= 0) {
        DropFile(manager);
        manager->status = TEXT_STATUS_READ_ERROR;
        TEXT_SetTextError(manager);
        return -1;
    }
    // Unscrambled before parsing: scrambled bytes are never read as entries.
    const int secure = FILE_GetRecordSecure(manager->file);
    if (flags & TEXT_FLAG_PARSE) {
        manager->keys.clear();
        // A negative FILE_GetRecordSecure skips the parse and leaves the map empty. Only a memory
        // failure (-1) fails the call: a syntax error (0) still returns 1 with the entries read
        // before it.
        if (secure >= 0 &&
            TEXT_ParseFile(manager, manager->file->content, manager->file->length,
                           manager->file->path) < 0)
            return -1;
    }
    // Without the check flag the call succeeds even when the secure record failed.
    if (!(flags & TEXT_FLAG_CHECK_RECORDS)) return 1;
    // A failed secure record is reported through the status, yet the call still returns 1, with an
    // empty key map when parsing was asked.
    if (secure < 0) {
        manager->status = TEXT_STATUS_CORRUPTED;
        TEXT_SetTextError(manager);
    }
    // A result of 2 or 0 is only traced; no signature result changes the return value.
    const int signature = FILE_GetRecordSignat(manager->file);
    if (signature == 2)
        WSysError("<< WARN. >> TEXT_SetFile(): Signature does not match, file: %s",
                  manager->file->path);
    else if (signature == 0)
        WSysError("<< WARN. >> TEXT_SetFile(): No signature record, file: %s",
                  manager->file->path);
    return 1;
}

int TEXT_OpenFile(TEXT_MANAGER* manager, const char* family) {
    return TEXT_SetFile(manager, family, TEXT_FLAG_PARSE | TEXT_FLAG_CHECK_RECORDS);
}

int TEXT_getValue(TEXT_MANAGER* manager, const char* family, const char* key, std::string* out) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_getValue(): Null pointer error");
        return -1;
    }
    if (family == nullptr || family[0] == '\0') {
        WSysError("-- ERROR -- TEXT_getValue(): file NULL or empty");
        return -1;
    }
    if (key == nullptr || key[0] == '\0') {
        WSysError("-- ERROR -- TEXT_getValue(): key NULL or empty");
        return -1;
    }
    const std::string familyName(family);
    if (TEXT_SetFile(manager, familyName.c_str(), TEXT_FLAG_PARSE | TEXT_FLAG_CHECK_RECORDS) != 1) {
        WSysError("-- ERROR -- TEXT_getValue(): Unable to set current file: %s, country: %d",
                  familyName.c_str(), manager->country);
        return -1;
    }
    try {
        const std::string wanted(key);
        auto found = manager->keys.find(wanted);
        // Fallback to country 0. Example: family "abc" at country 33 looks in "abc_33.wt", then in
        // "abc_00.wt". The country is put back, but the country-0 file and its keys stay loaded,
        // so the next lookup at country 33 reads "abc_33.wt" again. At country 0 there is no
        // second try.
        if (found == manager->keys.end() && manager->country != 0) {
            const int country = manager->country;
            manager->country = 0;
            const int opened = TEXT_OpenFile(manager, familyName.c_str());
            manager->country = country;
            if (opened != 1) {
                WSysError("-- ERROR -- TEXT_getValue(): Unable to set current file: %s, default "
                          "country",
                          familyName.c_str());
                return -1;
            }
            found = manager->keys.find(wanted);
        }
        // Key not found sets neither a level nor a word in TEXT_SetTextError; only the status
        // tells the caller.
        if (found == manager->keys.end()) {
            manager->status = TEXT_STATUS_KEY_NOT_FOUND;
            TEXT_SetTextError(manager);
            return -1;
        }
        try {
            // A null out only tests whether the key exists.
            if (out) *out = found->second;
        } catch (const std::bad_alloc&) {
            WSysError("-- ERROR -- TEXT_getValue(): Memory allocation error while affecting value");
            return -1;
        }
    } catch (const std::bad_alloc&) {
        WSysError("-- ERROR -- TEXT_getValue(): Memory allocation error while looking for key");
        return -1;
    }
    return 1;
}

int TEXT_SetText(TEXT_MANAGER* manager, TEXT_REQUEST* request) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_SetText(): Null pointer error");
        return -1;
    }
    if (request == nullptr) return -1;
    std::string value;
    if (TEXT_getValue(manager, request->family.c_str(), request->key.c_str(), &value) != 1)
        return -1;
    // The previous result is freed only once the new copy exists, so a failed allocation leaves
    // the request's old result in place.
    auto* copy = static_cast<char*>(WAlloc(value.size()));
    if (copy == nullptr) return -1;
    memcpy(copy, value.data(), value.size());
    WFree(request->result);
    request->result = copy;
    return 1;
}

const char* TEXT_GetItemText(TEXT_MANAGER* manager, const char* key) {
    ReleaseRequestResult();
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_GetItemText(): Null pointer error");
        return "";
    }
    const std::string current = manager->fileName;
    // The family is the current file name up to its first '_': "abc_33.wt" gives "abc", and
    // "my_texts_33.wt" gives "my". With no file name the family is empty and TEXT_getValue refuses
    // it.
    g_request.family = current.substr(0, current.find('_'));
    g_request.key = key ? key : "";
    // Every failure gives "", never null, so callers can pass the result straight to string
    // functions.
    if (TEXT_SetText(manager, &g_request) != 1 || g_request.result == nullptr) return "";
    return g_request.result;
}

const char* TEXT_GetSystemText(TEXT_MANAGER* manager, const char* key) {
    ReleaseRequestResult();
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_GetSystemText(): Null pointer error");
        return "";
    }
    // Copied before the switch, which overwrites the manager's directory field.
    const std::string remembered = manager->directory;
    // A change of directory drops the loaded file, both here and when switching back. The caller's
    // file is therefore read again by its next lookup.
    if (TEXT_SetDirectory(manager, TEXT_SYSTEM_DIRECTORY) != 1) {
        manager->status = TEXT_STATUS_ACCESS_DENIED;
        TEXT_SetTextError(manager);
        WSysError("<< WARN. >> TEXT_GetSystemText(): %s", manager->errorDescription);
        return "";
    }
    g_request.family = TEXT_SYSTEM_FAMILY;
    g_request.key = key ? key : "";
    const int found = TEXT_SetText(manager, &g_request);
    // Restored whether or not the key was found, and its own result is not checked.
    TEXT_SetDirectory(manager, remembered.c_str());
    if (found != 1 || g_request.result == nullptr) return "";
    return g_request.result;
}

int TEXT_ReSetItemText(TEXT_MANAGER* manager, const char* key, const char* value) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_ReSetItemText(): Null pointer error");
        return -1;
    }
    // A null value is reported under the no-file-object status, which TEXT_SetTextError turns into
    // corrupted with level 3.
    if (value == nullptr) {
        manager->status = TEXT_STATUS_NO_FILE_OBJECT;
        TEXT_SetTextError(manager);
        WSysError("<< WARN. >> TEXT_ReSetItemText(): Value is null, desc.: %s",
                  manager->errorDescription);
        return -1;
    }
    // Copies: the arguments may be results of this manager that the file
    // operations below overwrite.
    const std::string ownKey(key ? key : "");
    const std::string ownValue(value);
    // A null key is refused only after the copies, which take it as empty.
    if (key == nullptr ||
        FILE_ReplaceStringParam(manager->file, ownKey.c_str(), ownValue.c_str()) < 0) {
        manager->status = TEXT_STATUS_ITEM_NOT_WRITTEN;
        TEXT_SetTextError(manager);
        if (manager->file != nullptr)
            WSysError("<< WARN. >> TEXT_ReSetItemText(): FILE_ReplaceStringParam returned an "
                      "error, desc.: %s, file: %s",
                      manager->errorDescription, manager->file->path);
        else
            WSysError("<< WARN. >> TEXT_ReSetItemText(): FILE_ReplaceStringParam returned an "
                      "error, desc.: %s",
                      manager->errorDescription);
        return -1;
    }
    try {
        // Unlike parsing, operator[] overwrites an existing key, so a later lookup returns the new
        // value without reading the file again.
        manager->keys[ownKey] = ownValue;
    } catch (const std::bad_alloc&) {
        WSysError("-- ERROR -- TEXT_ReSetItemText(): Memory allocation error");
        return -1;
    }
    return 1;
}

int TEXT_ReSetFileText(TEXT_MANAGER* manager) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_ReSetFileText(): Null pointer error");
        return -1;
    }
    if (manager->file == nullptr) {
        manager->status = TEXT_STATUS_ACCESS_DENIED;
        TEXT_SetTextError(manager);
        WSysError("<< WARN. >> TEXT_ReSetFileText(): Internal structure IOFile is null, desc.: %s",
                  manager->errorDescription);
        return -1;
    }
    // The signature record goes into the file object first. When that fails, the call returns
    // before any write, so the file on disk is not touched.
    if (FILE_PutRecordSignat(manager->file) != 1) {
        manager->status = TEXT_STATUS_CORRUPTED;
        TEXT_SetTextError(manager);
        WSysError("<< WARN. >> TEXT_ReSetFileText(): FILE_PutRecordSignat returned an error, "
                  "desc.: %s",
                  manager->errorDescription);
        return -1;
    }
    const int written = FILE_OpenWriteClose(manager->file);
    // The cached copy is dropped whatever the write gave, so the next read comes from disk even
    // after a failed or partial write.
    ForgetCachedFile(manager->file->path);
    if (written > 0) return 1;
    manager->status = TEXT_STATUS_WRITE_ERROR;
    TEXT_SetTextError(manager);
    WSysError("<< WARN. >> TEXT_ReSetFileText(): FILE_OpenWriteClose returned an error, desc.: %s",
              manager->errorDescription);
    return -1;
}

int TEXT_SetTextError(TEXT_MANAGER* manager) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_SetTextError(): Null pointer error");
        return -1;
    }
    // Stores the word and traces it; only the read-error and access-denied statuses use it.
    const auto setWord = [manager](const char* word) {
        CopyText(manager->errorWord, sizeof manager->errorWord, word);
        WSysError("<< WARN. >> TEXT_SetTextError: Status: %s", manager->errorWord);
    };
    switch (manager->status) {
        case 0:
            manager->errorLevel = 0;
            manager->errorWord[0] = '\0';
            manager->errorDescription[0] = '\0';
            return 0;
        // The only status that sets a level: it becomes corrupted with level 3, so a later call on
        // the same manager sees status corrupted and takes the default branch.
        case TEXT_STATUS_NO_FILE_OBJECT:
            WSysError("<< WARN. >> TEXT_SetTextError: Status: %X", unsigned(manager->status));
            manager->errorLevel = 3;
            manager->status = TEXT_STATUS_CORRUPTED;
            CopyText(manager->errorWord, sizeof manager->errorWord, "_D_CORRUPTED FILE_");
            break;
        case TEXT_STATUS_KEY_NOT_FOUND:
            break;
        // Write error, item not written and corrupted are only traced; read error and access
        // denied also set their word. None of them changes the level.
        default:
            WSysError("<< WARN. >> Error not followed, file: %s%s, status: %X", manager->directory,
                      manager->fileName, unsigned(manager->status));
            if (manager->status == TEXT_STATUS_READ_ERROR) setWord("_D___READ ERROR___");
            if (manager->status == TEXT_STATUS_ACCESS_DENIED) setWord("_D_ACCES DENIED___");
            if (manager->status == TEXT_STATUS_CORRUPTED)
                WSysError("-- ERROR -- File is corrupted, file: %s", manager->fileName);
            break;
    }
    // The level may still be 3 from an earlier status, so later errors of any kind rebuild the
    // description, while a reset to status 0 clears it.
    if (manager->errorLevel != 0 && !manager->describing) {
        // The system text comes from a reader of its own: no nesting, and
        // this manager's file, key map and status are not disturbed.
        manager->describing = true;
        const std::string fatal = SystemTextApart(manager->country, "T_FATAL");
        manager->describing = false;
        // Cut to the field when directory and file name are long.
        const std::string description = std::string(" File: ") + manager->directory +
                                        manager->fileName + ", Error: " + fatal + " " +
                                        manager->errorWord;
        CopyText(manager->errorDescription, sizeof manager->errorDescription,
                 description.c_str());
    }
    // 0 after a reset, otherwise the level, which only this function sets, to 0 or 3.
    return manager->errorLevel;
}

int TEXT_DropFile(TEXT_MANAGER* manager) {
    if (manager == nullptr) return -1;
    DropFile(manager);
    // Emptying fileName stops TEXT_SetFile from taking its same-name shortcut, so the next call
    // reads and parses again.
    manager->fileName[0] = '\0';
    manager->keys.clear();
    return 1;
}

KTDK_FILE* TEXT_GetFile(TEXT_MANAGER* manager) {
    if (manager == nullptr) {
        WSysError("-- ERROR -- TEXT_GetFile(): Null pointer error");
        return nullptr;
    }
    return manager->file;
}

const char* TEXT_GetFileName(TEXT_MANAGER* manager) {
    return manager ? manager->fileName : "";
}
