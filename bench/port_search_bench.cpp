// The search of the payment terminal over the serial ports, in a session of
// the program on a copy of the example tree whose "COM1" to "COM20" are
// pseudo-terminals (the "comdev" file of "WCFG"): the terminal, the RUDA
// simulator, is on COM20 and answers at once; COM1 to COM19 stay silent.
//
// - BM_PortSearchOverTwentyLines: FindTerminalComPort from a "Driver" of
//   COM1 until the terminal answers on COM20. Counters: the whole search
//   (median, 99th percentile), the time per silent port (the search less
//   the answering try, over 19), and beside it the floor of a silent port:
//   the RUDA link's read time-out of 300 ms, which every silent port costs
//   before the next is tried.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "comm/com_resources.h"
#include "comm/port_api.h"
#include "core/param_file.h"
#include "core/trace.h"
#include "latency_counters.h"
#include "linesim/line_sim.h"
#include "periph/console_windows.h"
#include "platform/serial_device.h"
#include "protocols/ruda/ruda_link.h"
#include "rudasim/ruda_terminal.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "support/config_tree.h"
#include "support/session_tree.h"
#include "support/signed_file_writer.h"
#include "support/station_lock.h"
#include "transactions/port_search.h"

namespace {

const bool kQuiet = [] {
    if (getenv("PORT_SEARCH_BENCH_TRACE") == nullptr) WSysSetTraceHook(nullptr);
    return true;
}();

constexpr int kLines = 20;

class Silent : public linesim::FrameHandler {
public:
    void onBytes(linesim::LineContext&, const std::string&) override {}
};

class Session {
public:
    Session() {
        if (!tree_.ok()) return;
        std::vector<std::string> entries;
        for (int n = 1; n <= kLines; ++n) {
            std::unique_ptr<linesim::FrameHandler> handler;
            rudasim::RudaBlockHandler* terminal = nullptr;
            if (n == kLines) {
                std::string error;
                auto scenario = rudasim::RudaScenario::Parse("", "", &error);
                if (!scenario) return;
                terminal = new rudasim::RudaBlockHandler(std::move(*scenario));
                handler.reset(terminal);
            } else {
                handler = std::make_unique<Silent>();
            }
            auto sim = std::make_unique<linesim::LineSim>(std::move(handler));
            if (!sim->start()) return;
            if (terminal != nullptr) {
                terminal->setLineDescriptor(sim->slaveDescriptor());
                terminal_ = terminal;
            }
            entries.push_back("[COM" + std::to_string(n) + ":" + sim->slaveName() + "]");
            lines_.push_back(std::move(sim));
        }
        if (!testsupport::WriteSignedParamFile(tree_.file("WCFG/comdev_00.wt"), entries)) return;
        std::filesystem::create_directory(tree_.file("WOut"));
        InitDefaultOptions();
        KTCONSOL_SetWorkDirectory(tree_.str().c_str(), nullptr);
        station_ = testsupport::UniqueStation();
        g_processOptions.station = station_;
        g_processOptions.resourceId = station_;
        testsupport::UseTreeForSession(tree_.str());
        if (TOC_OpenSession() != 1) return;
        opened_ = true;
        ok_ = GetEftContext() != nullptr && plat::ComDeviceMap().size() == static_cast<size_t>(kLines);
    }
    ~Session() {
        if (opened_) {
            PortClose(Reader());
            ShutdownClient();
        }
        plat::SetComDeviceMap({});
        KTCONSOL_SetWorkDirectory(".", nullptr);
    }
    bool ok() const { return ok_; }
    int Reader() const { return GetEftContext()->comResources[0]; }
    // The reader's line back on COM1.
    bool Reset() {
        PortClose(Reader());
        if (!testsupport::WriteSignedParamFile(tree_.file("WCFG/pinpad.cfg"), {"[Driver:COM1]", "[Vpsl:5018]"}))
            return false;
        WCOM_ReloadResourceConfig(Reader());
        return true;
    }
    std::string Driver() {
        KTDK_FILE* config = WCOM_GetPhysicalConfig(Reader());
        if (config == nullptr) return "";
        const char* value = FILE_GetStringParam(config, "Driver");
        std::string out = value != nullptr ? value : "";
        FILE_FreeFile(config);
        return out;
    }
    size_t TerminalExchanges() { return terminal_ != nullptr ? terminal_->exchanges().size() : 0; }

private:
    testsupport::ConfigTree tree_;
    std::vector<std::unique_ptr<linesim::LineSim>> lines_;
    rudasim::RudaBlockHandler* terminal_ = nullptr;
    int station_ = 0;
    bool opened_ = false;
    bool ok_ = false;
};

void BM_PortSearchOverTwentyLines(benchmark::State& state) {
    Session session;
    if (!session.ok()) {
        state.SkipWithError("no session on twenty lines");
        return;
    }
    Options.CheckCom = 1;
    Options.SwitchTerminal = 0;
    std::vector<double> micros;
    for (auto _ : state) {
        if (!session.Reset()) {
            state.SkipWithError("the reader's configuration was not written");
            return;
        }
        const size_t before = session.TerminalExchanges();
        const auto start = std::chrono::steady_clock::now();
        const int found = FindTerminalComPort();
        micros.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (found != 1 || session.Driver() != "COM20" || session.TerminalExchanges() != before + 1) {
            state.SkipWithError("the terminal was not found on COM20");
            return;
        }
    }
    ReportLatency(state, micros);
    std::vector<double> sorted = micros;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    state.counters["per_silent_port_ms"] = median / 1000.0 / (kLines - 1);
    state.counters["silent_port_floor_ms"] = kRudaReadTimeoutMs;
}
BENCHMARK(BM_PortSearchOverTwentyLines)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
