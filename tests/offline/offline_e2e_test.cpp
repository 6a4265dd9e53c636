// Offline payments end to end, through the program as the cash register
// starts it: the client library opens a till whose terminal line is a
// pseudo-terminal answered by the RUDA terminal simulator (a TQ202 of
// software 6.1, level 2 in the terminal) and whose payment server is an
// acquirer simulator stopped before the payment. The chip debit goes
// offline: the confirmation asked on the cash register's window "P5" is
// given with 'V', the terminal runs level 2, the record is stored in "WTRS"
// enciphered for the test's "offlinemodev02.pem", the tickets print, the
// answer is RS "01". The server then comes back on the same port and "cj"
// uploads the record: booked once, marked "- OK  -". Last, no file of the
// till and neither of the program's streams holds the card number, its
// track-2 image or the clear content of the enciphered tags. A cheque read
// on a cheque reader simulator goes the same way through the cheque mode,
// and a card tapped on the terminal's contactless reader through the
// contactless mode.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "chequesim/cheque_reader.h"
#include "support/card_data_scan.h"
#include "support/payment_station.h"
#include "support/run_program.h"
#include "support/signed_file_writer.h"
#include "support/temp_dir.h"

namespace {

using testsupport::PaymentStation;
using testsupport::PaymentStationSetup;
using testsupport::TagList;

// The card of the terminal's level 2 (a test number passing the check digit).
const std::string kPan = "4970100012345670";
const std::string kTrack2 = kPan + "D2912201000000000F";
const std::string kTerminal =
    "event chip A0000000421010\n"
    "event removal\n"
    "event chip A0000000421010\n"
    "event removal\n"
    "info TQ202 family QX app 6.1.0.0\n"
    "l2 candidates A0000000421010:CB\n"
    "l2 card pan=" + kPan + " exp=291231 track2=" + kTrack2 +
    " aip=1800 cdol1=9F0206 cdol2=8A02 svc=0201 cvmlist=000000000000000042031E031F00"
    " tvr=0000000000 tsi=E800 cvm=1F0002 cid=40 ac=1122334455667788\n";

// A contactless card tapped on the terminal's reader: the reader approves it
// offline (template E3, status 90 00) and gives its data: AID, AIP of a
// card that cannot go offline above the contactless limit, track-2
// equivalent, number, expiry, cryptogram and counter.
const std::string kCtlsPan = "4970100098765437";
const std::string kCtlsTrack2 = kCtlsPan + "D2812201000000000F";
std::string Element(const std::string& tag, const std::string& value) {
    char length[4];
    std::snprintf(length, sizeof length, "%02X", static_cast<unsigned>(value.size() / 2));
    return tag + length + value;
}
std::string CtlsTerminal() {
    const std::string data = Element("84", "A0000000421010") + Element("82", "1980") + Element("57", kCtlsTrack2) +
                             Element("5A", kCtlsPan) + Element("5F24", "281231") +
                             Element("9F26", "8877665544332211") + Element("9F36", "0042") + Element("9F27", "40");
    return "info TQ202 family QX app 6.1.0.0 ctls TQ-CTLS-1.0\n"
           "event ctls 9000 " + Element("E3", data) + "\n";
}

std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The forms a card's data could leak in: its number (whole, in groups of
// four with blanks or dashes, its end, packed), its track-2 image up to the
// expiry (YYMM, as text and packed).
std::vector<std::string> CardSecrets(const std::string& pan, const std::string& yymm) {
    auto groups = [&](char separator) {
        std::string out;
        for (size_t i = 0; i < pan.size(); i += 4) out += (i == 0 ? "" : std::string(1, separator)) + pan.substr(i, 4);
        return out;
    };
    const std::vector<unsigned char> packedExpiry = FromHex(yymm);
    return {pan,
            groups(' '),
            groups('-'),
            pan.substr(6),
            testsupport::PackedDigits(pan),
            pan + "D" + yymm,
            pan + "=" + yymm,
            testsupport::PackedDigits(pan) + std::string(packedExpiry.begin(), packedExpiry.end())};
}

// The line of a record key in a record file ("[1_0001:<status><request>]"),
// "" when absent.
std::string RecordLine(const std::string& file, const std::string& key) {
    const std::string text = testsupport::ReadFileText(file);
    const size_t at = text.find("[" + key + ":");
    if (at == std::string::npos) return "";
    return text.substr(at, text.find('\n', at) - at);
}

// What the cash register saw of the program's own requests during a wait.
struct CashRegister {
    std::vector<std::string> texts;  // shown on "P5" (s6/c20), in order
    int keyWaits = 0;                // key waits (s6/c21), each answered 'V'
    PaymentStation::ProgramRequestReply Reply() {
        return [this](const std::string& request) -> std::optional<TagList> {
            const std::string cd = PaymentStation::Tag(request, "CD").value_or("");
            if (cd == "c20") texts.push_back(PaymentStation::Tag(request, "ED").value_or(""));
            if (cd != "c21") return std::nullopt;
            ++keyWaits;
            return TagList{{"SV", "s6"}, {"CD", "c21"}, {"EF", "V"}};
        };
    }
    bool Showed(const std::string& text) const {
        for (const std::string& t : texts)
            if (t.find(text) != std::string::npos) return true;
        return false;
    }
};

class OfflineEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(testsupport::RunProgram({"openssl", "genrsa", "-out", keys.file("key.pem"), "2048"}), 0);
    }
    // The till: servers down or up as the test makes them, the window "P5"
    // of the cash register, the record key of the version-2 records.
    PaymentStationSetup Setup() const {
        PaymentStationSetup setup;
        setup.terminal += kTerminal;
        setup.servers = {"default answer reply rs=00 book"};
        setup.options = {{"OfflineMode", "1"},         {"OfflineTotalTrs", "5"},
                         {"OfflineTotalAmount", "100000"}, {"OfflinePaymentType", "10"},
                         {"IsServerCompatibleV2", "1"},    {"PosGuiOptions", "0"}};
        setup.directories = {"WOut"};
        setup.programStreams = true;
        setup.lineTrace = "WANALY";
        return setup;
    }
    bool Prepare(PaymentStation& till) {
        return testsupport::RunProgram({"openssl", "rsa", "-in", keys.file("key.pem"), "-RSAPublicKey_out", "-out",
                                        till.dir().file("WCERT/offlinemodev02.pem")}) == 0 &&
               testsupport::WriteSignedParamFile(till.dir().file("WCFG/dsp_00.wt"),
                                                 {"[FUN_0:EFT_DSP]", "[COM_0:000]", "[PRO_0:RUDA]", "[LIN_0:4]",
                                                  "[COL_0:20]", "[FUN_1:POS_DSP]", "[COM_1:000]", "[LIN_1:4]",
                                                  "[COL_1:20]"});
    }
    // The till started, its server stopped: the port it comes back on.
    ::testing::AssertionResult StartWithServerDown(PaymentStation& till, uint16_t* port) {
        std::string error;
        if (!Prepare(till)) return ::testing::AssertionFailure() << "the record key or the display file";
        if (!till.Start(&error)) return ::testing::AssertionFailure() << error;
        *port = till.server(0).port();
        till.server(0).stop();
        return ::testing::AssertionSuccess();
    }
    // A request of the cash register, acknowledged, then its answer; the
    // program's requests on the way go to `pos`.
    static ::testing::AssertionResult Transact(PaymentStation& till, const TagList& request, CashRegister& pos,
                                               std::string* answer) {
        int ack = -1;
        std::string error;
        if (!till.Send(request, &ack, &error)) return ::testing::AssertionFailure() << error;
        if (ack != 0) return ::testing::AssertionFailure() << "acknowledged " << ack;
        if (!till.WaitAnswer(60000, answer, &error, pos.Reply())) return ::testing::AssertionFailure() << error;
        return ::testing::AssertionSuccess();
    }
    // An offline payment's answer: accepted (RS "01") for the amount, after
    // the one confirmation asked on "P5".
    static void ExpectTakenOffline(const std::string& answer, const CashRegister& pos, const std::string& amount) {
        EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
        EXPECT_EQ(PaymentStation::Tag(answer, "D10"), amount) << answer;
        EXPECT_EQ(pos.keyWaits, 1);
        EXPECT_TRUE(pos.Showed("PAIEMENT HORS LIGNE"));
    }
    // A card payment's record, its line ("" when absent): stored unsent,
    // version 2, for the amount, its card number enciphered for the test's
    // key, its hash, its UUID; the record files private.
    std::string ExpectStoredCardRecord(const PaymentStation& till, const std::string& key, const std::string& amount,
                                       const std::string& pan) {
        const std::string records = till.dir().file("WTRS/ses0_00.wt");
        const std::string line = RecordLine(records, key);
        EXPECT_FALSE(line.empty()) << testsupport::ReadFileText(records);
        if (line.empty()) return line;
        EXPECT_EQ(line.substr(8, 7), "-     -");
        EXPECT_EQ(PaymentStation::Tag(line, "DBD"), "2");
        EXPECT_EQ(PaymentStation::Tag(line, "D10"), amount);
        EXPECT_EQ(Decipher(PaymentStation::Tag(line, "D8Z").value_or("")), pan);
        EXPECT_EQ(PaymentStation::Tag(line, "DB9").value_or("").size(), 64u);
        EXPECT_EQ(PaymentStation::Tag(line, "UUID").value_or("").size(), 36u);
        for (const char* file : {"WTRS/ses0_00.wt", "WTRS/oper_00.wt"}) {
            struct stat st {};
            EXPECT_EQ(stat(till.dir().file(file).c_str(), &st), 0) << file;
            EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
        }
        return line;
    }
    // A card payment's tickets: the client's copy, then the merchant's,
    // each with the amount and the number masked as its copy masks it.
    static void ExpectCardTickets(const std::string& tickets, const std::string& printed,
                                  const std::string& clientNumber, const std::string& merchantNumber) {
        const size_t client = tickets.find("TICKET CLIENT");
        const size_t merchant = tickets.find("TICKET COMMERCANT");
        ASSERT_NE(client, std::string::npos) << tickets;
        ASSERT_NE(merchant, std::string::npos) << tickets;
        EXPECT_LT(client, merchant);
        EXPECT_NE(tickets.substr(0, client).find("\r\n" + clientNumber + "\r\n"), std::string::npos) << tickets;
        EXPECT_NE(tickets.substr(0, client).find(printed), std::string::npos) << tickets;
        EXPECT_NE(tickets.substr(client).find("\r\n" + merchantNumber + "\r\n"), std::string::npos) << tickets;
        EXPECT_NE(tickets.substr(client).find(printed), std::string::npos) << tickets;
    }
    // The server back on `port`, then "cj": each stored record sent once and
    // booked under its UUID, in the order given, no duplicate.
    static ::testing::AssertionResult UploadBySummary(PaymentStation& till, uint16_t port,
                                                      const std::vector<std::string>& uuids, std::string* answer) {
        if (!till.server(0).start(port)) return ::testing::AssertionFailure() << "the server did not start again";
        CashRegister summary;
        ::testing::AssertionResult done = Transact(till, {{"SV", "s0"}, {"CD", "cj"}}, summary, answer);
        if (!done) return done;
        const std::vector<netsim::Booking> booked = till.server(0).bookings();
        if (booked.size() != uuids.size()) return ::testing::AssertionFailure() << booked.size() << " booked";
        for (size_t i = 0; i < uuids.size(); ++i)
            if (booked[i].uuid != uuids[i])
                return ::testing::AssertionFailure() << "booking " << i << " under " << booked[i].uuid;
        if (till.server(0).duplicates() != 0)
            return ::testing::AssertionFailure() << till.server(0).duplicates() << " duplicates";
        if (till.server(0).requests().size() != uuids.size())
            return ::testing::AssertionFailure() << till.server(0).requests().size() << " requests";
        return ::testing::AssertionSuccess();
    }
    // No secret in any file of the till but the program and its script
    // (and the record store when `records` is false), and the scan read
    // each file of `read`.
    static void ExpectNoSecret(const PaymentStation& till, const std::vector<std::string>& secrets, bool records,
                               const std::vector<std::string>& read) {
        const testsupport::CardDataScan scan =
            testsupport::ScanForCardData(till.dir().path(), secrets, [records](const std::string& file) {
                return file.rfind(".bin/", 0) == 0 || file.rfind("trv_71_pay_", 0) == 0 ||
                       (!records && file.rfind("WTRS/", 0) == 0);
            });
        for (const std::string& leak : scan.leaks) ADD_FAILURE() << leak;
        for (const std::string& file : read)
            EXPECT_NE(std::find(scan.files.begin(), scan.files.end(), file), scan.files.end()) << file;
    }
    // The clear text of an enciphered tag value (hexadecimal), by openssl
    // with the test's private key.
    std::string Decipher(const std::string& hex) {
        const std::vector<unsigned char> bytes = FromHex(hex);
        {
            std::FILE* f = std::fopen(keys.file("ct.bin").c_str(), "wb");
            if (f == nullptr) return "<no file>";
            std::fwrite(bytes.data(), 1, bytes.size(), f);
            std::fclose(f);
        }
        if (testsupport::RunProgram({"openssl", "pkeyutl", "-decrypt", "-inkey", keys.file("key.pem"), "-pkeyopt",
                                     "rsa_padding_mode:oaep", "-in", keys.file("ct.bin"), "-out",
                                     keys.file("pt.bin")}) != 0)
            return "<openssl refused>";
        return testsupport::ReadFileText(keys.file("pt.bin"));
    }

    testsupport::TempDir keys;
};

}  // namespace

// Server down: each chip debit is taken offline after the 'V' on "P5",
// stored enciphered, answered RS "01" with its tickets; server up again on
// the same port: "cj" sends them, the server books each once, the records
// are marked; and no file of the till holds the card's data in clear. (Mended
// behaviours on the way: the new till's header left empty by the read of
// its totals, and the card's expiry checked on its level-2 data.)
TEST_F(OfflineEndToEnd, ChipDebitStoredOfflineThenUploadedByTheSummary_Mended) {
    PaymentStation till(Setup());
    uint16_t port = 0;
    ASSERT_TRUE(StartWithServerDown(till, &port));
    std::string answer;

    // Two payments, the principal server alone asked for (VWAY 1): it fails
    // to connect, and the cash register confirms each offline payment.
    struct Payment {
        const char* amount;
        const char* key;      // of its record
        const char* printed;  // the amount on its tickets
    } const payments[] = {{"1500", "1_0001", "15.00 EUR"}, {"2500", "1_0002", "25.00 EUR"}};
    const std::string records = till.dir().file("WTRS/ses0_00.wt");
    char name[32];
    std::snprintf(name, sizeof name, "TICKETCB.%03u", till.pos());
    std::vector<std::string> uuids;
    for (const Payment& p : payments) {
        SCOPED_TRACE(p.amount);
        CashRegister pos;
        ASSERT_TRUE(
            Transact(till, {{"SV", "s0"}, {"CD", "c1"}, {"D10", p.amount}, {"D0", "978"}, {"VWAY", "1"}}, pos, &answer));
        ExpectTakenOffline(answer, pos, p.amount);
        EXPECT_EQ(PaymentStation::Tag(answer, "MD838"), "a0000000421010") << answer;

        // The record: stored unsent, version 2, its card number enciphered
        // for the test's key, its hash, its UUID; the files private.
        const std::string line = ExpectStoredCardRecord(till, p.key, p.amount, kPan);
        ASSERT_FALSE(line.empty());
        uuids.push_back(PaymentStation::Tag(line, "UUID").value_or(""));
        // The tickets: the client's and the merchant's copies, deposited
        // for the cash register, the number masked.
        ExpectCardTickets(testsupport::ReadFileText(till.dir().file(name)), p.printed, "------------5670",
                          "497010------5670");
    }
    EXPECT_NE(uuids[0], uuids[1]);
    const rudasim::RudaLevel2Record level2 = till.terminal().level2Record();
    EXPECT_EQ(level2.starts, 2);
    EXPECT_EQ(level2.firstContinues, 2);

    // The server back on the same port: the summary sends the records,
    // each booked once under its own UUID, and marks them.
    ASSERT_TRUE(UploadBySummary(till, port, uuids, &answer));
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    for (const Payment& p : payments) EXPECT_EQ(RecordLine(records, p.key).substr(8, 7), "- OK  -") << p.key;
    till.Stop();

    // The card's data in no file of the till: the record store, the
    // traces (the terminal line's too), the spools, the ticket file, the
    // logs of the library and the program's streams.
    // The scan read the files that could hold the card's data.
    ExpectNoSecret(till, CardSecrets(kPan, "2912"), true, {"WTRS/ses0_00.wt", "WLOG/pinpad.log", "program.err", name});
}

// Server down: a cheque read on the cheque reader is taken offline by the
// cheque mode after the 'V' on "P5", stored as a version-1 cheque record,
// answered RS "01" with the amount and date to write, written and given
// back; server up again: "cj" sends it (as a cheque, SV "s1", its line in
// TC3), the server books it once and the record is marked. No file of the
// till but the record store keeps the cheque line beyond what its masking
// shows (mended: the transfer ticket printed it in clear).
TEST_F(OfflineEndToEnd, ChequeStoredOfflineWrittenThenUploadedByTheSummary_Mended) {
    const std::string line = chequesim::kChequeDefaultLine;
    std::string error, answer;
    auto scenario = chequesim::ChequeScenario::Parse("", &error);
    ASSERT_TRUE(scenario) << error;
    chequesim::ChequeReaderSim reader(6, *scenario);
    ASSERT_TRUE(reader.start());
    PaymentStationSetup setup = Setup();
    for (auto& [key, value] : setup.options)
        if (key == "OfflineMode") value = "4";  // cheques
    setup.options.push_back({"Beneficiaire", "TALVO"});
    setup.options.push_back({"Lieu", "PARIS"});
    setup.chequeDriver = reader.slaveName();
    setup.chequeDevice = "D5500";
    PaymentStation till(setup);
    uint16_t port = 0;
    ASSERT_TRUE(StartWithServerDown(till, &port));
    CashRegister pos;
    ASSERT_TRUE(Transact(till, {{"SV", "s1"}, {"CD", "c1"}, {"D10", "4250"}, {"D0", "978"}, {"VWAY", "1"}}, pos, &answer));
    ExpectTakenOffline(answer, pos, "4250");
    EXPECT_EQ(PaymentStation::Tag(answer, "D16"), "70") << answer;

    // The cheque read, written with the offline answer's amount, given back.
    std::vector<chequesim::ChequeKind> kinds;
    std::string printed;
    for (const auto& r : reader.reader().requests()) {
        kinds.push_back(r.kind);
        if (r.kind == chequesim::ChequeKind::Print) printed = r.printLine;
    }
    EXPECT_EQ(kinds, (std::vector<chequesim::ChequeKind>{chequesim::ChequeKind::Read, chequesim::ChequeKind::Print,
                                                          chequesim::ChequeKind::GiveBack}));
    ASSERT_GE(printed.size(), 7u);
    EXPECT_EQ(printed.substr(printed.size() - 7), "*42.50*") << "[" << printed << "]";
    EXPECT_NE(printed.find("TALVO"), std::string::npos) << "[" << printed << "]";

    // The record: a cheque (kind 0), version 1, unsent, its line for the
    // server in TC3, the files private.
    const std::string records = till.dir().file("WTRS/ses0_00.wt");
    const std::string stored = RecordLine(records, "0_0001");
    ASSERT_FALSE(stored.empty()) << testsupport::ReadFileText(records);
    EXPECT_EQ(stored.substr(8, 7), "-     -");
    EXPECT_EQ(PaymentStation::Tag(stored, "DBD"), "1");
    EXPECT_EQ(PaymentStation::Tag(stored, "D16"), "70");
    EXPECT_EQ(PaymentStation::Tag(stored, "TC1"), "7");
    EXPECT_EQ(PaymentStation::Tag(stored, "TC3"), line);
    const std::string uuid = PaymentStation::Tag(stored, "UUID").value_or("");
    EXPECT_EQ(uuid.size(), 36u);
    EXPECT_TRUE(RecordLine(records, "1_0001").empty());  // no card record
    struct stat st {};
    ASSERT_EQ(stat(records.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // The server back: the summary sends the cheque as a cheque request,
    // booked once under its UUID, and marks the record.
    ASSERT_TRUE(UploadBySummary(till, port, {uuid}, &answer));
    const std::string sent = till.server(0).requests()[0].M;
    EXPECT_EQ(PaymentStation::Tag(sent, "SV"), "s1") << sent;
    EXPECT_EQ(PaymentStation::Tag(sent, "D10"), "4250") << sent;
    EXPECT_EQ(PaymentStation::Tag(sent, "TC3"), line) << sent;
    EXPECT_EQ(RecordLine(records, "0_0001").substr(8, 7), "- OK  -");
    // The cheque was not read, written or given back again by the upload.
    EXPECT_EQ(reader.reader().requests().size(), 3u);
    // The transfer ticket lists the cheque by its masked line (the printer
    // window cuts it after 22 columns).
    char name[32];
    std::snprintf(name, sizeof name, "TICKETCB.%03u", till.pos());
    const std::string tickets = testsupport::ReadFileText(till.dir().file(name));
    EXPECT_NE(tickets.find("CHEQUES DEGRADES"), std::string::npos) << tickets;
    EXPECT_NE(tickets.find("\r\nD0012345D************F\r\n********1012B\r\n"), std::string::npos) << tickets;
    till.Stop();

    // The hidden part of the cheque line (all but its first nine and last
    // five characters, the account and cheque numbers) in no trace, log,
    // spool, ticket or stream of the till. The record store is left out:
    // its record keeps TC3 whole for the server, as checked above.
    const std::vector<std::string> secrets = {line, line.substr(9, 12), line.substr(22, 8)};
    ExpectNoSecret(till, secrets, false, {"WLOG/pinpad.log", "program.err", name});
}

// Server down: a card tapped on the terminal's contactless reader (the
// reading started contactless only), approved offline by the reader, is
// taken by the contactless mode after the 'V' on "P5": stored enciphered
// with the reader's result (its card data masked), answered RS "01" with its
// tickets; server up again: "cj" sends it, the server books it once, the
// record is marked; no file of the till holds the card's data in clear.
TEST_F(OfflineEndToEnd, ContactlessStoredOfflineThenUploadedByTheSummary) {
    PaymentStationSetup setup = Setup();
    setup.terminal = PaymentStationSetup().terminal + CtlsTerminal();  // no chip card
    for (auto& [key, value] : setup.options)
        if (key == "OfflineMode") value = "8";  // contactless cards
    setup.options.push_back({"ClsOnly", "1"});
    setup.options.push_back({"ClsMaximalAmount", "5000"});
    PaymentStation till(setup);
    uint16_t port = 0;
    ASSERT_TRUE(StartWithServerDown(till, &port));
    std::string answer;
    CashRegister pos;
    ASSERT_TRUE(Transact(till, {{"SV", "s0"}, {"CD", "c1"}, {"D10", "1250"}, {"D0", "978"}, {"VWAY", "1"}}, pos, &answer));
    ExpectTakenOffline(answer, pos, "1250");
    EXPECT_EQ(PaymentStation::Tag(answer, "D16"), "53") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "D15"), "10") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "D1A"), "4970100000005437") << answer;
    EXPECT_EQ(PaymentStation::Tag(answer, "MD838"), "a0000000421010") << answer;
    // The reader was started once, for the request's amount (9F02) and
    // currency (5F2A); the terminal's level 2 never ran.
    std::vector<std::string> starts;
    for (const rudasim::Exchange& x : till.terminal().exchanges()) {
        std::string hex;
        for (unsigned char b : x.apdu) {
            char two[3];
            std::snprintf(two, sizeof two, "%02X", b);
            hex += two;
        }
        if (hex.rfind("C0A0", 0) == 0) starts.push_back(hex);
    }
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_NE(starts[0].find("9F0206000000001250"), std::string::npos) << starts[0];
    EXPECT_NE(starts[0].find("5F2A020978"), std::string::npos) << starts[0];
    EXPECT_EQ(till.terminal().level2Record().starts, 0);

    // The record: a card record, unsent, version 2, the reader's outcome,
    // the number enciphered for the test's key and masked, the reader's
    // data kept without the number or track, the files private.
    const std::string records = till.dir().file("WTRS/ses0_00.wt");
    const std::string line = ExpectStoredCardRecord(till, "1_0001", "1250", kCtlsPan);
    ASSERT_FALSE(line.empty());
    EXPECT_EQ(PaymentStation::Tag(line, "D16"), "53");
    EXPECT_EQ(PaymentStation::Tag(line, "CSRS"), "E3");
    EXPECT_EQ(PaymentStation::Tag(line, "D1A"), "497010------5437");
    const std::string csall = PaymentStation::Tag(line, "CSALL").value_or("");
    EXPECT_FALSE(csall.empty()) << line;
    EXPECT_NE(csall.find("8877665544332211"), std::string::npos) << csall;  // the cryptogram kept
    const std::string uuid = PaymentStation::Tag(line, "UUID").value_or("");
    // The tickets: the client's and the merchant's copies of a contactless
    // payment, the number masked.
    char name[32];
    std::snprintf(name, sizeof name, "TICKETCB.%03u", till.pos());
    const std::string tickets = testsupport::ReadFileText(till.dir().file(name));
    ExpectCardTickets(tickets, "12.50 EUR", "------------5437", "497010------5437");
    EXPECT_NE(tickets.find("SANS CONTACT"), std::string::npos) << tickets;

    // The server back on the same port: the summary sends the record once,
    // booked under its UUID, and marks it.
    ASSERT_TRUE(UploadBySummary(till, port, {uuid}, &answer));
    EXPECT_EQ(PaymentStation::Tag(answer, "RS"), "01") << answer;
    const std::string sent = till.server(0).requests()[0].M;
    EXPECT_EQ(PaymentStation::Tag(sent, "D10"), "1250") << sent;
    EXPECT_EQ(PaymentStation::Tag(sent, "CSRS"), "E3") << sent;
    EXPECT_EQ(PaymentStation::Tag(sent, "CSALL"), csall) << sent;
    EXPECT_EQ(PaymentStation::Tag(sent, "D1A"), "497010------5437") << sent;
    EXPECT_EQ(RecordLine(records, "1_0001").substr(8, 7), "- OK  -");
    // The transfer ticket lists the payment by its masked number.
    const std::string transfer = testsupport::ReadFileText(till.dir().file(name));
    EXPECT_NE(transfer.find("CARTES DEGRADEES"), std::string::npos) << transfer;
    EXPECT_NE(transfer.find("\r\nXXXXXXXXXXXX5437\r\n"), std::string::npos) << transfer;
    till.Stop();

    // The card's data in no file of the till nor stream of the program.
    ExpectNoSecret(till, CardSecrets(kCtlsPan, "2812"), true, {"WTRS/ses0_00.wt", "WLOG/pinpad.log", "program.err", name});
}
