// The offline transaction files on a real WTRS directory: the header's
// bytes, where records go, marks and counters, verification requests, the
// error codes with their traces, bad files, and the write orders that keep
// the store consistent when a write fails half way.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "core/param_file.h"
#include "core/text_manager.h"
#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "platform/test_hooks.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

namespace fs = std::filesystem;

std::string Request(const std::string& cd, const std::string& extra = "") {
    return "{SS}R{SV}s0{CD}" + cd + extra + "{F}";
}

class TofTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous = GetEftContext();
        ctx = NewEftoc(1, 1);
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(EFTOC_SetMainPath(ctx, dir.str().c_str()), 1);
        box.textManager = TEXT_NewTEXTManager();
        ASSERT_NE(box.textManager, nullptr);
        ctx->box = &box;
        SetEftContext(ctx);
        record = OpenTransactionRecord();
        std::snprintf(record->command, sizeof record->command, "c1");
        savedV2 = Options.IsServerCompatibleV2;
        Options.IsServerCompatibleV2 = 1;
        wtrs = dir.file("WTRS");
        ASSERT_EQ(mkdir(wtrs.c_str(), 0700), 0);
    }
    void TearDown() override {
        plat::ClearFaults();
        Options.IsServerCompatibleV2 = savedV2;
        std::memset(record->command, 0, sizeof record->command);
        ctx->box = nullptr;
        TEXT_FreeTEXTManager(box.textManager);
        SetEftContext(previous);
        EFTOC_Close(ctx);
    }

    std::string Path(const std::string& base) const { return wtrs + "/" + base + "_00.wt"; }

    // A signed parameter file of these lines, as the program writes one.
    void WriteFile(const std::string& base, const std::string& lines) {
        KTDK_FILE* file = FILE_NewFile(Path(base).c_str());
        ASSERT_NE(file, nullptr);
        ASSERT_EQ(FILE_SetFileContent(file, int32_t(lines.size()), lines.data()), 1);
        ASSERT_EQ(FILE_PutRecordSignat(file), 1);
        ASSERT_GT(FILE_OpenWriteClose(file), 0);
        FILE_FreeFile(file);
    }
    void WriteHeader(const std::map<std::string, std::string>& values) {
        std::string lines;
        for (const auto& [key, value] : values) lines += "[" + key + ":" + value + "]\r\n";
        WriteFile("oper", lines);
    }
    // A header of the nine keys, counters given or 0.
    void WriteCounters(std::map<std::string, std::string> values) {
        for (const char* key : {"HEAD_CARD", "HEAD_CHECK", "HEAD_VERIF", "FOOT_CARD", "FOOT_CHECK", "NB_REFUSED",
                                "NB_VERIF"})
            values.emplace(key, "0000");
        values.emplace("TOTAL_AMOUNT", "00000000");
        values.emplace("TOTAL_VERIF", "00000000");
        WriteHeader(values);
    }
    std::string Raw(const std::string& base) const {
        std::ifstream in(Path(base), std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    // The value of a line of a file on disk; "<none>" when absent.
    std::string Line(const std::string& base, const std::string& key) const {
        KTDK_FILE* file = FILE_NewFile(Path(base).c_str());
        std::string value;
        const bool found = FILE_OpenReadClose(file) > 0 && FILE_GetLineParam(file, key.c_str(), &value) == 1;
        FILE_FreeFile(file);
        return found ? value : "<none>";
    }
    std::string Oper(const std::string& key) const { return Line("oper", key); }
    int AddCard(const std::string& request, int addAmount = 0, int64_t amount = 0, int type = 1) {
        std::snprintf(ctx->serverRequest, sizeof ctx->serverRequest, "%s", request.c_str());
        return TOF_TrsFileAddRequest(ctx, type, addAmount, amount);
    }
    int AddVerif(const std::string& request, int64_t amount) {
        std::snprintf(ctx->serverRequest, sizeof ctx->serverRequest, "%s", request.c_str());
        return TOF_TrsFileAddVerifRequest(ctx, 1, amount);
    }
    void Answer(const std::string& rs) {
        std::snprintf(ctx->serverAnswer, sizeof ctx->serverAnswer, "{SS}A{RS}%s{F}", rs.c_str());
    }
    std::vector<std::string> Files() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(wtrs)) names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    testsupport::TempDir dir;
    std::string wtrs;
    CSIBox box{};
    EFTCBox* ctx = nullptr;
    EFTCBox* previous = nullptr;
    TransactionRecord* record = nullptr;
    int savedV2 = 1;
};

// The header after a purge, byte for byte, and nothing else left in WTRS.
TEST_F(TofTest, PurgeWritesTheNineZeroKeysAndEmptiesTheDirectory) {
    WriteCounters({{"HEAD_CARD", "0003"}, {"TOTAL_AMOUNT", "00004500"}});
    WriteFile("ses0", "[1_0001:-     -" + Request("c1") + "]\r\n");
    WriteFile("verif", "[2_0001:-     -" + Request("c5") + "]\r\n");
    std::ofstream(wtrs + "/leftover.tmp") << "x";
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    std::ifstream golden(ZNP_SOURCE_DIR "/tests/data/offline/oper_purged_00.wt", std::ios::binary);
    ASSERT_TRUE(golden.good());
    std::stringstream expected;
    expected << golden.rdbuf();
    EXPECT_EQ(Raw("oper"), expected.str());
    EXPECT_EQ(Files(), std::vector<std::string>{"oper_00.wt"});
}

// Records 1 to 99 go to ses0, 100 to 199 to ses1; cards and cheques have
// their own keys and counters; files are the owner's only.
TEST_F(TofTest, RecordsGoToTheFileOfTheirHundred) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    ASSERT_EQ(AddCard(Request("c1", "{D10}100")), 1);
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -" + Request("c1", "{D10}100"));
    ASSERT_EQ(AddCard(Request("c1", "{D10}7"), 0, 0, 0), 1);
    EXPECT_EQ(Line("ses0", "0_0001"), "-     -" + Request("c1", "{D10}7"));
    EXPECT_EQ(Oper("HEAD_CHECK"), "0001");

    WriteCounters({{"HEAD_CARD", "0098"}, {"FOOT_CARD", "0098"}});
    ASSERT_EQ(AddCard(Request("c1", "{D10}99")), 1);
    ASSERT_EQ(AddCard(Request("c1", "{D10}100")), 1);
    EXPECT_EQ(Line("ses0", "1_0099"), "-     -" + Request("c1", "{D10}99"));
    EXPECT_EQ(Line("ses1", "1_0100"), "-     -" + Request("c1", "{D10}100"));
    EXPECT_EQ(Line("ses0", "1_0100"), "<none>");
    EXPECT_EQ(Oper("HEAD_CARD"), "0100");
    for (const char* base : {"oper", "ses0", "ses1"}) {
        struct stat st {};
        ASSERT_EQ(stat(Path(base).c_str(), &st), 0) << base;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << base;
    }
    int stored = 0, sent = 0, verif = 0;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);
    EXPECT_EQ(stored, 100);  // the header rewritten above has no cheque
    EXPECT_EQ(sent, 98);
}

struct MarkCase {
    const char* name;
    const char* rs;
    const char* request;
    int amountFlag;
    const char* status;
    const char* nbRefused;
    const char* total;
};

class TofMark : public TofTest, public ::testing::WithParamInterface<MarkCase> {};

// A mark writes the status of the server's RS, counts refusals and takes a
// version-2 record's amount (D11 before D10) off the total; a version-1
// record never moves the total.
TEST_P(TofMark, MarksAndCounts) {
    const MarkCase& c = GetParam();
    WriteCounters({{"HEAD_CARD", "0001"}, {"NB_REFUSED", "0002"}, {"TOTAL_AMOUNT", "00010000"}});
    WriteFile("ses0", std::string("[1_0001:-     -") + c.request + "]\r\n");
    ASSERT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 1);
    EXPECT_STREQ(ctx->serverRequest, c.request);
    Answer(c.rs);
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, c.amountFlag, std::atoi(c.rs)), 1);
    EXPECT_EQ(Line("ses0", "1_0001"), std::string(c.status) + c.request);
    EXPECT_EQ(Oper("FOOT_CARD"), "0001");
    EXPECT_EQ(Oper("NB_REFUSED"), c.nbRefused);
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), c.total);
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TofMark,
    ::testing::Values(MarkCase{"Refused10", "10", "{SS}R{CD}c1{D10}1500{DBD}2{F}", 1, "-REFUS-", "0003", "00008500"},
                      MarkCase{"Accepted09", "09", "{SS}R{CD}c1{D10}1500{DBD}2{F}", 1, "- OK  -", "0002", "00008500"},
                      MarkCase{"D11Before", "01", "{SS}R{CD}c1{D10}1500{D11}700{DBD}2{F}", 1, "- OK  -", "0002",
                               "00009300"},
                      MarkCase{"EmptyD11", "01", "{SS}R{CD}c1{D10}1500{D11}{DBD}2{F}", 1, "- OK  -", "0002",
                               "00008500"},
                      MarkCase{"Version1", "01", "{SS}R{CD}c1{D10}1500{F}", 1, "- OK  -", "0002", "00010000"},
                      MarkCase{"Version1Explicit", "01", "{SS}R{CD}c1{D10}1500{DBD}1{F}", 1, "- OK  -", "0002",
                               "00010000"},
                      MarkCase{"NoAmountFlag", "01", "{SS}R{CD}c1{D10}1500{DBD}2{F}", 0, "- OK  -", "0002",
                               "00010000"}),
    [](const ::testing::TestParamInfo<MarkCase>& info) { return std::string(info.param.name); });

// A total smaller than the record's amount is floored at 0 and the record
// is marked all the same; a record without amount is marked too.
TEST_F(TofTest, MarkFloorsTheTotalAndAlwaysMarks_Mended) {
    WriteCounters({{"HEAD_CARD", "0002"}, {"TOTAL_AMOUNT", "00000300"}});
    WriteFile("ses0", "[1_0001:-     -{CD}c1{D10}500{DBD}2{F}]\r\n[1_0002:-     -{CD}c1{DBD}2{F}]\r\n");
    Answer("00");
    testsupport::TraceCapture traces;
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 1, 0), 1);
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000000");
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 1, 0), 1);
    EXPECT_TRUE(traces.Contains("-- ERROR -- [TOF_TrsFileOneMoreSent] --> Extraction montant echouee"));
    EXPECT_EQ(Line("ses0", "1_0002"), "- OK  -{CD}c1{DBD}2{F}");
    EXPECT_EQ(Oper("FOOT_CARD"), "0002");
}

// Three pending verifications without E7 or D17: the newest is taken, the
// two others listed and counted, nothing written; the counters then drop
// by three.
TEST_F(TofTest, DuplicateVerificationsAreListedNotWritten_Mended) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}1000"), 1000), 0);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}2000"), 2000), 0);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}3000"), 3000), 0);
    EXPECT_EQ(Oper("NB_VERIF"), "0003");
    EXPECT_EQ(Oper("TOTAL_VERIF"), "00006000");
    char request[kTofRequestRoom + 1] = {};
    char key[kTofKeyRoom] = {};
    char refusedKeys[kTofRefusedKeysRoom] = {};
    int refused = 0;
    int64_t sum = 0;
    ASSERT_EQ(TOF_TrsFileGetRequest(ctx, 3, "", "", request, key, &refused, &sum, refusedKeys), 0);
    EXPECT_STREQ(key, "2_0003");
    EXPECT_EQ(std::string(request), Request("c5", "{D10}3000"));
    EXPECT_EQ(refused, 2);
    EXPECT_EQ(sum, 6000);
    EXPECT_STREQ(refusedKeys, "2_0002/2_0001");
    for (const char* k : {"2_0001", "2_0002", "2_0003"}) EXPECT_EQ(Line("verif", k).substr(0, 7), "-     -") << k;
    ASSERT_EQ(TOF_TrsFileSetVerifParams(ctx, 3, 3, refused, 1, 3000), 0);
    EXPECT_EQ(Oper("NB_VERIF"), "0000");
    EXPECT_EQ(Oper("TOTAL_VERIF"), "00003000");
}

// The write against a verification: the card record, the counters and the
// marks of the used and the refused verifications in one commit.
TEST_F(TofTest, WriteConsumesTheVerificationInItsCommit) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}1000"), 1000), 0);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}2000"), 2000), 0);
    std::snprintf(ctx->serverRequest, sizeof ctx->serverRequest, "%s", Request("c8", "{D10}1800{DBD}2").c_str());
    ASSERT_EQ(TOF_TrsFileAddWriteRequest(ctx, 1, 1800, "2_0002", "2_0001", 1, 3000, 1), 1);
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -" + Request("c8", "{D10}1800{DBD}2"));
    EXPECT_EQ(Line("verif", "2_0002").substr(0, 7), "- OK  -");
    EXPECT_EQ(Line("verif", "2_0001").substr(0, 7), "-REFUS-");
    EXPECT_EQ(Oper("HEAD_CARD"), "0001");
    EXPECT_EQ(Oper("NB_VERIF"), "0000");
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00001800");
    EXPECT_EQ(Oper("TOTAL_VERIF"), "00000000");
    EXPECT_EQ(Oper("VERIF_PENDING"), "<none>");
}

struct MatchCase {
    const char* name;
    const char* e7;
    const char* d17;
    const char* key;  // "" none found
};

class TofMatch : public TofTest, public ::testing::WithParamInterface<MatchCase> {};

// E7 first, else D17; numbers compare as numbers only when both are
// numbers, other texts exactly.
TEST_P(TofMatch, FindsTheVerificationOfTheWrite_Mended) {
    const MatchCase& c = GetParam();
    WriteCounters({{"HEAD_VERIF", "0004"}, {"NB_VERIF", "0004"}});
    WriteFile("verif",
              "[2_0001:-     -{CD}c5{E7}00123{D10}10{F}]\r\n"
              "[2_0002:-     -{CD}c5{E7}ABC{D10}20{F}]\r\n"
              "[2_0003:- OK  -{CD}c5{E7}XYZ{D10}30{F}]\r\n"
              "[2_0004:-     -{CD}c5{D17}001042{D10}40{F}]\r\n");
    char request[kTofRequestRoom + 1] = {};
    char key[kTofKeyRoom] = {};
    int refused = 0;
    int64_t sum = 0;
    const int rc = TOF_TrsFileGetRequest(ctx, 4, c.e7, c.d17, request, key, &refused, &sum);
    if (c.key[0] == '\0') {
        EXPECT_EQ(rc, -1);
    } else {
        ASSERT_EQ(rc, 0);
        EXPECT_STREQ(key, c.key);
        EXPECT_EQ(refused, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, TofMatch,
                         ::testing::Values(MatchCase{"NumericE7", "123", "", "2_0001"},
                                           MatchCase{"TextE7", "ABC", "", "2_0002"},
                                           MatchCase{"OtherTextE7", "ABD", "", ""},
                                           MatchCase{"TextAgainstNumber", "12X3", "", ""},
                                           MatchCase{"UsedIsNotPending", "XYZ", "", ""},
                                           MatchCase{"D17WhenNoE7", "", "1042", "2_0004"},
                                           MatchCase{"E7BeforeD17", "ABC", "1042", "2_0002"}),
                         [](const ::testing::TestParamInfo<MatchCase>& info) { return std::string(info.param.name); });

// Subtracting more than the total changes nothing.
TEST_F(TofTest, TotalNeverGoesBelowZero) {
    WriteCounters({{"TOTAL_AMOUNT", "00000300"}});
    EXPECT_EQ(TOF_updateTotalAmount(ctx, 500, 0, 0), -1);
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000300");
    EXPECT_EQ(TOF_updateTotalAmount(ctx, 300, 0, 0), 1);
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000000");
    EXPECT_EQ(TOF_updateTotalAmount(ctx, 250, 1, 1), 1);
    EXPECT_EQ(Oper("TOTAL_VERIF"), "00000250");
    int pending = -1;
    int64_t amount = -1, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetOperParams(ctx, &pending, &amount, &verif), 0);
    EXPECT_EQ(amount, 0);
    EXPECT_EQ(verif, 250);
}

struct CodeCase {
    const char* name;
    const char* trace;
    int code;
};

class TofCodes : public TofTest, public ::testing::WithParamInterface<CodeCase> {
protected:
    int Run(const std::string& name) {
        auto header = [&](std::map<std::string, std::string> v) { WriteCounters(std::move(v)); };
        if (name == "NoWtrs") {
            fs::remove_all(wtrs);
            return AddCard(Request("c1"));
        }
        if (name == "MissingCounter") {
            WriteHeader({{"HEAD_CHECK", "0000"}});
            return AddCard(Request("c1"));
        }
        if (name == "LetterInCounter") {
            header({{"HEAD_CARD", "00a1"}});
            return AddCard(Request("c1"));
        }
        if (name == "NegativeCounter") {
            header({{"HEAD_CARD", "-001"}});
            return AddCard(Request("c1"));
        }
        if (name == "TenDigits") {
            header({{"HEAD_CARD", "1234567890"}});
            return AddCard(Request("c1"));
        }
        if (name == "SaveFails") {
            header({});
            plat::ArmFault("tof.save", 1, "oper");
            return AddCard(Request("c1"));
        }
        if (name == "FootAboveHead") {
            header({{"HEAD_CARD", "0001"}, {"FOOT_CARD", "0002"}});
            Answer("00");
            return TOF_TrsFileOneMoreSent(ctx, 1, 0, 0);
        }
        if (name == "RecordMissing") {
            header({{"HEAD_CARD", "0001"}});
            return TOF_TrsFileGetNextRequestToSend(ctx, 1);
        }
        if (name == "RecordFileUnreadable") {
            header({{"HEAD_CARD", "0001"}});
            fs::create_directory(Path("ses0"));
            return TOF_TrsFileGetNextRequestToSend(ctx, 1);
        }
        if (name == "NoRs") {
            header({{"HEAD_CARD", "0001"}});
            WriteFile("ses0", "[1_0001:-     -{CD}c1{F}]\r\n");
            std::snprintf(ctx->serverAnswer, sizeof ctx->serverAnswer, "{SS}A{F}");
            return TOF_TrsFileOneMoreSent(ctx, 1, 0, 0);
        }
        if (name == "SentAboveStored") {
            header({{"HEAD_CHECK", "0001"}, {"FOOT_CHECK", "0002"}});
            return TOF_TrsFileGetState(ctx, nullptr, nullptr, nullptr);
        }
        if (name == "MarkSaveFails") {
            header({{"HEAD_CARD", "0001"}});
            WriteFile("ses0", "[1_0001:-     -{CD}c1{F}]\r\n");
            Answer("00");
            plat::ArmFault("tof.save", 1, "ses0");
            return TOF_TrsFileOneMoreSent(ctx, 1, 0, 0);
        }
        if (name == "NoVerif") {
            header({{"HEAD_VERIF", "0001"}});
            WriteFile("verif", "[2_0001:- OK  -{CD}c5{F}]\r\n");
            return TOF_TrsFileGetRequest(ctx, 1, "", "", nullptr, nullptr, nullptr, nullptr);
        }
        if (name == "VerifBelowZero") {
            header({});
            return TOF_TrsFileSetVerifParams(ctx, 0, 0, 0, 0, 0);
        }
        if (name == "UnknownVerifKey") {
            header({});
            return TOF_TrsFileSetVerifSent(ctx, "2_0042");
        }
        return 99;
    }
};

// Each failure: its code and its trace.
TEST_P(TofCodes, ReturnsTheCodeWithItsTrace) {
    const CodeCase& c = GetParam();
    testsupport::TraceCapture traces;
    EXPECT_EQ(Run(c.name), c.code);
    EXPECT_TRUE(traces.Contains(c.trace)) << c.trace;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TofCodes,
    ::testing::Values(
        CodeCase{"NoWtrs", "-- ERROR -- [TOF_checkWtrsDirectory] --> Repertoire WTRS inexistant", -2},
        CodeCase{"MissingCounter", "-- ERROR -- [TOF_getItemFromOper] --> Lecture Header [HEAD_CARD] echouee", -4},
        CodeCase{"LetterInCounter", "-- ERROR -- [TOF_getItemFromOper] --> valeur [HEAD_CARD] incoherente", -5},
        CodeCase{"NegativeCounter", "-- ERROR -- [TOF_getItemFromOper] --> valeur [HEAD_CARD] incoherente", -5},
        CodeCase{"TenDigits", "-- ERROR -- [TOF_getItemFromOper] --> valeur [HEAD_CARD] incoherente", -5},
        CodeCase{"SaveFails", "-- ERROR -- [TOF_saveParamFile] --> Sauvegarde disque echouee", -7},
        CodeCase{"FootAboveHead",
                 "-- ERROR -- [TOF_TrsFileOneMoreSent] --> Nombre de transactions transmises incoherent", -7},
        CodeCase{"RecordMissing", "-- ERROR -- [TOF_TrsFileGetNextRequestToSend] --> Extraction transaction echouee",
                 -8},
        CodeCase{"RecordFileUnreadable",
                 "-- ERROR -- [TOF_TrsFileGetNextRequestToSend] --> Ouverture du fichier trans echouee", -3},
        CodeCase{"NoRs", "-- ERROR -- [TOF_TrsFileOneMoreSent] --> Extraction acceptation serveur echouee", -10},
        CodeCase{"SentAboveStored",
                 "-- ERROR -- [TOF_TrsFileGetState] --> Nombre de transactions transmises incoherent", -11},
        CodeCase{"MarkSaveFails", "-- ERROR -- [TOF_TrsFileOneMoreSent] --> Sauvegarde disque echouee", -12},
        CodeCase{"NoVerif", "-- ERROR -- [TOF_TrsFileGetRequest] --> requete de verif non trouvee", -1},
        CodeCase{"VerifBelowZero", "-- ERROR -- [TOF_modifyItemFromOper] --> Valeur [NB_VERIF] negative", -1},
        CodeCase{"UnknownVerifKey", "-- ERROR -- [TOF_getRequestFromHeader] --> Aucune requete [2_0042]", -1}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });

// The state is lenient: without NB_VERIF a payment goes on with a WARN in
// Latin-1; a write or pre-authorisation command needs it.
TEST_F(TofTest, StateWithoutVerificationCounter) {
    WriteHeader({{"HEAD_CARD", "0002"}, {"HEAD_CHECK", "0001"}, {"FOOT_CARD", "0001"}});
    testsupport::TraceCapture traces;
    int stored = 0, sent = 0, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);
    EXPECT_EQ(stored, 3);
    EXPECT_EQ(sent, 1);
    EXPECT_EQ(verif, 0);
    EXPECT_TRUE(traces.Contains("Impossible de lire la valeur NB_VERIF : For\xE7"
                                "age transmission des transactions pr\xE9sentes et non remont\xE9"
                                "es en mode d\xE9grad\xE9 V1"));
    std::snprintf(record->command, sizeof record->command, "C8");
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), -4);
    // Not read at all for a server of the first version.
    Options.IsServerCompatibleV2 = 0;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);
}

// Refusals show in the state; no WTRS is state 0, so is a WTRS without its
// header (a new till).
TEST_F(TofTest, StateCodes_Mended) {
    int stored = -1, sent = -1, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_FALSE(fs::exists(Path("oper")));
    WriteCounters({{"HEAD_CARD", "0002"}, {"FOOT_CARD", "0002"}, {"NB_REFUSED", "0001"}, {"NB_VERIF", "0003"}});
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 2);
    EXPECT_EQ(verif, 3);
    fs::remove_all(wtrs);
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 0);
}

// A new till whose totals were read before anything was stored: the read
// leaves the header created empty (its signature alone). The state is still
// the new till's 0, so the offline mode purges and stores; a header that
// lost only some of its keys stays an error.
TEST_F(TofTest, HeaderLeftEmptyByAReadIsANewTill_Mended) {
    int pending = -1;
    int64_t amount = -1, verifs = -1;
    EXPECT_LT(TOF_TrsFileGetOperParams(ctx, &pending, &amount, &verifs), 0);
    ASSERT_TRUE(fs::exists(Path("oper")));
    int stored = -1, sent = -1, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 0);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(sent, 0);
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);

    WriteHeader({{"NB_REFUSED", "0000"}});
    EXPECT_LT(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 0);
}

// Nothing to send leaves the request buffer as it was.
TEST_F(TofTest, NothingToSendLeavesTheBuffer) {
    WriteCounters({{"HEAD_CARD", "0003"}, {"FOOT_CARD", "0003"}});
    std::snprintf(ctx->serverRequest, sizeof ctx->serverRequest, "untouched");
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 0);
    EXPECT_STREQ(ctx->serverRequest, "untouched");
}

// A request of the whole room, holding "]" and another record's key, comes
// back whole, and the record it names is still found at its own line.
TEST_F(TofTest, LongRequestWithBracketsRoundTrips) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    std::string request = "{SS}R{CD}c1{E6}a]b[1_0002:-REFUS-x]\\r\\n{TT}";
    request += std::string(size_t(kTofRequestRoom) - request.size() - 3, 'Z') + "{F}";
    ASSERT_EQ(request.size(), size_t(kTofRequestRoom));
    ASSERT_EQ(AddCard(request), 1);
    ASSERT_EQ(AddCard(Request("c1", "{D10}2")), 1);
    int status = -1;
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 1, &status), 1);
    EXPECT_EQ(std::string(ctx->serverRequest), request);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 2, &status), 1);
    EXPECT_EQ(std::string(ctx->serverRequest), Request("c1", "{D10}2"));
    EXPECT_EQ(status, 0);
}

// A record file cut in the middle of a line: the record is missing, never
// a part of it.
TEST_F(TofTest, CutRecordFileGivesNoPartialRecord) {
    WriteCounters({{"HEAD_CARD", "0002"}});
    const std::string cut = "[1_0001:-     -{CD}c1{F}]\r\n[1_0002:-     -{CD}c1{D1";
    std::ofstream(Path("ses0"), std::ios::binary) << cut;
    ASSERT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 1);
    Answer("00");
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 0, 0), 1);
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), -8);
    int status = -1;
    EXPECT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 2, &status), 0);
}

// A counted record that is missing is skipped and counted refused, so
// that the records behind it go.
TEST_F(TofTest, MissingRecordIsSkipped_Mended) {
    WriteCounters({{"HEAD_CARD", "0002"}});
    WriteFile("ses0", "[1_0002:-     -{CD}c1{D10}2{F}]\r\n");
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), -8);
    testsupport::TraceCapture traces;
    std::memset(ctx->serverAnswer, 0, sizeof ctx->serverAnswer);
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 1, 0), 1);
    EXPECT_TRUE(traces.Contains("-- ERROR -- [TOF_TrsFileOneMoreSent] --> Extraction transaction echouee"));
    EXPECT_EQ(Oper("FOOT_CARD"), "0001");
    EXPECT_EQ(Oper("NB_REFUSED"), "0001");
    ASSERT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 1);
    EXPECT_EQ(std::string(ctx->serverRequest), "{CD}c1{D10}2{F}");
}

// Reads by sequence stop at HEAD: a stale record beyond it is not read.
TEST_F(TofTest, SequenceReadsStopAtHead_Mended) {
    WriteCounters({{"HEAD_CARD", "0001"}, {"FOOT_CARD", "0001"}});
    WriteFile("ses0", "[1_0001:- OK  -{CD}c1{F}]\r\n[1_0002:-REFUS-{CD}c1{F}]\r\n");
    int status = -1;
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 1, &status), 1);
    EXPECT_EQ(status, 1);
    EXPECT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 2, &status), 0);
    EXPECT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 0, &status), 0);
    WriteCounters({{"HEAD_CARD", "0002"}, {"FOOT_CARD", "0002"}});
    ASSERT_EQ(TOF_TrsGetOneTransactionBySequence(ctx, 1, 2, &status), 1);
    EXPECT_EQ(status, 2);
}

// Taking back the last record restores HEAD and the total; only an unsent
// record can be taken back.
TEST_F(TofTest, CancelLastRestoresTheHeader) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    ASSERT_EQ(AddCard(Request("c1", "{D10}1500{DBD}2"), 1, 1500), 1);
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00001500");
    ASSERT_EQ(TOF_TrsFileCancelLast(ctx, 1), 1);
    EXPECT_EQ(Oper("HEAD_CARD"), "0000");
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000000");
    int stored = -1, sent = -1, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);
    EXPECT_EQ(stored, 0);
    EXPECT_EQ(TOF_TrsFileCancelLast(ctx, 1), -7);
    // The orphan is overwritten by the next add.
    ASSERT_EQ(AddCard(Request("c1", "{D10}9")), 1);
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -" + Request("c1", "{D10}9"));
    ASSERT_EQ(AddVerif(Request("c5", "{D10}400"), 400), 0);
    ASSERT_EQ(TOF_TrsFileCancelLast(ctx, kTofVerifKind), 1);
    EXPECT_EQ(Oper("HEAD_VERIF"), "0000");
    EXPECT_EQ(Oper("NB_VERIF"), "0000");
    EXPECT_EQ(Oper("TOTAL_VERIF"), "00000000");
}

// The record before the header that counts it: a failed header save
// leaves an uncounted record that the next add overwrites.
TEST_F(TofTest, FailedHeaderSaveLeavesNothingCounted_Mended) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    plat::ArmFault("tof.save", 1, "oper");
    EXPECT_EQ(AddCard(Request("c1", "{D10}1"), 1, 1), -7);
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -" + Request("c1", "{D10}1"));
    EXPECT_EQ(Oper("HEAD_CARD"), "0000");
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000000");
    // Nothing of the failed save is kept in memory either.
    ASSERT_EQ(AddCard(Request("c1", "{D10}2"), 1, 2), 1);
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -" + Request("c1", "{D10}2"));
    EXPECT_EQ(Oper("HEAD_CARD"), "0001");
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000002");
}

// The mark before FOOT moves: a failed header save leaves a marked record
// that the next pass completes without the server's answer.
TEST_F(TofTest, MarkedRecordIsCompletedWithoutSending_Mended) {
    WriteCounters({{"HEAD_CARD", "0001"}, {"TOTAL_AMOUNT", "00000900"}});
    WriteFile("ses0", "[1_0001:-     -{CD}c1{D10}900{DBD}2{F}]\r\n");
    Answer("10");
    plat::ArmFault("tof.save", 1, "oper");
    EXPECT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 1, 10), -12);
    EXPECT_EQ(Line("ses0", "1_0001").substr(0, 7), "-REFUS-");
    EXPECT_EQ(Oper("FOOT_CARD"), "0000");
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 2);
    std::memset(ctx->serverAnswer, 0, sizeof ctx->serverAnswer);
    ASSERT_EQ(TOF_TrsFileOneMoreSent(ctx, 1, 1, 0), 1);
    EXPECT_EQ(Oper("FOOT_CARD"), "0001");
    EXPECT_EQ(Oper("NB_REFUSED"), "0001");
    EXPECT_EQ(Oper("TOTAL_AMOUNT"), "00000000");
    EXPECT_EQ(TOF_TrsFileGetNextRequestToSend(ctx, 1), 0);
}

// A purge whose zeroed header cannot be saved deletes nothing.
TEST_F(TofTest, FailedPurgeKeepsEverything_Mended) {
    WriteCounters({{"HEAD_CARD", "0001"}});
    WriteFile("ses0", "[1_0001:-     -{CD}c1{F}]\r\n");
    plat::ArmFault("tof.save", 1, "oper");
    EXPECT_EQ(TOF_TrsFileEpure(ctx), -7);
    EXPECT_EQ(Oper("HEAD_CARD"), "0001");
    EXPECT_EQ(Line("ses0", "1_0001"), "-     -{CD}c1{F}");
}

// A write whose verification marks fail after its commit: the next
// operation that reads the header finishes them.
TEST_F(TofTest, HalfDoneWriteCommitIsCompleted_Mended) {
    ASSERT_EQ(TOF_TrsFileEpure(ctx), 1);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}1000"), 1000), 0);
    ASSERT_EQ(AddVerif(Request("c5", "{D10}2000"), 2000), 0);
    std::snprintf(ctx->serverRequest, sizeof ctx->serverRequest, "%s", Request("c8", "{D10}900{DBD}2").c_str());
    plat::ArmFault("tof.save", 1, "verif");
    EXPECT_LT(TOF_TrsFileAddWriteRequest(ctx, 1, 900, "2_0002", "2_0001", 1, 3000, 1), 0);
    EXPECT_EQ(Oper("HEAD_CARD"), "0001");
    EXPECT_EQ(Oper("NB_VERIF"), "0000");
    EXPECT_EQ(Oper("VERIF_PENDING"), "2_0002/2_0001");
    EXPECT_EQ(Line("verif", "2_0002").substr(0, 7), "-     -");
    int stored = 0, sent = 0, verif = -1;
    EXPECT_EQ(TOF_TrsFileGetState(ctx, &stored, &sent, &verif), 1);
    EXPECT_EQ(verif, 0);
    EXPECT_EQ(Line("verif", "2_0002").substr(0, 7), "- OK  -");
    EXPECT_EQ(Line("verif", "2_0001").substr(0, 7), "-REFUS-");
    EXPECT_EQ(Oper("VERIF_PENDING"), "<none>");
    char key[kTofKeyRoom] = {};
    EXPECT_EQ(TOF_TrsFileGetRequest(ctx, 2, "", "", nullptr, key, nullptr, nullptr), -1);
}

}  // namespace
