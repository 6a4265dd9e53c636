// The crash harness on the real program: a crash point named in
// ZNP_CRASH_AT kills trv_71 by SIGKILL at that write, and the program
// restarted on the same directory without it serves its link again.
#include <signal.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/param_file.h"

#include "netsim/tcp_link.h"
#include "support/config_tree.h"
#include "support/net_config.h"
#include "support/pos_peer.h"
#include "support/trv_process.h"

namespace {

using testsupport::ConfigTree;
using testsupport::PosPeer;
using testsupport::TrvProcess;

const char* const kAbort = "{SS}R{PS}1{SV}s3{CD}c0{F}";

void WriteSigned(const std::string& path, const std::string& lines) {
    KTDK_FILE* file = FILE_NewFile(path.c_str());
    ASSERT_NE(file, nullptr);
    ASSERT_EQ(FILE_SetFileContent(file, int32_t(lines.size()), lines.data()), 1);
    ASSERT_EQ(FILE_PutRecordSignat(file), 1);
    ASSERT_GT(FILE_OpenWriteClose(file), 0);
    FILE_FreeFile(file);
}

std::string LineOf(const std::string& path, const std::string& key) {
    KTDK_FILE* file = FILE_NewFile(path.c_str());
    std::string value;
    const bool found = FILE_OpenReadClose(file) > 0 && FILE_GetLineParam(file, key.c_str(), &value) == 1;
    FILE_FreeFile(file);
    return found ? value : "<none>";
}

// A write's commit cut short names its verification record in the header;
// the summary "cj" reads the state, which finishes the commit: killed at
// that rewrite, the program restarted finishes it on the next "cj".
TEST(CrashHarness, KilledAtTheWriteThenRestarted) {
    ConfigTree dir;
    const int station = testsupport::UniqueStation();
    netsim::RefusingPort server;
    ASSERT_TRUE(testsupport::WriteNetFile(dir.str(), testsupport::LoopbackResource(0, server.port())));
    const std::string wtrs = dir.str() + "/WTRS";
    std::filesystem::create_directory(wtrs);
    WriteSigned(wtrs + "/oper_00.wt",
                "[HEAD_CARD:0000]\r\n[HEAD_CHECK:0000]\r\n[HEAD_VERIF:0001]\r\n[FOOT_CARD:0000]\r\n"
                "[FOOT_CHECK:0000]\r\n[NB_REFUSED:0000]\r\n[NB_VERIF:0000]\r\n[TOTAL_AMOUNT:00000000]\r\n"
                "[TOTAL_VERIF:00000000]\r\n[VERIF_PENDING:2_0001]\r\n");
    WriteSigned(wtrs + "/verif_00.wt", "[2_0001:-     -{SS}R{CD}c5{D10}100{F}]\r\n");
    TrvProcess trv{dir, "trv_71_crash_" + std::to_string(station)};
    PosPeer peer;
    ASSERT_TRUE(peer.Open(station));
    const std::vector<std::string> args = {"-i" + std::to_string(station), "-p" + dir.str()};
    const std::string summary = "{SS}R{PS}1{SV}s0{CD}cj{F}";
    trv.SetEnvironment({{"ZNP_CRASH_AT", "file.rename@verif"}});
    trv.Start(args, "crash");
    ASSERT_TRUE(peer.Send(summary));
    EXPECT_EQ(trv.Wait(15000), -3);
    EXPECT_EQ(trv.EndSignal(), SIGKILL);
    EXPECT_EQ(LineOf(wtrs + "/verif_00.wt", "2_0001").substr(0, 7), "-     -");
    EXPECT_EQ(LineOf(wtrs + "/oper_00.wt", "VERIF_PENDING"), "2_0001");

    trv.Restart(args);
    peer.Close();
    ASSERT_TRUE(peer.Open(station));
    const std::string answer = peer.Exchange(summary);
    EXPECT_NE(answer.find("{RS}01"), std::string::npos) << answer;
    EXPECT_EQ(LineOf(wtrs + "/verif_00.wt", "2_0001").substr(0, 7), "- OK  -");
    EXPECT_EQ(LineOf(wtrs + "/oper_00.wt", "VERIF_PENDING"), "<none>");
    peer.Send("{SS}R{PS}1{SV}s3{CD}c99{F}", 2000);
    EXPECT_EQ(trv.Wait(5000), 0);
    EXPECT_EQ(trv.EndSignal(), 0);
}

}  // namespace

namespace {

// The session opening makes the till's WTRS, for the owner only.
TEST(CrashHarness, SessionMakesThePrivateWtrsDirectory) {
    ConfigTree dir;
    const int station = testsupport::UniqueStation();
    netsim::RefusingPort server;
    ASSERT_TRUE(testsupport::WriteNetFile(dir.str(), testsupport::LoopbackResource(0, server.port())));
    const std::string wtrs = dir.str() + "/WTRS";
    ASSERT_FALSE(std::filesystem::exists(wtrs));
    TrvProcess trv{dir, "trv_71_wtrs_" + std::to_string(station)};
    PosPeer peer;
    ASSERT_TRUE(peer.Open(station));
    trv.Start({"-i" + std::to_string(station), "-p" + dir.str()});
    EXPECT_EQ(peer.Exchange(kAbort), "1");
    struct stat st {};
    ASSERT_EQ(stat(wtrs.c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    peer.Send("{SS}R{PS}1{SV}s3{CD}c99{F}", 2000);
    EXPECT_EQ(trv.Wait(5000), 0);
}

}  // namespace
