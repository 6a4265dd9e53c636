// The offline side of the card path in a session of the program on a copy
// of the example tree, against a recording fake of the terminal script API:
// the payment type an offline payment is stored under, by command and by
// terminal model (asked of the terminal only when it matters), and written
// to the options file only when it changes; the refusal when neither a
// server nor an offline mode takes the payment; the degraded server alone
// forcing the offline path without any connection.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "netsim/acquirer.h"
#include "periph/console_windows.h"
#include "station/net_resources.h"
#include "station/server_exchange.h"
#include "support/trace_capture.h"
#include "support/window_text.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/temp_dir.h"
#include "transactions/transaction_phase.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::WindowText;

namespace {

class CardOffline : public AppSessionTest {
protected:
    std::string OptionsFile() const { return testsupport::ReadFileText(tree.file("WPAF/znpop_00.wt")); }
    size_t InfoRequests() const {
        size_t n = 0;
        for (const testsupport::EpapCall& call : fake.calls)
            if (call.op == "set" && call.command == 93) ++n;
        return n;
    }

    EpapFake fake;
};

}  // namespace

TEST_F(CardOffline, OfflinePaymentTypeByCommandAndTerminal) {
    struct Case {
        const char* cd;
        const char* model;  // model text of the terminal information
        int secondUnit;     // model number of the second part record
        int clsOnly;
        const char* type;
        bool asked;  // the terminal information was asked
    } cases[] = {
        {"c5", "TQ202", 0, 0, "45", true},  {"c7", "Y900", 0, 0, "45", true},
        {"c8", "LR520", 0, 0, "48", true},  {"c10", "LR510", 640, 0, "46", true},
        {"c6", "LR530", 0, 1, "46", true},  {"C9", "LR531", 0, 0, "48", true},
        {"c1c", "TQ202", 0, 0, "10", true}, {"c1c", "LR521", 0, 0, "48", true},
        {"c1", "LR520", 0, 0, "10", false}, {"c2", "TQ202", 0, 0, "10", false},
    };
    for (const Case& c : cases) {
        fake.calls.clear();
        std::memset(&record->terminalInfo, 0, sizeof record->terminalInfo);
        fake.writers[93] = [&c](va_list args) {
            TerminalInfoArea* info = va_arg(args, TerminalInfoArea*);
            CopyField(info->identifier, "12345678");
            CopyField(info->modelName, c.model);
            info->parts[1].modelNumber = c.secondUnit;
        };
        Options.ClsOnly = c.clsOnly;
        Options.OfflinePaymentType = 10;
        CopyField(record->command, c.cd);
        record->offlinePaymentTypeValue = 0;
        SetOfflinePaymentType();
        EXPECT_STREQ(record->offlinePaymentType, c.type) << c.cd << " " << c.model;
        EXPECT_EQ(record->offlinePaymentTypeValue, 2) << c.cd;
        EXPECT_EQ(Options.OfflinePaymentType, std::atoi(c.type)) << c.cd;
        EXPECT_EQ(InfoRequests(), c.asked ? 1u : 0u) << c.cd << " " << c.model;
    }
    Options.ClsOnly = 0;
}

// The options file gets the type only when it differs from the option in
// memory.
TEST_F(CardOffline, OfflinePaymentTypeWrittenOnlyWhenItChanges) {
    fake.writers[93] = [](va_list args) {
        TerminalInfoArea* info = va_arg(args, TerminalInfoArea*);
        CopyField(info->identifier, "12345678");
        CopyField(info->modelName, "TQ202");
    };
    std::memset(&record->terminalInfo, 0, sizeof record->terminalInfo);
    ASSERT_EQ(OptionsFile().find("[OfflinePaymentType:45]"), std::string::npos);
    // Already 45 in memory: nothing written.
    Options.OfflinePaymentType = 45;
    CopyField(record->command, "c5");
    SetOfflinePaymentType();
    EXPECT_STREQ(record->offlinePaymentType, "45");
    EXPECT_EQ(OptionsFile().find("[OfflinePaymentType:45]"), std::string::npos);
    // Another value in memory: written.
    Options.OfflinePaymentType = 10;
    SetOfflinePaymentType();
    EXPECT_NE(OptionsFile().find("[OfflinePaymentType:45]"), std::string::npos);
    EXPECT_EQ(Options.OfflinePaymentType, 45);
}

namespace {

// A loopback port where nobody listens.
int RefusedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    const int port = ntohs(address.sin_port);
    close(fd);
    return port;
}

}  // namespace

// No server and no offline mode: RS "31"; a debit or a credit shows the
// offline refusal of the texts, another command the network failure.
TEST_F(CardOffline, NoServerAndNoOfflineModeRefuses) {
    KT_TEXT_WINDOW* p5 = AddPosWindow(4, 40);
    const int port = RefusedPort();
    ASSERT_GT(port, 0);
    NetResource& resource = context->netResources[context->netResourceIndex];
    CopyField(resource.servers[kServerPrincipal].host, "127.0.0.1");
    CopyField(resource.servers[kServerPrincipal].service, std::to_string(port).c_str());
    for (int s : {kServerSecours, kServerTertiaire}) CopyField(resource.servers[s].service, "");
    Options.DeactivateOfflineValidation = 1;
    struct Case {
        const char* cd;
        const char* shown;
    } cases[] = {{"c1", "HORS LIGNE REFUSE"}, {"c2", "HORS LIGNE REFUSE"}, {"c3", "ERREUR RESEAU"}};
    for (const Case& c : cases) {
        TOC_EnableAllServers();
        context->connectionState = 0;
        CopyField(record->command, c.cd);
        CopyField(record->resultCode, "");
        record->processingMode = 3;
        record->step = 3;
        context->loopState = 40;
        CardTransactionStep();
        EXPECT_STREQ(record->resultCode, "31") << c.cd;
        EXPECT_NE(WindowText(p5).find(c.shown), std::string::npos) << c.cd << ": " << WindowText(p5);
    }
    Options.DeactivateOfflineValidation = 0;
}

// Only the degraded server left: no connection is tried at all, not even to
// the local degraded server that "OfflineModeWithSZEL" would try.
TEST_F(CardOffline, DegradedServerAloneForcesOffline) {
    std::string error;
    auto scenario = netsim::AcquirerScenario::Parse("default answer reply rs=00\n", &error);
    ASSERT_TRUE(scenario) << error;
    netsim::AcquirerSim sim(*scenario);
    ASSERT_TRUE(sim.start());
    NetResource& resource = context->netResources[context->netResourceIndex];
    CopyField(resource.servers[kServerPrincipal].host, "127.0.0.1");
    CopyField(resource.servers[kServerPrincipal].service, std::to_string(sim.port()).c_str());
    CopyField(resource.servers[kServerDegrade].host, "127.0.0.1");
    CopyField(resource.servers[kServerDegrade].service, std::to_string(sim.port()).c_str());
    Options.OfflineModeWithSZEL = 1;
    TOC_EnableAllServers();
    for (int s : {kServerPrincipal, kServerSecours, kServerTertiaire}) TOC_DisableServer(s);
    context->connectionState = 0;
    CopyField(record->command, "c1");
    CopyField(record->resultCode, "");
    record->processingMode = 3;
    record->step = 3;
    context->loopState = 40;
    testsupport::TraceCapture trace;
    CardTransactionStep();
    EXPECT_TRUE(trace.Contains("Offline mode is forced : do not connect to any server"));
    EXPECT_EQ(sim.connections(), 0);
    EXPECT_STREQ(record->resultCode, "31");
    // With every server enabled the same payment connects.
    TOC_EnableAllServers();
    CopyField(record->resultCode, "");
    record->processingMode = 3;
    context->loopState = 40;
    CardTransactionStep();
    EXPECT_EQ(sim.connections(), 1);
    TOC_CloseServer(context);
    Options.OfflineModeWithSZEL = 0;
    sim.stop();
}
