// The file operations of the tele-maintenance slave: receiver (P), sender
// (G), verifier (Q), destroyer (D) and renamer (N), and the one place their
// local paths are made.
#include "periph/telem_files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "comm/message_box.h"
#include "core/param_file.h"
#include "core/trace.h"
#include "core/trace_front.h"
#include "periph/interface_box.h"
#include "platform/clock.h"

namespace {

// Default ceiling for the size a P request announces: 16 * 1024 * 1024 = 16777216 bytes.
// KTXCH_SetMaxFileSize falls back to it for zero or negative values.
constexpr int32_t kDefaultMaxFileSize = 16 * 1024 * 1024;
int32_t g_maxFileSize = kDefaultMaxFileSize;
// Outcome of the last delete and rename: -1 none (each new D or N record resets it), 0 failed, 1
// done. The send step, the master's A verdict and the exported getters read it.
int g_lastRemove = -1;
int g_lastRename = -1;

// Whole seconds from the realtime clock, truncated to 32 bits. Start and last times use it, and
// the end texts print their difference.
uint32_t NowSeconds() { return static_cast<uint32_t>(plat::RealtimeMs() / 1000); }

// Progress texts of one operation: in progress, done, failed.
struct Texts {
    const char* progress;
    const char* done;
    const char* failed;
};
// Each set takes path and percentage (progress), or path, status and elapsed seconds (done and
// failed), in the order ProgressText and EndText pass them. The sender has no set and writes
// UPLOAD texts instead.
constexpr Texts kReceiverTexts = {"\r\nReceiving=\r\n (%s) \r\n Progress=(%d per cent)-V1.0",
                                  "\r\n--RX OK--=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec.",
                                  "\r\n*RxERROR*=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec"};
constexpr Texts kVerifierTexts = {"\r\n Checking =\r\n (%s) \r\n Progress=(%d per cent)-V1.0",
                                  "\r\n-VERIF OK-=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec.",
                                  "\r\n*VerERROR*=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec"};
constexpr Texts kDestroyerTexts = {"\r\nRemoving =\r\n (%s) \r\n Progress=(%d per cent)-V1.0",
                                   "\r\n-REMV OK-=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec.",
                                   "\r\n*DeltERR*=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec"};
constexpr Texts kRenamerTexts = {"\r\nRenaming =\r\n (%s) \r\n Progress=(%d per cent)-V1.0",
                                 "\r\n-RENM OK-=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec.",
                                 "\r\n*RenmERR*=\r\n (%s) \r\n Status=(%s) Time=(%ld) Sec"};

// The label is cut to the status field.
void SetStatus(XChBox* b, const char* label) { std::snprintf(b->status, sizeof b->status, "%s", label); }

// The progress text, cut to its field.
void SetProgress(XChBox* b, const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Formatted into a 1024-byte buffer, then at most the progress field less one character is
    // copied with a NUL, so any longer text is cut to the field.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    const size_t n = strnlen(text, sizeof b->progress - 1);
    std::memcpy(b->progress, text, n);
    b->progress[n] = '\0';
}

void ProgressText(XChBox* b, const char* format) {
    SetProgress(b, format, b->path, b->percentage);
}

void EndText(XChBox* b, const char* format) {
    SetProgress(b, format, b->path, b->status,
                  static_cast<long>(b->lastTime - b->startTime));
}

// There is no set for the sender ('G'), so ErrorText falls back to the UPLOAD form.
const Texts* TextsOf(const XChBox* b) {
    switch (b->operation) {
        case 'P': return &kReceiverTexts;
        case 'Q': return &kVerifierTexts;
        case 'D': return &kDestroyerTexts;
        case 'N': return &kRenamerTexts;
        default: return nullptr;
    }
}

// The operation's error text (the sender's is "UPLOAD <path>\n<label>").
void ErrorText(XChBox* b) {
    if (const Texts* t = TextsOf(b)) {
        EndText(b, t->failed);
    } else {
        SetProgress(b, "UPLOAD %s\n%s", b->path, b->status);
    }
}

// A failure with a label: the A argument and the status take it, the error
// text is set and the step becomes 7 (reported) or 9 (the exchange ends).
void Fail(XChBox* b, const char* label, int32_t step) {
    // The label goes into the A argument and the status before ErrorText runs, so the error text
    // shows it; the send steps build their A from that argument.
    b->lastTime = NowSeconds();
    WFTP_PutArg(b->WFtp, 'A', label);
    SetStatus(b, label);
    b->step = step;
    b->active = 0;
    ErrorText(b);
}

// False without a file object. Handlers check it before each use of the file, so the file object
// always belongs to the path built for the request. The comparison ignores case.
bool SamePath(const XChBox* b) { return b->WDskFlux != nullptr && strcasecmp(b->path, b->WDskFlux->path) == 0; }

// The size of the local file as read: 0 when it is missing or unreadable
// (a missing file reads as a few zero bytes, which are no content).
int32_t ReadLocal(XChBox* b) {
    // Any failed read leaves an empty content, so later checksums and writes work on zero bytes.
    // An existing empty file also gives 0, which the sender reports as not found.
    const int rc = FILE_OpenReadClose(b->WDskFlux);
    if (rc <= 0) FILE_SetFileContent(b->WDskFlux, 0, nullptr);
    b->localSize = rc > 0 ? b->WDskFlux->length : 0;
    return b->localSize;
}

// The checksum of the first count bytes of the content in both forms.
void TakeChecksum(XChBox* b, int32_t count, char* out) {
    // out holds WFTP_ARG_SIZE bytes: the first form with its NUL, then the second form read from
    // just past it. It is zeroed first, so a null signature leaves both forms empty.
    std::memset(out, 0, WFTP_ARG_SIZE);
    // A missing content is made empty, so the checksum is that of zero bytes.
    if (b->WDskFlux->content == nullptr) FILE_SetFileContent(b->WDskFlux, 0, nullptr);
    const char* s = FILE_GetSignat(b->WDskFlux, count);
    if (s == nullptr) return;
    const size_t first = std::strlen(s);
    std::memcpy(out, s, first + 1);
    // The second form is cut to the space left after the first.
    std::snprintf(out + first + 1, WFTP_ARG_SIZE - first - 1, "%s", s + first + 1);
}

// The master's checksum against either form of a local one.
bool ChecksumMatches(const char* remote, const char* local) {
    // An empty master checksum never matches; otherwise either local form may match, ignoring
    // case. local must have the two-form layout that TakeChecksum writes.
    if (remote[0] == '\0') return false;
    const char* second = local + std::strlen(local) + 1;
    return strcasecmp(remote, local) == 0 || strcasecmp(remote, second) == 0;
}

// The received message's own type.
char TypeOf(const XChBox* b) { return WFTP_MessageType(b->WFtp); }

// Splits on '/' and compares whole components: "a/../b" contains "..", but "a..b" does not. The
// loop also visits the empty component after a trailing '/'.
bool HasComponent(const std::string& text, const char* component) {
    size_t start = 0;
    while (start <= text.size()) {
        const size_t slash = text.find('/', start);
        const size_t end = slash == std::string::npos ? text.size() : slash;
        if (text.compare(start, end - start, component) == 0 && end - start == std::strlen(component)) return true;
        if (slash == std::string::npos) break;
        start = slash + 1;
    }
    return false;
}

// A directory or name as the master gave it: '\' read as '/'; false when it
// may not take part in a path.
bool CleanPart(const char* text, size_t max, bool mayBeEmpty, std::string* out) {
    // The length limit is checked first; an empty text is allowed only when mayBeEmpty. Control
    // characters and DEL refuse the part and backslashes become slashes. An absolute path, a
    // leading drive letter with ':' or a ".." component also refuse it. Example: "pw\..\x" becomes
    // "pw/../x" and is refused.
    const size_t n = std::strlen(text);
    if (n > max || (n == 0 && !mayBeEmpty)) return false;
    std::string s(text, n);
    for (char& c : s) {
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) return false;
        if (c == '\\') c = '/';
    }
    if (!s.empty() && s[0] == '/') return false;
    if (s.size() >= 2 && std::isalpha(static_cast<unsigned char>(s[0])) != 0 && s[1] == ':') return false;
    if (HasComponent(s, "..")) return false;
    *out = s;
    return true;
}

// The real path of the deepest existing directory of a path. Trailing
// slashes are dropped before each try, so that an existing component (a link
// to a file outside, say) is resolved itself rather than stepped over when
// the name after it is empty ("pw//x").
bool ResolveExisting(std::string path, std::string* real) {
    for (;;) {
        while (path.size() > 1 && path.back() == '/') path.pop_back();
        char buffer[PATH_MAX];
        // realpath succeeds only for an existing path, and the first existing one found going up
        // the path is the answer.
        if (realpath(path.c_str(), buffer) != nullptr) {
            *real = buffer;
            return true;
        }
        // Only a missing component lets the walk go on; any other error, such as denied access,
        // gives false.
        if (errno != ENOENT && errno != ENOTDIR) return false;
        // Example: for "root/pw/new/x" with only "root/pw" existing, it tries x, then new, then
        // resolves "root/pw". A relative path with no slash left falls back to the current
        // directory, while failing at "/x" gives false.
        const size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) {
            // One character, not a literal: g++ 12 with the sanitizers at -O3
            // misreads the literal's copy as an overlapping one (-Wrestrict).
            path.assign(1, '.');
        } else if (slash == 0) {
            return false;
        } else {
            path.resize(slash);
        }
    }
}

// Equal paths count as under. Otherwise the root must be followed by '/', so "/data2" is not under
// "/data"; a root of "/" is its own prefix.
bool Under(const std::string& real, const std::string& rootReal) {
    if (real == rootReal) return true;
    const std::string prefix = rootReal == "/" ? rootReal : rootReal + "/";
    return real.compare(0, prefix.size(), prefix) == 0;
}

// Needs the caps box and its message, whose buffers the record's message uses. The record starts
// active, with both times at now and step 0 from value-initialization. D and N get block size 0,
// the others WFTP_BLOCK_SIZE.
XChBox* NewBox(KTX_WSERV_CAPS* caps, char operation, const char* who) {
    if (caps == nullptr || caps->box == nullptr || caps->box->mess == nullptr) {
        WSysError("-- ERROR -- %s : Refus : Flux Incorrect....", who);
        return nullptr;
    }
    auto* b = new (std::nothrow) XChBox{};
    if (b != nullptr) b->WFtp = WFTP_NewMess(caps->box->mess->request, caps->box->mess->answer);
    if (b == nullptr || b->WFtp == nullptr) {
        if (operation == 'D' || operation == 'N')
            WSysError("-- ERROR -- %s : Echec Allocation %s", who, b == nullptr ? "structure XChBox...." : "WFTP_NewMess");
        else
            WSysError("-- ERROR -- %s : Echec Allocation structure XChBox....", who);
        delete b;
        return nullptr;
    }
    b->owner = caps;
    b->operation = operation;
    b->active = 1;
    b->startTime = b->lastTime = NowSeconds();
    b->blockSize = operation == 'D' || operation == 'N' ? 0 : WFTP_BLOCK_SIZE;
    return b;
}

// The request refused before anything is touched: the only answer is an A
// with "_REMOTE SYNTAX__", then the exchange ends.
XChBox* Refuse(XChBox* b, const char* why) {
    // The refused flag makes every handler return 1 at once and lets the send step answer only
    // through SendRefusal. The record is still returned, so the driver has an operation to answer
    // with.
    TraceLog(TRACE_WARN, "[TELEM]", "Requete de tele-maintenance refusee (%c) : %s", b->operation, why);
    b->refused = 1;
    Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
    return b;
}

// Builds the path of the request's N (and R for a rename) under the root.
bool BuildRequestPaths(XChBox* b, int refuseLink) {
    WFTP_HALF& a = b->WFtp->answer;
    std::snprintf(b->directory, sizeof b->directory, "%s", a.C);
    // Links are refused as asked: P, G and Q refuse a final link, while D and N act on the link's
    // own name.
    if (KTXCH_BuildPath(KTXCH_GetLocalRoot(), a.C, a.N, refuseLink, b->path, sizeof b->path) != 0) {
        b->path[0] = '\0';
        return false;
    }
    // The new name goes into the same directory, without link refusal.
    if (b->operation == 'N' &&
        KTXCH_BuildPath(KTXCH_GetLocalRoot(), a.C, a.R, 0, b->newPath, sizeof b->newPath) != 0) {
        b->newPath[0] = '\0';
        return false;
    }
    return true;
}

// P, G and Q: the request parsed, its path built and its file object made.
XChBox* NewFileBox(KTX_WSERV_CAPS* caps, char operation, const char* who, int (*parse)(WFTP_MESS*)) {
    // Null only on allocation failure. A syntax or path error gives a refused record, so the
    // master still receives an answer.
    XChBox* b = NewBox(caps, operation, who);
    if (b == nullptr) return nullptr;
    if (parse(b->WFtp) != WFTP_PARSED) return Refuse(b, "syntaxe");
    if (!BuildRequestPaths(b, 1)) return Refuse(b, "chemin");
    // A refused record has no file object, and HandlerFrame lets such a record pass for that
    // reason.
    b->WDskFlux = FILE_NewFile(b->path);
    if (b->WDskFlux == nullptr) {
        WSysError("-- ERROR -- %s : Echec Allocation structure DskBox....", who);
        KTXCH_FreeXChBox(b);
        return nullptr;
    }
    // XChangeFile hands this same request to the handler right after creation, so the P, G or Q is
    // processed there, not here.
    b->step = XCH_WAITING;
    return b;
}

// D and N.
XChBox* NewNameBox(KTX_WSERV_CAPS* caps, char operation, const char* who, int (*parse)(WFTP_MESS*)) {
    XChBox* b = NewBox(caps, operation, who);
    if (b == nullptr) return nullptr;
    (operation == 'D' ? g_lastRemove : g_lastRename) = -1;
    if (parse(b->WFtp) != WFTP_PARSED) {
        WSysError("-- ERROR -- %s : echec analyse message", who);
        return Refuse(b, "syntaxe");
    }
    if (!BuildRequestPaths(b, 0)) return Refuse(b, "chemin");
    b->step = XCH_WAITING;
    return b;
}

// Common frame of every handler: 0 go on, or the negative result.
int HandlerFrame(XChBox* b, bool needsFile, const char* who) {
    // 0 lets the handler go on, and -1 to -4 are passed back as they are. A null who keeps the
    // errors out of the log. A refused record may lack the file object it would otherwise need.
    if (b == nullptr) {
        if (who != nullptr) WSysError("-- ERROR -- [%s] XChBox == NULL", who);
        return -1;
    }
    if (b->WFtp == nullptr) {
        if (who != nullptr) WSysError("-- ERROR -- [%s] XChBox->WFtp == NULL", who);
        return -2;
    }
    if (needsFile && b->WDskFlux == nullptr && b->refused == 0) {
        if (who != nullptr) WSysError("-- ERROR -- [%s] XChBox->WDskFlux == NULL", who);
        return -3;
    }
    // Both halves, 'a' and 'r', are rewound to 0 before the new message is read.
    if (WFTP_Rewind(b->WFtp, 'a', 0) != 0) {
        if (who != nullptr) WSysError("-- ERROR -- [%s] Echec WFTP_Rewind(a)", who);
        return -4;
    }
    if (WFTP_Rewind(b->WFtp, 'r', 0) != 0) {
        if (who != nullptr) WSysError("-- ERROR -- [%s] Echec WFTP_Rewind(r)", who);
        return -4;
    }
    // The record is made active again for every message handled.
    b->active = 1;
    return 0;
}

// The refused request's only message: its A, then the end.
int SendRefusal(XChBox* b) {
    // Step XCH_FAILED ends the exchange once this A is out. 2 sends it as the last message; 0
    // means it could not be built.
    b->step = XCH_FAILED;
    b->active = 0;
    return WFTP_BuildA(b->WFtp) >= 0 ? 2 : 0;
}

// The master's final status of an A message; empty when it does not parse.
std::string MasterStatus(XChBox* b) {
    // Empty when the A does not parse. Callers take empty as a syntax error from the master, so an
    // A with an empty status counts the same.
    if (WFTP_AMAP_Answer(b->WFtp) != WFTP_PARSED) return {};
    return b->WFtp->answer.A;
}

// Writes the content, emptied first when asked: true when written.
bool WriteContent(XChBox* b, bool empty) {
    // empty writes a zero-length file over the local one, and a missing content is written as
    // empty too. Any non-negative result counts as written.
    if (empty || b->WDskFlux->content == nullptr) FILE_SetFileContent(b->WDskFlux, 0, nullptr);
    return FILE_OpenWriteClose(b->WDskFlux) >= 0;
}

// Size of a file by its name (0 when it cannot be read).
int32_t SizeOf(const char* path) {
    // lstat reads a link's own size, not its target's. A failure or a size above INT32_MAX gives
    // 0.
    struct stat st {};
    if (lstat(path, &st) != 0 || st.st_size > INT32_MAX) return 0;
    return static_cast<int32_t>(st.st_size);
}

// The system's message for an error number; false when it has none.
bool SystemMessage(int number, char (&message)[256]) {
    // Needs a non-zero number, a call that returns 1 and a non-empty text.
    message[0] = '\0';
    return number != 0 && FILE_GetErrnoMessage(number, sizeof message, message) == 1 && message[0] != '\0';
}

}  // namespace

// Returns 0 with the path in out, -1 for a missing argument or a refused part, link or location,
// and -2 when the path is too long. out is emptied first, so a failure never leaves an old path.
// Example: root "/data/", directory "pw\", name "a.txt" gives "/data/pw/a.txt". The root is joined
// as given, so its own trailing '/' separates it.
int KTXCH_BuildPath(const char* root, const char* directory, const char* name, int refuseLink, char* out,
                    size_t size) {
    if (out != nullptr && size > 0) out[0] = '\0';
    if (root == nullptr || directory == nullptr || name == nullptr || out == nullptr) return -1;
    std::string dir, file;
    if (!CleanPart(directory, WFTP_ARG_SIZE - 1, true, &dir) || !CleanPart(name, WFTP_NAME_SIZE - 1, false, &file))
        return -1;
    while (!dir.empty() && dir.back() == '/') dir.pop_back();
    // A name ending in '/' names no file.
    if (file.back() == '/') return -1;
    std::string full = root;
    if (!dir.empty()) full += dir + "/";
    full += file;
    // full.size() must also stay below size, which leaves room for the NUL.
    if (full.size() > FILE_PATH_MAX || full.size() >= size) return -2;
    // Symbolic links may not lead out of the root: the deepest existing
    // directory of the path must lie under the root's real path.
    std::string rootReal, parentReal;
    // An empty root is read as the current directory.
    const std::string rootPath = root[0] != '\0' ? root : ".";
    if (!ResolveExisting(rootPath, &rootReal)) return -1;
    // The parent is everything before the last '/'; with no '/', it is the current directory.
    const std::string parent = full.substr(0, full.find_last_of('/') == std::string::npos ? 0 : full.find_last_of('/'));
    // Even for a file still to be made, the deepest existing directory on its way must resolve
    // under the root, so a directory link out of the root is refused.
    if (!ResolveExisting(parent.empty() ? "." : parent, &parentReal) || !Under(parentReal, rootReal)) return -1;
    if (refuseLink != 0) {
        struct stat st {};
        // lstat does not follow the final name, so a link there is seen as a link.
        if (lstat(full.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return -1;
    }
    std::memcpy(out, full.c_str(), full.size() + 1);
    return 0;
}

// Zero or a negative value restores the default.
void KTXCH_SetMaxFileSize(int32_t bytes) { g_maxFileSize = bytes > 0 ? bytes : kDefaultMaxFileSize; }

int32_t KTXCH_GetMaxFileSize() { return g_maxFileSize; }

int KTXCH_LastRemoveResult() { return g_lastRemove; }

int KTXCH_LastRenameResult() { return g_lastRename; }

// P, G and Q requests get a file record; each passes the parser of its own request type.
XChBox* KTXCH_NewSFR(KTX_WSERV_CAPS* caps) { return NewFileBox(caps, 'P', "KTXCH_NewSFR", WFTP_PMapAnswer); }

XChBox* KTXCH_NewSFE(KTX_WSERV_CAPS* caps) { return NewFileBox(caps, 'G', "KTXCH_NewSFE", WFTP_GMapAnswer); }

XChBox* KTXCH_NewSFV(KTX_WSERV_CAPS* caps) { return NewFileBox(caps, 'Q', "KTXCH_NewSFV", WFTP_QMapAnswer); }

XChBox* KTXCH_NewSlaveFileDestroyer(KTX_WSERV_CAPS* caps) {
    return NewNameBox(caps, 'D', "KTXCH_NewSlaveFileDestroyer", WFTP_RemoveCommand_MapAnswer);
}

XChBox* KTXCH_NewSlaveFileRenamer(KTX_WSERV_CAPS* caps) {
    return NewNameBox(caps, 'N', "KTXCH_NewSlaveFileRenamer", WFTP_RenameCommand_MapAnswer);
}

// Null is accepted; otherwise frees the file object, then the message, then the record.
void KTXCH_FreeXChBox(XChBox* box) {
    if (box == nullptr) return;
    FILE_FreeFile(box->WDskFlux);
    WFTP_FreeMess(box->WFtp);
    delete box;
}

// ---------------------------------------------------------------------------
// Receiver (P: the master puts a file)
// ---------------------------------------------------------------------------

int KTXCH_SFR_SomeThingToDealWith(XChBox* b) {
    const int frame = HandlerFrame(b, true, "KTXCH_SFR_SomeThingToDealWith");
    if (frame != 0) return frame;
    // A refused record waits for its send step to answer.
    if (b->refused != 0) return 1;
    // P announces the file, B carries a block, and A is the master's verdict on the slave's I. Any
    // other type is a syntax error reported in an A.
    switch (TypeOf(b)) {
        case 'P': return KTXCH_SFR_PUTMessageDeal(b);
        case 'B': return KTXCH_SFR_BLOCMessageDeal(b);
        case 'A': {
            const std::string status = SamePath(b) ? MasterStatus(b) : std::string();
            b->lastTime = NowSeconds();
            // An A that does not parse ends the receive at once (XCH_FAILED), with nothing sent
            // back.
            if (status.empty()) {
                Fail(b, XCH_REMOTE_SYNTAX, XCH_FAILED);
                return 1;
            }
            SetStatus(b, status.c_str());
            // The file reaches disk only here, on the master's OK. Until then the blocks stay in
            // memory, so any other verdict leaves the disk file as it was.
            if (status == XCH_OK && WriteContent(b, false)) {
                b->step = XCH_DONE;
                b->active = 1;
                b->percentage = 100;
                EndText(b, kReceiverTexts.done);
                return 1;
            }
            // On the erase status an empty file replaces the local one, but the receive still
            // counts as failed.
            if (status == XCH_ERASE_FILE) WriteContent(b, true);
            b->step = XCH_FAILED;
            b->active = 0;
            EndText(b, kReceiverTexts.failed);
            return 1;
        }
        default: Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT); return 1;
    }
}

// The request was parsed when the record was made; here only its T and S arguments are read.
int KTXCH_SFR_PUTMessageDeal(XChBox* b) {
    if (b == nullptr) {
        WSysError("-- ERROR -- [KTXCH_SFR_PUTMessageDeal] XChBox == NULL");
        return -1;
    }
    if (b->WFtp == nullptr) {
        WSysError("-- ERROR -- [KTXCH_SFR_PUTMessageDeal] XChBox->WFtp == NULL");
        return -2;
    }
    if (b->WDskFlux == nullptr) {
        WSysError("-- ERROR -- [KTXCH_SFR_PUTMessageDeal] XChBox->WDskFlux == NULL");
        return -3;
    }
    // A path that no longer matches is reported back as a different file.
    if (!SamePath(b)) {
        WSysError("-- ERROR -- [KTXCH_SFR_PUTMessageDeal] Erreur Controle Syntaxique");
        Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
        return 1;
    }
    // Size and checksum of the local file as it stands; they stay 0 and unset when the file is
    // missing.
    if (ReadLocal(b) > 0) TakeChecksum(b, b->localSize, b->localChecksum);
    // The announced size: a decimal from 0 to the configured maximum.
    long remote = -1;
    // T must read as a decimal between 0 and the maximum: by default 16777216 passes and 16777217
    // is refused.
    if (WFTP_GetArgf(b->WFtp, 'T', "%ld", &remote) != 1 || remote < 0 || remote > KTXCH_GetMaxFileSize()) {
        TraceLog(TRACE_WARN, "[TELEM]", "Taille annoncee refusee : <%s> (maximum %ld)", b->WFtp->answer.T,
                 static_cast<long>(KTXCH_GetMaxFileSize()));
        Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
        return 1;
    }
    b->remoteSize = static_cast<int32_t>(remote);
    int blockSize = 0;
    // A positive S replaces the default block size; the receiver only keeps it.
    if (WFTP_GetArgf(b->WFtp, 'S', "%d", &blockSize) == 1 && blockSize > 0) b->blockSize = static_cast<uint32_t>(blockSize);
    b->offset = 0;
    b->step = XCH_WAITING;
    return 1;
}

int KTXCH_SFR_BLOCMessageDeal(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr || b->WDskFlux == nullptr) return -1;
    if (!SamePath(b)) {
        WSysError("-- ERROR -- [KTXCH_SFR_BLOCMessageDeal] Incoming data : transfer path <%s> does not match local "
                  "path <%s>",
                  b->WDskFlux->path, b->path);
        Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
        return 1;
    }
    // The block needs a parsed B and an O offset; I (the percentage) is optional.
    const int parsed = WFTP_BMapAnswer(b->WFtp);
    long start = 0;
    if (parsed != WFTP_PARSED || WFTP_GetArgf(b->WFtp, 'O', "%ld", &start) != 1) {
        WSysError("-- ERROR -- [KTXCH_SFR_BLOCMessageDeal] WFTP_BMapAnswer error %d", parsed);
        Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
        return 1;
    }
    int percentage = 0;
    if (WFTP_GetArgf(b->WFtp, 'I', "%d", &percentage) == 1) b->percentage = percentage;
    const int32_t length = b->WFtp->answer.dataLength;
    // Bytes the file object holds: what the P step read from the local file, until a block at 0
    // sets the content to the announced size.
    const int32_t contentSize = b->WDskFlux->content != nullptr ? b->WDskFlux->length : 0;
    // A block starts within what is held and ends within the announced size.
    if (start < 0 || start > contentSize || start + length > b->remoteSize) {
        WSysError("-- ERROR -- [KTXCH_SFR_BLOCMessageDeal] Offset error : Start=%ld WDskFlux->FileSize=%ld "
                  "XLocalFileLength=%ld XRemoteFileLength=%ld ",
                  start, static_cast<long>(contentSize), static_cast<long>(b->localSize),
                  static_cast<long>(b->remoteSize));
        Fail(b, XCH_OFFSET_SYNTAX, XCH_REPORT);
        return 1;
    }
    // A block at 0 sets the content to the announced size before the block is copied in.
    if (start == 0 && FILE_SetFileContent(b->WDskFlux, b->remoteSize, nullptr) != 1) {
        WSysError("-- ERROR -- [KTXCH_SFR_BLOCMessageDeal] Failed to copy an incoming data block");
        Fail(b, XCH_REMOTE_CANCEL, XCH_REPORT);
        return 1;
    }
    // A block out of order is accepted and only logged; the offset follows the block received.
    if (start != b->offset)
        WSysError("<< WARN. >> [KTXCH_SFR_BLOCMessageDeal] Offset mismatch : current local offset = %lu, offset of "
                  "received data block = %ld",
                  static_cast<unsigned long>(b->offset), start);
    b->offset = static_cast<int32_t>(start) + length;
    if (FILE_PutBloc(b->WDskFlux, b->WFtp->answer.data, length, static_cast<int32_t>(start)) != 1) {
        WSysError("-- ERROR -- [KTXCH_SFR_BLOCMessageDeal] Failed to copy an incoming data block");
        Fail(b, XCH_REMOTE_CANCEL, XCH_REPORT);
        return 1;
    }
    b->lastTime = NowSeconds();
    // Example: with 1000 announced, blocks 0+512 and 512+488 bring the offset to 1000. The step
    // turns to XCH_ANSWER and the send step returns the I.
    b->step = b->offset >= b->remoteSize ? XCH_ANSWER : XCH_WAITING;
    ProgressText(b, kReceiverTexts.progress);
    return 1;
}

int KTXCH_SFR_SomeThingToSend(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    // A refused record sends its A once, then nothing more.
    if (b->refused != 0) return b->step == XCH_REPORT ? SendRefusal(b) : 0;
    if (b->step == XCH_ANSWER) {
        if (!SamePath(b)) {
            Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
            return 0;
        }
        // Size and checksum are those of the content in memory, not of the disk file, which is
        // written only after the master's OK.
        b->localSize = b->WDskFlux->content != nullptr ? b->WDskFlux->length : 0;
        TakeChecksum(b, b->localSize, b->localChecksum);
        // N and C go out empty in this I.
        WFTP_PutArg(b->WFtp, 'N', "");
        WFTP_PutArg(b->WFtp, 'C', "");
        WFTP_PutArgf(b->WFtp, 'T', "%ld", static_cast<long>(b->localSize));
        WFTP_PutArg(b->WFtp, 'X', b->localChecksum);
        b->step = XCH_WAITING;
        return WFTP_BuildI(b->WFtp) >= 0 ? 2 : 0;
    }
    // A report sends the A that Fail filled in and ends as failed.
    if (b->step == XCH_REPORT) {
        b->step = XCH_FAILED;
        b->active = 0;
        return WFTP_BuildA(b->WFtp) >= 0 ? 2 : 0;
    }
    // 0 means nothing to send, so the driver receives.
    return 0;
}

// ---------------------------------------------------------------------------
// Sender (G: the master gets a file)
// ---------------------------------------------------------------------------

namespace {

// For a G, the local file must match the request's path and be non-empty, and the G must parse;
// each failure is reported in an A.
int SenderGet(XChBox* b) {
    if (!SamePath(b)) {
        Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
        return 1;
    }
    if (ReadLocal(b) == 0) {
        Fail(b, XCH_FILE_NOT_FOUND, XCH_REPORT);
        return 1;
    }
    TakeChecksum(b, b->localSize, b->localChecksum);
    if (WFTP_GMapAnswer(b->WFtp) != WFTP_PARSED) {
        Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
        return 1;
    }
    long remote = -1;
    // A master size outside 0 to the local size counts as unknown (-1).
    if (WFTP_GetArgf(b->WFtp, 'T', "%ld", &remote) != 1 || remote < 0 || remote > b->localSize) remote = -1;
    b->remoteSize = static_cast<int32_t>(remote);
    std::snprintf(b->remoteChecksum, sizeof b->remoteChecksum, "%s", b->WFtp->answer.X);
    // Same size and a matching checksum mean only an OK A is sent, with no block.
    if (remote == b->localSize && ChecksumMatches(b->remoteChecksum, b->localChecksum)) {
        // The master has this file already.
        b->offset = b->localSize;
        WFTP_PutArg(b->WFtp, 'A', XCH_OK);
        SetStatus(b, XCH_OK);
        b->percentage = 100;
        b->step = XCH_REPORT;
        return 1;
    }
    b->offset = 0;
    // Resume: when the master holds a prefix whose checksum matches the same number of local
    // bytes, sending starts after it. Example: local 1000 bytes, master 400 with a matching
    // checksum of the first 400, so the blocks start at 400.
    if (remote > 0 && remote < b->localSize) {
        char head[WFTP_ARG_SIZE];
        TakeChecksum(b, static_cast<int32_t>(remote), head);
        if (ChecksumMatches(b->remoteChecksum, head)) b->offset = static_cast<int32_t>(remote);
    }
    // The P echoes the request's name and directory and announces the local size and the block
    // size.
    WFTP_PutArg(b->WFtp, 'N', b->WFtp->answer.N);
    WFTP_PutArg(b->WFtp, 'C', b->WFtp->answer.C);
    WFTP_PutArgf(b->WFtp, 'T', "%ld", static_cast<long>(b->localSize));
    WFTP_PutArgf(b->WFtp, 'S', "%u", b->blockSize);
    if (WFTP_BuildP(b->WFtp) < 0) {
        Fail(b, XCH_REMOTE_CANCEL, XCH_REPORT);
        return 1;
    }
    // XCH_ANNOUNCED lets the send step send this P before any block.
    b->step = XCH_ANNOUNCED;
    return 1;
}

}  // namespace

int KTXCH_SFE_SomeThingToDealWith(XChBox* b) {
    const int frame = HandlerFrame(b, true, nullptr);
    if (frame != 0) return frame;
    if (b->refused != 0) return 1;
    b->lastTime = NowSeconds();
    switch (TypeOf(b)) {
        case 'G': return SenderGet(b);
        case 'I': {
            b->step = XCH_REPORT;
            if (!SamePath(b)) {
                Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
                return 1;
            }
            long remote = -1;
            if (WFTP_IMapAnswer(b->WFtp) != WFTP_PARSED || WFTP_GetArgf(b->WFtp, 'T', "%ld", &remote) != 1) {
                Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
                return 1;
            }
            std::snprintf(b->remoteChecksum, sizeof b->remoteChecksum, "%s", b->WFtp->answer.X);
            // Sizes must match, and the master's checksum is compared with the first local form
            // only, ignoring case.
            const bool same = remote == b->localSize && b->remoteChecksum[0] != '\0' &&
                              strcasecmp(b->remoteChecksum, b->localChecksum) == 0;
            const char* label = same ? XCH_OK : XCH_NOT_SAME_CKSUM;
            WFTP_PutArg(b->WFtp, 'A', label);
            SetStatus(b, label);
            if (same) b->percentage = 100;
            SetProgress(b, "UPLOAD %s\n%s", b->path, b->status);
            return 1;
        }
        case 'A': {
            const std::string status = SamePath(b) ? MasterStatus(b) : std::string();
            // An A from the master ends the send as failed. The status is the master's, or a
            // different-file or syntax label when the path or the A is wrong.
            b->step = XCH_FAILED;
            b->active = 0;
            SetStatus(b, !SamePath(b) ? XCH_NOT_SAME_FILE : status.empty() ? XCH_REMOTE_SYNTAX : status.c_str());
            SetProgress(b, "UPLOAD %s\n%s", b->path, b->status);
            return 1;
        }
        default: Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT); return 1;
    }
}

int KTXCH_SFE_SomeThingToSend(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    if (b->refused != 0) return b->step == XCH_REPORT ? SendRefusal(b) : 0;
    switch (b->step) {
        // The P built by SenderGet goes out with more to follow; the blocks come next.
        case XCH_ANNOUNCED: b->step = XCH_SENDING; return 1;
        case XCH_SENDING: {
            if (!SamePath(b)) {
                Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
                return 0;
            }
            const int32_t size = b->localSize;
            const int32_t from = b->offset;
            if (from > size || from < 0) {
                Fail(b, XCH_OFFSET_SYNTAX, XCH_REPORT);
                return 0;
            }
            // The block runs from from up to, but not including, to: a full block or the rest of
            // the file.
            const int32_t to = size - from > static_cast<int32_t>(b->blockSize) ? from + static_cast<int32_t>(b->blockSize) : size;
            // Percentage before this block, computed in 64 bits so from * 100 cannot overflow.
            // Example: size 1000, block size 512: block 0..512 with I=0 returns 1, then 512..1000
            // with I=51 returns 2 and waits for the master's I.
            b->percentage = size > 0 ? static_cast<int32_t>(static_cast<int64_t>(from) * 100 / size) : 100;
            WFTP_PutArgf(b->WFtp, 'O', "%ld", static_cast<long>(from));
            WFTP_PutArgf(b->WFtp, 'I', "%d", b->percentage);
            const auto* data = reinterpret_cast<const uint8_t*>(b->WDskFlux->content) + from;
            if (WFTP_BuildB(b->WFtp, data, to - from) < 0) {
                Fail(b, XCH_REMOTE_CANCEL, XCH_REPORT);
                return 0;
            }
            b->offset = to;
            // An empty block (to == from) also ends the sending instead of repeating.
            b->step = to >= size || to == from ? XCH_WAITING : XCH_SENDING;
            b->lastTime = NowSeconds();
            SetProgress(b, "UPLOAD %s\n..... %u/100 .....", b->path,
                          static_cast<unsigned>(b->percentage));
            return b->step == XCH_SENDING ? 1 : 2;
        }
        case XCH_REPORT:
            // XCH_DONE only when the status holds the OK label; the A carries whatever label was
            // put last.
            b->step = std::strcmp(b->status, XCH_OK) == 0 ? XCH_DONE : XCH_FAILED;
            if (b->step == XCH_FAILED) b->active = 0;
            return WFTP_BuildA(b->WFtp) >= 0 ? 2 : 0;
        default: return 0;
    }
}

// ---------------------------------------------------------------------------
// Verifier (Q: size and checksum of a file)
// ---------------------------------------------------------------------------

namespace {

bool BuildVerifierInfo(XChBox* b) {
    ReadLocal(b);
    b->percentage = 0;
    ProgressText(b, kVerifierTexts.progress);
    TakeChecksum(b, b->localSize, b->localChecksum);
    WFTP_PutArg(b->WFtp, 'N', b->WFtp->answer.N);
    WFTP_PutArg(b->WFtp, 'C', b->directory);
    WFTP_PutArgf(b->WFtp, 'T', "%ld", static_cast<long>(b->localSize));
    WFTP_PutArg(b->WFtp, 'X', b->localChecksum);
    return WFTP_BuildI(b->WFtp) >= 0;
}

}  // namespace

int KTXCH_SFV_SomeThingToDealWith(XChBox* b) {
    const int frame = HandlerFrame(b, true, nullptr);
    if (frame != 0) return frame;
    if (b->refused != 0) return 1;
    b->lastTime = NowSeconds();
    switch (TypeOf(b)) {
        case 'Q':
            if (!SamePath(b)) {
                Fail(b, XCH_NOT_SAME_FILE, XCH_REPORT);
                return 1;
            }
            b->step = BuildVerifierInfo(b) ? XCH_ANSWER : XCH_REPORT;
            return 1;
        case 'A': {
            const std::string status = SamePath(b) ? MasterStatus(b) : std::string();
            if (status.empty()) {
                // An A that does not parse ends the check at once, with nothing sent.
                Fail(b, XCH_REMOTE_SYNTAX, XCH_FAILED);
                return 1;
            }
            SetStatus(b, status.c_str());
            bool done = status == XCH_OK;
            // On the erase or partial status an empty file replaces the local one, and the check
            // counts as done only if that write succeeds. Any status other than these and OK
            // fails.
            if (status == XCH_ERASE_FILE || status == XCH_PARTIAL) done = WriteContent(b, true);
            b->step = done ? XCH_DONE : XCH_FAILED;
            b->active = done ? 1 : 0;
            if (done) b->percentage = 100;
            EndText(b, done ? kVerifierTexts.done : kVerifierTexts.failed);
            return 1;
        }
        default: Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT); return 1;
    }
}

int KTXCH_SFV_SomeThingToSend(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    if (b->refused != 0) return b->step == XCH_REPORT ? SendRefusal(b) : 0;
    // The handler built the I; 2 sends it and waits for the master's A.
    if (b->step == XCH_ANSWER) {
        b->step = XCH_WAITING;
        return 2;
    }
    if (b->step == XCH_REPORT) {
        if (!SamePath(b) || !BuildVerifierInfo(b)) {
            Fail(b, XCH_NOT_SAME_FILE, XCH_FAILED);
            return WFTP_BuildA(b->WFtp) >= 0 ? 2 : 0;
        }
        b->step = XCH_WAITING;
        return 2;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Destroyer (D) and renamer (N)
// ---------------------------------------------------------------------------

namespace {

// -1 (no result yet) maps to an empty label.
const char* RemoveLabel(int result) {
    return result == 1 ? XCH_REMOVE_OK : result == 0 ? XCH_REMOVE_FAILURE : "";
}

const char* RenameLabel(int result) {
    return result == 1 ? XCH_RENAME_OK : result == 0 ? XCH_RENAME_FAILURE : "";
}

// The I message of a delete or rename with its status label.
bool BuildNameInfo(XChBox* b, const char* label, int32_t size) {
    SetStatus(b, label);
    WFTP_PutArg(b->WFtp, 'A', label);
    WFTP_PutArg(b->WFtp, 'X', label);
    WFTP_PutArg(b->WFtp, 'N', b->WFtp->answer.N);
    WFTP_PutArg(b->WFtp, 'C', b->directory);
    if (b->operation == 'N') WFTP_PutArg(b->WFtp, 'R', b->WFtp->answer.R);
    b->localSize = size;
    WFTP_PutArgf(b->WFtp, 'T', "%ld", static_cast<long>(size));
    return WFTP_BuildI(b->WFtp) >= 0;
}

// The master's A after a delete or rename: the outcome is the local one.
int NameVerdict(XChBox* b, int result, const char* okLabel, const Texts& texts) {
    const std::string status = MasterStatus(b);
    b->lastTime = NowSeconds();
    if (status.empty()) {
        Fail(b, XCH_REMOTE_SYNTAX, XCH_FAILED);
        return 1;
    }
    if (result == 1) {
        WFTP_PutArg(b->WFtp, 'X', okLabel);
        SetStatus(b, okLabel);
        b->step = XCH_DONE;
        b->active = 1;
        b->percentage = 100;
        EndText(b, texts.done);
    } else {
        b->step = XCH_FAILED;
        b->active = 0;
        EndText(b, texts.failed);
    }
    return 1;
}

// The handler of a delete or rename: its request, then the master's A.
int NameDealWith(XChBox* b, char request, int (*deal)(XChBox*), const int* result, const char* okLabel,
                 const Texts& texts) {
    const int frame = HandlerFrame(b, false, nullptr);
    if (frame != 0) return frame;
    if (b->refused != 0) return 1;
    const char type = TypeOf(b);
    // The request type runs the operation and A gives the verdict; any other type is reported as a
    // syntax error.
    if (type == request) return deal(b);
    if (type == 'A') return NameVerdict(b, *result, okLabel, texts);
    Fail(b, XCH_REMOTE_SYNTAX, XCH_REPORT);
    return 1;
}

int NameSend(XChBox* b, int result, const char* (*label)(int)) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    if (b->refused != 0) return b->step == XCH_REPORT ? SendRefusal(b) : 0;
    if (b->step == XCH_ANSWER) {
        b->step = XCH_WAITING;
        return 2;
    }
    if (b->step == XCH_REPORT) {
        const int32_t size = b->operation == 'N' && result == 1 ? SizeOf(b->path) : 0;
        b->step = XCH_WAITING;
        return BuildNameInfo(b, label(result), size) ? 2 : 0;
    }
    return 0;
}

}  // namespace

int KTXCH_SFD_REMOVEMessageDeal(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    b->percentage = 0;
    ProgressText(b, kDestroyerTexts.progress);
    // The file layer's error number is reset before the call.
    FILE_ClearErrno();
    // The name itself goes (a link, not what it points to); a directory
    // is no file to delete.
    if (unlink(b->path) != 0) {
        // errno is saved at once, before any other call can change it.
        const int number = errno;
        char message[256];
        if (SystemMessage(number, message))
            WSysError("-- ERROR -- KTXCH_SFD_REMOVEMessageDeal : Failed to remove <%s>. System error %d. System "
                      "message : %s",
                      b->path, number, message);
        else
            WSysError("-- ERROR -- KTXCH_SFD_REMOVEMessageDeal : Failed to remove <%s>. Error code %d", b->path, number);
        g_lastRemove = 0;
    } else {
        g_lastRemove = 1;
    }
    b->lastTime = NowSeconds();
    b->active = 1;
    // XCH_ANSWER sends the built I; a failed build leaves XCH_REPORT, so the send step rebuilds
    // it.
    b->step = BuildNameInfo(b, RemoveLabel(g_lastRemove), 0) ? XCH_ANSWER : XCH_REPORT;
    return 1;
}

int KTXCH_SFD_SomeThingToDealWith(XChBox* b) {
    return NameDealWith(b, 'D', KTXCH_SFD_REMOVEMessageDeal, &g_lastRemove, XCH_REMOVE_OK, kDestroyerTexts);
}

int KTXCH_SFD_SomeThingToSend(XChBox* b) { return NameSend(b, g_lastRemove, RemoveLabel); }

int KTXCH_SFN_RENAMEMessageDeal(XChBox* b) {
    if (b == nullptr || b->WFtp == nullptr) return -1;
    b->percentage = 0;
    ProgressText(b, kRenamerTexts.progress);
    FILE_ClearErrno();
    // rename replaces an existing target in one step: the target is never
    // missing, and never removed when the rename fails.
    int32_t size = 0;
    if (std::rename(b->path, b->newPath) != 0) {
        const int number = errno;
        char message[256];
        if (SystemMessage(number, message))
            WSysError("-- ERROR -- KTXCH_SFN_RENAMEMessageDeal : Failed to rename <%s> to <%s>. System error %d. "
                      "System message : %s",
                      b->path, b->newPath, number, message);
        else
            WSysError("-- ERROR -- KTXCH_SFN_RENAMEMessageDeal : Failed to rename <%s> to <%s>. Error code %d",
                      b->path, b->newPath, number);
        g_lastRename = 0;
    } else {
        g_lastRename = 1;
        // After success the record's path is the new name, so the size, the texts and the result
        // all refer to it.
        std::memcpy(b->path, b->newPath, sizeof b->path);
        // The size of the renamed name, read with lstat.
        size = SizeOf(b->path);
    }
    b->lastTime = NowSeconds();
    b->active = 1;
    b->step = BuildNameInfo(b, RenameLabel(g_lastRename), size) ? XCH_ANSWER : XCH_REPORT;
    return 1;
}

int KTXCH_SFN_SomeThingToDealWith(XChBox* b) {
    return NameDealWith(b, 'N', KTXCH_SFN_RENAMEMessageDeal, &g_lastRename, XCH_RENAME_OK, kRenamerTexts);
}

int KTXCH_SFN_SomeThingToSend(XChBox* b) { return NameSend(b, g_lastRename, RenameLabel); }
