// An open session for the offline mode tests: the example tree with its
// "WTRS" directory, window "P5" of the cash register, a fake terminal script
// API (protocols per function, scripted answers), and the transaction record
// set up for a payment of the cash register.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/tag_buffer.h"
#include "netsim/net_frame.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"

namespace testsupport {

class OfflineSession : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        std::filesystem::create_directories(tree.file("WTRS"));
        std::filesystem::permissions(tree.file("WTRS"), std::filesystem::perms::owner_all);
        AddPosWindow(4, 20);
        // The ticket file of the station ("TICKETCB.007", current directory)
        // goes into the tree.
        home_ = std::filesystem::current_path();
        std::filesystem::current_path(tree.path());
        epap.protocols[4] = 16;
        Payment("s0", "c1", "{SS}R{PS}7{SV}s0{CD}c1{D10}1500{D0}978{F}");
    }
    void TearDown() override {
        std::error_code ec;
        std::filesystem::current_path(home_, ec);
        epap.protocols.clear();
        AppSessionTest::TearDown();
    }

    // The cash register's request and the record's SV, CD and PS.
    void Payment(const char* sv, const char* cd, const std::string& request) {
        CopyField(record->station, "7");
        CopyField(record->service, sv);
        CopyField(record->command, cd);
        CopyField(record->resultCode, "");
        CopyField(record->titleId, "ZNP_DSP_TITLE_DEBIT");
        record->flashLevel = 0;
        Request(request);
        context->serverAnswer[0] = '\0';
    }
    void Request(const std::string& request) {
        std::snprintf(context->serverRequest, sizeof(context->serverRequest), "%s", request.c_str());
    }
    // A chip card read (technology 4) with its number and expiry.
    void ChipCard(const char* pan = "4970123456789014", const char* expiry = "2812") {
        CardReadRecord& card = record->cardReadRecord;
        card.technology = 4;
        card.presentCount = card.dataValid = 1;
        CopyField(record->cardNumber, pan);
        record->cardNumberLength = static_cast<int32_t>(std::strlen(pan));
        CopyField(record->expiryDate, expiry);
        record->expiryDateLength = static_cast<int32_t>(std::strlen(expiry));
    }
    // The value of a tag of a message ("" when absent).
    static std::string Tag(const std::string& message, const std::string& code) {
        return netsim::TagValue(message, code);
    }
    // The codes of a message, in order ("SS PS SV ...").
    static std::string Codes(const std::string& message) {
        std::string out;
        for (size_t at = message.find('{'); at != std::string::npos; at = message.find('{', at + 1)) {
            const size_t close = message.find('}', at);
            if (close == std::string::npos) break;
            if (!out.empty()) out += ' ';
            out += message.substr(at + 1, close - at - 1);
        }
        return out;
    }

    ClockedEpapFake epap{&clock};

private:
    std::filesystem::path home_;
};

}  // namespace testsupport
