// A cheque payment through the whole till: the client library opening the
// program, a RUDA terminal simulator on the terminal's line, a cheque reader
// simulator (protocols 6, 7, 8) on a line of its own, the payment server
// played by the acquirer simulator. The reader's requests on its line, the
// server's request and the cash register's answer are the oracles.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "chequesim/cheque_reader.h"
#include "support/com_fixture.h"
#include "support/payment_station.h"

using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;

namespace {

constexpr const char* kLine = "D0012345D000123456789F987654321012B";

std::string Tag(const std::string& message, const std::string& code) {
    return PaymentStation::Tag(message, code).value_or("<none>");
}

}  // namespace

TEST(ChequeTill, PaymentReadAuthorisedWrittenAndGivenBackOnEachReader) {
    struct Case {
        int protocol;
        const char* device;
        std::vector<chequesim::ChequeKind> kinds;
    } cases[] = {
        {6, "D5500", {chequesim::ChequeKind::Read, chequesim::ChequeKind::Print, chequesim::ChequeKind::GiveBack}},
        // M4400 gives the cheque back without an answer.
        {7, "M4400", {chequesim::ChequeKind::Read, chequesim::ChequeKind::Print, chequesim::ChequeKind::GiveBack}},
        {8, "OLVAR", {chequesim::ChequeKind::Read, chequesim::ChequeKind::Print, chequesim::ChequeKind::GiveBack}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.device);
        std::string error;
        auto scenario = chequesim::ChequeScenario::Parse("", &error);
        ASSERT_TRUE(scenario) << error;
        chequesim::ChequeReaderSim reader(c.protocol, *scenario);
        ASSERT_TRUE(reader.start());
        PaymentStationSetup setup;
        setup.servers = {"default answer reply rs=00 d11=905 d1e=010124\n"};
        setup.options = {{"Beneficiaire", "TALVO"}, {"Lieu", "PARIS"}};
        setup.chequeDriver = reader.slaveName();
        setup.chequeDevice = c.device;
        setup.lineTrace = "WANALY";
        PaymentStation till(setup);
        ASSERT_TRUE(till.Start(&error)) << error;
        int ack = -1;
        std::string answer;
        ASSERT_TRUE(till.Send({{"SV", "s1"}, {"CD", "c1"}, {"D10", "905"}, {"D0", "978"}}, &ack, &error)) << error;
        EXPECT_EQ(ack, 0);
        ASSERT_TRUE(till.WaitAnswer(30000, &answer, &error)) << error;
        EXPECT_EQ(Tag(answer, "RS"), "00") << answer;

        const auto requests = reader.reader().requests();
        std::vector<chequesim::ChequeKind> kinds;
        for (const auto& r : requests) kinds.push_back(r.kind);
        EXPECT_EQ(kinds, c.kinds);
        for (const auto& r : requests)
            if (r.kind == chequesim::ChequeKind::Print) {
                // Payee, place and date from the left edge, the amount on
                // the right edge of the line.
                const std::string head = std::string(15, ' ') + "TALVO" + std::string(9, ' ') + "PARIS010124";
                EXPECT_EQ(r.printLine.rfind(head, 0), 0u) << "[" << r.printLine << "]";
                ASSERT_GE(r.printLine.size(), 6u);
                EXPECT_EQ(r.printLine.substr(r.printLine.size() - 6), "*9.05*") << "[" << r.printLine << "]";
            }
        ASSERT_EQ(till.server(0).requests().size(), 1u);
        const std::string request = till.server(0).requests()[0].M;
        EXPECT_EQ(Tag(request, "TC1"), "7");
        EXPECT_EQ(Tag(request, "TC3"), kLine);

        // The start of the cheque transaction is marked in the terminal
        // line's trace.
        till.Stop();
        std::string marks;
        for (const auto& record : testsupport::ReadTraceRecords(till.dir().file("WLOG/pinpad.log")))
            if (record.status == '*') marks.push_back(static_cast<char>(record.byte));
        EXPECT_NE(marks.find("7777777"), std::string::npos);
    }
}
