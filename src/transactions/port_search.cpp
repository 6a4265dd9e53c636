/*
 * Searches for a payment terminal that stopped answering by rewriting the card reader resource's
 * physical configuration and probing it with the soft reset "9001". FindTerminalComPort first runs
 * the protocol switch, then walks the COM names through TryAllComPorts, while FindTerminalSpeed
 * varies the first character of "Vpsl". Both pass each candidate to TryPhysicalParameter, which
 * writes the key, reopens the port and judges the terminal's reply. When no candidate answers, the
 * original value is written back and the port is reopened. ChangeTerminalParameters flips the
 * "PRO" entries of "med" and "dsp" between DORAN and RUDA, rebuilds the serial links and restarts
 * the terminal.
 */
#include "transactions/port_search.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "core/param_file.h"
#include "core/trace_front.h"
#include "periph/terminal_box.h"
#include "periph/terminal_exchange.h"
#include "platform/clock.h"
#include "platform/serial_device.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_restart.h"

namespace {

// Terminal function numbers as EPAP and TWEP take them: 4 is the card reader and 0 is the display,
// and the protocol switch gives both the new protocol.
constexpr int kReader = 4;
constexpr int kDisplay = 0;
// Protocol numbers written into each resource's protocol field by the switch; TryPhysicalParameter
// compares EPAP_GetProtocol against the RUDA value.
constexpr int kRudaProtocol = 16;
constexpr int kDoranProtocol = 2;
// How long a terminal that is not RUDA has to send its answer event after "9001", 12.5 s.
constexpr int kAnswerEventMs = 12500;
// The 500 ms pause comes before and after the configuration is put back; the 2000 ms pause comes
// after the switch, before the terminal is restarted.
constexpr int kRestorePauseMs = 500;
constexpr int kSwitchPauseMs = 2000;
// Function names of "dsp" looked at for the display's protocol.
constexpr int kDisplayFunctions = 20;
constexpr const char* kSpeed = "[SPEED]";
constexpr const char* kChange = "[CHANGE READER]";

// The card reader's terminal resource, kept in the EFT context.
KT_PERES* ReaderResource() {
    // The reader's resource is stored in the context whenever one exists, so the context's record
    // matches the resource every search works on.
    KT_PERES* r = TWEP_FindFunction(EPAP_GetBox(), kReader, 1);
    if (EFTCBox* c = GetEftContext()) c->terminalRecord = r;
    return r;
}

// A key of a resource's physical configuration ("" when absent).
std::string PhysicalValue(int port, const char* key) {
    KTDK_FILE* config = WCOM_GetPhysicalConfig(port);
    // Without a configuration the result is "", which callers treat as too short and answer -1.
    if (config == nullptr) return {};
    const char* value = FILE_GetStringParam(config, key);
    // The value is copied into a std::string before FILE_FreeFile runs; a missing key also gives
    // "".
    std::string out = value != nullptr ? value : "";
    FILE_FreeFile(config);
    return out;
}

// Writes a key into the configuration and applies it: false when it could
// not be written.
bool SetPhysicalValue(int port, const char* key, const std::string& value) {
    // The value is written first and the resource then reloads it, so the next ReopenPort opens
    // with the new value; a failed write skips the reload.
    if (WCOM_UpdatePhysicalConfig(port, {{key, value}}) < 0) return false;
    WCOM_ReloadResourceConfig(port);
    return true;
}

// The port closed and opened again with its configuration, flow control 16:
// false when it does not open.
bool ReopenPort(int port) {
    // The port is closed before InitVPSL so it is set up again from the reloaded configuration.
    // PortVPSL must report PORT_DONE, otherwise the port stays shut and the try fails.
    PortClose(port);
    InitVPSL(port, nullptr);
    if (PortVPSL(port, nullptr) != PORT_DONE) return false;
    PortSetFlowControl(port, PORT_FLOW_RTS_TOGGLE);
    return true;
}

// After a search that found nothing: the kept value back, the port opened
// with it.
void RestoreAndReopen(int port, const char* key, const std::string& kept) {
    // A failed write is only traced. The port is reopened in either case with whatever
    // configuration is in place, and the result of that reopening is ignored.
    plat::SleepMs(kRestorePauseMs);
    if (!SetPhysicalValue(port, key, kept))
        TraceLog(TRACE_ERROR, kSpeed, "Impossible de remettre %s a %s", key, kept.c_str());
    plat::SleepMs(kRestorePauseMs);
    ReopenPort(port);
}

// Another serial resource of this till's table whose "Driver" names the
// device: its number, else -1.
int OtherResourceOnDevice(int port, const std::string& device) {
    ComCtx* context = WCOM_GetContext();
    if (context == nullptr) return -1;
    // Every resource except the reader's own is checked. Unused entries (connectionType -1),
    // non-serial ones and those without a configuration file are passed over. Each Driver goes
    // through the same SerialDevicePath that TryAllComPorts applies to "COM<n>" before the two are
    // compared.
    for (int i = 0; i < context->count; ++i) {
        if (i == port) continue;
        const ComResource* r = WCOM_Entries(context) + i;
        if (r->connectionType == -1 || r->type != WCOM_TYPE_SERIAL || r->configFile[0] == '\0') continue;
        const std::string driver = PhysicalValue(i, "Driver");
        if (!driver.empty() && plat::SerialDevicePath(driver) == device) return i;
    }
    return -1;
}

}  // namespace

int TryPhysicalParameter(const char* key, const char* value) {
    KT_PERES* reader = ReaderResource();
    // A missing reader resource or a null key or value gives -1 before anything is written.
    if (reader == nullptr || key == nullptr || value == nullptr) return -1;
    const int port = reader->port;
    // TryAllComPorts and FindTerminalSpeed move on to the next candidate on both -1 and 0; only a
    // positive result stops them.
    if (!SetPhysicalValue(port, key, value) || !ReopenPort(port)) return -1;
    // The reset's result and the protocol are read before EPAP_ClearAll. A RUDA terminal counts as
    // answering when the control returns 0 or 1. Any other protocol needs rc >= 0 and then its
    // answer event within kAnswerEventMs; when no event comes, the result is -1.
    const int rc = EPAP_SendControl(kReader, "9001");
    const bool ruda = EPAP_GetProtocol(kReader) == kRudaProtocol;
    EPAP_ClearAll();
    if (ruda && (rc == 0 || rc == 1)) {
        TraceLog(TRACE_WARN, kSpeed, "VPSL TQ %s correct", value);
        return 1;
    }
    if (!ruda && rc >= 0) {
        if (!WaitTerminalAnswerEvent(kReader, kAnswerEventMs, false)) return -1;
        TraceLog(TRACE_INFO, kSpeed, "VPSL %s correct", value);
        return 1;
    }
    TraceLog(TRACE_INFO, kSpeed, "VPSL %s incorrect", value);
    return 0;
}

int TryAllComPorts() {
    KT_PERES* reader = ReaderResource();
    if (reader == nullptr) return 0;
    const int port = reader->port;
    // The names are tried in order from COM1, and the first one that answers ends the search, so a
    // lower number is preferred.
    for (int n = 1; n <= kPortSearchLastCom; ++n) {
        char name[8];
        std::snprintf(name, sizeof name, "COM%d", n);
        const std::string device = plat::SerialDevicePath(name);
        const int other = OtherResourceOnDevice(port, device);
        // A device that another resource of this till already drives is never written into the
        // reader's Driver.
        if (other >= 0) {
            TraceLog(TRACE_DEBUG, kSpeed, "%s (%s) ignore : ligne de la ressource %d", name, device.c_str(), other);
            continue;
        }
        // Our own hold of the line never hides it from the probe.
        PortClose(port);
        // A non-zero errno from the probe skips the name, and its strerror text is traced.
        const int error = plat::ProbeSerialDevice(device);
        if (error != 0) {
            TraceLog(TRACE_DEBUG, kSpeed, "%s (%s) ignore : %s", name, device.c_str(), std::strerror(error));
            continue;
        }
        // Driver is rewritten only after the probe passes. A failed try leaves that name in the
        // configuration until FindTerminalComPort puts the original back.
        if (TryPhysicalParameter("Driver", name) > 0) return 1;
    }
    return 0;
}

int FindTerminalComPort() {
    // The switch always runs first and returns -1 at once unless SwitchTerminal is 1. With
    // CheckCom 0, the switch's result is the answer, a successful switch (0) being turned into 1.
    const int switched = ChangeTerminalParameters();
    if (Options.CheckCom == 0) return switched == 0 ? 1 : switched;
    // With SwitchTerminal 1 the switch has already shown this message.
    if (Options.SwitchTerminal != 1) TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_OTHER_FIND_COM");
    KT_PERES* reader = ReaderResource();
    if (reader == nullptr) return -1;
    const int port = reader->port;
    const std::string driver = PhysicalValue(port, "Driver");
    // A Driver of three characters or fewer gives -1 without any port being tried; "COM1" has
    // four.
    if (driver.size() <= 3) return -1;
    const int found = TryAllComPorts();
    if (found > 0) return found;
    // Putting the original Driver back means a fruitless search leaves the reader configured as it
    // was.
    RestoreAndReopen(port, "Driver", driver);
    return 0;
}

int FindTerminalSpeed() {
    if (Options.CheckSpeed == 0) return 0;
    TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_OTHER_FIND_SPEED");
    KT_PERES* reader = ReaderResource();
    if (reader == nullptr) return -1;
    const int port = reader->port;
    const std::string vpsl = PhysicalValue(port, "Vpsl");
    if (vpsl.size() <= 3) return -1;
    // Each of '6', '5' and '4' replaces the first character, skipping the one already there:
    // "6028" tries "5028" and then "4028". The first value that answers stays in the
    // configuration.
    for (const char speed : {'6', '5', '4'}) {
        if (vpsl[0] == speed) continue;
        std::string candidate = vpsl;
        candidate[0] = speed;
        if (TryPhysicalParameter("Vpsl", candidate.c_str()) > 0) return 1;
    }
    RestoreAndReopen(port, "Vpsl", vpsl);
    return 0;
}

namespace {

// Traces the reason under [CHANGE READER] and gives -1, so each failure can return in one
// statement.
int ChangeFailed(const char* text) {
    TraceLog(TRACE_ERROR, kChange, "%s", text);
    return -1;
}

// The protocol every resource of a function takes.
void SetFunctionProtocol(KT_EPERIPH_API* box, int function, int protocol) {
    // The walk starts with 1 and continues with 0, setting the protocol field of each resource
    // returned until the search gives null.
    for (KT_PERES* r = TWEP_FindFunction(box, function, 1); r != nullptr; r = TWEP_FindFunction(box, function, 0))
        r->protocol = protocol;
}

}  // namespace

int ChangeTerminalParameters() {
    if (Options.SwitchTerminal != 1) return -1;
    TOC_DisplayById("P5", nullptr, "ZNP_DSP_USER_OTHER_FIND_COM");
    TraceLog(TRACE_INFO, kChange, "Debut changement des parametres du lecteur");
    EFTCBox* c = GetEftContext();
    // The reader's files are read from the context's "WCFG" directory. A missing context, box or
    // directory, or a failed KTS_SetDirectory, stops the switch before anything is read.
    const char* directory = c != nullptr ? EFTOC_GetDirectory(c, "WCFG") : nullptr;
    if (c == nullptr || c->box == nullptr || directory == nullptr || KTS_SetDirectory(c->box, directory) < 0)
        return ChangeFailed("Impossible de changer le dossier de la config du lecteur");
    CSIBox* box = c->box;
    KT_PERES* reader = ReaderResource();
    KTS_SetCountry(box, 0);
    // The files as they are on disk, never a copy the text manager holds.
    KTS_DropFile(box);
    if (reader == nullptr || KTS_SetFile(box, "med") < 0)
        return ChangeFailed("Impossible de recuperer la config du lecteur");
    const int port = reader->port;
    char proKey[16];
    // The reader's protocol name is under PRO_<port>; port 3, for example, gives PRO_3.
    std::snprintf(proKey, sizeof proKey, "PRO_%d", port);
    const char* pro = KTS_GetItemText(box, proKey);
    if (pro == nullptr || *pro == '\0') return ChangeFailed("Impossible de recuperer le parametre PRO du fichier MED");
    const std::string current = pro;
    const char* next = nullptr;
    const char* lineParameters = nullptr;
    int protocol = 0;
    // The current name selects the other protocol, with its line parameters and number. An unknown
    // name returns before any file is changed.
    if (current == "DORAN") {
        next = "RUDA";
        lineParameters = kRudaLineParameters;
        protocol = kRudaProtocol;
    } else if (current == "RUDA") {
        next = "DORAN";
        lineParameters = kDoranLineParameters;
        protocol = kDoranProtocol;
    } else {
        TraceLog(TRACE_ERROR, kChange, "Protocole du lecteur inconnu : %s", current.c_str());
        return -1;
    }
    // The display's entry is looked for before anything is written, so that
    // a "dsp" without it leaves both files as they were.
    if (KTS_SetFile(box, "dsp") < 0) return ChangeFailed("Impossible de recuperer la config d'affichage");
    int display = -1;
    // FUN_0 to FUN_19 are examined, and the first whose text begins with EFT_DSP is kept; its
    // index names the display's PRO key.
    for (int i = 0; i < kDisplayFunctions && display < 0; ++i) {
        char funKey[16];
        std::snprintf(funKey, sizeof funKey, "FUN_%d", i);
        const char* function = KTS_GetItemText(box, funKey);
        if (function != nullptr && std::strncmp(function, "EFT_DSP", 7) == 0) display = i;
    }
    if (display < 0) return ChangeFailed("Impossible de recuperer le parametre PRO du fichier DSP");

    // "med" is written and saved before "dsp", so a failure on "dsp" leaves "med" already
    // switched.
    if (KTS_SetFile(box, "med") < 0) return ChangeFailed("Impossible de recuperer la config du lecteur");
    if (KTS_ReSetItemText(box, proKey, next) < 0) return ChangeFailed("Impossible de remplacer le PRO");
    if (KTS_ReSetFileText(box) < 0) return ChangeFailed("Impossible de sauvegarder le fichier MED");
    if (KTS_SetFile(box, "dsp") < 0) return ChangeFailed("Impossible de recuperer la config d'affichage");
    char displayKey[16];
    std::snprintf(displayKey, sizeof displayKey, "PRO_%d", display);
    if (KTS_ReSetItemText(box, displayKey, next) < 0) return ChangeFailed("Impossible de remplacer le PRO du DSP");
    if (KTS_ReSetFileText(box) < 0) return ChangeFailed("Impossible de sauvegarder le fichier DSP");

    // The reader and the display speak the new protocol over a new link: the
    // old link (its layer and context are the old protocol's) is closed, as
    // opening the links skips a port that has one.
    KT_EPERIPH_API* papBox = EPAP_GetBox();
    SetFunctionProtocol(papBox, kReader, protocol);
    SetFunctionProtocol(papBox, kDisplay, protocol);
    // The shared link is stopped once, through the first resource on the port. Every resource on
    // that port then loses its link and link context, so EPAP_OpenLinks creates new ones.
    if (KT_PERES* first = TWEP_FindPort(papBox, port, PAP_TRANSPORT_SERIAL, 1)) TWEP_XLocalStop(papBox, first);
    for (KT_PERES* r = TWEP_FindPort(papBox, port, PAP_TRANSPORT_SERIAL, 1); r != nullptr;
         r = TWEP_FindPort(papBox, port, PAP_TRANSPORT_SERIAL, 0)) {
        r->link = nullptr;
        r->linkContext = nullptr;
    }
    EPAP_OpenLinks();
    EPAP_RebindLink(kReader, kReader);
    EPAP_RebindLink(kDisplay, kDisplay);
    // The new protocol's line parameters go into Vpsl (7018 for RUDA, 6028 for DORAN), and the
    // port is reopened with them.
    if (!SetPhysicalValue(port, "Vpsl", lineParameters)) return ChangeFailed("Impossible de remplacer le VPSL");
    if (!ReopenPort(port)) return ChangeFailed("Impossible d'ouvrir le port du lecteur");
    ResetTransactionGlobals();
    plat::SleepMs(kSwitchPauseMs);
    TransactionRecord* record = GetTransactionRecord();
    // resetRequired is forced to 1 for the abort and then given back its earlier value. In mode 0
    // the abort sends nothing to the cash register; it clears the transaction and restarts the
    // terminal with "9001".
    const uint8_t engaged = record != nullptr ? record->resetRequired : 0;
    if (record != nullptr) record->resetRequired = 1;
    AbortTransaction("9001", 0);
    if (record != nullptr) record->resetRequired = engaged;
    return 0;
}
