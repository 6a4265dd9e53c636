// An open session with an offline store and a payment server simulator:
// the example tree with its "WTRS" directory (an empty store, as the
// offline mode makes it), the simulator as the only server of the
// resource, records stored through the transaction files as the payment
// modes store them, and what the server received.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/card_masking.h"
#include "netsim/acquirer.h"
#include "netsim/net_frame.h"
#include "offline/tof_files.h"
#include "station/net_resources.h"
#include "station/options.h"
#include "station/server_exchange.h"
#include "station/text_field.h"
#include "support/app_session.h"

namespace testsupport {

class UploadSession : public AppSessionTest {
protected:
    void SetUp() override {}
    void TearDown() override {
        if (!begun_) return;
        TOC_CloseServer(context);
        if (!home_.empty()) {
            EXPECT_EQ(chdir(home_.c_str()), 0);
        }
        AppSessionTest::TearDown();
        if (sim) sim->stop();
    }
    // Opens the session with the WTRS directory and a payment server playing
    // the scenario as the only server of the resource.
    void Begin(const std::string& scenario) {
        AppSessionTest::SetUp();
        begun_ = true;
        // The card step writes the station's ticket file where the program
        // runs: in the till's directory.
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(tree.str().c_str()), 0);
        char path[1024];
        ASSERT_NE(EFTOC_GetDirectory(context, "WTRS", path, sizeof path), nullptr);
        wtrs = path;
        // The session opening makes WTRS for the owner only.
        struct stat st {};
        ASSERT_EQ(stat(wtrs.c_str(), &st), 0) << wtrs;
        ASSERT_EQ(st.st_mode & 0777, 0700u);
        // The store as the offline mode makes it before its first record.
        ASSERT_EQ(TOF_TrsFileEpure(context), 1);
        Serve(scenario);
        EFTOC_SetApplicationCode(context, "1400");
        EFTOC_StartTimer(context, 3600);
        CopyField(record->station, "7");
        CopyField(record->service, "s0");
        CopyField(record->command, "cj");
        CopyField(record->titleId, "ZNP_DSP_TITLE_SUMMARY");
        // A terminal serial number known to the record, so that nothing is
        // asked of a terminal.
        CopyField(record->terminalSerialNumber, "123456789012");
        record->terminalSerialNumberLength = 12;
        Options.OfflineTicket = 3;
        Options.TrsUploadNbRetryOnFail = 0;
        context->serverAnswer[0] = '\0';
    }
    // A new payment server playing the scenario, as the only server of the
    // resource.
    void Serve(const std::string& scenario) {
        if (sim) sim->stop();
        std::string error;
        auto parsed = netsim::AcquirerScenario::Parse(scenario, &error);
        ASSERT_TRUE(parsed) << error;
        sim = std::make_unique<netsim::AcquirerSim>(*parsed);
        ASSERT_TRUE(sim->start());
        NetResource& resource = context->netResources[context->netResourceIndex];
        CopyField(resource.servers[kServerPrincipal].host, "127.0.0.1");
        CopyField(resource.servers[kServerPrincipal].service, std::to_string(sim->port()).c_str());
        resource.servers[kServerPrincipal].echoTimeOut = 0;
        for (int s : {kServerSecours, kServerTertiaire}) CopyField(resource.servers[s].service, "");
        TOC_EnableAllServers();
    }
    // An empty store and a new server for the next case of a table.
    void Renew(const std::string& scenario) {
        TOC_CloseServer(context);
        ASSERT_EQ(TOF_TrsFileEpure(context), 1);
        Serve(scenario);
    }
    // Stores a request as the payment modes do: the server request, then the
    // record of its kind (1 card, 0 cheque).
    void Store(int kind, const std::string& request) {
        std::memset(context->serverRequest, 0, sizeof context->serverRequest);
        CopyField(context->serverRequest, request.c_str());
        ASSERT_EQ(TOF_TrsFileAddRequest(context, kind, 0, 0), 1) << request;
        std::memset(context->serverRequest, 0, sizeof context->serverRequest);
    }
    // A version-2 card record (its number only masked) of this amount.
    static std::string Card(int amount, const std::string& uuid, const std::string& more = "",
                            const std::string& cd = "c1") {
        return "{SS}R{PS}7{SV}s0{CD}" + cd + "{D10}" + std::to_string(amount) +
               "{D0}978{DBD}2{D1A}497010------0119{MD853}301231{UUID}" + uuid + more + "{F}";
    }
    // A version-1 card record: the number protected in D8Z, masked in D1A
    // and in the track TC3.
    static std::string VersionOneCard(const std::string& pan, const std::string& uuid) {
        char value[kProtectedClearSize] = "";
        CopyField(value, pan.c_str());
        char d8z[kProtectedValueSize] = "";
        EXPECT_EQ(ProtectCardValue(1, value, d8z), 1);
        std::string masked = pan;
        MaskAllButLastFour(masked.data(), static_cast<int>(masked.size()), '-');
        return "{SS}R{PS}7{SV}s0{CD}c1{D10}100{D0}978{DBD}1{D8Z}" + std::string(d8z) + "{D1A}" + masked + "{TC3}" +
               masked + "D30121011234{UUID}" + uuid + "{F}";
    }
    static std::string Cheque(int amount, const std::string& uuid) {
        return "{SS}R{PS}7{SV}s1{CD}c1{D10}" + std::to_string(amount) + "{D0}978{DBD}1{TC3}0123456 1234567 12345678901{UUID}" +
               uuid + "{F}";
    }
    // The tag messages the server received, in order.
    std::vector<std::string> Received() const {
        std::vector<std::string> out;
        for (const netsim::NetMessage& m : sim->requests())
            out.push_back(netsim::DecodeFieldBody(m.M).value_or("<not a field body>"));
        return out;
    }
    std::vector<std::string> ReceivedTag(const std::string& code) const {
        std::vector<std::string> out;
        for (const std::string& m : Received()) out.push_back(netsim::TagValue(m, code));
        return out;
    }
    // Status of the stored record (1 accepted, 2 refused, 0 not sent; -1
    // none).
    int Status(int kind, int index) {
        int status = -1;
        if (TOF_TrsGetOneTransactionBySequence(context, kind, index, &status) != 1) return -1;
        return status;
    }
    int Pending() {
        int stored = 0, sent = 0, verif = 0;
        if (TOF_TrsFileGetState(context, &stored, &sent, &verif) < 0) return -1;
        return stored - sent;
    }

    std::unique_ptr<netsim::AcquirerSim> sim;
    std::string wtrs;

private:
    bool begun_ = false;
    std::string home_;
};

}  // namespace testsupport
