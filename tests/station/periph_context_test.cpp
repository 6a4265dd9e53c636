// Peripheral context of a real session on a copy of the example tree: the
// communication resources from "com", the windows of "dsp" and "prn", the
// protocol class from "med", the station-specific file names, the network
// resource by label, and the example's terminal on a serial line driven over
// a pseudo-terminal.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "comm/port_frames.h"
#include "linesim/line_sim.h"
#include "periph/console_windows.h"
#include "periph/terminal_box.h"
#include "platform/serial_device.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/periph_context.h"
#include "support/com_fixture.h"
#include "support/config_tree.h"
#include "support/signed_file.h"
#include "support/station_lock.h"
#include "support/trace_capture.h"

namespace {

using testsupport::TraceCapture;
using testsupport::WriteSignedFile;

// SetUp prepares the tree, options and process settings but does not open the session, so each
// test calls Open. This lets a test change the files first, as AMissingConfigurationDirectory and
// the comdev test do.
class PeriphTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tree.ok());
        // Creates WOut inside the copied tree before the session opens.
        std::filesystem::create_directory(tree.file("WOut"));
        InitDefaultOptions();
        // The console works in the copied tree; TearDown puts it back to ".".
        KTCONSOL_SetWorkDirectory(tree.str().c_str(), nullptr);
        g_processOptions.station = testsupport::UniqueStation();
        // A unique com context per test, so resource locks and named mutexes are not shared
        // between tests.
        g_processOptions.resourceId = contextId;
        // snprintf never writes past mainPath; a longer tree path would be cut, not overflowed.
        std::snprintf(g_processOptions.mainPath, sizeof g_processOptions.mainPath, "%s", tree.str().c_str());
    }
    void TearDown() override {
        // Three matches the resource count of the example's com table. Each lock is released and
        // its named mutex unlinked whether or not the test opened the session.
        for (int i = 0; i < 3; ++i) {
            WCOM_UnlockResource(i);
            plat::NamedMutex::Unlink(testsupport::ComMutexName(contextId, i));
        }
        // Shuts down only when Open produced a context.
        if (opened) ShutdownClient();
        KTCONSOL_SetWorkDirectory(".", nullptr);
        // These Options fields are process-wide and changed by some tests; resetting them keeps
        // later tests on the default file names.
        Options.PhysicalFileNameSearchCalculation = 0;
        Options.LastPOSNumberUsed[0] = '\0';
    }
    // opened follows the context rather than the result, because a session can fail (-5 when WCFG
    // is missing) yet still leave a context that must be shut down.
    int Open() {
        const int r = TOC_OpenSession();
        opened = GetEftContext() != nullptr;
        context = GetEftContext();
        return r;
    }
    void Write(const char* file, const std::vector<std::string>& lines) {
        // Files are written into WCFG and signed.
        WriteSignedFile(tree.file(std::string("WCFG/") + file), lines);
    }
    // Reads the sections again after a change of the files, on a fresh
    // console (windows are added, never replaced).
    int Rebuild() {
        // Takes effect only after Open, since it uses context.
        KTS_NewConsole(context->box, context->box->name);
        return TOC_MakePeripheralContext(context);
    }

    testsupport::ConfigTree tree;
    // Initialised at construction, before SetUp copies it into g_processOptions.resourceId.
    int contextId = testsupport::UniqueComContext();
    EFTCBox* context = nullptr;
    bool opened = false;
};

}  // namespace

// Checks the example's com table and its two windows, then drives the terminal's serial line
// through a pseudo-terminal.
TEST_F(PeriphTest, TheExampleStationHasItsTerminalOnASerialLine) {
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(context->comContextId, contextId);
    ComCtx* table = WCOM_GetContext();
    ASSERT_NE(table, nullptr);
    // Three resources in the example's com table.
    EXPECT_EQ(table->count, 3);
    EXPECT_EQ(context->comResources[0], 0);
    const ComResource* r = WCOM_GetResourceByNum(0);
    EXPECT_EQ(r->type, WCOM_TYPE_SERIAL);
    EXPECT_EQ(r->connectionType, 1);
    EXPECT_EQ(r->traceMode, WCOM_TRACE_NONE);
    EXPECT_EQ(std::string(r->configFile), tree.str() + "/WCFG/pinpad.cfg");
    EXPECT_EQ(std::string(r->traceFile), tree.str() + "/WLOG/pinpad.log");
    EXPECT_EQ(r->vpslSpeed, 4);
    // Only E5 and F5 are made from the example's dsp and prn sections; V5 is absent.
    for (const char* zone : {"E5", "F5"}) EXPECT_NE(KTS_GetWindow(context->box, zone), nullptr) << zone;
    EXPECT_EQ(KTS_GetWindow(context->box, "V5"), nullptr);
    const KT_TEXT_WINDOW* printer = KTS_GetWindow(context->box, "F5");
    EXPECT_EQ(printer->resource, 43);
    EXPECT_EQ(printer->rows, 10);
    EXPECT_EQ(printer->lineMode, 2);
    EXPECT_EQ(printer->trim, 1);
    EXPECT_STREQ(printer->auxText3, "\x1b\x69");
    const KT_TEXT_WINDOW* terminal = KTS_GetWindow(context->box, "E5");
    EXPECT_EQ(terminal->resource, 47);
    EXPECT_EQ(terminal->rows, 4);
    EXPECT_EQ(terminal->columns, 20);
    EXPECT_EQ(terminal->row, 12);
    EXPECT_STREQ(terminal->title, "EFT_DSP");

    // The terminal's line, once its "Driver" names a pseudo-terminal whose far
    // end acknowledges one framed message.
    std::string error;
    // The simulated far end must see exactly these bytes, which the port writes below, and then
    // answers with the single byte 06.
    auto steps = linesim::ParseScenario("expect 02 61 62 63 03 63\nsend 06\n", &error);
    ASSERT_TRUE(steps.has_value()) << error;
    linesim::LineSim terminalSim(std::make_unique<linesim::ScenarioHandler>(std::move(*steps)));
    ASSERT_TRUE(terminalSim.start());
    // An empty result means the resource's config file now names the pseudo-terminal's slave as
    // its Driver.
    ASSERT_EQ(linesim::SetDriver(r->configFile, terminalSim.slaveName()), "");
    ASSERT_EQ(PortVPSL(0, "????"), 0);
    // The first byte goes out alone with PORT_TX_NEW; PortEmist then appends the rest.
    ASSERT_EQ(PortTxCar(0, 0x02, PORT_TX_NEW), 0);
    EXPECT_EQ(PortEmist(0, "abc\x03", 4, 3 + PORT_METHOD_APPEND), 0);
    unsigned char answer = 0;
    // Waits up to 2000 for the far end's answer, which must be the 06 from the scenario.
    EXPECT_EQ(PortRxCar(0, &answer, 2000), 0);
    EXPECT_EQ(answer, 0x06);
    // An empty string means the whole scenario ran without error.
    EXPECT_EQ(terminalSim.wait(2000), "");
    EXPECT_EQ(PortClose(0), 1);
}

// The spools of the windows (tickets, terminal screens) can hold card data:
// they are private to the user.
TEST_F(PeriphTest, WindowSpoolsArePrivate_Mended) {
    ASSERT_EQ(Open(), 1);
    for (const char* zone : {"E5", "F5"}) {
        const KT_TEXT_WINDOW* w = KTS_GetWindow(context->box, zone);
        ASSERT_NE(w, nullptr) << zone;
        struct stat st {};
        // The spool file must exist once the session is open; stat failing stops the loop for that
        // zone.
        ASSERT_EQ(stat(w->spoolPath, &st), 0) << w->spoolPath;
        // Only the permission bits are compared: read and write for the owner, nothing for group
        // or others.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << w->spoolPath;
    }
}

// The com section is rewritten, then read again on a fresh console. Each resource's type,
// connection type, trace mode and file paths follow from its entries.
TEST_F(PeriphTest, ComEntriesTypesNamesAndNumbers) {
    ASSERT_EQ(Open(), 1);
    Write("com_00.wt", {"[COM_0:1]", "[PHY_0:serial_port]", "[MED_0:ANALOGIC]", "[ADA_0:EBA]", "[LOG_0:line]",
                        "[LGT_0:WANALY]", "[SC1_0:line.cfg]", "[SC2_0:modem.scr]", "[COM_1:1]", "[PHY_1:CONNECTED]",
                        "[MED_1:B_CHANEL]", "[ADA_1:EMA]", "[LGT_1:SQLITE]"});
    // Rebuild rereads the sections but keeps the open session.
    ASSERT_EQ(Rebuild(), 1);
    const ComResource* r0 = WCOM_GetResourceByNum(context->comResources[0]);
    EXPECT_EQ(r0->type, WCOM_TYPE_SERIAL);
    EXPECT_EQ(r0->connectionType, 12);
    EXPECT_EQ(r0->traceMode, WCOM_TRACE_WANALY);
    // LOG_0 "line" becomes WLOG/line.log and SC2_0 becomes a path in WCFG, both inside the copied
    // tree.
    EXPECT_EQ(std::string(r0->traceFile), tree.str() + "/WLOG/line.log");
    EXPECT_EQ(std::string(r0->scriptFile), tree.str() + "/WCFG/modem.scr");
    // Entry COM_1 is kept as resource number 2, so the entry index and the resource number differ.
    EXPECT_EQ(context->comResources[1], 2);
    const ComResource* r1 = WCOM_GetResourceByNum(2);
    EXPECT_EQ(r1->type, WCOM_TYPE_CONNECTED);
    EXPECT_EQ(r1->connectionType, 23);
    EXPECT_EQ(r1->traceMode, WCOM_TRACE_SQLITE);
    // COM_1 has no SC1 entry, so its config file stays empty.
    EXPECT_STREQ(r1->configFile, "");
}

// With PhysicalFileNameSearchCalculation at 1, file names get the station number, three digits
// wide, inserted before the extension.
TEST_F(PeriphTest, StationSpecificNamesAndTheirReload) {
    ASSERT_EQ(Open(), 1);
    Options.PhysicalFileNameSearchCalculation = 1;
    std::snprintf(Options.LastPOSNumberUsed, sizeof Options.LastPOSNumberUsed, "%s", "7");
    struct Case {
        const char* name;
        const char* physical;
    };
    // "trace.log" becomes "trace_007.log". "a.b.c" keeps only up to its second part, "a_007.b". A
    // name without a dot just gets the suffix. The leading dots of "..x.y" are dropped.
    const Case cases[] = {{"trace.log", "trace_007.log"}, {"a.b.c", "a_007.b"}, {"trace", "trace_007"},
                          {"..x.y", "x_007.y"}};
    for (const Case& c : cases) {
        char out[64];
        EXPECT_EQ(TOC_MakePhysicalFileName(c.name, out, sizeof out), 1);
        EXPECT_STREQ(out, c.physical) << c.name;
    }
    // "trace_007.log" needs 14 bytes with its terminator, so an 8-byte buffer gives -1 and an
    // empty string.
    char small[8];
    EXPECT_EQ(TOC_MakePhysicalFileName("trace.log", small, sizeof small), -1);
    EXPECT_STREQ(small, "");
    // Station "0" gives the suffix 001, not 000.
    std::snprintf(Options.LastPOSNumberUsed, sizeof Options.LastPOSNumberUsed, "%s", "0");
    char out[64];
    TOC_MakePhysicalFileName("p.cfg", out, sizeof out);
    EXPECT_STREQ(out, "p_001.cfg");

    // A reload takes the files of the new station and locks the resource.
    WriteSignedFile(tree.file("WCFG/pinpad_012.cfg"), {"[Driver:COM2]", "[Vpsl:5018]"});
    std::snprintf(Options.LastPOSNumberUsed, sizeof Options.LastPOSNumberUsed, "%s", "12");
    // The box's directory, country and file are set to com before TOC_LoadComResources reads it.
    KTS_SetDirectory(context->box, EFTOC_GetDirectory(context, "WCFG"));
    KTS_SetCountry(context->box, 0);
    ASSERT_GE(KTS_SetFile(context->box, "com"), 0);
    EXPECT_EQ(TOC_LoadComResources(context, 1), 1);
    const ComResource* r = WCOM_GetResourceByNum(0);
    EXPECT_EQ(std::string(r->configFile), tree.str() + "/WCFG/pinpad_012.cfg");
    EXPECT_EQ(std::string(r->traceFile), tree.str() + "/WLOG/pinpad_012.log");
    // 5 is read from the new station's file, not the 4 of the example's file.
    EXPECT_EQ(r->vpslSpeed, 5);
    EXPECT_EQ(r->lockState, 2);
}

// File names built from "com" never run past what a resource keeps: an
// over-long one is refused with an error line, never cut.
TEST_F(PeriphTest, OverLongFileNamesAreRefused_Mended) {
    // An 80-character base name is used for both SC1_0 and LOG_0.
    ASSERT_EQ(Open(), 1);
    const std::string longName(80, 'n');
    Write("com_00.wt", {"[COM_0:000]", "[PHY_0:SERIAL]", "[SC1_0:" + longName + ".cfg]", "[LOG_0:" + longName + "]"});
    TraceCapture trace;
    ASSERT_EQ(Rebuild(), 1);
    const ComResource* r = WCOM_GetResourceByNum(0);
    // Both names are left empty rather than holding a cut path.
    EXPECT_STREQ(r->configFile, "");
    EXPECT_STREQ(r->traceFile, "");
    EXPECT_TRUE(trace.Contains("Nom de fichier trop long pour SC1_0"));
    EXPECT_TRUE(trace.Contains("Nom de fichier trop long pour LOG_0"));
}

// An unknown display or printer function fails the rebuild with -2 and a trace naming which part
// failed; empty sections succeed. Then the cut sequence and defaults of a SYS_PRN window are
// checked.
TEST_F(PeriphTest, WindowsAndTheirFailures) {
    ASSERT_EQ(Open(), 1);
    struct Case {
        const char* what;
        std::vector<std::string> dsp;
        std::vector<std::string> prn;
        int result;
        const char* trace;
    };
    const Case cases[] = {
        {"unknown display function", {"[FUN_0:XXX_DSP]"}, {}, -2,
         "TOC_MakePeripheralContext - Echec chargement ressources affichage"},
        {"unknown printer function", {}, {"[FUN_0:VIO_DSP2]", "[FUN_1:NONE]"}, -2,
         "TOC_MakePeripheralContext - Echec chargement ressources impression"},
        {"empty sections", {}, {}, 1, nullptr},
    };
    for (const Case& c : cases) {
        Write("dsp_00.wt", c.dsp);
        Write("prn_00.wt", c.prn);
        TraceCapture trace;
        // Both files are rewritten for every case, so a failure comes only from that case's
        // section.
        EXPECT_EQ(Rebuild(), c.result) << c.what;
        if (c.trace != nullptr) {
            EXPECT_TRUE(trace.Contains(c.trace)) << c.what;
        }
    }
    // Cut sequences, resource numbers and defaults of a printer window.
    struct Cut {
        const char* value;
        std::string bytes;
    };
    // Each #HH becomes the byte with that hex value, and #00 adds nothing ("AB#00C" gives "ABC").
    // A # without two hex digits stays as written, so "##41" keeps the first # and turns #41 into
    // "A". An empty or blank value gives "--/--".
    const Cut cuts[] = {{"#1B#69", "\x1b\x69"}, {"", "--/--"}, {"  ", "--/--"}, {"AB#00C", "ABC"},
                        {"x#1", "x#1"},       {"#zz!", "#zz!"}, {"##41", "#A"}};
    for (const Cut& c : cuts) {
        Write("prn_00.wt", {"[FUN_0:SYS_PRN]", "[COM_0:1]", std::string("[CUT_0:") + c.value + "]"});
        ASSERT_EQ(Rebuild(), 1);
        const KT_TEXT_WINDOW* w = KTS_GetWindow(context->box, "S5");
        ASSERT_NE(w, nullptr);
        EXPECT_EQ(std::string(w->auxText3), c.bytes) << c.value;
        // Rows, columns and resource stay at these values whatever the cut text is.
        EXPECT_EQ(w->rows, 10);
        EXPECT_EQ(w->columns, 24);
        EXPECT_EQ(w->resource, 44);
    }
    // 40 characters are refused: the window keeps "--/--" and the trace says so.
    Write("prn_00.wt", {"[FUN_0:SYS_PRN]", "[CUT_0:" + std::string(40, 'c') + "]"});
    TraceCapture trace;
    ASSERT_EQ(Rebuild(), 1);
    EXPECT_STREQ(KTS_GetWindow(context->box, "S5")->auxText3, "--/--");
    EXPECT_TRUE(trace.Contains("Sequence de coupe trop longue"));
}

// The pinpad protocol class comes from the PRO name in "med", and the printer flag from the PRO
// name in "prn".
TEST_F(PeriphTest, ProtocolClassAndPrinterFlagFromTheirNames) {
    ASSERT_EQ(Open(), 1);
    struct Case {
        const char* pro;
        int cls;
    };
    // Matching ignores case and extra letters after the name: "m4400x" and "M4400" both give 2.
    // OLVAR gives 1, while OLVARDORAN gives 0x81.
    const Case cases[] = {{"OLVAR", 1}, {"m4400x", 2}, {"D5500", 3}, {"PZR01", 4}, {"DORANDORAN", 0x85},
                          {"OLVARDORAN", 0x81}, {"M4400", 2}, {"QUENTDORANYY", 0x82}, {"RUDA", 0x82}};
    // Cleared first so that the first row cannot pass on the value left by Open.
    context->pinpadProtocolClass = 0;
    for (const Case& c : cases) {
        Write("med_00.wt", {"[FUN_0:EFT_CAM_1]", "[COM_0:000]", std::string("[PRO_0:") + c.pro + "]"});
        ASSERT_EQ(Rebuild(), 1);
        EXPECT_EQ(context->pinpadProtocolClass, c.cls) << c.pro;
    }
    Write("prn_00.wt", {"[FUN_0:EFT_PRN]", "[PRO_0:RUDA_DORAN]"});
    ASSERT_EQ(Rebuild(), 1);
    // RUDA_DORAN sets the flag to 0x80, while DORAN alone leaves it at 0.
    EXPECT_EQ(context->printerProtocolFlag, 0x80);
    Write("prn_00.wt", {"[FUN_0:EFT_PRN]", "[PRO_0:DORAN]"});
    ASSERT_EQ(Rebuild(), 1);
    EXPECT_EQ(context->printerProtocolFlag, 0);
}

// The zone lookups are called before any session is open.
TEST_F(PeriphTest, ZonesOfFunctionsAndNetworkResourcesByLabel) {
    int resource = -1;
    EXPECT_STREQ(TOC_GetZoneOfFunction("MY_EFT_DSP_2", &resource), "E5");
    EXPECT_EQ(resource, 47);
    resource = -1;
    // An unknown function returns null and leaves the out value untouched at -1.
    EXPECT_EQ(TOC_GetZoneOfFunction("PRINTER", &resource), nullptr);
    EXPECT_EQ(resource, -1);
    int row = 0, column = 0;
    TOC_GetZonePosition("V6", &row, &column);
    EXPECT_EQ(row, 2);
    EXPECT_EQ(column, 35);
    // An unknown zone gives row 1 and column 1.
    TOC_GetZonePosition("ZZ", &row, &column);
    EXPECT_EQ(row, 1);
    EXPECT_EQ(column, 1);
    EXPECT_EQ(ReturnOne(), 1);

    ASSERT_EQ(Open(), 1);
    // Indexes written with leading zeros ("000", "005") still give the numbers 3 and 5. "PN40"
    // finds the label "PN40_SHOP".
    Write("net_00.wt", {"[LTY_000:TALVO]", "[LTY_3:PN40_SHOP]", "[LTY_005:LUD]"});
    EXPECT_EQ(TOC_getResourceIndexToUse(context, "PN40", 1), 3);
    EXPECT_EQ(TOC_getResourceIndexToUse(context, "LUD", 1), 5);
    TraceCapture trace;
    // The trace names the failed lookup and the NET section.
    EXPECT_EQ(TOC_getResourceIndexToUse(context, "NOWHERE", 1), -1);
    EXPECT_TRUE(trace.Contains("getRessourceIndexToUse : Index de ressource non retrouvable (NET)"));
    // The same label asked with 2 instead of 1 is not found.
    EXPECT_EQ(TOC_getResourceIndexToUse(context, "PN40", 2), -1);
    Options.NetResourceIndexToUse = 4;
    // With no label, the index comes from Options.NetResourceIndexToUse.
    EXPECT_EQ(TOC_getResourceIndexToUse(context, nullptr, 1), 4);
    // Reset because Options is process-wide.
    Options.NetResourceIndexToUse = 0;
}

// The terminal box of the session holds the terminal functions of "med" and
// the terminal windows of "dsp" and "prn", each on its link of "com"; a
// device or protocol name that is not known stops the set-up.
TEST_F(PeriphTest, TheTerminalBoxAndItsFunctions) {
    // The terminal box shares the session's console and station, and its functions come from
    // "med". After a rebuild with new files a new box replaces it; an unknown device or protocol
    // makes the rebuild return -1.
    ASSERT_EQ(Open(), 1);
    KT_EPERIPH_API* box = EPAP_GetBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(context->papBox, box);
    EXPECT_EQ(box->console, context->box->console);
    EXPECT_EQ(box->station, g_processOptions.station);
    EXPECT_STREQ(box->netApplication, "1200");
    EXPECT_NE(EPAP_GetWaitCallback(), nullptr);
    // With the example's files, protocol 16 is found for resources 4 and 0, and -1 for resource 1.
    EXPECT_EQ(EPAP_GetProtocol(4), 16);
    EXPECT_EQ(EPAP_GetProtocol(0), 16);
    EXPECT_EQ(EPAP_GetProtocol(1), -1);
    EXPECT_EQ(TWEP_FindFunction(box, 4, 1)->port, 0);

    // A new console makes a new box from the files as they are now.
    Write("med_00.wt", {"[FUN_0:EFT_CAM_1]", "[COM_0:000]", "[PRO_0:RUDA]", "[FUN_1:EFT_PRN]", "[COM_1:001]",
                        "[PRO_1:DORAN]"});
    // The new box is the one the context now points to.
    ASSERT_EQ(Rebuild(), 1);
    box = EPAP_GetBox();
    EXPECT_EQ(context->papBox, box);
    // Resource 1 now has protocol 2, from the added FUN_1 entry.
    EXPECT_EQ(EPAP_GetProtocol(1), 2);
    EXPECT_EQ(TWEP_FindFunction(box, 1, 1)->port, 1);
    int count = 0;
    // Counts every configured resource of the new box. Three means the dsp and prn terminal
    // windows were not added a second time on top of the med functions.
    for (int i = 0; i < PAP_RESOURCES; ++i) count += box->resources[i].configured;
    EXPECT_EQ(count, 3);  // not added twice

    struct Case {
        const char* what;
        std::vector<std::string> med;
    };
    const Case cases[] = {
        {"unknown device", {"[FUN_0:EFT_CARD]", "[COM_0:000]", "[PRO_0:RUDA]"}},
        {"unknown protocol", {"[FUN_0:EFT_CAM_1]", "[COM_0:000]", "[PRO_0:TALVO]"}},
    };
    for (const Case& c : cases) {
        Write("med_00.wt", c.med);
        TraceCapture trace;
        // Both cases give -1 and the same trace line; the cause is told apart only by the case
        // name.
        EXPECT_EQ(Rebuild(), -1) << c.what;
        EXPECT_TRUE(trace.Contains("TOC_MakePeripheralContext - Echec chargement ressources pinpad")) << c.what;
    }
}

TEST_F(PeriphTest, AMissingConfigurationDirectory) {
    // WCFG is removed before Open, so the session itself meets the missing directory.
    std::filesystem::remove_all(tree.file("WCFG"));
    TraceCapture trace;
    // The network resources, opened first, already need the directory.
    EXPECT_EQ(Open(), -5);
    // Open failed with -5 but still left a context, which Open also marks to be shut down.
    ASSERT_NE(context, nullptr);
    // Called directly, the peripheral set-up gives -3 and traces which directory it could not
    // find.
    EXPECT_EQ(TOC_MakePeripheralContext(context), -3);
    EXPECT_TRUE(trace.Contains("TOC_MakePeripheralContext - EFTOC_GetDirectory fails to find WCFG"));
    // A null context gives -1.
    EXPECT_EQ(TOC_MakePeripheralContext(nullptr), -1);
}

// The COM number to device map is read from comdev_00.wt each time the context is built or the map
// is reloaded; without the file the map is empty.
TEST_F(PeriphTest, TheComMapComesFromTheComdevFileAtEachBuilding) {
    struct MapReset {
        // The destructor clears the process-wide map when the test returns, even through a failed
        // ASSERT.
        ~MapReset() { plat::SetComDeviceMap({}); }
    } reset;
    // "/dev/" plus TOC_COM_DEVICE_MAX characters is five characters past that limit.
    const std::string longPath = "/dev/" + std::string(TOC_COM_DEVICE_MAX, 'x');
    // Only COM1, COM20 and COM256 end in the map. COM3 (relative) and COM4 (too long) are refused
    // with a trace. COM0, COM257, COMX and DEV_1 are dropped without one.
    Write("comdev_00.wt", {"[COM1:/dev/pts/4]", "[COM20:/dev/ttyUSB0]", "[COM256:/dev/ttyACM1]",
                           "[COM3:ttyUSB1]", "[COM4:" + longPath + "]", "[COM0:/dev/pts/5]", "[COM257:/dev/pts/6]",
                           "[COMX:/dev/pts/7]", "[DEV_1:/dev/pts/8]"});
    TraceCapture trace;
    ASSERT_EQ(Open(), 1);
    EXPECT_EQ(plat::ComDeviceMap(),
              (std::map<int, std::string>{{1, "/dev/pts/4"}, {20, "/dev/ttyUSB0"}, {256, "/dev/ttyACM1"}}));
    EXPECT_EQ(plat::SerialDevicePath("COM1"), "/dev/pts/4");
    // A relative or over-long device is refused with the number it was for.
    EXPECT_TRUE(trace.Contains("Peripherique de COM3 ignore"));
    EXPECT_TRUE(trace.Contains("Peripherique de COM4 ignore"));
    // Read again from disk, even right after a reading of the same file.
    ASSERT_EQ(TOC_LoadComDeviceMap(context), 3);
    Write("comdev_00.wt", {"[COM2:/dev/pts/11]"});
    // The map is replaced, not merged: only COM2 remains.
    EXPECT_EQ(TOC_LoadComDeviceMap(context), 1);
    EXPECT_EQ(plat::ComDeviceMap(), (std::map<int, std::string>{{2, "/dev/pts/11"}}));
    // Without the file, every number is its /dev/ttyS device again.
    std::filesystem::remove(tree.file("WCFG/comdev_00.wt"));
    // A missing comdev file does not fail the rebuild.
    ASSERT_GE(Rebuild(), 0);
    EXPECT_TRUE(plat::ComDeviceMap().empty());
    // With the map empty, COM1 falls back to /dev/ttyS0, the number minus one.
    EXPECT_EQ(plat::SerialDevicePath("COM1"), "/dev/ttyS0");
}
