// The EFT context, the transaction record and the process-wide switches.
#include "station/eft_context.h"
#include "station/text_field.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <type_traits>

#include "core/trace.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "platform/clock.h"
#include "station/display_zones.h"
#include "station/options.h"
#include "station/periph_context.h"
#include "station/process_options.h"

// Process-wide rather than per context: only EFTOC_SetOfflineLevel changes it, and only to a value
// of 0 or more.
int OfflineLevel = 0;
// Starts at 1, and SetChequeMode sets it to 0. Nothing here sets it back to 1.
unsigned char CardMode = 1;

namespace {

// Returned by GetEftContext and set only through SetEftContext. EFTOC_GetPadSetupFlag,
// EFTOC_CloseExchangeLogs and EFTOC_RestartPrinterSpool act on this context, whatever context
// their caller holds.
EFTCBox* g_context = nullptr;
TransactionRecord g_record{};
// Stays null until OpenTransactionRecord, so GetTransactionRecord returns null before then. The
// Clear functions write to g_record directly either way.
TransactionRecord* g_recordPointer = nullptr;
LoopStartupState g_startup;
// Shared result buffer of the two-argument EFTOC_GetDirectory, so each call overwrites the text
// returned by the one before.
char g_directory[202];
char g_traceZone[24];

// The context timer measures a duration: on the monotonic clock (which tests
// replace), never moved by a change of the wall clock.
int32_t NowSeconds() { return static_cast<int32_t>(plat::MonotonicMs() / 1000); }

}  // namespace

EFTCBox* GetEftContext() { return g_context; }
void SetEftContext(EFTCBox* context) { g_context = context; }
TransactionRecord* GetTransactionRecord() { return g_recordPointer; }
TransactionRecord* OpenTransactionRecord() {
    g_recordPointer = &g_record;
    return g_recordPointer;
}
void SetChequeMode() { CardMode = 0; }
LoopStartupState& GetLoopStartupState() { return g_startup; }

// OPENSSL_cleanse is used so these card fields are wiped even though they are not read again. Only
// the lengths are reset, and the buffers are left zeroed.
void ClearCardTrackFields() {
    TransactionRecord* r = &g_record;
    OPENSSL_cleanse(r->cardNumber, sizeof r->cardNumber);
    OPENSSL_cleanse(r->expiryDate, sizeof r->expiryDate);
    OPENSSL_cleanse(r->serviceCode, sizeof r->serviceCode);
    OPENSSL_cleanse(r->trackRest, sizeof r->trackRest);
    r->cardNumberLength = r->expiryDateLength = r->serviceCodeLength = 0;
}

// Restarts the pot bookkeeping first. The card-read record and the terminal result area are
// cleansed, while the contactless and offline fields are only zeroed.
void ClearCardRecords() {
    TransactionRecord* r = &g_record;
    POT_StartTransaction(&r->pot);
    OPENSSL_cleanse(&r->cardReadRecord, sizeof r->cardReadRecord);
    OPENSSL_cleanse(&r->terminalResultArea, sizeof r->terminalResultArea);
    std::memset(&r->ctlsTransactionData, 0, sizeof r->ctlsTransactionData);
    std::memset(r->offlinePaymentType, 0, sizeof r->offlinePaymentType);
    r->offlinePaymentTypeValue = 0;
    r->uploading = 0;
    std::memset(r->offlineAid, 0, sizeof r->offlineAid);
    r->offlineAidLength = 0;
    std::memset(r->offlineLabel, 0, sizeof r->offlineLabel);
    r->offlineLabelLength = 0;
    r->verifAmount = 0;
    r->verifAmountPresent = 0;
    std::memset(r->sequence, 0, sizeof r->sequence);
    r->sequencePresent = 0;
    r->d90Added = 0;
    r->socketCut = 0;
    r->terminalSocketClose = 0;
}

// The context is large (its network resources and message buffers, about
// 2 MB) and mostly unused: it comes zeroed from calloc, whose fresh pages the
// system gives zeroed, so a page is only touched (and made the till's own)
// once it is used.
static_assert(std::is_trivially_default_constructible_v<EFTCBox> && std::is_trivially_destructible_v<EFTCBox>,
              "EFTCBox is zeroed by calloc and freed by free");

// The context is not made current here: the caller must pass it to SetEftContext.
// ClearOptionValues also resets process-wide option values each time a context is created.
EFTCBox* NewEftoc(int resourceId, int station) {
    void* block = std::calloc(1, sizeof(EFTCBox));
    // EFTCBox is trivially default-constructible, so placement new leaves calloc's zeros as the
    // initial value of every field not set below.
    EFTCBox* context = block != nullptr ? new (block) EFTCBox : nullptr;
    if (context == nullptr) {
        WSysError("-- ERROR -- %s:%d: NewEftoc  : Echec Allocation structure EFTCBox....", __FILE__,
                  __LINE__);
        return nullptr;
    }
    // The station number is reduced modulo 100000 and padded to three digits. For example, 7 gives
    // "Station_007" and 1234567 gives "Station_34567".
    std::snprintf(context->name, sizeof context->name, "Station_%03d", station % 100000);
    context->resourceId = resourceId;
    context->station = station;
    context->processId = static_cast<int32_t>(getpid());
    context->timerDuration = 1000;
    CopyField(context->applicationCode, "1200");
    context->consoleResource = 41;
    context->debugLevel = 1;
    context->authorisationMode = -1;
    context->abortInhibition = 2;
    context->comContextId = resourceId;
    context->ticketTag = 3;
    ClearOptionValues();
    return context;
}

// The path is reset to "." before checking, so a null path yields ".". A path too long for the
// field returns -1 and also leaves ".", not the previous path.
int EFTOC_SetMainPath(EFTCBox* context, const char* path) {
    if (context == nullptr) return -1;
    CopyField(context->mainPath, ".");
    if (path != nullptr) {
        if (std::strlen(path) >= sizeof context->mainPath) {
            TraceLog(TRACE_ERROR, "[TRV_71]", "Chemin principal trop long, ignore");
            return -1;
        }
        CopyField(context->mainPath, path);
    }
    return 1;
}

// Joins the main path and the name with '/', for example "/opt/app" and "log" give "/opt/app/log".
// A result longer than 201 characters is cut short by snprintf.
const char* EFTOC_GetDirectory(EFTCBox* context, const char* name) {
    if (context == nullptr || name == nullptr) return nullptr;
    std::memset(g_directory, 0, sizeof g_directory);
    std::snprintf(g_directory, sizeof g_directory, "%s%c%s", context->mainPath, '/', name);
    return g_directory;
}

// Fails with an empty out when mainPath is empty or the result would not fit. For example, "/opt"
// and "trace" need 11 bytes, so size 10 returns null.
const char* EFTOC_GetDirectory(EFTCBox* context, const char* name, char* out, size_t size) {
    if (out == nullptr || size == 0) return nullptr;
    out[0] = '\0';
    if (context == nullptr || name == nullptr || context->mainPath[0] == '\0') return nullptr;
    const int n = std::snprintf(out, size, "%s%c%s", context->mainPath, '/', name);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        out[0] = '\0';
        return nullptr;
    }
    return out;
}

int EFTOC_SetApplicationCode(EFTCBox* context, const char* code) {
    if (context == nullptr) return -1;
    CopyField(context->applicationCode, code);
    return 1;
}

int EFTOC_SetCurrentZone(EFTCBox* context, const char* name) {
    if (context == nullptr) return -1;
    CopyField(context->currentZone, name);
    return 1;
}

// One zone for the whole process. A null name keeps the current one.
int EFTOC_SetTraceZone(const char* name) {
    if (name != nullptr) CopyField(g_traceZone, name);
    return 1;
}

const char* EFTOC_GetTraceZone() { return g_traceZone; }

// A negative value leaves that language unchanged, so -1 updates only the other one.
int EFTOC_SetLanguages(EFTCBox* context, int posLanguage, int terminalLanguage) {
    if (context == nullptr) return -1;
    if (posLanguage >= 0) context->posLanguage = posLanguage;
    if (terminalLanguage >= 0) context->terminalLanguage = terminalLanguage;
    return 1;
}

int EFTOC_SetEchoMode(EFTCBox* context) {
    if (context == nullptr) return -1;
    // Bit 2 is always added to the process option's echo mode, and the result is passed on to
    // EPAP.
    context->echoMode = g_processOptions.echoMode | 2;
    EPAP_SetEchoMode(context->echoMode);
    return 1;
}

int EFTOC_SetPosEventFlag(EFTCBox* context, int flag) {
    if (context == nullptr) return -1;
    if (flag >= 0) context->posEventFlag = flag;
    return 1;
}

int EFTOC_SetOfflineLevel(EFTCBox* context, int level) {
    if (context == nullptr) return -1;
    if (level >= 0) OfflineLevel = level;
    return 1;
}

int EFTOC_StartTimer(EFTCBox* context, int seconds) {
    if (context == nullptr) return -1;
    context->timerStart = NowSeconds();
    context->timerDuration = seconds;
    return 1;
}

// Duration 30 started at second 100: at 129 the elapsed time is 29, so not expired; at 130 it is
// expired. A negative elapsed time also counts as expired.
int EFTOC_TimerExpired(EFTCBox* context) {
    if (context == nullptr) return -1;
    const int64_t elapsed = static_cast<int64_t>(NowSeconds()) - context->timerStart;
    return elapsed < 0 || elapsed >= context->timerDuration ? 1 : 0;
}

// The level is propagated to the trace front end, and to the box only once a box is attached.
int EFTOC_SetDebugLevel(EFTCBox* context, int level) {
    if (context == nullptr) return -1;
    context->debugLevel = level;
    TraceFrontSetDebugLevel(level);
    if (context->box != nullptr) KTS_SetDebug(context->box, level);
    return 1;
}

// A negative size keeps the current size, and a name of "." keeps the current log name.
int EFTOC_SetExchangeLog(EFTCBox* context, int sizeKb, const char* name) {
    if (context == nullptr) return -1;
    if (sizeKb >= 0) context->logSizeKb = sizeKb;
    if (name != nullptr && std::strcmp(name, ".") != 0) {
        if (std::strlen(name) >= sizeof context->exchangeLogName) {
            TraceLog(TRACE_ERROR, "[TRV_71]", "Nom du journal des echanges trop long, ignore");
            return -1;
        }
        CopyField(context->exchangeLogName, name);
    }
    return 1;
}

int EFTOC_GetPadSetupFlag() { return g_context ? g_context->padSetupDone : 0; }

// Both files are closed and their pointers cleared, so a second call does nothing more and returns
// 1.
int EFTOC_CloseExchangeLogs() {
    if (g_context == nullptr) return -1;
    if (g_context->posLogFile != nullptr) std::fclose(g_context->posLogFile);
    if (g_context->serverLogFile != nullptr) std::fclose(g_context->serverLogFile);
    g_context->posLogFile = nullptr;
    g_context->serverLogFile = nullptr;
    return 1;
}

// Only restarts when some zone is mapped to the function "FIL_PRN" and a current context exists.
void EFTOC_RestartPrinterSpool() {
    const char* zone = TOC_GetZoneOfFunction("FIL_PRN", nullptr);
    if (zone != nullptr && g_context != nullptr) KTS_RestartWindowSpool(g_context->box, zone);
}

// Levels 1 to 3 pick the system texts "A_WARN", "A_BUG" and "A_FATAL". If that text is missing or
// empty, the previous alert stays as it was and its level is returned. Any other level clears the
// alert and returns 0.
int EFTOC_SetAlert(EFTCBox* context, const char* source, int level) {
    if (context == nullptr) return -1;
    static const char* const kAlertKeys[] = {"A_WARN", "A_BUG", "A_FATAL"};
    if (level >= 1 && level <= 3) {
        const char* text = KTS_GetSystemText(context->box, kAlertKeys[level - 1]);
        if (text != nullptr && *text != '\0') {
            context->alertLevel = level;
            CopyField(context->alertSource, source);
            std::snprintf(context->alertMessage, sizeof context->alertMessage,
                          "[Application()=%s Poste =%d:\n**%s**-:%s]", context->applicationCode,
                          context->station, text, context->alertSource);
        }
    } else {
        context->alertLevel = 0;
        std::memset(context->alertSource, 0, sizeof context->alertSource);
        std::memset(context->alertMessage, 0, sizeof context->alertMessage);
    }
    return context->alertLevel;
}

// The box's transport is reset before its clone is released. Exchange logs are closed only when
// this is the current context, and the text-zone link is cleared if it points here. free matches
// the calloc in NewEftoc.
int EFTOC_Close(EFTCBox* context) {
    if (context == nullptr) return 0;
    if (context->box != nullptr) {
        KTS_ResetTransport(context->box);
        KTS_MainInstance().freeClone(context->box, 0);
        context->box = nullptr;
    }
    if (context == g_context) EFTOC_CloseExchangeLogs();
    if (TOC_GetTextZoneContext() == context) TOC_ClearTextZoneContext();
    std::free(context);
    return 1;
}
