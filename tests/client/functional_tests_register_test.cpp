// The functional tests driven by the cash-register test client through the
// library, on a copy of the example configuration: refused while the
// option is off, then the GUI and request tests answered with their result.
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/config_tree.h"
#include "support/run_program.h"
#include "support/station_lock.h"

namespace {

// Rewrites the options file with "FunctionalTests" set, signed again.
bool EnableFunctionalTests(const testsupport::ConfigTree& tree, const char* value) {
    const std::string path = tree.file("WPAF/znpop_00.wt");
    std::istringstream in(testsupport::ReadFileText(path));
    std::string text, line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.rfind("{", 0) == 0 || line.rfind("[FunctionalTests:", 0) == 0) continue;
        text += line + "\r\n";
    }
    text += std::string("[FunctionalTests:") + value + "]\r\n";
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << text;
        if (!out) return false;
    }
    return testsupport::RunProgram({testsupport::BinPath("sign_param_file"), path}) == 0;
}

struct Register {
    std::string out;
    int rc = -1;
};

Register RunRegister(const testsupport::ConfigTree& tree, const std::string& name,
                     const std::vector<std::string>& requests) {
    const std::string pos = std::to_string(testsupport::UniquePosNumber());
    const std::string program = tree.file(name + "_" + pos);
    std::filesystem::copy_file(testsupport::BinPath("trv_71"), program,
                               std::filesystem::copy_options::overwrite_existing);
    std::vector<std::string> args = {testsupport::BinPath("cash_register"), "--lib",
                                     testsupport::BinPath("../lib/libznp_dll.so"), "--client", program, "--pos", pos,
                                     "--log", tree.file("znp_dll.log"), "--wait-ms", "20000"};
    args.insert(args.end(), requests.begin(), requests.end());
    Register r;
    const std::string out = tree.file("out_" + name + ".txt");
    r.rc = testsupport::RunProgram(args, {}, out);
    r.out = testsupport::ReadFileText(out);
    return r;
}

TEST(FunctionalTestsRegister, RefusedWhileTheOptionIsOff_Mended) {
    testsupport::ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    const Register r = RunRegister(tree, "trv_71_ftoff", {"--ack", "3", "SV=sqa,CD=cs1", "SV=s12,CD=c25"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("request sqa/cs1: unusable request (3)\n"), std::string::npos) << r.out;
    // Nothing else came for it: the next request gets its own answer.
    EXPECT_NE(r.out.find("request s12/c25: taken, the answer follows (0); answer RS 01"), std::string::npos)
        << r.out;
}

TEST(FunctionalTestsRegister, TestsAnsweredWithTheirResult_Mended) {
    testsupport::ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    ASSERT_TRUE(EnableFunctionalTests(tree, "1"));
    const Register r = RunRegister(
        tree, "trv_71_fton",
        {// An unknown test: '3' and nothing after it.
         "--ack", "3", "SV=sqa,CD=cs5",
         // GUI test without messages: passed.
         "SV=sqa,CD=cs1",
         // Two indexes for one message type: failed.
         "--raw", "{SV}sqa{CD}cs1{SQIM}ZNP_DSP_HOLDER_WAIT_FOR{SQIM}ZNP_DSP_HOLDER_WAIT_FOR{SQTM}wait{F}",
         // A request test whose embedded request is no payment: no transaction.
         "--raw", "{SV}sqa{CD}cs3{SQISO2}9000{SQRQ}{SV}s12{CD}c25{F}",
         // The QR test without its code.
         "SV=sqa,CD=cs2,SQTQ=1",
         // The level-2 test without its amount: failed before the terminal.
         "SV=sqa,CD=cs4,D0=978,SQCD=c1",
         "SV=s12,CD=c25"});
    EXPECT_EQ(r.rc, 0) << r.out;
    EXPECT_NE(r.out.find("summary:\n"
                         "  request sqa/cs5: unusable request (3)\n"
                         "  request sqa/cs1: taken, the answer follows (0); answer RS 01: done: answered without a "
                         "transaction, or accepted\n"
                         "  request sqa/cs1: taken, the answer follows (0); answer RS 11: done in part, or cancelled\n"
                         "  request sqa/cs3: taken, the answer follows (0); answer RS 01: done: answered without a "
                         "transaction, or accepted\n"
                         "  request sqa/cs2: taken, the answer follows (0); answer RS 11: done in part, or cancelled\n"
                         "  request sqa/cs4: taken, the answer follows (0); answer RS 11: done in part, or cancelled\n"
                         "  request s12/c25: taken, the answer follows (0); answer RS 01"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("answer: {ZNP}13.0.26.000000_Nov 24 2023{SV}sqa{CD}cs1{SS}A{RS}11{F}"), std::string::npos)
        << r.out;
}

TEST(FunctionalTestsRegister, RawRequestsAreCheckedBeforeSending) {
    testsupport::ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    // A raw request without SV, and a raw flag with no request after it.
    EXPECT_EQ(testsupport::RunProgram({testsupport::BinPath("cash_register"), "--lib", "x", "--client", tree.str(),
                                       "SV=s12,CD=c25", "--raw"}),
              2);
    const Register r = RunRegister(tree, "trv_71_ftraw", {"--raw", "{CD}cs1{F}", "SV=s12,CD=c25"});
    EXPECT_EQ(r.rc, 2) << r.out;
    EXPECT_NE(r.out.find("request s12/c25: taken, the answer follows (0); answer RS 01"), std::string::npos)
        << r.out;
}

}  // namespace
