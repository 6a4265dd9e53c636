// The offline side of the card path in a session of the program on a copy
// of the example tree, against a recording fake of the terminal script API:
// the payment type an offline payment is stored under, by command and by
// terminal model (asked of the terminal only when it matters), and written
// to the options file only when it changes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/temp_dir.h"
#include "transactions/transaction_phase.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;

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
