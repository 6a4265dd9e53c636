// A cheque reader behind a DORAN terminal, on a real serial line (a
// pseudo-terminal whose far end is the DORAN terminal simulator): the
// reader is prepared once with the control of its kind on the display's
// link, then the cheque is read through the terminal; a PZR reader behind
// the terminal and a reader of its own get no control.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "doransim/doran_terminal.h"
#include "periph/terminal_box.h"
#include "protocols/module_contract.h"
#include "protocols/pv_status.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "support/doran_station.h"
#include "transactions/cheque_reading.h"
#include "transactions/manual_entry.h"

using testsupport::DoranStation;

namespace {

// A context and transaction record of their own for the cheque operations,
// the previous ones put back at the end.
class ChequeBehindDoran : public ::testing::Test {
protected:
    void SetUp() override {
        previous = GetEftContext();
        context = NewEftoc(1, 1);
        ASSERT_NE(context, nullptr);
        SetEftContext(context);
        record = OpenTransactionRecord();
        Options.DetectionTimeout = 30000;
        Options.IsInvisibleCheck = 0;
    }
    void TearDown() override {
        SetEftContext(previous);
        EFTOC_Close(context);
    }
    std::vector<std::string> Controls(DoranStation& s) {
        std::vector<std::string> out;
        for (const auto& d : s.terminal().dialogues())
            if (d.kind == 'C') out.push_back(d.application);
        return out;
    }

    EFTCBox* previous = nullptr;
    EFTCBox* context = nullptr;
    TransactionRecord* record = nullptr;
};

}  // namespace

TEST_F(ChequeBehindDoran, ControlOfTheReaderKindSentOnce) {
    struct Case {
        uint8_t protocolClass;
        std::vector<std::string> controls;
    } cases[] = {
        {0x81, {"1217"}}, {0x82, {"4217"}}, {0x83, {"4217"}}, {0x85, {"4018"}},
        {0x84, {}},  // PZR: nothing, left unprepared
        {0x05, {}},  // a reader of its own
    };
    for (const Case& c : cases) {
        DoranStation s("control 1217 4217 4018\n");
        ASSERT_TRUE(s.ready());
        ASSERT_EQ(s.box.add("EFT_CM7", s.pty.port, "DORAN"), 0);
        context->pinpadProtocolClass = c.protocolClass;
        context->chequeReaderPrepared = 0;
        EXPECT_EQ(PrepareChequeReader(), 0) << int(c.protocolClass);
        EXPECT_EQ(PrepareChequeReader(), 0) << int(c.protocolClass);
        s.terminal().waitDialogues(c.controls.size(), 2000);
        EXPECT_EQ(Controls(s), c.controls) << int(c.protocolClass);
        EXPECT_EQ(context->chequeReaderPrepared, c.controls.empty() ? 0 : 1) << int(c.protocolClass);
    }
}

// After the preparation the detection goes to the reader through the
// terminal, and the line it read comes back checked.
TEST_F(ChequeBehindDoran, ChequeReadThroughTheTerminal) {
    DoranStation s("control 4018\n");
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.box.add("EFT_CM7", s.pty.port, "DORAN"), 0);
    s.terminal().pushEvent(doransim::ChequeEvent("D0012345D000123456789F987654321012B"));
    context->pinpadProtocolClass = 0x85;
    record->readerSet = 0x8000;
    ASSERT_EQ(StartChequeDetection(), 0);
    EXPECT_EQ(Controls(s), std::vector<std::string>{"4018"});
    ASSERT_TRUE(s.announced(3));
    EXPECT_EQ(ReadChequeDetectionAnswer(), 0);
    EXPECT_EQ(record->processingMode, 3);
    EXPECT_EQ(ChequeLineValid(), 1);
    EXPECT_STREQ(record->cardReadRecord.eventData, "D0012345D000123456789F987654321012B");
    // The reader behind the terminal gives the cheque back by itself.
    const size_t dialogues = s.terminal().dialogues().size();
    EXPECT_EQ(EjectCheque(), 0);
    EXPECT_EQ(s.terminal().dialogues().size(), dialogues);
}
