// Tickets in a session of the program on a copy of the example tree:
//
// - BM_ThreeCopyTicketPrinted: a ticket of three copies, 2 KB in all, in
//   the station's ticket file, printed by PrintTicket on the printer of the
//   RUDA terminal simulator, reached over a pseudo-terminal as the till
//   reaches its terminal. Beside it, the line time of the bytes that
//   crossed the line (blocks of requests and answers, 10 bits a byte) at
//   115,200 baud, counted in the same run, which a real line could not
//   beat. The request's CD is left empty, so no result is shown (those
//   pauses are the user's); the 50 ms pause that ends each printing is in
//   the figure (counter "pause_ms").
// - BM_SpoolTenKilobyteTicket: SpoolServerTicket of a 10 KB D3L of two
//   copies, cleaned, into the printer window's spool and the ticket file
//   (printing off: PosGuiOptions bit 0x8000 is not set, Automatic bit 2 is
//   not, so nothing prints).
//
// Reports the median and the 99th percentile in microseconds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "core/tag_buffer.h"
#include "core/trace.h"
#include "latency_counters.h"
#include "linesim/line_sim.h"
#include "periph/console_windows.h"
#include "periph/interface_box.h"
#include "rudasim/ruda_terminal.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "support/config_tree.h"
#include "support/session_tree.h"
#include "support/signed_file_writer.h"
#include "support/station_lock.h"
#include "transactions/server_dialogue.h"
#include "transactions/ticket_print.h"

namespace {

const bool kQuiet = [] {
    if (getenv("TICKET_BENCH_TRACE") == nullptr) WSysSetTraceHook(nullptr);
    return true;
}();

// Three copies of 2 KB in all: lines of 24 columns, CR LF, ESC 'i' cuts.
std::string ThreeCopies() {
    std::string ticket;
    const char* names[] = {"MARCHAND", "CLIENT", "DUPLICATA"};
    for (const char* name : names) {
        for (int line = 0; line < 26; ++line) {
            char text[32];
            std::snprintf(text, sizeof text, "%-10s LIGNE %02d ....\r\n", name, line);
            ticket += text;
        }
        ticket += "\x1bi";
    }
    return ticket;
}

// A session of the program whose terminal (reader and printer on one line)
// is the RUDA simulator on a pseudo-terminal.
class Session {
public:
    Session() {
        std::string error;
        auto scenario = rudasim::RudaScenario::Parse("", "", &error);
        if (!scenario || !tree_.ok()) return;
        sim_ = std::make_unique<rudasim::RudaSim>(std::move(*scenario));
        if (!sim_->start()) return;
        if (!linesim::SetDriver(tree_.file("WCFG/pinpad.cfg"), sim_->slaveName()).empty()) return;
        if (!testsupport::WriteSignedParamFile(
                tree_.file("WCFG/prn_00.wt"),
                {"[FUN_0:FIL_PRN]", "[COM_0:000]", "[LIN_0:10]", "[COL_0:24]", "[FEE_0:2]", "[KIL_0:1]",
                 "[CUT_0:#1B#69]", "[FUN_1:EFT_PRN]", "[COM_1:000]", "[PRO_1:RUDA]", "[LIN_1:4]", "[COL_1:24]"}))
            return;
        std::filesystem::create_directory(tree_.file("WOut"));
        InitDefaultOptions();
        KTCONSOL_SetWorkDirectory(tree_.str().c_str(), nullptr);
        station_ = testsupport::UniqueStation();
        g_processOptions.station = station_;
        g_processOptions.resourceId = station_;
        testsupport::UseTreeForSession(tree_.str());
        if (TOC_OpenSession() != 1) return;
        opened_ = true;
        if (getcwd(home_, sizeof home_) == nullptr || chdir(tree_.str().c_str()) != 0) return;
        KTXCH_SetLocalRoot(".");
        ok_ = true;
    }
    ~Session() {
        if (ok_ && chdir(home_) != 0) std::perror("chdir");
        if (opened_) ShutdownClient();
        KTCONSOL_SetWorkDirectory(".", nullptr);
    }
    bool ok() const { return ok_; }
    rudasim::RudaSim& terminal() { return *sim_; }

private:
    testsupport::ConfigTree tree_;
    std::unique_ptr<rudasim::RudaSim> sim_;
    int station_ = 0;
    bool opened_ = false;
    bool ok_ = false;
    char home_[4096] = "";
};

void BM_ThreeCopyTicketPrinted(benchmark::State& state) {
    Session session;
    if (!session.ok()) {
        state.SkipWithError("no session with a terminal");
        return;
    }
    TransactionRecord* r = GetTransactionRecord();
    std::snprintf(r->station, sizeof r->station, "%s", "7");
    r->command[0] = '\0';
    Options.PosGuiOptions = 0x2000;
    const std::string ticket = ThreeCopies();
    std::vector<double> micros;
    size_t lineBytes = 0, printed = 0;
    for (auto _ : state) {
        {
            std::ofstream out("TICKETCB.007", std::ios::binary);
            out << ticket;
        }
        const size_t before = session.terminal().exchanges().size();
        const size_t printedBefore = session.terminal().serviceRecord().printed.size();
        const auto start = std::chrono::steady_clock::now();
        PrintTicket();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
        const std::vector<rudasim::Exchange> all = session.terminal().exchanges();
        lineBytes = 0;
        for (size_t i = before; i < all.size(); ++i) {
            for (const cardsim::Bytes& b : all[i].blocks) lineBytes += b.size();
            lineBytes += rudasim::Blocks(all[i].nad, all[i].answer, false).size();
        }
        printed = session.terminal().serviceRecord().printed.size() - printedBefore;
    }
    // A long text goes in pieces cut at line breaks, the breaks not sent:
    // every other byte must have been printed.
    size_t shown = 0;
    for (const char ch : ticket) shown += ch != '\r' && ch != '\n';
    if (printed < shown) {
        state.SkipWithError("the ticket was not printed whole");
        return;
    }
    ReportLatency(state, micros);
    state.counters["ticket_bytes"] = static_cast<double>(ticket.size());
    state.counters["printed_bytes"] = static_cast<double>(printed);
    state.counters["line_bytes"] = static_cast<double>(lineBytes);
    state.counters["line_115200_us"] = static_cast<double>(lineBytes) * 10.0 * 1e6 / 115200;
    state.counters["pause_ms"] = 50;
}
BENCHMARK(BM_ThreeCopyTicketPrinted)->Iterations(20)->Unit(benchmark::kMicrosecond);

void BM_SpoolTenKilobyteTicket(benchmark::State& state) {
    Session session;
    if (!session.ok()) {
        state.SkipWithError("no session");
        return;
    }
    EFTCBox* c = GetEftContext();
    TransactionRecord* r = GetTransactionRecord();
    std::snprintf(r->station, sizeof r->station, "%s", "7");
    std::snprintf(r->command, sizeof r->command, "%s", "c1");
    c->ticketTag = 3;
    Options.CleanTicket = 1;
    Options.CleanTicketBefore = 2;
    Options.CleanTicketCut = 1;
    // Two copies of 5 KB, lines of 24 columns; the answer holds nothing else.
    std::string copy;
    for (int line = 0; line < 200; ++line) copy += "LIGNE DE TICKET ......\r\n";
    const std::string d3l = copy + "\x1bi" + copy + "\x1bi";
    std::vector<double> micros;
    for (auto _ : state) {
        if (LoadTagMessage(c->serverAnswer, sizeof c->serverAnswer, 1) != 1 || TAG_Set("RS", "00") != 1 ||
            TAG_Set("D3L", d3l.c_str()) != 1) {
            state.SkipWithError("answer not built");
            return;
        }
        const auto start = std::chrono::steady_clock::now();
        SpoolServerTicket();
        micros.push_back(
            std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    }
    if (!std::filesystem::exists("TICKETCB.007") || std::filesystem::file_size("TICKETCB.007") < d3l.size()) {
        state.SkipWithError("the ticket file is not whole");
        return;
    }
    ReportLatency(state, micros);
    state.counters["d3l_bytes"] = static_cast<double>(d3l.size());
}
BENCHMARK(BM_SpoolTenKilobyteTicket)->Iterations(200)->Unit(benchmark::kMicrosecond);

}  // namespace
