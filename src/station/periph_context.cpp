/*
 * Builds a console's peripheral context from configuration files in the "WCFG" directory. The
 * COM-to-device map comes from "comdev", then "com", "dsp", "prn" and "med" are loaded in that
 * order. Each loader walks numbered keys "<KEY>_<n>" from 0 and stops at the first empty entry.
 * COM resources are created or reloaded with log and script paths built under main-path
 * directories, and display and printer windows are placed by a fixed function-to-zone table.
 * Terminal functions receive profiles and a pinpad protocol class. The context's text box is
 * shared state: each loader reads whichever file was last set on it, so a file must be set before
 * its loader runs.
 */
#include "station/periph_context.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "comm/com_channel.h"
#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "core/directories.h"
#include "core/text_manager.h"
#include "core/trace_front.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "periph/terminal_box.h"
#include "platform/serial_device.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"

namespace {

constexpr const char* kCategory = "[PERIPH]";
// Protocol value for which ResetPeripheralComLog resets no trace.
constexpr int kRudaProtocol = 16;

// Maps a function name fragment to its window name, resource number and screen position.
struct ZoneOfFunction {
    const char* function;
    const char* window;
    int resource;
    int row;
    int column;
};
// TOC_GetZoneOfFunction matches by substring and stops at the first matching entry, so the order
// of entries decides ties.
constexpr ZoneOfFunction kZones[] = {
    {"VIO_DSP", "V5", 41, 2, 2},  {"POS_DSP", "P5", 45, 6, 2},  {"EFT_DSP", "E5", 47, 12, 2},
    {"VIO_PRN", "V6", 42, 2, 35}, {"FIL_PRN", "F5", 43, 4, 25}, {"SYS_PRN", "S5", 44, 4, 2},
    {"POS_PRN", "P6", 46, 4, 25}, {"EFT_PRN", "E6", 48, 4, 25},
};

// Value of "<key>_<n>" in the box's current file ("" when absent).
std::string Item(EFTCBox* context, const char* key, int n) {
    // Names longer than 31 characters are cut by snprintf, so such a key is never found.
    char name[32];
    std::snprintf(name, sizeof name, "%s_%d", key, n);
    const char* value = KTS_GetItemText(context->box, name);
    return value != nullptr ? value : "";
}

// A number counts when its first character is a digit.
int Number(const std::string& value, int fallback) {
    // "12" gives 12 and "3x" gives 3. An empty value or " 12" gives the fallback, because the
    // first character must be a digit.
    return !value.empty() && std::isdigit(static_cast<unsigned char>(value[0])) ? std::atoi(value.c_str()) : fallback;
}

// Communication resource numbers are written on three digits.
int ResourceNumber(const std::string& value) {
    // Only the third character is checked: "001" gives 1, "123abc" gives 123, and "12" or "1"
    // gives 0.
    return value.size() >= 3 && std::isdigit(static_cast<unsigned char>(value[2])) ? std::atoi(value.c_str()) : 0;
}

// This is a case-insensitive prefix test, so "serial1" matches "SERIAL".
bool BeginsWith(const std::string& value, const char* keyword) {
    return strncasecmp(value.c_str(), keyword, std::strlen(keyword)) == 0;
}

// The first matching prefix wins, so "IP_STATIC" maps to the IP client type. An unknown value
// gives -1, which reaches WCOM_CreateResource as is.
int PhysicalType(const std::string& value) {
    static const struct {
        const char* keyword;
        int type;
    } kTypes[] = {{"SERIAL", WCOM_TYPE_SERIAL},
                  {"USB", WCOM_TYPE_USB},
                  {"IP_STAT", WCOM_TYPE_IP_CLIENT},
                  {"IP_DYN", WCOM_TYPE_IP_SERVER},
                  {"CONNECTED", WCOM_TYPE_CONNECTED}};
    for (const auto& t : kTypes)
        if (BeginsWith(value, t.keyword)) return t.type;
    return -1;
}

// Medium and Adapter fall back to direct and phone. The caller adds both results into one
// connection type.
int Medium(const std::string& value) {
    if (BeginsWith(value, "ANALOGIC")) return WCOM_MEDIA_ANALOGIC;
    if (BeginsWith(value, "B_CHANEL")) return WCOM_MEDIA_B_CHANEL;
    if (BeginsWith(value, "D_CHANEL")) return WCOM_MEDIA_D_CHANEL;
    return WCOM_MEDIA_DIRECT;
}

int Adapter(const std::string& value) {
    if (BeginsWith(value, "EBA")) return WCOM_ADAPTER_EBA;
    if (BeginsWith(value, "EMA")) return WCOM_ADAPTER_EMA;
    return WCOM_ADAPTER_PHONE;
}

// The comparison is exact and case-sensitive, so "sqlite" or an empty value selects the default
// trace type.
int TraceType(const std::string& value) {
    if (value == "SQLITE") return WCOM_TRACE_SQLITE;
    if (value == "NONE") return WCOM_TRACE_NONE;
    return WCOM_TRACE_WANALY;
}

// "<main path>/<directory>/<name>" (the station-specific physical name when
// asked); empty when the key is absent, and refused (empty, traced) when the
// whole does not fit what a communication resource takes.
std::string ComFileName(EFTCBox* context, const char* directory, const std::string& value, bool physical,
                        const char* key, int n) {
    if (value.empty()) return {};
    const char* dir = EFTOC_GetDirectory(context, directory);
    if (dir == nullptr) return {};
    std::string name = value;
    if (physical) {
        char built[256];
        // A failed build leaves the name empty, and the size check below then refuses and traces
        // it. With calculation on and station 3, "trace.log" becomes "trace_003.log".
        if (TOC_MakePhysicalFileName(value.c_str(), built, sizeof built) != 1) built[0] = '\0';
        name = built;
    }
    const std::string full = std::string(dir) + "/" + name;
    if (name.empty() || full.size() > static_cast<size_t>(TOC_COM_NAME_MAX)) {
        TraceLog(TRACE_ERROR, kCategory, "Nom de fichier trop long pour %s_%d (%d caracteres, max. %d), ignore", key, n,
                 static_cast<int>(full.size()), TOC_COM_NAME_MAX);
        return {};
    }
    return full;
}

// The paper-cut sequence: '#' and two hexadecimal digits stand for a byte
// (a byte 0 adds nothing); "--/--" when empty or when it would not fit its
// 30 bytes.
std::string CutSequence(std::string value) {
    while (!value.empty() && value.back() == ' ') value.pop_back();
    if (value.empty()) return "--/--";
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        // An escape needs '#' followed by two hexadecimal digits. "#1Bi" gives byte 0x1B then 'i',
        // while "#G1" or a trailing "#1" is copied literally.
        if (value[i] == '#' && i + 2 < value.size() && std::isxdigit(static_cast<unsigned char>(value[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(value[i + 2]))) {
            const char byte = static_cast<char>(std::strtol(value.substr(i + 1, 2).c_str(), nullptr, 16));
            if (byte != 0) out.push_back(byte);
            i += 2;
        } else {
            out.push_back(value[i]);
        }
    }
    if (out.size() > static_cast<size_t>(TOC_CUT_MAX)) {
        TraceLog(TRACE_ERROR, kCategory, "Sequence de coupe trop longue (%d octets, max. %d), ignoree",
                 static_cast<int>(out.size()), TOC_CUT_MAX);
        return "--/--";
    }
    return out;
}

// The five-letter prefix selects the class. If the string is longer than nine characters and
// characters 5 to 9 read "DORAN", bit 0x80 is added. "OLVARDORAN1" gives 0x81, and "DORANDORANx"
// gives 0x85. An unknown prefix with that suffix keeps the previous class and adds 0x80. Anything
// else leaves the class unchanged.
void UpdateProtocolClass(EFTCBox* context, const std::string& pro) {
    int cls = -1;
    if (BeginsWith(pro, "OLVAR")) cls = 1;
    else if (BeginsWith(pro, "M4400")) cls = 2;
    else if (BeginsWith(pro, "D5500")) cls = 3;
    else if (BeginsWith(pro, "PZR")) cls = 4;
    if (pro.size() > 9 && strncasecmp(pro.c_str() + 5, "DORAN", 5) == 0) {
        if (BeginsWith(pro, "DORAN")) cls = 5;
        cls = (cls < 0 ? context->pinpadProtocolClass : cls) | 0x80;
    }
    if (cls >= 0) context->pinpadProtocolClass = static_cast<uint8_t>(cls);
}

// Display (printer false) or printer windows.
int LoadWindows(EFTCBox* context, bool printer) {
    CSIBox* box = context->box;
    const int entries = printer ? TOC_PRN_ENTRIES : TOC_DSP_ENTRIES;
    int n = 0;
    for (; n < entries; ++n) {
        const std::string function = Item(context, "FUN", n).substr(0, 12);
        if (function.empty()) break;
        const int com = ResourceNumber(Item(context, "COM", n));
        const std::string proValue = Item(context, "PRO", n);
        // Only the first five characters of PRO reach the function profile. The full value is kept
        // for the DORAN search below.
        const std::string pro = proValue.substr(0, 5);
        const int rows = Number(Item(context, "LIN", n), printer ? 10 : 2);
        const int columns = Number(Item(context, "COL", n), printer ? 24 : 16);
        int resource = 0;
        const char* zone = TOC_GetZoneOfFunction(function.c_str(), &resource);
        if (zone == nullptr) return -2;
        KTS_AddWindow(box, zone, rows, columns);
        KT_TEXT_WINDOW* window = KTS_GetWindow(box, zone);
        if (window == nullptr) return -4;
        int row = 1, column = 1;
        // The position comes from the zone table and stays 1,1 for a window not listed there.
        TOC_GetZonePosition(zone, &row, &column);
        KTS_SetWindowResource(box, zone, resource);
        KTS_SetWindowPosition(box, zone, row, column);
        KTS_SetWindowTitle(box, zone, function.c_str());
        KTS_SetWindowSpoolMode(box, zone, 1);
        if (!printer) {
            KTS_SetWindowLineMode(box, zone, 0);
            KTS_SetWindowColors(box, zone, 1, 15, 1, 15);
        } else {
            // This is overwritten for each printer entry, so the last entry decides. The search
            // for "DORAN" starts at index 1.
            context->printerProtocolFlag = proValue.size() > 1 && proValue.find("DORAN", 1) != std::string::npos ? 0x80 : 0;
            const std::string format = Item(context, "FOR", n).substr(0, 4);
            const std::string gra = Item(context, "GRA", n);
            KTS_SetWindowLineMode(box, zone, Number(Item(context, "FEE", n), 0));
            KTS_SetWindowTrim(box, zone, Number(Item(context, "KIL", n), 0));
            KTS_SetWindowTexts(box, zone, "", "", CutSequence(Item(context, "CUT", n)).c_str());
            KTS_SetWindowGraphic(box, zone, !gra.empty() && std::isdigit(static_cast<unsigned char>(gra[0])) ? gra[0] : '0');
            KTS_SetWindowColors(box, zone, 1, 15, 7, 15);
            // The printer-side setup runs only when FOR starts with a digit, using its first four
            // characters and the entry's COM resource number.
            if (!format.empty() && std::isdigit(static_cast<unsigned char>(format[0]))) InitVPSL(com, format.c_str());
        }
        if (ISAP_OpenWindowResource(window) != PV_ALL_FINE) return -1;
        // Only functions whose name contains "EFT" get a function profile here.
        if (function.find("EFT") != std::string::npos &&
            EPAP_CreateFunctionProfile(function.c_str(), com, 0, pro.c_str()) != PV_ALL_FINE)
            return -1;
    }
    return n;
}

bool HasDirectory(EFTCBox* context, const char* name) {
    const char* dir = EFTOC_GetDirectory(context, name);
    return dir != nullptr && WCheckDirectory(dir, 0) == 1;
}

}  // namespace

int ReturnOne() { return 1; }

// Matches by substring: "MY_POS_DSP_2" gives "P5" and resource 45. The resource is left untouched
// when nothing matches.
const char* TOC_GetZoneOfFunction(const char* function, int* resource) {
    if (function == nullptr) return nullptr;
    for (const ZoneOfFunction& z : kZones) {
        if (std::strstr(function, z.function) != nullptr) {
            if (resource != nullptr) *resource = z.resource;
            return z.window;
        }
    }
    return nullptr;
}

// An unknown or null window gives row 1, column 1.
void TOC_GetZonePosition(const char* window, int* row, int* column) {
    int r = 1, c = 1;
    for (const ZoneOfFunction& z : kZones) {
        if (window != nullptr && std::strcmp(window, z.window) == 0) {
            r = z.row;
            c = z.column;
            break;
        }
    }
    if (row != nullptr) *row = r;
    if (column != nullptr) *column = c;
}

// With calculation on and LastPOSNumberUsed "7", "ticket.dat" becomes "ticket_007.dat" and
// "..a.b.c" becomes "a_007.b". Leading dots are dropped and only the first extension is kept. A
// station of 0 or a non-numeric value counts as 1. The result is -1 with an empty target when the
// name does not fit.
int TOC_MakePhysicalFileName(const char* name, char* target, size_t size) {
    if (target == nullptr || size == 0) return -1;
    target[0] = '\0';
    if (name == nullptr) return -1;
    std::string out;
    if (Options.PhysicalFileNameSearchCalculation == 0) {
        out = name;
    } else {
        int station = std::atoi(Options.LastPOSNumberUsed);
        if (station == 0) station = 1;
        const char* p = name;
        while (*p == '.') ++p;
        const char* dot = std::strchr(p, '.');
        char formatted[256];
        std::snprintf(formatted, sizeof formatted, "%.*s_%03d", static_cast<int>(dot ? dot - p : std::strlen(p)), p,
                      station);
        out = formatted;
        // The extension is appended only while the base name leaves at least four bytes of the
        // target.
        if (dot != nullptr && out.size() < size - 4) {
            const char* next = std::strchr(dot + 1, '.');
            out += '.';
            out.append(dot + 1, next != nullptr ? static_cast<size_t>(next - dot - 1) : std::strlen(dot + 1));
        }
    }
    if (out.size() >= size) return -1;
    std::memcpy(target, out.c_str(), out.size() + 1);
    return 1;
}

// Walks COM_n until the first empty entry. On first load, each resource is created and its id
// stored in comResources[n]. On reload, the stored id is unlocked, its config (file 1) and log
// (file 3) are replaced and reloaded, and the port is reactivated before relocking. The type,
// connection, trace and script values are used only at creation. Returns the count, or -1.
int TOC_LoadComResources(EFTCBox* context, int reload) {
    if (context == nullptr || context->box == nullptr) return -1;
    int n = 0;
    for (; n < TOC_COM_ENTRIES; ++n) {
        if (Item(context, "COM", n).empty()) break;
        const int type = PhysicalType(Item(context, "PHY", n));
        const int connectionType = Medium(Item(context, "MED", n)) + Adapter(Item(context, "ADA", n));
        const std::string log = ComFileName(context, "WLOG", Item(context, "LOG", n), true, "LOG", n);
        const int traceType = TraceType(Item(context, "LGT", n));
        const std::string config = ComFileName(context, "WCFG", Item(context, "SC1", n), true, "SC1", n);
        const std::string script = ComFileName(context, "WCFG", Item(context, "SC2", n), false, "SC2", n);
        if (!reload) {
            const int resource = WCOM_CreateResource(type, log.c_str(), config.c_str(), script.c_str());
            if (resource < 0) return -1;
            WCOM_SetResourceConnType(resource, connectionType);
            WCOM_SetResourceTraceMode(resource, traceType);
            context->comResources[n] = resource;
        } else {
            const int resource = context->comResources[n];
            WCOM_UnlockResource(resource);
            WCOM_SetResourceFile(resource, 1, config.c_str());
            WCOM_SetResourceFile(resource, 3, log.c_str());
            WCOM_ReloadResourceConfig(resource);
            TWEP_CheckDriverChange(context->papBox);
            TWEP_ReactivatePort(context->papBox, resource);
            WCOM_LockResource(resource);
        }
    }
    return n;
}

// Accepts keys "COM" plus one to three digits, case-insensitively, for numbers 1 through
// kComNumberMax, so "com03" counts as 3 and "COM0" is skipped. Devices must be absolute paths
// within TOC_COM_DEVICE_MAX. The whole platform map is replaced, and it is empty when the file is
// missing. Afterwards the box's current file is "comdev" when it was found.
int TOC_LoadComDeviceMap(EFTCBox* context) {
    std::map<int, std::string> devices;
    const char* directory = context != nullptr ? EFTOC_GetDirectory(context, "WCFG") : nullptr;
    bool present = false;
    if (directory != nullptr && context->box != nullptr && context->box->textManager != nullptr &&
        KTS_SetDirectory(context->box, directory) >= 0) {
        KTS_SetCountry(context->box, 0);
        // Read from disk, never a copy the text manager still holds.
        KTS_DropFile(context->box);
        present = KTS_SetFile(context->box, "comdev") >= 0;
    }
    // Without the file every COM number keeps its /dev/ttyS device. The
    // entries are taken from the file's keys as they are.
    for (const auto& [key, device] : present ? context->box->textManager->keys : std::map<std::string, std::string>{}) {
        if (key.size() < 4 || key.size() > 6 || strncasecmp(key.c_str(), "COM", 3) != 0 ||
            key.find_first_not_of("0123456789", 3) != std::string::npos)
            continue;
        const int n = std::atoi(key.c_str() + 3);
        if (n < 1 || n > plat::kComNumberMax) continue;
        if (device.empty() || device[0] != '/' || device.size() > static_cast<size_t>(TOC_COM_DEVICE_MAX)) {
            TraceLog(TRACE_ERROR, kCategory, "Peripherique de COM%d ignore (chemin absolu de %d caracteres au plus)", n,
                     TOC_COM_DEVICE_MAX);
            continue;
        }
        devices[n] = device;
    }
    // The count of accepted devices, which is 0 without the file.
    const int count = static_cast<int>(devices.size());
    plat::SetComDeviceMap(std::move(devices));
    return count;
}

int TOC_LoadDisplayWindows(EFTCBox* context) { return context != nullptr ? LoadWindows(context, false) : -1; }

int TOC_LoadPrinterWindows(EFTCBox* context) { return context != nullptr ? LoadWindows(context, true) : -1; }

// Each "med" entry can update the pinpad protocol class, so later entries build on earlier ones.
// It then gets a profile with its COM number and the first five characters of PRO. Returns the
// entry count, or -1 at the first failed profile.
int TOC_LoadTerminalFunctions(EFTCBox* context) {
    if (context == nullptr) return -1;
    int n = 0;
    for (; n < TOC_MED_ENTRIES; ++n) {
        const std::string function = Item(context, "FUN", n).substr(0, 12);
        if (function.empty()) break;
        const int com = ResourceNumber(Item(context, "COM", n));
        const std::string pro = Item(context, "PRO", n);
        UpdateProtocolClass(context, pro);
        if (EPAP_CreateFunctionProfile(function.c_str(), com, 0, pro.substr(0, 5).c_str()) != PV_ALL_FINE) return -1;
    }
    return n;
}

// Returns -1 without a context, -3 without "WCFG", -4 when the COM context cannot be created, the
// negative code of either periph-box call, or the failing section's status. Returns 1 on success.
// Sections loaded before a failure stay loaded.
int TOC_MakePeripheralContext(EFTCBox* context) {
    if (context == nullptr) {
        TraceLog(TRACE_ERROR, kCategory, "TOC_MakePeripheralContext - MyEFTOC is null");
        return -1;
    }
    if (!HasDirectory(context, "WCFG")) {
        TraceLog(TRACE_ERROR, kCategory, "TOC_MakePeripheralContext - EFTOC_GetDirectory fails to find %s", "WCFG");
        return -3;
    }
    context->comContextId = context->resourceId;
    const int created = WCOM_CreateContext(context->comContextId, 2, 0, 0, 0, 1);
    if (created < 0) {
        TraceLog(TRACE_ERROR, kCategory, "TOC_MakePeripheralContext - WCOM_CreateContext returns %d", created);
        return -4;
    }
    const int terminalBox = WTextGetExternalPeriphManager(context->box, context->resourceId, context->station, 0);
    if (terminalBox < 0) {
        TraceLog(TRACE_ERROR, kCategory, "TOC_MakePeripheralContext - WTextGetExternalPeriphManager returns %d",
                 terminalBox);
        return terminalBox;
    }
    // The terminal box of this console (a new console made a new box).
    context->papBox = EPAP_GetBox();
    context->terminalRecord = nullptr;
    const int interfaceBox = KTS_NewInterfacePeriphBox(context->box, context->resourceId, context->station, 0);
    if (interfaceBox < 0) return interfaceBox;

    KTS_SetDirectory(context->box, EFTOC_GetDirectory(context, "WCFG"));
    KTS_SetCountry(context->box, 0);
    // The device map is loaded before the "com" section so the new resources see this console's
    // devices.
    TOC_LoadComDeviceMap(context);
    static const struct {
        const char* file;
        int (*load)(EFTCBox*);
        const char* failure;
    } kSections[] = {
        {"com", [](EFTCBox* c) { return TOC_LoadComResources(c, 0); },
         "TOC_MakePeripheralContext - Echec chargement ressources COM"},
        {"dsp", TOC_LoadDisplayWindows, "TOC_MakePeripheralContext - Echec chargement ressources affichage"},
        {"prn", TOC_LoadPrinterWindows, "TOC_MakePeripheralContext - Echec chargement ressources impression"},
        {"med", TOC_LoadTerminalFunctions, "TOC_MakePeripheralContext - Echec chargement ressources pinpad"},
    };
    for (const auto& section : kSections) {
        // A file that cannot be set stops the sequence with that status without running its
        // loader.
        int status = KTS_SetFile(context->box, section.file);
        if (status >= 0) status = section.load(context);
        if (status < 0) {
            TraceLog(TRACE_ERROR, kCategory, "%s", section.failure);
            return status;
        }
    }
    // Resets the communication trace of function 1 once all sections are loaded. Its result is
    // ignored.
    ResetPeripheralComLog(1);
    return 1;
}

// Only type 1 is handled. An empty label returns the NetResourceIndexToUse option. Otherwise the
// box switches to "net" and returns the first index whose LTY_000-style or LTY_0-style value
// contains the label: "LTY_002=BANK_SRV" with label "BANK" gives 2.
int TOC_getResourceIndexToUse(EFTCBox* context, const char* label, int type) {
    if (type != 1) {
        TraceLog(TRACE_ERROR, kCategory, "getRessourceIndexToUse : Type de ressource non gérée par cette fonction");
        return -1;
    }
    if (label == nullptr || *label == '\0') return Options.NetResourceIndexToUse;
    if (context == nullptr || !HasDirectory(context, "WCFG")) {
        TraceLog(TRACE_ERROR, kCategory, "TOC_getResourceIndexToUse - EFTOC_GetDirectory fails to find %s", "WCFG");
        return -3;
    }
    KTS_SetDirectory(context->box, EFTOC_GetDirectory(context, "WCFG"));
    KTS_SetCountry(context->box, 0);
    if (KTS_SetFile(context->box, "net") < 0) {
        TraceLog(TRACE_ERROR, kCategory, "getRessourceIndexToUse : Chargement du fichier NET incorrect");
        return -1;
    }
    for (int i = 0; i < kNetResourceCount; ++i) {
        char key[16];
        std::snprintf(key, sizeof key, "LTY_%03d", i);
        const char* value = KTS_GetItemText(context->box, key);
        if (value == nullptr || *value == '\0') {
            std::snprintf(key, sizeof key, "LTY_%d", i);
            value = KTS_GetItemText(context->box, key);
        }
        if (value != nullptr && std::strstr(value, label) != nullptr) return i;
    }
    TraceLog(TRACE_ERROR, kCategory, "getRessourceIndexToUse : Index de ressource non retrouvable (NET)");
    return -1;
}

// Returns -1 when the function has no record or uses kRudaProtocol. Otherwise it returns the
// trace-reset result for the record's port.
int ResetPeripheralComLog(int function) {
    const KT_PERES* record = TWEP_FindFunction(EPAP_GetBox(), function, 1);
    if (record == nullptr || record->protocol == kRudaProtocol) return -1;
    return WComTraceReset(record->port);
}
