// The tele-maintenance exchange run by the station as slave, against the
// acquirer simulator playing the maintenance server (tools/netsim
// tele_master) over loopback, or against frames written by the test on a
// socket pair: the five file operations with their edge cases, paths kept
// under the root, the exchange's endings (unknown first message, foreign
// application, callback, broken link) and its result text.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "comm/message_box.h"
#include "core/param_file.h"
#include "netsim/acquirer.h"
#include "netsim/net_frame.h"
#include "netsim/tcp_link.h"
#include "netsim/tele_master.h"
#include "periph/interface_box.h"
#include "periph/telem_exchange.h"
#include "platform/clock.h"
#include "support/config_tree.h"
#include "support/interface_link.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using testsupport::ReadFileText;

// Opens the path truncated in binary mode; the temporary stream closes at the end of the
// statement, so the bytes are on disk before the next line reads or runs an exchange on them.
void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// Uses lstat, so a symlink counts as present even when its target is gone; the path cases rely on
// this to see that no link or file was created.
bool Exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

// Bytes that differ at every position.
std::string Pattern(size_t n, int seed = 0) {
    std::string s(n, '\0');
    // Byte i is (7*i + 13*seed + i/251) & 0xFF. 7*i alone repeats every 256 bytes, and the i/251
    // term shifts later runs: i=0 gives 0, but i=256 gives (1792 + 1) & 0xFF = 1. A seed of 5 adds
    // 65 at every position, so other.bin differs from big.bin's head at each byte.
    for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 7 + static_cast<size_t>(seed) * 13 + i / 251) & 0xFF);
    return s;
}

// A station whose SAP box exists, its root a fresh directory, on a clock
// that only moves when slept on (the exchange's pauses cost nothing; the
// links are timed by the kernel).
class TeleSlave : public ::testing::Test {
protected:
    void SetUp() override {
        // The exchange entry points fail without a SAP box (see EntryPointsWithoutBoxOrStream), so
        // every test starts with one.
        ASSERT_EQ(SAP_NewSAPbox(nullptr, nullptr, 1, 1, 0), 1);
        // Every operation's name and dir resolve under this fresh root; "sub" is the directory
        // most cases use as dir=sub.
        ASSERT_EQ(KTXCH_SetLocalRoot(dir_.str().c_str()), 1);
        std::filesystem::create_directories(dir_.file("sub"));
    }
    void TearDown() override {
        // stream_ is built on link_'s descriptor, so it is dropped first, then the link, then the
        // server.
        stream_.reset();
        link_.reset();
        if (sim_) sim_->stop();
        SAP_FreeSAPbox();
        // Root and size limit are process-wide settings, so they are reset here and cannot carry
        // over into the next test.
        KTXCH_SetLocalRoot(".");
        KTXCH_SetMaxFileSize(0);
        // Only the descriptors Pair opened are closed; -1 marks an end that was never opened or
        // was already closed.
        for (int fd : pair_)
            if (fd >= 0) ::close(fd);
    }

    std::string path(const std::string& name) const { return dir_.file(name); }

    // One exchange with the simulator playing this operation: the result
    // of ISAP_DealTeleM, the report text in report_, the master in master_.
    int Run(const std::string& operation) {
        std::string error;
        // Returns 99 when the operation text does not parse, a value no exchange result takes
        // here, so the caller's result check fails too.
        auto op = netsim::TeleOperation::Parse(operation, &error);
        EXPECT_TRUE(op) << error;
        if (!op) return 99;
        netsim::AcquirerScenario scenario;
        netsim::AnswerPlan plan;
        // One plan: the server plays the maintenance operation, then answers the station's 1400
        // payment request with DONE.
        plan.type = "1400";
        plan.body = "DONE";
        plan.telem = *op;
        scenario.plans.push_back(plan);
        // Each call gets a fresh server and connection; the old stream and link are dropped before
        // their server is replaced.
        if (sim_) sim_->stop();
        stream_.reset();
        link_.reset();
        sim_ = std::make_unique<netsim::AcquirerSim>(scenario);
        EXPECT_TRUE(sim_->start());
        link_ = netsim::ConnectLoopback(sim_->port(), 2000);
        EXPECT_TRUE(link_);
        if (!link_) return 99;
        stream_ = std::make_unique<testsupport::SocketStream>(link_->fd());
        KTM_WPRO* mess = stream_->box()->mess;
        // The clock is manual, but this timeout works because the kernel times the link.
        KTM_SetTimeOut(mess, 3000);
        // The payment request the server answers after its maintenance.
        KTM_PutArg(mess, 'A', "1400", 1);
        std::memcpy(mess->request->M, "REQ", 3);
        mess->request->mLength = 3;
        EXPECT_GT(KTX_SomeThingToSend(mess, 1), 0);
        const char* first = KTX_SomeThingReceived(mess, 0);
        // The server opens with a 1100 message; receiving it here, as the server exchange step
        // does, is what ISAP_DealTeleM expects before it runs the maintenance.
        EXPECT_STREQ(first, "1100");
        char text[256] = {};
        const int result = ISAP_DealTeleM(stream_->box(), text, sizeof text);
        report_ = text;
        // master_ is replaced only when the server records a finished maintenance master within 3
        // s; otherwise it keeps the previous run's value.
        if (sim_->waitForTeleMasters(1, 3000)) master_ = sim_->teleMasters().front();
        return result;
    }

    // The frames path: the test writes the master's messages on a socket
    // pair (queued before the exchange starts) and reads the replies.
    KTX_WSERV* Pair() {
        // pair_[0] is the station's end and pair_[1] the test's. Frames the test writes wait in
        // the kernel buffer until the station reads them.
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair_), 0);
        stream_ = std::make_unique<testsupport::SocketStream>(pair_[0]);
        // A short 300 ms timeout, so the "nothing more comes" ending fails quickly.
        KTM_SetTimeOut(stream_->box()->mess, 300);
        return stream_->box();
    }
    void Queue(const std::string& application, const std::string& body) {
        // The first three header fields stay empty; only the application code and body matter to
        // the exchange.
        const std::string frame = netsim::EncodeFrame(netsim::NetMessage{"", "", "", application, body});
        ASSERT_EQ(::write(pair_[1], frame.data(), frame.size()), static_cast<ssize_t>(frame.size()));
    }
    // Receives the first queued message as the server exchange step does.
    void ReceiveFirst() { ASSERT_STREQ(KTX_SomeThingReceived(stream_->box()->mess, 0), "1100"); }
    // The replies written by the station so far.
    std::vector<netsim::NetMessage> Replies() {
        netsim::FrameAssembler assembler;
        char buffer[65536];
        for (;;) {
            pollfd p{pair_[1], POLLIN, 0};
            // A zero poll timeout reads only what is already written and never blocks, so Replies
            // returns the station's output so far.
            if (::poll(&p, 1, 0) <= 0) break;
            const ssize_t n = ::read(pair_[1], buffer, sizeof buffer);
            if (n <= 0) break;
            // The assembler joins bytes across reads because a frame may be split between two
            // reads or share one with the next frame; frames that do not decode are dropped.
            assembler.feed(buffer, static_cast<size_t>(n));
        }
        std::vector<netsim::NetMessage> out;
        while (auto frame = assembler.next())
            if (auto m = netsim::DecodeFrame(*frame)) out.push_back(*m);
        return out;
    }
    // Bytes still waiting for the station on its end of the pair.
    int PendingForStation() {
        int n = 0;
        // FIONREAD gives the unread bytes on the station's end; a positive count shows that the
        // exchange left a queued message unread.
        ioctl(pair_[0], FIONREAD, &n);
        return n;
    }

    plat::ManualClock clock_;
    // Members are built in order and destroyed in reverse, so the manual clock is installed before
    // the server and stream exist and outlives them.
    plat::ScopedClock scoped_{&clock_};
    testsupport::TempDir dir_;
    std::unique_ptr<netsim::AcquirerSim> sim_;
    std::unique_ptr<netsim::Link> link_;
    std::unique_ptr<testsupport::SocketStream> stream_;
    int pair_[2] = {-1, -1};
    std::string report_;
    // Starts with an empty operation only so that Run can assign a recorded master later.
    netsim::TeleMaster master_{netsim::TeleOperation{}};
};

TEST(TelemChecksum, HandMadeVectors) {
    struct Case {
        std::string bytes;
        const char* padded;
        const char* unpadded;
    } cases[] = {
        {"", "ff00", "ff0"}, {"A", "be41", "be41"}, {"AB", "fd84", "fd84"}, {std::string(300, '\0'), "ff5e", "ff5e"},
        {" _~", "3f00", "3f0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.padded);
        EXPECT_EQ(netsim::TeleChecksum(c.bytes), c.padded);
        KTDK_FILE* file = FILE_NewFile("unused");
        ASSERT_EQ(FILE_SetFileContent(file, static_cast<int32_t>(c.bytes.size()), c.bytes.data()), 1);
        // The signature buffer holds the padded text, then its NUL, then the unpadded text, which
        // is read at s + strlen(s) + 1.
        const char* s = FILE_GetSignat(file, -1);
        ASSERT_NE(s, nullptr);
        EXPECT_STREQ(s, c.padded);
        EXPECT_STREQ(s + std::strlen(s) + 1, c.unpadded);
        FILE_FreeFile(file);
    }
}

TEST_F(TeleSlave, VerifyAnswersSizeAndChecksumAndReportsKindAndPath) {
    WriteFile(path("sub/cb.txt"), "AB");
    EXPECT_EQ(Run("verify name=cb.txt dir=sub"), 1);
    // The info message carries T = size (2 bytes for "AB"), X = checksum (fd84, as in the
    // hand-made vectors), I = name and C = directory.
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'T'), "2");
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), "fd84");
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'I'), "cb.txt");
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'C'), "sub");
    // The report starts with ESC H, the operation letter V and the path dir/name, then ESC P.
    EXPECT_EQ(report_.rfind("\033H[V][sub/cb.txt]\033P", 0), 0u) << report_;
    EXPECT_EQ(KTXCH_LastResult().kind, 'V');
    // After the exchange, the box's network application is set to 1210.
    EXPECT_STREQ(SAP_GetBox()->SAP_NetAppli, "1210");
    // The verified file is untouched.
    EXPECT_EQ(ReadFileText(path("sub/cb.txt")), "AB");
}

TEST_F(TeleSlave, VerifyOfAMissingFileAndItsVerdicts) {
    struct Case {
        const char* verdict;
        int result;
        bool emptyFileAfter;
    } cases[] = {
        {"OK", 1, false},
        {"PARTIAL", 1, true},
        {"ERASE", 1, true},
        {"_OTHER_STATUS__", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        std::filesystem::remove(path("none.txt"));
        EXPECT_EQ(Run(std::string("verify name=none.txt dir= verdict=") + c.verdict), c.result);
        // A missing file is reported with size 0 and the empty-content checksum ff00.
        EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'T'), "0");
        EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), "ff00");
        // PARTIAL and ERASE leave an empty file where none was; OK creates nothing; an unknown
        // status makes the exchange return -1.
        EXPECT_EQ(Exists(path("none.txt")), c.emptyFileAfter);
        if (c.emptyFileAfter) { EXPECT_EQ(ReadFileText(path("none.txt")), ""); }
    }
    // A server's status keeps the label's 16 characters; one over the
    // argument's 20 does not parse.
    EXPECT_EQ(Run("verify name=none.txt dir= verdict=ABCDEFGHIJKLMNOPQRST"), -1);
    // 20 characters parse, but only the first 16 are kept as the result status.
    EXPECT_STREQ(KTXCH_LastResult().status, "ABCDEFGHIJKLMNOP");
    EXPECT_EQ(Run("verify name=none.txt dir= verdict=ABCDEFGHIJKLMNOPQRSTU"), -1);
    // With 21 characters the argument is refused as remote syntax.
    EXPECT_STREQ(KTXCH_LastResult().status, XCH_REMOTE_SYNTAX);
    // An existing file is emptied by a partial verdict.
    WriteFile(path("some.txt"), "content");
    EXPECT_EQ(Run("verify name=some.txt dir= verdict=PARTIAL"), 1);
    EXPECT_EQ(ReadFileText(path("some.txt")), "");
}

TEST_F(TeleSlave, GetSendsTheFileInBlocksOrNothingWhenTheMasterHasIt) {
    const std::string content = Pattern(3000);
    WriteFile(path("sub/big.bin"), content);
    WriteFile(dir_.file("head.bin"), content.substr(0, 1000));
    WriteFile(dir_.file("other.bin"), Pattern(1000, 5));
    WriteFile(path("small.txt"), " _~");
    using Blocks = std::vector<std::pair<long, long>>;
    struct Case {
        const char* what;
        std::string operation;
        Blocks blocks;
    } cases[] = {
        {"whole file", "get name=big.bin dir=sub", {{0, 512}, {512, 512}, {1024, 512}, {1536, 512}, {2048, 512}, {2560, 440}}},
        {"resumed after the master's first 1000 bytes", "get name=big.bin dir=sub havefile=" + dir_.file("head.bin"),
         {{1000, 512}, {1512, 512}, {2024, 512}, {2536, 464}}},
        {"master's 1000 bytes differ: from the start", "get name=big.bin dir=sub havefile=" + dir_.file("other.bin"),
         {{0, 512}, {512, 512}, {1024, 512}, {1536, 512}, {2048, 512}, {2560, 440}}},
        {"master has it (padded checksum)", "get name=big.bin dir=sub size=3000 cksum=" + netsim::TeleChecksum(content),
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.operation), 1);
        EXPECT_EQ(master_.blocksReceived(), c.blocks);
        EXPECT_EQ(master_.finalStatus(), XCH_OK);
        if (!c.blocks.empty()) {
            EXPECT_EQ(master_.received(), content);
            // The file is announced whole, with the block size.
            ASSERT_GE(master_.messages().size(), 1u);
            EXPECT_EQ(master_.messages()[0], "[P]big.bin[C]sub[T]3000[S]512[F]");
        }
        // The kind for get is E, whether or not blocks were sent.
        EXPECT_EQ(KTXCH_LastResult().kind, 'E');
    }
    // The unpadded form of a checksum with a zero digit counts too.
    EXPECT_EQ(Run("get name=small.txt dir= size=3 cksum=3f0"), 1);
    EXPECT_TRUE(master_.blocksReceived().empty());
}

TEST_F(TeleSlave, GetFailures) {
    WriteFile(path("f.txt"), "AB");
    struct Case {
        const char* what;
        const char* operation;
        const char* status;
    } cases[] = {
        {"missing file", "get name=missing.txt dir=", XCH_FILE_NOT_FOUND},
        {"empty file", "get name=empty.txt dir=", XCH_FILE_NOT_FOUND},
        {"directory", "get name=sub dir=", XCH_FILE_NOT_FOUND},
        {"master's size beyond the file", "get name=f.txt dir= size=9 cksum=fd84", XCH_OK},
    };
    WriteFile(path("empty.txt"), "");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int result = Run(c.operation);
        EXPECT_EQ(master_.finalStatus(), c.status);
        EXPECT_EQ(result, std::string(c.status) == XCH_OK ? 1 : -1);
        if (std::string(c.status) != XCH_OK) { EXPECT_TRUE(master_.blocksReceived().empty()); }
    }
    // A failed get does not create the missing file.
    EXPECT_FALSE(Exists(path("missing.txt")));
}

TEST_F(TeleSlave, PutReceivesBlocksAndWritesOnlyOnTheMastersOk) {
    const std::string content = Pattern(1300, 3);
    const std::string hex = netsim::BytesToHex(content);
    std::string compact;
    // The hex text is passed without its spaces, as one data= argument.
    for (char ch : hex)
        if (ch != ' ') compact += ch;
    struct Case {
        const char* what;
        const char* verdict;
        int result;
        const char* fileAfter;  // "new", "old" or "empty"
    } cases[] = {
        {"master's OK", "OK", 1, "new"},
        {"checked by the master", "auto", 1, "new"},
        {"another status", "_NOT_THE_SAME__", -1, "old"},
        {"erase", "ERASE", -1, "empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        WriteFile(path("sub/in.bin"), "old content");
        EXPECT_EQ(Run("put name=in.bin dir=sub data=" + compact + " verdict=" + c.verdict), c.result);
        // After the three blocks (0, 512, 1024): I with the size and the
        // content's checksum.
        EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'T'), "1300");
        EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), netsim::TeleChecksum(content));
        const std::string now = ReadFileText(path("sub/in.bin"));
        if (std::string(c.fileAfter) == "new") { EXPECT_TRUE(now == content); }
        if (std::string(c.fileAfter) == "old") { EXPECT_EQ(now, "old content"); }
        if (std::string(c.fileAfter) == "empty") { EXPECT_EQ(now, ""); }
        EXPECT_EQ(KTXCH_LastResult().kind, 'R');
    }
    // A new file, and an empty one. What a file holds never reaches the
    // trace (a file may hold card data in a form the masking does not
    // know).
    testsupport::TraceCapture trace;
    // The content looks like track data; it is written and read back byte for byte, and the trace
    // is later checked for the marker.
    EXPECT_EQ(Run("put name=card.txt dir=sub text=4970101234567890D2512;MARKER-OF-CONTENT"), 1);
    EXPECT_EQ(ReadFileText(path("sub/card.txt")), "4970101234567890D2512;MARKER-OF-CONTENT");
    EXPECT_EQ(Run("get name=card.txt dir=sub"), 1);
    EXPECT_EQ(master_.received(), "4970101234567890D2512;MARKER-OF-CONTENT");
    // A refused block is traced, without its bytes.
    EXPECT_EQ(Run("put name=card2.txt dir=sub text=MARKER-OF-CONTENT blocks=0:17,9999:17"), -1);
    EXPECT_TRUE(trace.Contains("Offset error : Start=9999"));
    for (const std::string& line : trace.Snapshot()) EXPECT_EQ(line.find("MARKER-OF-CONTENT"), std::string::npos) << line;
    EXPECT_EQ(Run("put name=fresh.txt dir=sub text=hello"), 1);
    EXPECT_EQ(ReadFileText(path("sub/fresh.txt")), "hello");
    // An empty put still creates an empty file.
    EXPECT_EQ(Run("put name=nothing.txt dir=sub text="), 1);
    EXPECT_TRUE(Exists(path("sub/nothing.txt")));
    EXPECT_EQ(ReadFileText(path("sub/nothing.txt")), "");
}

TEST_F(TeleSlave, PutRefusesBadSizesAndOffsets_Mended) {
    // A 4096-byte limit; the rows below use a size or offset just past it or past the declared
    // content.
    KTXCH_SetMaxFileSize(4096);
    struct Case {
        const char* what;
        std::string operation;
        const char* status;
    } cases[] = {
        {"negative size", "put name=p.bin dir= text=abc size=-1", XCH_REMOTE_SYNTAX},
        {"size not a number", "put name=p.bin dir= text=abc size=12a", XCH_REMOTE_SYNTAX},
        {"size over the maximum", "put name=p.bin dir= text=abc size=4097", XCH_REMOTE_SYNTAX},
        {"block past the size", "put name=p.bin dir= text=" + std::string(600, 'a') + " blocks=0:512,512:100 size=600",
         XCH_OFFSET_SYNTAX},
        {"first block past the content", "put name=p.bin dir= text=abc size=3000 blocks=2000:3", XCH_OFFSET_SYNTAX},
        {"negative offset", "put name=p.bin dir= text=abc blocks=-1:3", XCH_OFFSET_SYNTAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Run(c.operation), -1);
        EXPECT_EQ(master_.finalStatus(), c.status);
        EXPECT_FALSE(Exists(path("p.bin")));
    }
    // The maximum itself is taken.
    EXPECT_EQ(Run("put name=p.bin dir= text=" + std::string(4096, 'm')), 1);
    EXPECT_EQ(ReadFileText(path("p.bin")).size(), 4096u);
}

TEST_F(TeleSlave, RemoveAndRename) {
    WriteFile(path("sub/old.txt"), "old");
    EXPECT_EQ(Run("remove name=old.txt dir=sub"), 1);
    EXPECT_FALSE(Exists(path("sub/old.txt")));
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), XCH_REMOVE_OK);
    EXPECT_EQ(KTXCH_LastResult().kind, 'D');
    // The remove result is kept apart from the exchange result: 1 after a removal, 0 after a
    // failure.
    EXPECT_EQ(KTXCH_LastRemoveResult(), 1);

    testsupport::TraceCapture trace;
    EXPECT_EQ(Run("remove name=old.txt dir=sub"), -1);
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), XCH_REMOVE_FAILURE);
    EXPECT_EQ(KTXCH_LastRemoveResult(), 0);
    // The trace names the full path and errno 2, the missing-file error on Linux.
    EXPECT_TRUE(trace.Contains("Failed to remove <" + path("sub/old.txt") + ">. System error 2"));

    // A directory is no file to delete.
    EXPECT_EQ(Run("remove name=sub dir="), -1);
    EXPECT_TRUE(Exists(path("sub")));

    WriteFile(path("sub/a.txt"), "source");
    WriteFile(path("sub/b.txt"), "target");
    EXPECT_EQ(Run("rename name=a.txt to=b.txt dir=sub"), 1);
    EXPECT_FALSE(Exists(path("sub/a.txt")));
    EXPECT_EQ(ReadFileText(path("sub/b.txt")), "source");
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), XCH_RENAME_OK);
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'T'), "6");
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'I'), "a.txt");
    EXPECT_EQ(KTXCH_LastResult().kind, 'N');
    EXPECT_STREQ(KTXCH_LastResult().path, "sub/b.txt");
    // No separate remove of the target is traced, so the target was replaced directly.
    EXPECT_FALSE(trace.Contains("Failed to remove old file name"));

    EXPECT_EQ(Run("rename name=a.txt to=c.txt dir=sub"), -1);
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'X'), XCH_RENAME_FAILURE);
    // A failed rename reports size 0 and leaves the target as it was.
    EXPECT_EQ(netsim::TeleMaster::Argument(master_.info(), 'T'), "0");
    EXPECT_EQ(ReadFileText(path("sub/b.txt")), "source");
}

TEST_F(TeleSlave, PathsOutOfTheRootTouchNothing_Mended) {
    testsupport::TempDir outside;
    const std::string victim = outside.file("victim.txt");
    WriteFile(victim, "keep");
    // A relative path from the root to the outside directory, so it starts with "..".
    const std::string escape = std::filesystem::relative(outside.path(), dir_.path()).string();
    // "away" links to the outside directory and "link.txt" to the outside file, so both names are
    // inside the root but point outside it.
    ASSERT_EQ(symlink(outside.str().c_str(), path("away").c_str()), 0);
    ASSERT_EQ(symlink(victim.c_str(), path("link.txt").c_str()), 0);
    // Relative escapes, symlinks, absolute paths, a drive-letter directory and a ../ target are
    // all refused as remote syntax before any file is touched.
    const std::string cases[] = {
        "remove name=victim.txt dir=" + escape,
        "remove name=" + escape + "/victim.txt dir=",
        "remove name=victim.txt dir=away",
        "rename name=victim.txt to=x.txt dir=away",
        "rename name=f.txt to=../x.txt dir=",
        "put name=victim.txt dir=away text=bad",
        "put name=link.txt dir= text=bad",
        "put name=" + victim + " dir= text=bad",
        "get name=link.txt dir=",
        "get name=victim.txt dir=C:\\",
        "verify name=victim.txt dir=" + escape + " verdict=ERASE",
        "verify name=/etc/passwd dir= verdict=ERASE",
    };
    WriteFile(path("f.txt"), "f");
    for (const std::string& operation : cases) {
        SCOPED_TRACE(operation);
        EXPECT_EQ(Run(operation), -1);
        EXPECT_EQ(master_.finalStatus(), XCH_REMOTE_SYNTAX);
        EXPECT_TRUE(master_.blocksReceived().empty());
        EXPECT_EQ(ReadFileText(victim), "keep");
        EXPECT_EQ(ReadFileText(path("f.txt")), "f");
        EXPECT_FALSE(Exists(outside.file("x.txt")));
        // Covers the "../x.txt" rename target, which would land in the root's parent.
        EXPECT_FALSE(Exists(dir_.path().parent_path() / "x.txt"));
    }
}

TEST_F(TeleSlave, UnknownFirstMessageIsAnsweredAndEndsAtOnce_Mended) {
    KTX_WSERV* stream = Pair();
    // Z is not an operation letter; the [Q] message after it stays queued.
    Queue("1100", "[Z]what[F]");
    Queue("1100", "[Q]f[C][F]");
    ReceiveFirst();
    testsupport::TraceCapture trace;
    EXPECT_EQ(ISAP_DealTeleM(stream, nullptr, 0), -1);
    const auto replies = Replies();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].A, "1100");
    // The single reply goes back as application 1100 with the remote-syntax status, and the
    // exchange returns -1 without reading further.
    EXPECT_EQ(replies[0].M, "[A]_REMOTE SYNTAX__[F]");
    // The next message is left for the server exchange step.
    EXPECT_GT(PendingForStation(), 0);
    EXPECT_TRUE(trace.Contains("Message de tele-maintenance inconnu : Z"));
    EXPECT_STREQ(SAP_GetBox()->SAP_NetAppli, "1210");
}

TEST_F(TeleSlave, ExchangeEndings) {
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> queued;  // application, body
        bool closeLink;
        int result;
        int genStat;
    } cases[] = {
        {"1210 during the exchange", {{"1100", "[Q]f[C][F]"}, {"1210", "[A]______OK________[F]"}}, false, -2, 18},
        {"link lost after the put", {{"1100", "[P]f[C][T]10[S]512[F]"}}, true, -2, 18},
        {"nothing more comes", {{"1100", "[P]f[C][T]10[S]512[F]"}}, false, -2, 18},
        {"master's verdict", {{"1100", "[Q]f[C][F]"}, {"1100", "[A]______OK________[F]"}}, false, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int& fd : pair_)
            if (fd >= 0) ::close(fd), fd = -1;
        KTX_WSERV* stream = Pair();
        for (const auto& [application, body] : c.queued) Queue(application, body);
        ReceiveFirst();
        // Shuts the test's write side, so the station reads end of stream after the queued put
        // message.
        if (c.closeLink) ::shutdown(pair_[1], SHUT_WR);
        EXPECT_EQ(ISAP_DealTeleM(stream, nullptr, 0), c.result);
        if (c.genStat != 0) { EXPECT_EQ(SAP_GetBox()->SAP_GenStat, c.genStat); }
        EXPECT_STREQ(SAP_GetBox()->SAP_NetAppli, "1210");
        // Every ending, error or not, leaves the box's message slot without a tube.
        EXPECT_EQ(TWIP_MessageSlot(SAP_GetBox())->Tube, nullptr);
    }
}

int g_calls = 0;
// ++g_calls >= 1 holds from the first call, so the callback asks to stop on its first pass.
int StopAfterFirstPass(const char*, int) { return ++g_calls >= 1 ? 1 : 0; }

TEST_F(TeleSlave, CallbackStopsTheExchange) {
    KTX_WSERV* stream = Pair();
    Queue("1100", "[Q]f[C][F]");
    Queue("1100", "[A]______OK________[F]");
    ReceiveFirst();
    g_calls = 0;
    // The exchange is started with the callback, then run with SAP_TlmDeal, which returns -1 once
    // the callback stops it.
    ASSERT_EQ(ISAP_StartTeleM(stream, 0, StopAfterFirstPass), 1);
    EXPECT_EQ(SAP_TlmDeal(nullptr, 0), -1);
    EXPECT_EQ(g_calls, 1);
    EXPECT_EQ(ISAP_StopTeleM(), 1);
    // Stopping twice is harmless.
    EXPECT_EQ(SAP_TlmStop(), 1);
}

TEST_F(TeleSlave, EntryPointsWithoutBoxOrStream) {
    char text[64] = "unchanged";
    // A null stream is refused before anything is written to the report text.
    EXPECT_EQ(ISAP_DealTeleM(nullptr, text, sizeof text), -1);
    EXPECT_STREQ(text, "unchanged");
    // From here on there is no box, so each entry point returns -1 or null.
    SAP_FreeSAPbox();
    testsupport::TraceCapture trace;
    KTX_WSERV* stream = Pair();
    EXPECT_EQ(ISAP_DealTeleM(stream, text, sizeof text), -1);
    EXPECT_EQ(ISAP_StartTeleM(stream, 0, nullptr), -1);
    EXPECT_TRUE(trace.Contains("-- ERROR -- ISAP_StartTeleM - S_MySAP is null"));
    EXPECT_EQ(ISAP_StopTeleM(), -1);
    EXPECT_EQ(SAP_TlmStart(nullptr, nullptr, 0, nullptr), -1);
    EXPECT_EQ(XChangeFile(nullptr, 0), -1);
    EXPECT_EQ(NewSlave(nullptr, nullptr), nullptr);
    EXPECT_EQ(NewMaster(nullptr, nullptr), nullptr);
    // A box is made again, so TearDown frees one as it does after every other test.
    ASSERT_EQ(SAP_NewSAPbox(nullptr, nullptr, 1, 1, 0), 1);
    KT_PIRES empty{};
    // A SAP box with an empty KT_PIRES gives -3 and the level-3 trace.
    EXPECT_EQ(SAP_TlmStart(SAP_GetBox(), &empty, 0, nullptr), -3);
    EXPECT_TRUE(trace.Contains("-- ERROR -- SAP_TlmStart : Contexte Incoherent - Niveau 3"));
    // SAP_TlmStart failed, so no exchange is running and SAP_TlmDeal returns -2.
    EXPECT_EQ(SAP_TlmDeal(nullptr, 0), -2);
}

TEST_F(TeleSlave, ReportIsCutToItsCapacityAndLongResultPathsAreLeftOut_Mended) {
    const std::string name = std::string(45, 'n');
    WriteFile(path("sub/" + name), "x");
    // dir/name here is 49 characters, too long for the result path, so the path is left empty and
    // the report shows [].
    EXPECT_EQ(Run("verify name=" + name + " dir=sub"), 1);
    EXPECT_STREQ(KTXCH_LastResult().path, "");
    EXPECT_EQ(report_.rfind("\033H[V][]", 0), 0u);

    WriteFile(path("s.txt"), "x");
    KTX_WSERV* stream = Pair();
    Queue("1100", "[Q]s.txt[C][F]");
    Queue("1100", "[A]______OK________[F]");
    ReceiveFirst();
    char text[12];
    std::memset(text, 'Z', sizeof text);
    EXPECT_EQ(ISAP_DealTeleM(stream, text, sizeof text), 1);
    // 12 bytes hold 11 characters and the NUL: ESC H [V] [ s.txt is exactly 11 characters, and the
    // rest of the report is cut off.
    EXPECT_EQ(std::string(text), std::string("\033H[V][s.txt").substr(0, 11));
}

// A rename replaces its target in one step: a reader opening the target
// meanwhile always finds a file (the old or the new one).
TEST_F(TeleSlave, RenameReplacesItsTargetAtomically_Mended) {
    KTX_WSERV* stream = Pair();
    KTX_WSERV_CAPS* caps = KTX_WSERV_NewCaps(stream);
    ASSERT_NE(caps, nullptr);
    const std::string target = path("target.txt");
    WriteFile(target, "first");
    std::atomic<bool> stop{false};
    std::atomic<int> missing{0}, opened{0};
    // Opens the target in a loop while the renames run; any ENOENT would mean the target was
    // missing between two steps.
    std::thread watcher([&] {
        while (!stop.load()) {
            const int fd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC);
            if (fd < 0 && errno == ENOENT) ++missing;
            if (fd >= 0) ++opened, ::close(fd);
        }
    });
    testsupport::TraceCapture trace;
    KTM_HALF* answer = stream->mess->answer;
    // An empty [C] means the files are in the root; the slave reads the master's request from the
    // message's answer half, so it is copied there.
    const std::string request = "[N]source.txt[R]target.txt[C][A][F]";
    int done = 0;
    for (int i = 0; i < 1000; ++i) {
        WriteFile(path("source.txt"), "n" + std::to_string(i));
        std::memcpy(answer->M, request.data(), request.size());
        answer->mLength = static_cast<uint32_t>(request.size());
        XChBox* b = KTXCH_NewSlaveFileRenamer(caps);
        ASSERT_NE(b, nullptr);
        // A refused value of 0 means the renamer accepted the request.
        ASSERT_EQ(b->refused, 0);
        EXPECT_EQ(KTXCH_SFN_SomeThingToDealWith(b), 1);
        done += KTXCH_LastRenameResult() == 1 ? 1 : 0;
        KTXCH_FreeXChBox(b);
    }
    stop = true;
    watcher.join();
    // All 1000 renames succeed, and the last source's content ends up in the target.
    EXPECT_EQ(done, 1000);
    EXPECT_EQ(ReadFileText(target), "n999");
    EXPECT_EQ(missing.load(), 0);
    // opened > 0 shows that the watcher actually ran while the renames took place.
    EXPECT_GT(opened.load(), 0);
    EXPECT_FALSE(trace.Contains("Failed to remove old file name"));

    // A rename that fails (no source) leaves the target as it was.
    const std::string failing = "[N]gone.txt[R]target.txt[C][A][F]";
    std::memcpy(answer->M, failing.data(), failing.size());
    answer->mLength = static_cast<uint32_t>(failing.size());
    XChBox* b = KTXCH_NewSlaveFileRenamer(caps);
    ASSERT_NE(b, nullptr);
    // The handler itself returns 1; the failure shows only in the rename result and the status.
    EXPECT_EQ(KTXCH_SFN_SomeThingToDealWith(b), 1);
    EXPECT_EQ(KTXCH_LastRenameResult(), 0);
    EXPECT_STREQ(b->status, XCH_RENAME_FAILURE);
    KTXCH_FreeXChBox(b);
    KTX_WSERV_FreeCaps(caps);
    EXPECT_EQ(ReadFileText(target), "n999");
}

}  // namespace
