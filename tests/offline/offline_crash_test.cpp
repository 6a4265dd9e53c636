// A kill at each write point of the offline store and of the upload: a
// child of the test process (the open session, the store and the server
// simulator are the parent's) adds a payment, uploads and purges with
// ZNP_CRASH_AT naming the point, and is killed there (SIGKILL). The parent
// then checks the store as a restarted program finds it (every read is from
// disk) and uploads what is left: every counted record has its file entry,
// HEAD - FOOT is the number of unsent records, no record below FOOT is
// unsent, each payment reaches the server under one UUID and is sent twice
// only when the kill came after the server's answer (the server books a
// UUID once), and no temporary file is left after the next write.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "offline/offline_services.h"
#include "offline/tof_files.h"
#include "platform/test_hooks.h"
#include "upload_session.h"

namespace {

class OfflineCrash : public testsupport::UploadSession {
protected:
    // Counters of one kind: HEAD (from the state: cards only are stored
    // here) and the statuses of the records 1..HEAD.
    struct Counts {
        int stored = 0, sent = 0;
        std::vector<int> statuses;  // index 1.. : 0 unsent, 1 accepted, 2 refused, -1 missing
    };
    Counts Read() {
        Counts s;
        int verif = 0;
        EXPECT_GE(TOF_TrsFileGetState(context, &s.stored, &s.sent, &verif), 0);
        for (int i = 1; i <= s.stored; ++i) s.statuses.push_back(Status(1, i));
        return s;
    }
    // Runs the work in a child process killed at the point; false when the
    // child was not killed by SIGKILL.
    bool KilledAt(const std::string& point, const std::function<void()>& work) {
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child == 0) {
            setenv("ZNP_CRASH_AT", point.c_str(), 1);
            plat::ResetCrashPoint();
            work();
            _exit(0);
        }
        int status = 0;
        if (child < 0 || waitpid(child, &status, 0) != child) return false;
        return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
    }
    std::vector<std::string> Temporaries() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(wtrs)) {
            const std::string name = e.path().filename().string();
            if (name[0] == '.') out.push_back(name);
        }
        return out;
    }
};

}  // namespace

TEST_F(OfflineCrash, KillAtEachWritePointLosesAndDuplicatesNothing) {
    Begin("");
    struct Case {
        const char* point;
        bool thirdCounted;  // the child's payment was counted before the kill
        bool resentOnce;    // the killed exchange's record goes twice (same UUID)
    } cases[] = {
        {"tof.add.record", false, false},     {"file.rename@ses0", false, false},
        {"file.rename@oper", false, false},   {"tof.add.header", true, false},
        {"tof.mark.record", true, false},     {"tof.mark.record#2", true, false},
        {"tof.mark.header", true, false},     {"file.rename@ses0#2", true, true},
        {"upload.answer", true, true},        {"upload.answer#3", true, true},
        {"tof.purge.header", true, false},    {"tof.purge.delete", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.point);
        Renew("default answer reply rs=01\n");
        Store(1, Card(100, "u-1"));
        Store(1, Card(200, "u-2"));
        // The child: one more payment, an upload, the purge that follows a
        // complete upload.
        const bool killed = KilledAt(c.point, [&] {
            std::memset(context->serverRequest, 0, sizeof context->serverRequest);
            CopyField(context->serverRequest, Card(300, "u-3").c_str());
            TOF_TrsFileAddRequest(context, 1, 0, 0);
            Offline_UploadTransactions(0);
            TOF_TrsFileEpure(context);
        });
        ASSERT_TRUE(killed);

        // The store as a restarted program finds it.
        const Counts found = Read();
        ASSERT_GE(found.stored, found.sent);
        int unsent = 0;
        for (int i = 1; i <= found.stored; ++i) {
            const int status = found.statuses[static_cast<size_t>(i - 1)];
            EXPECT_NE(status, -1) << "record " << i << " is counted but missing";
            if (i <= found.sent) {
                EXPECT_NE(status, 0) << "record " << i << " is below FOOT but unsent";
            }
            if (i > found.sent && status == 0) ++unsent;
        }
        // A record marked before its header moved is completed at the next
        // upload; every other one past FOOT is unsent.
        EXPECT_GE(found.stored - found.sent, unsent);
        EXPECT_LE(found.stored - found.sent - unsent, 1);

        // The next upload sends what is left, then every payment has reached
        // the server.
        Offline_UploadTransactions(0);
        const Counts after = Read();
        EXPECT_EQ(after.stored, after.sent);
        for (int status : after.statuses) EXPECT_EQ(status, 1);
        EXPECT_TRUE(Temporaries().empty()) << ::testing::PrintToString(Temporaries());
        std::map<std::string, int> sends;
        for (const std::string& uuid : ReceivedTag("UUID")) ++sends[uuid];
        for (const auto& [uuid, n] : sends) EXPECT_LE(n, c.resentOnce ? 2 : 1) << uuid;
        // Every counted payment went: the two stored before, and the third
        // unless the kill came before its header counted it.
        std::set<std::string> counted = {"u-1", "u-2"};
        if (c.thirdCounted) counted.insert("u-3");
        std::set<std::string> received;
        for (const auto& [uuid, n] : sends) received.insert(uuid);
        EXPECT_EQ(received, counted);
    }
}
