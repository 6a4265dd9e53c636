// WFTP messages: arguments, builders and parsers over the bodies of a
// message block.
#include "periph/telem_wftp.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "comm/message_box.h"
#include "core/trace.h"

namespace {

// One copy handed out by WFTP_GetArg and WFTP_GetRequestArg.
char g_argCopy[WFTP_NAME_SIZE];

// Saves the body pointer, value-initialises the whole half (every argument slot, the data pointer
// and dataLength become zero), then restores the pointer so the half stays bound to the same
// message body.
void ClearArguments(WFTP_HALF* half) {
    KTM_HALF* body = half->body;
    *half = WFTP_HALF{};
    half->body = body;
}

// The slot of a letter in a half, and its size; null for another letter.
char* Slot(WFTP_HALF* half, char letter, size_t* size) {
    *size = WFTP_ARG_SIZE;
    // Upper and lower case letters reach the same slot. Every letter has a 21-byte slot except 'n'
    // and 'r', which have 81 bytes. A caller must treat a null result as an unknown letter, and
    // then *size is meaningless.
    switch (std::tolower(static_cast<unsigned char>(letter))) {
        case 'a': return half->A;
        case 'c': return half->C;
        case 'i': return half->I;
        case 'o': return half->O;
        case 's': return half->S;
        case 't': return half->T;
        case 'x': return half->X;
        case 'n': *size = WFTP_NAME_SIZE; return half->N;
        case 'r': *size = WFTP_NAME_SIZE; return half->R;
        default: return nullptr;
    }
}

// The received text: the body's bytes up to its length (or the body's
// size), ending at the first NUL.
size_t TextLength(const KTM_HALF* body) {
    // The body's length is capped at KTM_M_MAX so a larger stored length never reads past M. For
    // example, with mLength 10 and M "[A]x\0...", the NUL at offset 4 gives 4.
    const size_t limit = body->mLength < KTM_M_MAX ? body->mLength : KTM_M_MAX;
    const void* nul = std::memchr(body->M, '\0', limit);
    return nul != nullptr ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - body->M) : limit;
}

// First occurrence of a three-byte marker "[x]" in text[0, length).
const char* FindMarker(const char* text, size_t length, char letter) {
    const char marker[3] = {'[', letter, ']'};
    // memmem returns the first match only, and null when length is under three bytes.
    const void* at = memmem(text, length, marker, sizeof marker);
    return static_cast<const char*>(at);
}

// slot is the letter passed to Slot, so a marker can fill a slot with another name: "[G]" fills N.
struct ArgSpec {
    char letter;      // the marker's letter
    char slot;        // the argument it fills
    bool required;
};

// Declared ahead because ParseArguments calls it before its definition.
int FillArguments(WFTP_HALF* half, const char* text, size_t length, const ArgSpec* specs, size_t count);

// Fills the listed arguments of the answer half from text[0, length). The
// first spec is the message type's own argument (-2 when unclosed).
// A text that does not parse leaves all of them empty.
int ParseArguments(WFTP_HALF* half, const char* text, size_t length, const ArgSpec* specs, size_t count) {
    // Uses the same Slot sizes as FillArguments, so exactly the listed slots are zeroed and no
    // others.
    const auto clear = [&] {
        for (size_t i = 0; i < count; ++i) {
            size_t size = 0;
            char* slot = Slot(half, specs[i].slot, &size);
            std::memset(slot, 0, size);
        }
    };
    // Clearing first lets an absent optional argument read as empty instead of keeping a value
    // from an earlier answer.
    clear();
    const int result = FillArguments(half, text, length, specs, count);
    // A failure part-way through would leave earlier arguments filled, so they are cleared again
    // to keep all-or-nothing.
    if (result != WFTP_PARSED) clear();
    return result;
}

int FillArguments(WFTP_HALF* half, const char* text, size_t length, const ArgSpec* specs, size_t count) {
    // Each marker is searched from the text start on its own, so argument order in the text does
    // not matter. A repeated marker yields its first value.
    for (size_t i = 0; i < count; ++i) {
        const ArgSpec& spec = specs[i];
        const char* at = FindMarker(text, length, spec.letter);
        if (at == nullptr) {
            if (spec.required) return WFTP_MISSING_ARG;
            continue;
        }
        const char* value = at + 3;
        // The value ends at the next "[" within the length. For "[A]hello[F]" the value is
        // "hello", 5 bytes, copied with a NUL.
        const char* end = static_cast<const char*>(std::memchr(value, '[', static_cast<size_t>(text + length - value)));
        // Only the first spec, the message type's own argument, reports -2. Every other spec
        // reports -3.
        if (end == nullptr) return i == 0 ? WFTP_TYPE_UNCLOSED : WFTP_ARG_UNCLOSED;
        size_t size = 0;
        char* slot = Slot(half, spec.slot, &size);
        const size_t n = static_cast<size_t>(end - value);
        // n equal to size is refused as well, because the slot needs one byte for the NUL. A
        // 21-byte slot therefore takes at most 20 characters.
        if (n >= size) return WFTP_VALUE_TOO_LONG;
        std::memcpy(slot, value, n);
        slot[n] = '\0';
    }
    return WFTP_PARSED;
}

int ParseText(WFTP_MESS* message, const ArgSpec* specs, size_t count, const char* noMessage, const char* syntax) {
    // No answer to parse. This counts as a missing argument, and the answer's slots stay as they
    // were.
    if (message == nullptr || message->answer.body == nullptr) {
        WSysError("%s", noMessage);
        return WFTP_MISSING_ARG;
    }
    WFTP_HALF* half = &message->answer;
    const char* text = reinterpret_cast<const char*>(half->body->M);
    // TextLength stops at the first NUL, so bytes after one are never searched for markers.
    const int result = ParseArguments(half, text, TextLength(half->body), specs, count);
    if (result != WFTP_PARSED) WSysError("%s", syntax);
    return result;
}

// Writes text into the request body from its start: its length, or -1.
int PutText(WFTP_MESS* message, const char* text, size_t length, const uint8_t* data, int32_t count) {
    KTM_HALF* body = message->request.body;
    // The whole body is zeroed before writing, so a shorter text leaves no bytes of a previous
    // message behind it.
    std::memset(body->M, 0, KTM_M_MAX);
    // If count is negative or text plus data exceed KTM_M_MAX, the body is left empty with length
    // 0 and nothing is written.
    if (count < 0 || length + static_cast<size_t>(count) > KTM_M_MAX) {
        body->mLength = 0;
        return -1;
    }
    std::memcpy(body->M, text, length);
    // Data bytes follow the text directly and may contain any byte, including NUL and "[".
    if (count > 0) std::memcpy(body->M + length, data, static_cast<size_t>(count));
    body->mLength = static_cast<uint32_t>(length + static_cast<size_t>(count));
    return static_cast<int>(body->mLength);
}

// Every builder needs a request body to write into. Without one it logs and fails before
// formatting.
bool BuilderReady(WFTP_MESS* message) {
    if (message != nullptr && message->request.body != nullptr) return true;
    WSysError("-- ERROR -- WFTP_MAP_Request() : Erreur Application");
    return false;
}

}  // namespace

// Either body missing fails before allocating, so nothing is leaked.
WFTP_MESS* WFTP_NewMess(KTM_HALF* request, KTM_HALF* answer) {
    if (request == nullptr) {
        WSysError("-- ERROR -- WFTP_NewMess : Echec Allocation Requete....");
        return nullptr;
    }
    if (answer == nullptr) {
        WSysError("-- ERROR -- WFTP_NewMess : Echec Allocation Reponse....");
        return nullptr;
    }
    // Value-initialisation leaves every argument empty and both data pointers null.
    auto* message = new (std::nothrow) WFTP_MESS{};
    if (message == nullptr) {
        WSysError("-- ERROR -- WFTP_NewMess : Echec Allocation structures....");
        return nullptr;
    }
    message->request.body = request;
    message->answer.body = answer;
    return message;
}

int WFTP_FreeMess(WFTP_MESS* message) {
    // Deleting null is a no-op, so a null message also returns 0. The bodies are not freed here.
    delete message;
    return 0;
}

int WFTP_Rewind(WFTP_MESS* message, char half, int clear) {
    // Only lower-case 'a' and 'r' are accepted, unlike argument letters.
    if (message == nullptr || (half != 'a' && half != 'r')) {
        WSysError("-- ERROR -- WFTP_Rewind : Id incorrect ...");
        return -1;
    }
    WFTP_HALF* h = half == 'a' ? &message->answer : &message->request;
    h->data = nullptr;
    h->dataLength = 0;
    if (clear != 0) ClearArguments(h);
    return 0;
}

int WFTP_PutArg(WFTP_MESS* message, char letter, const char* text) {
    if (message == nullptr) {
        WSysError("-- ERROR -- WFTP_PutArg() : Erreur Application");
        return -1;
    }
    size_t size = 0;
    char* slot = Slot(&message->request, letter, &size);
    if (slot == nullptr) {
        WSysError("-- ERROR -- WFTP_PutArg() : Erreur Application : Argument Incorrect");
        return -1;
    }
    // A null text stores an empty value and returns 0.
    if (text == nullptr) text = "";
    const size_t n = std::strlen(text);
    if (n >= size) {
        // Never cut: the value goes whole or not at all.
        WSysError("-- ERROR -- WFTP_PutArg() : Erreur Application : argument %c trop long (%zu)", letter, n);
        return -1;
    }
    // n + 1 bytes copy the terminating NUL too. For example, an 80-character 'n' value fits, and
    // an 81-character one is refused above.
    std::memcpy(slot, text, n + 1);
    return static_cast<int>(n);
}

const char* WFTP_GetArg(WFTP_MESS* message, char letter) {
    size_t size = 0;
    char* slot = message != nullptr ? Slot(&message->answer, letter, &size) : nullptr;
    if (slot == nullptr) {
        WSysError("-- ERROR -- WFTP_GetArg() : Erreur Application : Argument Incorrect");
        return nullptr;
    }
    // The copy goes into one shared 81-byte buffer. The next WFTP_GetArg, WFTP_GetArgf or
    // WFTP_PutArgf call overwrites what this pointer shows.
    std::snprintf(g_argCopy, sizeof g_argCopy, "%s", slot);
    return g_argCopy;
}

int WFTP_PutArgf(WFTP_MESS* message, char letter, const char* format, ...) {
    if (format == nullptr) return -1;
    va_list args;
    va_start(args, format);
    // Formats into the shared copy buffer, so a pointer returned earlier by WFTP_GetArg now shows
    // this text. Output of 81 or more characters is refused rather than cut. WFTP_PutArg then
    // applies the smaller 20-character limit for most letters.
    const int n = std::vsnprintf(g_argCopy, sizeof g_argCopy, format, args);
    va_end(args);
    if (n < 0 || static_cast<size_t>(n) >= sizeof g_argCopy) return -1;
    char text[WFTP_NAME_SIZE];
    std::memcpy(text, g_argCopy, static_cast<size_t>(n) + 1);
    return WFTP_PutArg(message, letter, text);
}

int WFTP_GetArgf(WFTP_MESS* message, char letter, const char* format, void* value) {
    if (format == nullptr || value == nullptr) return -1;
    // Only these two exact format strings are accepted. Any other format returns -1 without
    // reading.
    const bool isLong = std::strcmp(format, "%ld") == 0;
    if (!isLong && std::strcmp(format, "%d") != 0) return -1;
    const char* text = WFTP_GetArg(message, letter);
    if (text == nullptr || text[0] == '\0') return -1;
    // Digits with an optional sign, nothing else (no blanks, no "12a").
    const char* digits = text[0] == '-' || text[0] == '+' ? text + 1 : text;
    // A lone sign such as "-" has no digits and is refused. "+42" passes and gives 42.
    if (*digits == '\0') return -1;
    for (const char* p = digits; *p != '\0'; ++p)
        if (std::isdigit(static_cast<unsigned char>(*p)) == 0) return -1;
    errno = 0;
    const long number = std::strtol(text, nullptr, 10);
    // Out-of-range values for long are rejected rather than clamped. errno is cleared first so an
    // older ERANGE is not misread.
    if (errno == ERANGE) return -1;
    if (isLong) {
        *static_cast<long*>(value) = number;
    } else {
        // With "%d", a value that fits a long but not an int is refused and the target is left
        // unwritten.
        if (number < INT_MIN || number > INT_MAX) return -1;
        *static_cast<int*>(value) = static_cast<int>(number);
    }
    return 1;
}

int WFTP_BuildA(WFTP_MESS* message) {
    if (!BuilderReady(message)) return -1;
    char text[64];
    // A is at most 20 characters, so the text is at most 26 bytes and fits the buffer.
    const int n = std::snprintf(text, sizeof text, "[A]%s[F]", message->request.A);
    return PutText(message, text, static_cast<size_t>(n), nullptr, 0);
}

int WFTP_BuildB(WFTP_MESS* message, const uint8_t* data, int32_t count) {
    if (!BuilderReady(message)) return -1;
    // A null data pointer is allowed only with count 0 or below. A negative count is rejected
    // later in PutText.
    if (count > 0 && data == nullptr) return -1;
    char text[96];
    const int n = std::snprintf(text, sizeof text, "[B]%s[O]%s[D]", message->request.I, message->request.O);
    return PutText(message, text, static_cast<size_t>(n), data, count);
}

int WFTP_BuildI(WFTP_MESS* message) {
    if (!BuilderReady(message)) return -1;
    const WFTP_HALF& r = message->request;
    char text[256];
    // N is at most 80 characters and C, T, X at most 20 each. The text is at most 155 bytes, well
    // within 256.
    const int n = std::snprintf(text, sizeof text, "[I]%s[C]%s[T]%s[X]%s[F]", r.N, r.C, r.T, r.X);
    return PutText(message, text, static_cast<size_t>(n), nullptr, 0);
}

int WFTP_BuildP(WFTP_MESS* message) {
    if (!BuilderReady(message)) return -1;
    const WFTP_HALF& r = message->request;
    char text[256];
    // Same bounds as BuildI, with S in place of X.
    const int n = std::snprintf(text, sizeof text, "[P]%s[C]%s[T]%s[S]%s[F]", r.N, r.C, r.T, r.S);
    return PutText(message, text, static_cast<size_t>(n), nullptr, 0);
}

int WFTP_AMAP_Answer(WFTP_MESS* message) {
    // The only argument is the type's own, so an unclosed A yields -2.
    static const ArgSpec specs[] = {{'A', 'A', true}};
    return ParseText(message, specs, 1, "-- ERROR -- WFTP_AMAP_Answer() : Erreur Application Aucun Message A",
                     "-- ERROR -- WFTP_AMAP_Request() : Erreur Application : A Syntaxe incorrecte");
}

int WFTP_BMapAnswer(WFTP_MESS* message) {
    if (message == nullptr || message->answer.body == nullptr) {
        WSysError("-- ERROR -- WFTP_MAP_Answer() : Erreur Application Aucun Message B");
        return WFTP_MISSING_ARG;
    }
    WFTP_HALF* half = &message->answer;
    // The data pointer is reset first, so a failed parse never leaves one pointing into an older
    // block.
    half->data = nullptr;
    half->dataLength = 0;
    const char* text = reinterpret_cast<const char*>(half->body->M);
    const size_t length = half->body->mLength < KTM_M_MAX ? half->body->mLength : KTM_M_MAX;
    // The header runs to the first "[D]"; the data to the message's end,
    // whatever bytes it holds.
    const char* data = FindMarker(text, length, 'D');
    if (data == nullptr) {
        std::memset(half->I, 0, sizeof half->I);
        std::memset(half->O, 0, sizeof half->O);
        WSysError("-- ERROR -- WFTP_MAP_Request() : Erreur Application : B Syntaxe incorrecte");
        return WFTP_MISSING_ARG;
    }
    // The header's length includes the "[" of "[D]" so that the O value finds its closing "[". For
    // "[B]12[O]ab[D]xyz", length 16: "[D]" sits at offset 10, header is 11, I = "12" and O = "ab".
    const size_t header = static_cast<size_t>(data - text) + 1;  // up to and with the "[" of "[D]"
    static const ArgSpec specs[] = {{'B', 'I', true}, {'O', 'O', true}};
    const int result = ParseArguments(half, text, header, specs, 2);
    if (result != WFTP_PARSED) {
        WSysError("-- ERROR -- WFTP_MAP_Request() : Erreur Application : B Syntaxe incorrecte");
        return result;
    }
    half->data = reinterpret_cast<const uint8_t*>(data + 3);
    // The data is the bytes after "[D]" up to the length. In the same example: 16 - 10 - 3 = 3
    // bytes, "xyz".
    half->dataLength = static_cast<int32_t>(length - (header - 1) - 3);
    return WFTP_PARSED;
}

int WFTP_GMapAnswer(WFTP_MESS* message) {
    // T and X are optional, so an answer without them still parses and leaves them empty.
    static const ArgSpec specs[] = {{'G', 'N', true}, {'C', 'C', true}, {'T', 'T', false}, {'X', 'X', false}};
    return ParseText(message, specs, 4, "-- ERROR -- WFTP_MAP_Answer() : Erreur Application  Aucun Message G",
                     "-- ERROR -- WFTP_MAP_Request() : Erreur Application : Syntaxe incorrecte");
}

int WFTP_IMapAnswer(WFTP_MESS* message) {
    static const ArgSpec specs[] = {{'I', 'N', true}, {'C', 'C', true}, {'T', 'T', false}, {'X', 'X', false}};
    return ParseText(message, specs, 4, "-- ERROR -- WFTP_IMapAnswer() : Erreur Application  Aucun Message G",
                     "-- ERROR -- WFTP_MAP_Request() : Erreur Application : P Syntaxe incorrecte");
}

int WFTP_PMapAnswer(WFTP_MESS* message) {
    static const ArgSpec specs[] = {{'P', 'N', true}, {'C', 'C', true}, {'T', 'T', false}, {'S', 'S', false}};
    return ParseText(message, specs, 4, "-- ERROR -- WFTP_MAP_Answer() : Erreur Application  Aucun Message",
                     "-- ERROR -- WFTP_MAP_Request() : Erreur Application : P Syntaxe incorrecte");
}

int WFTP_QMapAnswer(WFTP_MESS* message) {
    static const ArgSpec specs[] = {{'Q', 'N', true}, {'C', 'C', true}};
    return ParseText(message, specs, 2, "-- ERROR -- WFTP_MAP_Answer() : Erreur Application  Aucun Message",
                     "-- ERROR -- WFTP_MAP_Request() : Erreur Application : G Syntaxe incorrecte");
}

int WFTP_RemoveCommand_MapAnswer(WFTP_MESS* message) {
    // Here the "[D]" marker names the type and fills N, while A is optional.
    static const ArgSpec specs[] = {{'D', 'N', true}, {'C', 'C', true}, {'A', 'A', false}};
    return ParseText(message, specs, 3,
                     "-- ERROR -- WFTP_RemoveCommand_MapAnswer() : Erreur Application  Aucun Message",
                     "-- ERROR -- WFTP_RemoveCommand_MapAnswer() : Erreur Application - Syntaxe incorrecte");
}

int WFTP_RenameCommand_MapAnswer(WFTP_MESS* message) {
    // N and R are both name-sized slots of 81 bytes. C is required and A is optional.
    static const ArgSpec specs[] = {{'N', 'N', true}, {'R', 'R', true}, {'C', 'C', true}, {'A', 'A', false}};
    return ParseText(message, specs, 4,
                     "-- ERROR -- WFTP_RenameCommand_MapAnswer() : Erreur Application  Aucun Message",
                     "-- ERROR -- WFTP_RenameCommand_MapAnswer() : Erreur Application : Syntaxe incorrecte");
}

char WFTP_MessageType(const WFTP_MESS* message) {
    if (message == nullptr || message->answer.body == nullptr) return 0;
    const KTM_HALF* body = message->answer.body;
    const size_t length = body->mLength < KTM_M_MAX ? body->mLength : KTM_M_MAX;
    // Unlike the parsers, this scans the raw bytes up to the capped length without stopping at a
    // NUL.
    const void* open = std::memchr(body->M, '[', length);
    if (open == nullptr) return 0;
    const size_t at = static_cast<size_t>(static_cast<const uint8_t*>(open) - body->M);
    // A "[" in the last byte has no letter after it. For "x[g]" the result is 'G'.
    if (at + 1 >= length) return 0;
    const unsigned char c = body->M[at + 1];
    return std::isalpha(c) != 0 ? static_cast<char>(std::toupper(c)) : 0;
}
