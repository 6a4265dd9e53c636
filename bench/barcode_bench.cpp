// Barcodes in a session of the program on a copy of the example tree:
//
// - BM_IdleBarcodePollPass: one pass of the idle barcode poll on its read
//   step (BarcodeStep, the record's barcodeActive 2) against the RUDA
//   terminal simulator over a pseudo-terminal, whose code never comes: the
//   read's first link time-out of 50 ms is the floor of a pass (counter
//   "floor_ms"), beside the median and the 99th percentile.
// - BM_TypeFiveThousandCharacterCode: TypeTextAsKeystrokes of a code of
//   5000 characters (letters, digits, capitals) with the "fr" layout into
//   the recording keystroke sink: the layout lookup and the building of the
//   events (a virtual keyboard's own pacing is not in it).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "core/trace.h"
#include "latency_counters.h"
#include "linesim/line_sim.h"
#include "periph/console_windows.h"
#include "platform/keystrokes.h"
#include "rudasim/ruda_terminal.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "support/config_tree.h"
#include "support/session_tree.h"
#include "support/station_lock.h"
#include "transactions/barcode.h"

namespace {

const bool kQuiet = [] {
    if (getenv("BARCODE_BENCH_TRACE") == nullptr) WSysSetTraceHook(nullptr);
    return true;
}();

// A session of the program whose terminal is the RUDA simulator on a
// pseudo-terminal.
class Session {
public:
    Session() {
        std::string error;
        // A code an hour late: every read of the poll finds nothing yet.
        auto scenario = rudasim::RudaScenario::Parse("barcode \"LATE\" delay=3600000\n", "", &error);
        if (!scenario || !tree_.ok()) return;
        sim_ = std::make_unique<rudasim::RudaSim>(std::move(*scenario));
        if (!sim_->start()) return;
        if (!linesim::SetDriver(tree_.file("WCFG/pinpad.cfg"), sim_->slaveName()).empty()) return;
        std::filesystem::create_directory(tree_.file("WOut"));
        InitDefaultOptions();
        KTCONSOL_SetWorkDirectory(tree_.str().c_str(), nullptr);
        g_processOptions.station = testsupport::UniqueStation();
        g_processOptions.resourceId = g_processOptions.station;
        testsupport::UseTreeForSession(tree_.str());
        if (TOC_OpenSession() != 1) return;
        opened_ = true;
        ok_ = true;
    }
    ~Session() {
        if (opened_) ShutdownClient();
        KTCONSOL_SetWorkDirectory(".", nullptr);
    }
    bool ok() const { return ok_; }

private:
    testsupport::ConfigTree tree_;
    std::unique_ptr<rudasim::RudaSim> sim_;
    bool opened_ = false;
    bool ok_ = false;
};

void BM_IdleBarcodePollPass(benchmark::State& state) {
    Session session;
    if (!session.ok()) {
        state.SkipWithError("no session with a terminal");
        return;
    }
    TransactionRecord* r = GetTransactionRecord();
    r->barcodeActive = 1;
    if (BarcodeStep() != 0) {
        state.SkipWithError("the read was not asked");
        return;
    }
    std::vector<double> micros;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const int status = BarcodeStep();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (status == 0 || r->barcodeActive != 2) {
            state.SkipWithError("a code was read where none was given");
            return;
        }
    }
    ReportLatency(state, micros);
    state.counters["floor_ms"] = 50;
}
BENCHMARK(BM_IdleBarcodePollPass)->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_TypeFiveThousandCharacterCode(benchmark::State& state) {
    InitDefaultOptions();
    std::snprintf(Options.KeyboardLayout, sizeof Options.KeyboardLayout, "%s", "fr");
    plat::RecordingKeystrokeSink sink;
    plat::KeystrokeSink* previous = plat::SetKeystrokeSink(&sink);
    std::string code;
    const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    for (int i = 0; i < 5000; ++i) code += alphabet[(i * 7) % (sizeof alphabet - 1)];
    std::vector<double> micros;
    for (auto _ : state) {
        sink.clear();
        const auto start = std::chrono::steady_clock::now();
        const int typed = TypeTextAsKeystrokes(code.c_str());
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        if (typed != 1) {
            state.SkipWithError("the code was not typed");
            break;
        }
    }
    plat::SetKeystrokeSink(previous);
    ReportLatency(state, micros);
    state.counters["events"] = static_cast<double>(sink.events().size());
}
BENCHMARK(BM_TypeFiveThousandCharacterCode)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
