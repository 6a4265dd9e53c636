// The acquirer simulator's ledger of "book" answers on a real loopback
// link: an accepted payment is booked once by its UUID, the same UUID sent
// again gets the booked verdict without a second booking, a refusal books
// nothing; the ledger outlives a stop and a start on the same port.
#include <gtest/gtest.h>

#include <string>

#include "netsim/acquirer.h"
#include "netsim/net_frame.h"
#include "netsim/tcp_link.h"

namespace {

// Sends a "1500" request carrying this UUID and returns the answer's RS.
std::string Exchange(netsim::Link& link, const std::string& uuid) {
    netsim::NetMessage request;
    request.A = "1500";
    request.M = netsim::EncodeFieldBody("{SS}R{PS}1{SV}s0{CD}c1{D10}100" +
                                        (uuid.empty() ? std::string() : "{UUID}" + uuid) + "{F}");
    if (!link.sendAll(netsim::EncodeFrame(request))) return "<send failed>";
    netsim::FrameAssembler assembler;
    for (;;) {
        std::string bytes;
        if (link.receive(&bytes, 5000) <= 0) return "<no answer>";
        assembler.feed(bytes.data(), bytes.size());
        if (auto frame = assembler.next()) {
            auto answer = netsim::DecodeFrame(*frame);
            if (!answer) return "<bad frame>";
            return netsim::TagValue(netsim::DecodeFieldBody(answer->M).value_or(""), "RS");
        }
    }
}

TEST(AcquirerLedger, BooksEachAcceptedUuidOnce) {
    std::string error;
    auto scenario = netsim::AcquirerScenario::Parse(
        "answer reply book rs=20\n"   // a refusal: nothing booked
        "answer reply book rs=01\n"   // the same payment accepted: booked
        "answer reply book rs=10\n"   // sent again: the booked 01, no booking
        "answer reply book rs=00\n"   // another payment
        "answer reply rs=01\n"        // without book: no ledger at all
        "answer reply book rs=01\n"   // no UUID: nothing booked
        "default answer reply book rs=05\n",
        &error);
    ASSERT_TRUE(scenario) << error;
    netsim::AcquirerSim sim(*scenario);
    ASSERT_TRUE(sim.start());
    const uint16_t port = sim.port();
    {
        auto link = netsim::ConnectLoopback(port, 5000);
        ASSERT_TRUE(link);
        EXPECT_EQ(Exchange(*link, "U-1"), "20");
        EXPECT_EQ(Exchange(*link, "U-1"), "01");
        EXPECT_EQ(Exchange(*link, "U-1"), "01");
        EXPECT_EQ(Exchange(*link, "U-2"), "00");
        EXPECT_EQ(Exchange(*link, "U-2"), "01");
        EXPECT_EQ(Exchange(*link, ""), "01");
    }
    auto bookings = sim.bookings();
    ASSERT_EQ(bookings.size(), 2u);
    EXPECT_EQ(bookings[0].uuid, "U-1");
    EXPECT_EQ(bookings[0].rs, "01");
    EXPECT_EQ(bookings[1].uuid, "U-2");
    EXPECT_EQ(bookings[1].rs, "00");
    EXPECT_EQ(sim.duplicates(), 1);

    // Down, then up again on the same port: the ledger is kept.
    sim.stop();
    EXPECT_FALSE(netsim::ConnectLoopback(port, 200));
    ASSERT_TRUE(sim.start(port));
    auto link = netsim::ConnectLoopback(port, 5000);
    ASSERT_TRUE(link);
    EXPECT_EQ(Exchange(*link, "U-2"), "00");
    EXPECT_EQ(sim.bookings().size(), 2u);
    EXPECT_EQ(sim.duplicates(), 2);
    link.reset();
    sim.stop();
}

}  // namespace
