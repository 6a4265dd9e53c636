// A tele-maintenance get of a 100 KB station file over loopback TCP: the
// acquirer simulator plays the maintenance server, the station runs the
// exchange on a real client box (frames, scrambling, sockets). Reports the
// blocks per second beside the floor the exchange's own pause sets: one
// 512-byte block per 30 ms pass (33.3 blocks per second).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "comm/message_box.h"
#include "loopback_box.h"
#include "netsim/acquirer.h"
#include "periph/interface_box.h"
#include "periph/telem_exchange.h"
#include "support/temp_dir.h"

namespace {

constexpr size_t kFileSize = 100 * 1024;

void BM_TeleMaintenanceGet100KB(benchmark::State& state) {
    testsupport::TempDir dir;
    std::string content(kFileSize, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13 + 5);
    std::ofstream(dir.file("big.bin"), std::ios::binary) << content;
    KTXCH_SetLocalRoot(dir.str().c_str());
    SAP_NewSAPbox(nullptr, nullptr, 1, 1, 0);
    double blocks = 0, seconds = 0;
    for (auto _ : state) {
        std::string error;
        auto scenario = netsim::AcquirerScenario::Parse("answer 1400 telem=\"get name=big.bin dir=\"\n", &error);
        netsim::AcquirerSim sim(*scenario);
        if (!sim.start()) {
            state.SkipWithError("cannot start the acquirer simulator");
            break;
        }
        KTX_WSERV* box = ConnectLoopbackBox(state, sim.port(), "REQ");
        if (box == nullptr) break;
        KTM_WPRO* mess = box->mess;
        KTX_SomeThingToSend(mess, 0);
        const char* first = KTX_SomeThingReceived(mess, 0);
        if (first == nullptr || std::strcmp(first, "1100") != 0) {
            state.SkipWithError("no 1100 message");
            KTX_CloseClientBox(box, 1);
            break;
        }
        // The exchange alone: from the first message to the master's end
        // (the one-second pause at the end is not the transfer's).
        const auto t0 = std::chrono::steady_clock::now();
        char text[128];
        const int result = ISAP_DealTeleM(box, text, sizeof text);
        sim.waitForTeleMasters(1, 10000);
        const auto masters = sim.teleMasters();
        const auto t1 = std::chrono::steady_clock::now();
        if (result != 1 || masters.empty() || masters.front().received() != content) {
            state.SkipWithError("the transfer failed");
            KTX_CloseClientBox(box, 1);
            break;
        }
        blocks += static_cast<double>(masters.front().blocksReceived().size());
        seconds += std::chrono::duration<double>(t1 - t0).count() - 1.0;
        KTX_CloseClientBox(box, 1);
        sim.stop();
    }
    SAP_FreeSAPbox();
    KTXCH_SetLocalRoot(".");
    if (seconds > 0) {
        state.counters["blocks_per_s"] = blocks / seconds;
        state.counters["floor_blocks_per_s"] = 1000.0 / 30.0;
    }
}
BENCHMARK(BM_TeleMaintenanceGet100KB)->Iterations(2)->Unit(benchmark::kMillisecond);

}  // namespace
