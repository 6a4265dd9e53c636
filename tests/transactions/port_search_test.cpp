// The search of the payment terminal over the serial ports, the line speeds
// and the protocol switch, in a session on a copy of the example tree whose
// "COM1" to "COM21" are pseudo-terminals (the "comdev" file of "WCFG"): a
// RUDA simulator answers on one of them, at one line speed only, the others
// stay silent; and the reset of a terminal function's communication trace.
#include <gtest/gtest.h>

#include <sys/file.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "comm/com_channel.h"
#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "core/param_file.h"
#include "doransim/doran_terminal.h"
#include "linesim/line_sim.h"
#include "periph/console_windows.h"
#include "periph/terminal_box.h"
#include "platform/serial_device.h"
#include "protocols/xpro/xpro_context.h"
#include "rudasim/ruda_terminal.h"
#include "station/periph_context.h"
#include "support/app_session.h"
#include "support/com_fixture.h"
#include "support/config_tree.h"
#include "support/signed_file.h"
#include "support/trace_capture.h"
#include "platform/fork_child.h"
#include "protocols/pv_status.h"
#include "transactions/port_search.h"
#include "transactions/terminal_commands.h"

namespace {

using testsupport::ReadFileText;
using testsupport::TraceCapture;
using testsupport::WriteSignedFile;

constexpr int kReaderFunction = 4;
constexpr int kDisplayFunction = 0;

// A RUDA terminal that hears only one line speed.
std::unique_ptr<rudasim::RudaBlockHandler> RudaTerminalAt(int speedCode) {
    std::string error;
    auto scenario = rudasim::RudaScenario::Parse("line-speed " + std::to_string(speedCode) + "\n", "", &error);
    EXPECT_TRUE(scenario.has_value()) << error;
    return std::make_unique<rudasim::RudaBlockHandler>(scenario.value_or(rudasim::RudaScenario{}));
}

class PortSearch : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        // The simulators answer in real time: the waits run on the real clock.
        scoped.reset();
        reader = context->comResources[0];
        // "P5" as a window of the console alone: what is shown there stays
        // in the window (no cash register answers the POS GUI here).
        KTCONSOL_AddFenetre(context->box->console, "P5", 4, 20);
        p5 = KTCONSOL_FindFenetre(context->box->console, "P5");
        Options.CheckCom = 1;
        Options.CheckSpeed = 1;
        Options.SwitchTerminal = 0;
    }
    void TearDown() override {
        PortClose(reader);
        plat::SetComDeviceMap({});
        AppSessionTest::TearDown();
    }

    // Lines for COM1 to COMcount: a quiet far end, or the handler given for
    // that number; the numbers in `missing` name a device that does not
    // exist. The "comdev" file maps them and the session reads it.
    void Lines(int count, std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers = {},
               const std::set<int>& missing = {}) {
        std::vector<std::string> entries;
        for (int n = 1; n <= count; ++n) {
            if (missing.count(n) != 0) {
                entries.push_back("[COM" + std::to_string(n) + ":/nonexistent/znp-com" + std::to_string(n) + "]");
                continue;
            }
            auto it = handlers.find(n);
            std::unique_ptr<linesim::FrameHandler> handler =
                it != handlers.end() ? std::move(it->second) : std::make_unique<testsupport::QuietHandler>();
            if (auto* ruda = dynamic_cast<rudasim::RudaBlockHandler*>(handler.get())) terminal = ruda;
            auto sim = std::make_unique<linesim::LineSim>(std::move(handler));
            ASSERT_TRUE(sim->start()) << n;
            if (terminal != nullptr && it != handlers.end()) terminal->setLineDescriptor(sim->slaveDescriptor());
            entries.push_back("[COM" + std::to_string(n) + ":" + sim->slaveName() + "]");
            lines[n] = std::move(sim);
        }
        WriteSignedFile(tree.file("WCFG/comdev_00.wt"), entries);
        ASSERT_EQ(TOC_LoadComDeviceMap(context), count);
    }
    // The reader's port configuration.
    void Config(const std::string& driver, const std::string& vpsl) {
        WriteSignedFile(ConfigPath(), {"[Driver:" + driver + "]", "[Vpsl:" + vpsl + "]"});
        WCOM_ReloadResourceConfig(reader);
    }
    std::string ConfigPath() const { return tree.file("WCFG/pinpad.cfg"); }
    std::string Physical(const char* key) {
        KTDK_FILE* config = WCOM_GetPhysicalConfig(reader);
        if (config == nullptr) return "(no configuration)";
        const char* value = FILE_GetStringParam(config, key);
        std::string out = value != nullptr ? value : "(absent)";
        FILE_FreeFile(config);
        return out;
    }
    // Whether the line of COMn got any byte from the program.
    bool Heard(int n) { return lines.count(n) != 0 && !lines[n]->received().empty(); }
    std::string P5() {
        std::string text;
        for (int row = 0; row < p5->rows; ++row) {
            const char* line = TWI_GetLine(p5, row);
            if (line != nullptr) text += std::string(line, static_cast<size_t>(p5->columns));
        }
        return text;
    }

    // The values tried, in order, from the "[SPEED]" trace lines.
    static std::vector<std::string> Tried(const TraceCapture& trace) {
        std::vector<std::string> tried;
        for (const std::string& line : trace.Snapshot()) {
            const size_t at = line.find("VPSL ");
            if (at == std::string::npos || line.find("[SPEED]") == std::string::npos) continue;
            std::string rest = line.substr(at + 5);
            if (rest.rfind("TQ ", 0) == 0) rest = rest.substr(3);
            tried.push_back(rest.substr(0, rest.find(' ')));
        }
        return tried;
    }
    // The session's waits on the test's manual clock (nothing answers in
    // time then: every wait of the program passes at once).
    void ManualTime() { scoped.emplace(&clock); }

    int reader = -1;
    KT_TEXT_WINDOW* p5 = nullptr;
    std::map<int, std::unique_ptr<linesim::LineSim>> lines;
    rudasim::RudaBlockHandler* terminal = nullptr;
};

}  // namespace

TEST_F(PortSearch, StopsAtTheFirstAnsweringPortAndNeverGoesFurther) {
    std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
    handlers[7] = RudaTerminalAt(5);
    Lines(20, std::move(handlers));
    Config("COM3", "5018");
    TraceCapture trace;
    EXPECT_EQ(FindTerminalComPort(), 1);
    EXPECT_EQ(Physical("Driver"), "COM7");
    EXPECT_EQ(Physical("Vpsl"), "5018");
    EXPECT_EQ(Tried(trace), (std::vector<std::string>{"COM1", "COM2", "COM3", "COM4", "COM5", "COM6", "COM7"}));
    for (int n = 1; n <= 6; ++n) EXPECT_TRUE(Heard(n)) << "COM" << n << " was tried";
    for (int n = 8; n <= 20; ++n) EXPECT_FALSE(Heard(n)) << "COM" << n << " is after the terminal's";
    ASSERT_NE(terminal, nullptr);
    EXPECT_EQ(terminal->exchanges().size(), 1u);
    EXPECT_TRUE(trace.Contains("VPSL TQ COM7 correct"));
    EXPECT_TRUE(trace.Contains("VPSL COM6 incorrect"));
    EXPECT_NE(P5().find("RECHERCHE DU LECTEUR"), std::string::npos) << P5();
}


// The card path's recovery of a RUDA terminal that stopped answering: the
// terminal moved to another line is found there and takes its language
// again; one that is nowhere leaves the failure as it was.
TEST_F(PortSearch, TheLinkRecoveryFindsAMovedTerminal) {
    const struct {
        const char* name;
        int terminalOn;  // 0: no terminal anywhere
        int statusAfter;
        const char* driverAfter;
    } cases[] = {{"moved to COM4", 4, 0, "COM4"}, {"gone", 0, PV_PER_ACCES, "COM2"}};
    for (const auto& c : cases) {
        lines.clear();
        terminal = nullptr;
        std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
        if (c.terminalOn != 0) handlers[c.terminalOn] = RudaTerminalAt(5);
        Lines(5, std::move(handlers));
        Config("COM2", "5018");
        std::snprintf(record->terminalLanguageCode, sizeof record->terminalLanguageCode, "fr");
        record->terminalInfoStatus = PV_NET_TIMEOUT;
        RecoverTerminalCommunication();
        EXPECT_EQ(record->terminalInfoStatus, c.statusAfter) << c.name;
        EXPECT_EQ(Physical("Driver"), c.driverAfter) << c.name;
        if (terminal != nullptr) {
            // The language chosen again, on the line where the terminal is.
            EXPECT_FALSE(terminal->screens().languagesChosen.empty()) << c.name;
        }
        PortClose(reader);
    }
}

namespace {

// Real time until switched, then `factor` times faster: the waits of a
// simulator's dialogue run in real time, a long wait after it passes fast.
class SwitchableClock : public plat::ClockSource {
public:
    int64_t nowMs() override {
        const int64_t real = plat::RealMonotonicMs();
        const int64_t from = switchedAt_.load();
        return from < 0 ? real : from + (real - from) * kFactor;
    }
    void sleepMs(int64_t ms) override {
        if (ms <= 0) return;
        const bool fast = switchedAt_.load() >= 0;
        std::this_thread::sleep_for(std::chrono::microseconds(ms * 1000 / (fast ? kFactor : 1)));
    }
    void speedUp() { switchedAt_.store(plat::RealMonotonicMs()); }

private:
    static constexpr int64_t kFactor = 50;
    std::atomic<int64_t> switchedAt_{-1};
};

}  // namespace

// A terminal of another protocol answers the reset, then tells it is ready
// with its echo 'A' within 12.5 s; without the echo the try fails (-1).
TEST_F(PortSearch, ADoranTerminalAnswersWithItsEcho) {
    const struct {
        const char* name;
        bool echo;
        int result;
    } cases[] = {{"echo after the reset", true, 1}, {"no echo", false, -1}};
    for (const auto& c : cases) {
        lines.clear();
        std::string error;
        auto scenario = doransim::Scenario::Parse("", &error);
        ASSERT_TRUE(scenario.has_value()) << error;
        auto* doran = new doransim::XaLinkHandler(std::move(*scenario));
        std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
        handlers[1] = std::unique_ptr<linesim::FrameHandler>(doran);
        Lines(1, std::move(handlers));
        doran->setLineDescriptor(lines[1]->slaveDescriptor());
        Config("COM1", "6028");
        for (int function : {kReaderFunction, kDisplayFunction})
            for (KT_PERES* r = TWEP_FindFunction(EPAP_GetBox(), function, 1); r != nullptr;
                 r = TWEP_FindFunction(EPAP_GetBox(), function, 0))
                r->protocol = 2, r->dialServiceChar = PAP_OPERATION_SET;
        // The DORAN link opened, its waits widened so that a loaded machine
        // never makes the reset's dialogue fail on a time-out.
        TWEP_ReactivatePort(EPAP_GetBox(), reader);
        EPAP_OpenLinks();
        KT_PERES* link = TWEP_FindFunction(EPAP_GetBox(), kReaderFunction, 1);
        ASSERT_TRUE(link != nullptr && link->linkContext != nullptr) << c.name;
        for (int i : {0, 1, 3, 4, 5, 6}) link->linkContext->timeouts[i] = 2000;
        link->linkContext->timeouts[2] = 300;
        SwitchableClock clock;
        plat::ScopedClock scopedClock(&clock);
        // Once the reset's dialogue is over: the echo, or a fast clock for
        // the 12.5 s the program waits for it.
        std::thread terminalSide([&] {
            if (doran->waitDialogues(1, 10000) && c.echo)
                lines[1]->inject(std::string("A\0", 2));
            else
                clock.speedUp();
        });
        TraceCapture trace;
        EXPECT_EQ(TryPhysicalParameter("Driver", "COM1"), c.result) << c.name;
        terminalSide.join();
        const std::vector<doransim::Dialogue> dialogues = doran->dialogues();
        ASSERT_FALSE(dialogues.empty()) << c.name;
        EXPECT_EQ(dialogues[0].kind, 'C') << c.name;
        EXPECT_EQ(dialogues[0].application, "9001") << c.name;
        EXPECT_EQ(trace.Contains("VPSL COM1 correct"), c.echo) << c.name;
        PortClose(reader);
    }
}

TEST_F(PortSearch, NothingAnswersTheDriverIsPutBackAndNoPortAboveCom20IsTried) {
    // A terminal that would answer at once, on COM21 only.
    std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
    handlers[21] = std::make_unique<rudasim::RudaBlockHandler>(rudasim::RudaScenario{});
    Lines(21, std::move(handlers));
    Config("COM3", "5018");
    const std::string before = ReadFileText(ConfigPath());
    // Twenty silent ports: the read time-outs pass on a faster clock.
    testsupport::FastClock fast(20);
    plat::ScopedClock faster(&fast);
    TraceCapture trace;
    EXPECT_EQ(FindTerminalComPort(), 0);
    std::vector<std::string> expected;
    for (int n = 1; n <= 20; ++n) expected.push_back("COM" + std::to_string(n));
    EXPECT_EQ(Tried(trace), expected);
    EXPECT_FALSE(Heard(21));
    EXPECT_EQ(ReadFileText(ConfigPath()), before);
    // The port is open again, on COM3's line.
    EXPECT_EQ(plat::ProbeSerialDevice(lines[3]->slaveName()), EBUSY);
    const size_t heard = lines[3]->received().size();
    EXPECT_EQ(WComWrite2(reader, "x", 1), 1);
    EXPECT_TRUE(lines[3]->waitReceived(heard + 1, 5000));
    EXPECT_EQ(lines[3]->received().substr(heard), "x");
}

TEST_F(PortSearch, WithoutTheReaderOrItsDriverNothingIsTried) {
    Lines(3);
    const struct {
        const char* name;
        std::vector<std::string> config;
    } cases[] = {
        {"no Driver", {"[Vpsl:5018]"}},
        {"Driver of three characters", {"[Driver:ttz]", "[Vpsl:5018]"}},
    };
    for (const auto& c : cases) {
        WriteSignedFile(ConfigPath(), c.config);
        const std::string before = ReadFileText(ConfigPath());
        EXPECT_EQ(FindTerminalComPort(), -1) << c.name;
        EXPECT_EQ(ReadFileText(ConfigPath()), before) << c.name;
        for (int n = 1; n <= 3; ++n) EXPECT_FALSE(Heard(n)) << c.name << " COM" << n;
    }
    Config("COM1", "5018");
    // No card reader among the terminal functions.
    for (KT_PERES* r = TWEP_FindFunction(EPAP_GetBox(), kReaderFunction, 1); r != nullptr;
         r = TWEP_FindFunction(EPAP_GetBox(), kReaderFunction, 0))
        r->function = 9;
    EXPECT_EQ(FindTerminalComPort(), -1);
    EXPECT_EQ(FindTerminalSpeed(), -1);
    EXPECT_EQ(TryPhysicalParameter("Driver", "COM2"), -1);
    EXPECT_EQ(Physical("Driver"), "COM1");
    for (int n = 1; n <= 3; ++n) EXPECT_FALSE(Heard(n)) << "COM" << n;
}

TEST_F(PortSearch, MissingHeldAndTakenLinesAreSkippedUntouched_Mended) {
    std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
    handlers[6] = RudaTerminalAt(5);
    Lines(6, std::move(handlers), /*missing=*/{2});
    Config("COM3", "5018");
    // COM5 is the line of another resource of the till (its printer).
    WriteSignedFile(tree.file("WCFG/printer.cfg"), {"[Driver:COM5]", "[Vpsl:4018]"});
    const int printer =
        WCOM_CreateResource(WCOM_TYPE_SERIAL, tree.file("printer.log").c_str(), tree.file("WCFG/printer.cfg").c_str(), "");
    ASSERT_GE(printer, 0);
    // COM4 is held by another process.
    const std::string held = lines[4]->slaveName();
    testsupport::ForkedChild holder([&held](testsupport::Channel& channel) {
        for (int fd = 3; fd < 1024; ++fd)
            if (fd != channel.in_ && fd != channel.out_) close(fd);
        const int fd = open(held.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        if (fd < 0 || flock(fd, LOCK_EX | LOCK_NB) != 0) return 1;
        channel.send('L');
        channel.receive();
        return 0;
    });
    ASSERT_TRUE(holder.started());
    ASSERT_EQ(holder.receive(), 'L');

    TraceCapture trace;
    EXPECT_EQ(FindTerminalComPort(), 1);
    EXPECT_EQ(Tried(trace), (std::vector<std::string>{"COM1", "COM3", "COM6"}));
    EXPECT_EQ(Physical("Driver"), "COM6");
    EXPECT_FALSE(Heard(4)) << "held by another process";
    EXPECT_FALSE(Heard(5)) << "the printer's line";
    holder.send('Q');
    EXPECT_EQ(holder.wait(), 0);
    WCOM_FreeResource(printer);
}

TEST_F(PortSearch, SpeedSearchTriesTheOtherSpeedsFromTheFastest) {
    const struct {
        const char* name;
        const char* vpsl;
        int terminalSpeed;  // code the terminal hears
        int result;
        std::vector<int> speedsHeard;  // by the terminal's line, in order
        const char* vpslAfter;
    } cases[] = {
        {"9600 configured, terminal at 19200", "4018", 5, 1, {38400, 19200}, "5018"},
        {"19200 configured: 38400 and 9600 only", "5018", 5, 0, {38400, 9600}, "5018"},
        {"38400 configured: 19200 then 9600", "6028", 4, 1, {19200, 9600}, "4028"},
    };
    for (const auto& c : cases) {
        lines.clear();
        terminal = nullptr;
        std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
        handlers[7] = RudaTerminalAt(c.terminalSpeed);
        Lines(7, std::move(handlers));
        Config("COM7", c.vpsl);
        const std::string before = ReadFileText(ConfigPath());
        TWI_WriteText(p5, "\033H", 1);
        EXPECT_EQ(FindTerminalSpeed(), c.result) << c.name;
        ASSERT_NE(terminal, nullptr);
        EXPECT_EQ(terminal->speedsSeen(), c.speedsHeard) << c.name;
        EXPECT_EQ(Physical("Vpsl"), c.vpslAfter) << c.name;
        EXPECT_EQ(Physical("Driver"), "COM7") << c.name;
        if (c.result == 0) {
            EXPECT_EQ(ReadFileText(ConfigPath()), before) << c.name;
        }
        EXPECT_NE(P5().find("RECHERCHE VITESSE"), std::string::npos) << c.name << ": " << P5();
        for (int n = 1; n <= 6; ++n) EXPECT_FALSE(Heard(n)) << c.name << " COM" << n;
        PortClose(reader);
    }
}

TEST_F(PortSearch, SpeedSearchOffOrWithoutParameters) {
    std::map<int, std::unique_ptr<linesim::FrameHandler>> handlers;
    handlers[1] = RudaTerminalAt(5);
    Lines(1, std::move(handlers));
    Config("COM1", "4018");
    Options.CheckSpeed = 0;
    EXPECT_EQ(FindTerminalSpeed(), 0);
    EXPECT_FALSE(Heard(1));
    EXPECT_EQ(P5().find("RECHERCHE"), std::string::npos) << P5();
    Options.CheckSpeed = 1;
    for (const auto& config : {std::vector<std::string>{"[Driver:COM1]"},
                               std::vector<std::string>{"[Driver:COM1]", "[Vpsl:501]"}}) {
        WriteSignedFile(ConfigPath(), config);
        EXPECT_EQ(FindTerminalSpeed(), -1) << config.back();
        EXPECT_FALSE(Heard(1)) << config.back();
    }
}

namespace {

// The protocol names of "med" and "dsp" and the line parameters of the
// reader's port, as the files hold them.
struct SwitchFiles {
    std::string med, dsp, vpsl;
};

}  // namespace

class ProtocolSwitch : public PortSearch {
protected:
    void SetUp() override {
        PortSearch::SetUp();
        Lines(1);
        Config("COM1", "7018");
        Options.SwitchTerminal = 1;
        ManualTime();
    }
    SwitchFiles Files() {
        return {Value("med", "PRO_0"), Value("dsp", "PRO_0"), Physical("Vpsl")};
    }
    std::string Value(const char* family, const char* key) {
        const std::string text = ReadFileText(tree.file(std::string("WCFG/") + family + "_00.wt"));
        const std::string head = std::string("[") + key + ":";
        const size_t at = text.find(head);
        if (at == std::string::npos) return "(absent)";
        return text.substr(at + head.size(), text.find(']', at) - at - head.size());
    }
    // The waits of the link the reader and the display share.
    std::vector<int32_t> LinkTimeouts() {
        KT_PERES* r = TWEP_FindFunction(EPAP_GetBox(), kReaderFunction, 1);
        KT_PERES* d = TWEP_FindFunction(EPAP_GetBox(), kDisplayFunction, 1);
        if (r == nullptr || d == nullptr || r->linkContext == nullptr || d->linkContext != r->linkContext) return {};
        return std::vector<int32_t>(std::begin(r->linkContext->timeouts), std::end(r->linkContext->timeouts));
    }
    std::map<std::string, std::string> Snapshot() {
        std::map<std::string, std::string> files;
        for (const char* f : {"WCFG/com_00.wt", "WCFG/med_00.wt", "WCFG/dsp_00.wt", "WCFG/pinpad.cfg"}) files[f] = ReadFileText(tree.file(f));
        return files;
    }
    // Everything the program wrote on the terminal's line so far: a marker
    // written after it comes through last, so nothing is still on its way.
    std::string LineSoFar() {
        static int count = 0;
        const std::string marker = "#MARK" + std::to_string(++count) + "#";
        EXPECT_EQ(WComWrite2(reader, marker.data(), static_cast<int>(marker.size())), static_cast<int>(marker.size()));
        std::string all = lines[1]->received();
        while (all.find(marker) == std::string::npos && lines[1]->waitReceived(all.size() + 1, 5000))
            all = lines[1]->received();
        const size_t at = all.find(marker);
        EXPECT_NE(at, std::string::npos) << "the line did not come through";
        // The markers themselves are not the program's.
        return std::regex_replace(at == std::string::npos ? all : all.substr(0, at), std::regex("#MARK[0-9]+#"), "");
    }
};

TEST_F(ProtocolSwitch, RudaBecomesDoranAndBackEverywhereOnAFreshLink_Mended) {
    // A RUDA reset request: NAD 01, PCB 00, four bytes of class D0.
    const std::string rudaReset("\x01\x00\x04\xd0", 4);
    ASSERT_EQ(EPAP_GetProtocol(kReaderFunction), 16);
    TraceCapture trace;
    // The terminal's link is open, as it is once the terminal was used.
    EPAP_SendControl(kReaderFunction, "9001");
    EPAP_ClearAll();
    ASSERT_NE(TWEP_FindFunction(EPAP_GetBox(), kReaderFunction, 1)->link, nullptr);
    size_t heard = LineSoFar().size();
    EXPECT_EQ(ChangeTerminalParameters(), 0);
    EXPECT_TRUE(trace.Contains("Debut changement des parametres du lecteur"));
    SwitchFiles files = Files();
    EXPECT_EQ(files.med, "DORAN");
    EXPECT_EQ(files.dsp, "DORAN");
    EXPECT_EQ(files.vpsl, "6028");
    EXPECT_EQ(EPAP_GetProtocol(kReaderFunction), 2);
    EXPECT_EQ(EPAP_GetProtocol(kDisplayFunction), 2);
    // A link of the new protocol, with its own waits (not the RUDA link's).
    EXPECT_EQ(LinkTimeouts(), std::vector<int32_t>(std::begin(XPRO_CREATION_TIMEOUTS), std::end(XPRO_CREATION_TIMEOUTS)));
    // The restart went out in the new protocol, over a link of that protocol:
    // a DORAN control whose application is the reset code, no RUDA block.
    std::string sent = LineSoFar().substr(heard);
    EXPECT_NE(sent.find("9001"), std::string::npos) << linesim::Hex(sent);
    EXPECT_EQ(sent.find(rudaReset), std::string::npos) << linesim::Hex(sent);
    EXPECT_NE(P5().find("RECHERCHE DU LECTEUR"), std::string::npos) << P5();

    heard = LineSoFar().size();
    EXPECT_EQ(ChangeTerminalParameters(), 0);
    files = Files();
    EXPECT_EQ(files.med, "RUDA");
    EXPECT_EQ(files.dsp, "RUDA");
    EXPECT_EQ(files.vpsl, "7018");
    EXPECT_EQ(EPAP_GetProtocol(kReaderFunction), 16);
    EXPECT_EQ(EPAP_GetProtocol(kDisplayFunction), 16);
    EXPECT_EQ(LinkTimeouts(), std::vector<int32_t>(std::begin(XPRO_RUDA_TIMEOUTS), std::end(XPRO_RUDA_TIMEOUTS)));
    sent = LineSoFar().substr(heard);
    EXPECT_NE(sent.find(rudaReset), std::string::npos) << linesim::Hex(sent);
}

// A "dsp" whose terminal display is not its first window, and holds two:
// the first whose function begins "EFT_DSP" takes the new protocol, the
// other windows keep theirs; the links ("com") are not rewritten.
TEST_F(ProtocolSwitch, TheFirstTerminalDisplayOfDspTakesTheNewProtocol) {
    WriteSignedFile(tree.file("WCFG/dsp_00.wt"),
                    {"[FUN_0:VIO_DSP]", "[COM_0:001]", "[PRO_0:RUDA]", "[LIN_0:4]", "[COL_0:20]",  //
                     "[FUN_1:EFT_DSP_2]", "[COM_1:000]", "[PRO_1:RUDA]", "[LIN_1:4]", "[COL_1:20]",  //
                     "[FUN_2:EFT_DSP]", "[COM_2:000]", "[PRO_2:RUDA]", "[LIN_2:4]", "[COL_2:20]"});
    const std::string links = ReadFileText(tree.file("WCFG/com_00.wt"));
    // There, then back: the same window each time, the others untouched.
    const struct {
        const char* med;
        const char* dsp[3];
        const char* vpsl;
    } steps[] = {{"DORAN", {"RUDA", "DORAN", "RUDA"}, "6028"}, {"RUDA", {"RUDA", "RUDA", "RUDA"}, "7018"}};
    for (const auto& step : steps) {
        SCOPED_TRACE(step.med);
        TraceCapture trace;
        ASSERT_EQ(ChangeTerminalParameters(), 0);
        EXPECT_EQ(Value("med", "PRO_0"), step.med);
        for (int i = 0; i < 3; ++i) EXPECT_EQ(Value("dsp", ("PRO_" + std::to_string(i)).c_str()), step.dsp[i]) << i;
        EXPECT_EQ(Physical("Vpsl"), step.vpsl);
        EXPECT_EQ(ReadFileText(tree.file("WCFG/com_00.wt")), links);
        // The switch's trace lines carry their tag.
        bool tagged = false;
        for (const std::string& line : trace.Snapshot())
            tagged = tagged || (line.find("[CHANGE READER]") != std::string::npos &&
                                line.find("Debut changement des parametres du lecteur") != std::string::npos);
        EXPECT_TRUE(tagged);
    }
}

TEST_F(ProtocolSwitch, ThePortSearchOffGivesTheSwitchResult) {
    const struct {
        int switchTerminal;
        int result;
        bool switched;
    } cases[] = {{0, -1, false}, {1, 1, true}};
    for (const auto& c : cases) {
        Options.CheckCom = 0;
        Options.SwitchTerminal = static_cast<uint8_t>(c.switchTerminal);
        const std::map<std::string, std::string> before = Snapshot();
        TWI_WriteText(p5, "\033H", 1);
        EXPECT_EQ(FindTerminalComPort(), c.result) << c.switchTerminal;
        EXPECT_EQ(Snapshot() != before, c.switched) << c.switchTerminal;
        EXPECT_EQ(P5().find("RECHERCHE DU LECTEUR") != std::string::npos, c.switched) << P5();
    }
}

TEST_F(ProtocolSwitch, AnUnknownProtocolWritesNothing_Mended) {
    for (const char* pro : {"TALVO", "", "doran", "RUDA2"}) {
        WriteSignedFile(tree.file("WCFG/med_00.wt"),
                        {"[FUN_0:EFT_CAM_1]", "[COM_0:000]", std::string("[PRO_0:") + pro + "]"});
        const std::map<std::string, std::string> before = Snapshot();
        ASSERT_EQ(PortVPSL(reader, nullptr), 0);
        const size_t heard = LineSoFar().size();
        TraceCapture trace;
        EXPECT_EQ(ChangeTerminalParameters(), -1) << pro;
        EXPECT_EQ(Snapshot(), before) << pro;
        EXPECT_EQ(EPAP_GetProtocol(kReaderFunction), 16) << pro;
        EXPECT_EQ(LineSoFar().size(), heard) << pro;
    }
}

TEST_F(ProtocolSwitch, FailuresOfTheConfigurationFilesAreTracedAndWriteNothing_Mended) {
    const struct {
        const char* name;
        const char* file;
        std::vector<std::string> lines;
        const char* trace;
    } cases[] = {
        {"no PRO for the reader's link", "med_00.wt", {"[FUN_0:EFT_CAM_1]", "[COM_0:000]", "[PRO_1:RUDA]"},
         "Impossible de recuperer le parametre PRO du fichier MED"},
        {"no display of the terminal in dsp", "dsp_00.wt", {"[FUN_0:VIO_DSP]", "[COM_0:000]", "[PRO_0:RUDA]"},
         "Impossible de recuperer le parametre PRO du fichier DSP"},
    };
    for (const auto& c : cases) {
        testsupport::ConfigTree fresh;
        for (const char* f : {"med_00.wt", "dsp_00.wt"})
            std::filesystem::copy_file(fresh.file(std::string("WCFG/") + f), tree.file(std::string("WCFG/") + f),
                                       std::filesystem::copy_options::overwrite_existing);
        WriteSignedFile(tree.file(std::string("WCFG/") + c.file), c.lines);
        const std::map<std::string, std::string> before = Snapshot();
        TraceCapture trace;
        EXPECT_EQ(ChangeTerminalParameters(), -1) << c.name;
        EXPECT_TRUE(trace.Contains(c.trace)) << c.name;
        EXPECT_EQ(Snapshot(), before) << c.name;
        EXPECT_EQ(EPAP_GetProtocol(kReaderFunction), 16) << c.name;
    }
    // A missing configuration directory.
    std::filesystem::rename(tree.file("WCFG"), tree.file("WCFG.away"));
    TraceCapture trace;
    EXPECT_EQ(ChangeTerminalParameters(), -1);
    EXPECT_TRUE(trace.Contains("Impossible de")) ;
    std::filesystem::rename(tree.file("WCFG.away"), tree.file("WCFG"));
}

// ---------------------------------------------------------------------------
// The reset of a function's communication trace.
// ---------------------------------------------------------------------------

TEST_F(PortSearch, TheTraceOfANonRudaFunctionIsWrittenMaskedAndClosed) {
    std::filesystem::create_directories(tree.file("WLOG"));
    ASSERT_EQ(WCOM_SetResourceFile(reader, 3, tree.file("WLOG/pinpad.log").c_str()), 1);
    // A printer of another protocol on the same link.
    ASSERT_EQ(EPAP_CreateFunctionProfile("EFT_PRN", reader, 0, "DORAN"), 0);
    const std::string pan = "4970100000000007=25121010000";
    ASSERT_NE(WCOM_GetResourceByNum(reader), nullptr);
    ASSERT_EQ(WComTraceRecord(WCOM_TRACE_EMISSION, 0, pan.data(), static_cast<int>(pan.size())), 1);
    const std::string log = tree.file("WLOG/pinpad.log");
    // Held: the exchange is not over.
    EXPECT_EQ(ReadFileText(log).size(), 0u);
    // The RUDA reader keeps its trace as it is.
    EXPECT_EQ(ResetPeripheralComLog(kReaderFunction), -1);
    EXPECT_EQ(ReadFileText(log).size(), 0u);
    EXPECT_EQ(ResetPeripheralComLog(1), 1);
    const auto records = testsupport::ReadTraceRecords(log);
    ASSERT_EQ(records.size(), pan.size());
    std::string bytes;
    for (const auto& r : records) bytes.push_back(static_cast<char>(r.byte));
    EXPECT_EQ(bytes.find(pan), std::string::npos) << "card number in clear";
    EXPECT_EQ(WCOM_Entries(WCOM_GetContext())[reader].traceStream, nullptr);
    // Nothing open any more, nothing held: a second reset has nothing to do.
    EXPECT_EQ(ResetPeripheralComLog(1), 0);
    EXPECT_EQ(testsupport::ReadTraceRecords(log).size(), pan.size());
    EXPECT_EQ(ResetPeripheralComLog(7), -1);
}
