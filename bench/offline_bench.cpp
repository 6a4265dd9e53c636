// The offline store, side by side with its physical floors in one run:
// a bare 10 KB write of the parameter files (temporary file, fsync, rename,
// fsync of the directory) and the RSA-2048 public operations of "openssl
// speed"; the mark of one record in a record file of 99 records of 10 KB
// (one atomic rewrite of that file and one of the header); and the upload
// of 100 stored records to the acquirer simulator over loopback, and the
// store of one contactless record (five RSA-OAEP encryptions, SHA-256, two
// atomic rewrites), in an open
// session of the program (the uploader's display pauses skipped by a clock
// whose sleeps only advance it). Reports the median and the 99th
// percentile in microseconds.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "core/param_file.h"
#include "core/tag_buffer.h"
#include "latency_counters.h"
#include "netsim/acquirer.h"
#include "offline/offline_protection.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "platform/clock.h"
#include "station/eft_context.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_exchange.h"
#include "support/config_tree.h"
#include "support/net_config.h"
#include "support/run_program.h"
#include "support/station_lock.h"
#include "support/temp_dir.h"

namespace {

double Since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count();
}

// The real clock, except that sleeps (the uploader's display pauses) only
// move it on.
class SkippingClock : public plat::ClockSource {
public:
    int64_t nowMs() override { return plat::RealMonotonicMs() + skipped_; }
    void sleepMs(int64_t ms) override {
        if (ms > 0) skipped_ += ms;
    }

private:
    int64_t skipped_ = 0;
};

// A request of about n characters (the card record's shape, filler in a
// tag of its own).
std::string Request(int amount, size_t n) {
    std::string request = "{SS}R{PS}1{SV}s0{CD}c1{D10}" + std::to_string(amount) +
                          "{D0}978{DBD}2{D1A}497010------0119{MD853}301231{UUID}" + std::to_string(100000 + amount);
    if (request.size() + 10 < n) request += "{ZZZ}" + std::string(n - request.size() - 10, 'A');
    return request + "{F}";
}

// A session of the program in this process with an empty offline store,
// whose resource 0 is an acquirer simulator answering RS "01".
class Session {
public:
    ~Session() { close(); }
    std::string open() {
        std::string error;
        sim_ = std::make_unique<netsim::AcquirerSim>(
            *netsim::AcquirerScenario::Parse("default answer reply rs=01\n", &error));
        if (!sim_->start()) return "cannot start the acquirer simulator";
        if (!tree_.ok() || !testsupport::WriteNetFile(tree_.str(), testsupport::LoopbackResource(0, sim_->port())))
            return "cannot make the till directory";
        InitDefaultOptions();
        g_processOptions.station = testsupport::UniqueStation();
        std::snprintf(g_processOptions.mainPath, sizeof g_processOptions.mainPath, "%s", tree_.str().c_str());
        if (TOC_OpenSession() != 1) return "cannot open the session";
        open_ = true;
        context = GetEftContext();
        EFTOC_SetApplicationCode(context, "1400");
        EFTOC_StartTimer(context, 36000);
        char wtrs[1024];
        // The session opening makes WTRS.
        if (EFTOC_GetDirectory(context, "WTRS", wtrs, sizeof wtrs) == nullptr ||
            (mkdir(wtrs, 0700) != 0 && errno != EEXIST))
            return "cannot make WTRS";
        Options.OfflineTicket = 3;
        return "";
    }
    // The offline key of the till: a new RSA-2048 key pair, its public half
    // as "WCERT/offlinemodev02.pem".
    bool makeKey() {
        const std::string key = tree_.file("offline_key.pem");
        return testsupport::RunProgram({"openssl", "genpkey", "-algorithm", "RSA", "-pkeyopt",
                                        "rsa_keygen_bits:2048", "-out", key}) == 0 &&
               testsupport::RunProgram({"openssl", "pkey", "-in", key, "-pubout", "-out",
                                        tree_.file("WCERT/offlinemodev02.pem")}) == 0;
    }
    // Empties the store and stores count records of about size characters.
    bool fill(int count, size_t size) {
        if (TOF_TrsFileEpure(context) != 1) return false;
        for (int i = 1; i <= count; ++i) {
            const std::string request = Request(i, size);
            std::memset(context->serverRequest, 0, sizeof context->serverRequest);
            std::memcpy(context->serverRequest, request.c_str(), request.size());
            if (TOF_TrsFileAddRequest(context, 1, 0, 0) != 1) return false;
        }
        return true;
    }
    void close() {
        if (!open_) return;
        TOC_CloseServer(context);
        ShutdownClient();
        open_ = false;
    }

    EFTCBox* context = nullptr;

private:
    testsupport::ConfigTree tree_;
    std::unique_ptr<netsim::AcquirerSim> sim_;
    bool open_ = false;
};

// Floor: one 10 KB parameter file written safely.
void BM_Bare10KbAtomicWrite(benchmark::State& state) {
    testsupport::TempDir dir;
    KTDK_FILE* file = FILE_NewFile(dir.file("bare_00.wt").c_str());
    const std::string content(10240, 'A');
    std::vector<double> micros;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        FILE_SetFileContent(file, static_cast<int32_t>(content.size()), content.data());
        if (FILE_OpenWriteClose(file) != static_cast<int>(content.size())) {
            state.SkipWithError("write failed");
            break;
        }
        micros.push_back(Since(t0));
    }
    FILE_FreeFile(file);
    ReportLatency(state, micros);
}
BENCHMARK(BM_Bare10KbAtomicWrite)->Iterations(200)->Unit(benchmark::kMicrosecond);

// Floor: microseconds of one RSA-2048 public operation (verify), from
// "openssl speed -seconds 1 rsa2048".
void BM_OpensslSpeedRsa2048Public(benchmark::State& state) {
    double perSecond = 0;
    for (auto _ : state) {
        FILE* pipe = popen("openssl speed -seconds 1 rsa2048 2>/dev/null", "r");
        if (pipe == nullptr) break;
        char line[512];
        while (std::fgets(line, sizeof line, pipe) != nullptr) {
            double sign = 0, verify = 0, signs = 0, verifies = 0;
            if (std::sscanf(line, "rsa 2048 bits %lfs %lfs %lf %lf", &sign, &verify, &signs, &verifies) == 4)
                perSecond = verifies;
        }
        pclose(pipe);
    }
    if (perSecond <= 0) {
        state.SkipWithError("openssl speed gave no rsa 2048 line");
        return;
    }
    state.counters["public_op_us"] = 1e6 / perSecond;
}
BENCHMARK(BM_OpensslSpeedRsa2048Public)->Iterations(1)->Unit(benchmark::kMillisecond);

// One mark (the server's verdict) in a record file holding 99 records of
// 10 KB: each iteration marks the next record.
void BM_MarkInAFullRecordFile(benchmark::State& state) {
    Session session;
    const std::string why = session.open();
    if (!why.empty() || !session.fill(99, 10000)) {
        state.SkipWithError(why.empty() ? "cannot fill the store" : why.c_str());
        return;
    }
    const std::string answer = "{SS}A{PS}1{SV}s0{CD}c1{RS}01{F}";
    std::vector<double> micros;
    for (auto _ : state) {
        std::memset(session.context->serverAnswer, 0, sizeof session.context->serverAnswer);
        std::memcpy(session.context->serverAnswer, answer.c_str(), answer.size());
        const auto t0 = std::chrono::steady_clock::now();
        if (TOF_TrsFileOneMoreSent(session.context, 1, 0, 1) != 1) {
            state.SkipWithError("mark failed");
            break;
        }
        micros.push_back(Since(t0));
    }
    ReportLatency(state, micros);
}
BENCHMARK(BM_MarkInAFullRecordFile)->Iterations(99)->Unit(benchmark::kMicrosecond);

// The upload of 100 stored records (about 1 KB each), one exchange and one
// mark each.
void BM_UploadHundredRecords(benchmark::State& state) {
    Session session;
    const std::string why = session.open();
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    SkippingClock clock;
    plat::ScopedClock scoped(&clock);
    std::vector<double> micros;
    for (auto _ : state) {
        state.PauseTiming();
        const bool filled = session.fill(100, 1000);
        state.ResumeTiming();
        if (!filled) {
            state.SkipWithError("cannot fill the store");
            break;
        }
        const auto t0 = std::chrono::steady_clock::now();
        const int sent = Offline_UploadTransactions(0);
        micros.push_back(Since(t0));
        if (sent != 100) {
            state.SkipWithError("not every record was sent");
            break;
        }
    }
    ReportLatency(state, micros);
    if (!micros.empty()) state.counters["per_record_us"] = micros[micros.size() / 2] / 100;
}
BENCHMARK(BM_UploadHundredRecords)->Iterations(5)->Unit(benchmark::kMillisecond);

// Storing one contactless record as the mode stores it: its card data
// enciphered for the offline key (the card number, track 1 twice, both
// track-2 forms: five RSA-OAEP 2048 operations), the record hash
// (SHA-256), then the record file and the header rewritten safely.
void BM_StoreOneContactlessRecord(benchmark::State& state) {
    Session session;
    std::string why = session.open();
    if (why.empty() && (!session.makeKey() || TOF_TrsFileEpure(session.context) != 1)) why = "cannot make the key";
    if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    TransactionRecord* r = GetTransactionRecord();
    auto text = [](auto& slot, const char* value) {
        std::snprintf(slot.text, sizeof slot.text, "%s", value);
        slot.length = static_cast<int32_t>(std::strlen(value));
    };
    const std::string request = Request(1500, 2000);
    // The terminal's information as the mode has it already (nothing is
    // asked of a terminal).
    Options.OfflineMode = 8;
    Options.IsServerCompatibleV2 = 1;
    r->terminalModel = 640;
    r->terminalInfo.parts[0].modelFound = 1;
    std::snprintf(r->terminalInfo.identifier, sizeof r->terminalInfo.identifier, "%s", "T1");
    std::snprintf(r->terminalInfo.parts[0].applicationVersion, sizeof r->terminalInfo.parts[0].applicationVersion,
                  "%s", "6.1.0.0");
    std::vector<double> micros;
    for (auto _ : state) {
        r->cardReadRecord.technology = 10;
        r->amount = 1500;
        std::snprintf(r->transactionDate, sizeof r->transactionDate, "%s", "20261211");
        std::snprintf(r->transactionTime, sizeof r->transactionTime, "%s", "101500");
        std::snprintf(r->e7, sizeof r->e7, "%s", "123");
        std::snprintf(r->command, sizeof r->command, "%s", "c1");
        text(r->pot.pan, "4970123456789014");
        text(r->pot.track2Equivalent, "4970123456789014D28122010000000F");
        std::snprintf(r->cardReadRecord.track1Data, sizeof r->cardReadRecord.track1Data, "%s",
                      "B4970123456789014^TEST/CARD^2812201");
        std::snprintf(r->terminalResultArea.ctlsTrack1, sizeof r->terminalResultArea.ctlsTrack1, "%s",
                      "B4970123456789014^TEST/CARD^2812201");
        std::snprintf(r->terminalResultArea.ctlsTrack2, sizeof r->terminalResultArea.ctlsTrack2, "%s",
                      "4970123456789014D2812201");
        std::memset(session.context->serverRequest, 0, sizeof session.context->serverRequest);
        std::memcpy(session.context->serverRequest, request.c_str(), request.size());
        const auto t0 = std::chrono::steady_clock::now();
        const bool stored = LoadTagMessage(session.context->serverRequest, sizeof session.context->serverRequest, 0) == 1 &&
                            encryptOfflineCardData() == 0 && TOF_TrsFileAddRequest(session.context, 1, 1, 1500) == 1;
        micros.push_back(Since(t0));
        if (!stored) {
            state.SkipWithError("store failed");
            break;
        }
    }
    ReportLatency(state, micros);
}
BENCHMARK(BM_StoreOneContactlessRecord)->Iterations(50)->Unit(benchmark::kMicrosecond);

}  // namespace
