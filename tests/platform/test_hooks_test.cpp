// The crash points and fault seams of the write paths: a crash point kills
// the process at the Nth matching hit that ZNP_CRASH_AT names, and only
// then; an armed fault fires once, at its Nth matching call.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/test_hooks.h"

namespace {

// One way of setting ZNP_CRASH_AT, and the hit of kHits that should kill the child.
struct CrashCase {
    const char* name;
    const char* spec;  // ZNP_CRASH_AT
    // Counts start at 1, so a child killed at hit k has sent back k-1 bytes.
    int killedAtHit;   // 1-based index into the hits below, 0 never
};

// The hits every child makes, in order.
const std::vector<std::pair<const char*, const char*>> kHits = {
    {"tof.add.record", nullptr}, {"file.rename", "/w/WTRS/oper_00.wt"}, {"file.rename", "/w/WTRS/ses0_00.wt"},
    {"file.rename", "/w/WTRS/oper_00.wt"}, {"tof.add.header", nullptr}};

// Runs once for each CrashCase given by INSTANTIATE_TEST_SUITE_P.
class CrashPoints : public ::testing::TestWithParam<CrashCase> {};

// The crash happens in a forked child, so the test process survives it. ResetCrashPoint is called
// after setenv and before the first hit. The pipe carries one byte for each hit the child got
// past.
TEST_P(CrashPoints, KillsAtTheNamedHitOnly) {
    const CrashCase& c = GetParam();
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFds[0]);
        setenv("ZNP_CRASH_AT", c.spec, 1);
        plat::ResetCrashPoint();
        for (const auto& [name, detail] : kHits) {
            plat::CrashPoint(name, detail);
            // One byte per hit survived.
            if (write(pipeFds[1], "+", 1) != 1) _exit(3);
        }
        _exit(0);
    }
    // The parent closes its own write end, so the read loop ends at EOF once the child has exited
    // or been killed.
    close(pipeFds[1]);
    std::string survived;
    char ch;
    while (read(pipeFds[0], &ch, 1) == 1) survived += ch;
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    if (c.killedAtHit == 0) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        EXPECT_EQ(survived.size(), kHits.size());
    } else {
        // A crash point kills with SIGKILL and not with an exit, so the child must end by a
        // signal.
        ASSERT_TRUE(WIFSIGNALED(status));
        EXPECT_EQ(WTERMSIG(status), SIGKILL);
        EXPECT_EQ(survived.size(), size_t(c.killedAtHit - 1));
    }
}

// kHits holds three renames, at hits 2, 3 and 4. "#3" names the third rename, which is hit 4.
// "@oper#2" counts only renames whose detail holds oper (hits 2 and 4), so hit 4. "@ses0" matches
// hit 3. "#4", "@verif" and an unknown point never match, and neither does an empty spec.
INSTANTIATE_TEST_SUITE_P(Cases, CrashPoints,
                         ::testing::Values(CrashCase{"Unset", "", 0},
                                           CrashCase{"FirstHit", "tof.add.record", 1},
                                           CrashCase{"FirstRename", "file.rename", 2},
                                           CrashCase{"ThirdRename", "file.rename#3", 4},
                                           CrashCase{"DetailSecondHit", "file.rename@oper#2", 4},
                                           CrashCase{"DetailFirstHit", "file.rename@ses0", 3},
                                           CrashCase{"CountBeyondHits", "file.rename#4", 0},
                                           CrashCase{"OtherDetail", "file.rename@verif", 0},
                                           CrashCase{"UnknownPoint", "tof.mark.record", 0}),
                         [](const ::testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

// An armed fault counts only calls whose name and detail match. The ses0 call and the "other" call
// do not count, the first oper call is number 1, and the second fires. After that the fault never
// fires again. ClearFaults also disarms a fault that was armed but never hit.
TEST(Faults, FireOnceAtTheirCall) {
    plat::ClearFaults();
    plat::ArmFault("tof.save", 2, "oper");
    EXPECT_FALSE(plat::FaultInjected("tof.save", "ses0"));
    EXPECT_FALSE(plat::FaultInjected("tof.save", "oper"));
    EXPECT_FALSE(plat::FaultInjected("other", "oper"));
    EXPECT_TRUE(plat::FaultInjected("tof.save", "oper"));
    EXPECT_FALSE(plat::FaultInjected("tof.save", "oper"));
    plat::ArmFault("tof.save");
    plat::ClearFaults();
    EXPECT_FALSE(plat::FaultInjected("tof.save", "oper"));
}

}  // namespace
