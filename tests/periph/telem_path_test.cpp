// Local paths of the tele-maintenance exchange: every path a master names
// stays under the station's root (no "..", no absolute or drive form, no
// symbolic link out of it), over-long parts are refused, and the roots
// take their separator once.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "periph/interface_box.h"
#include "periph/telem_files.h"
#include "support/temp_dir.h"

namespace {

class TelemPath : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.str() + "/";
        std::filesystem::create_directories(dir_.file("sub/deeper"));
        std::filesystem::create_directories(outside_.file("secret"));
        std::ofstream(outside_.file("secret/f.txt")) << "x";
    }
    int Build(const std::string& directory, const std::string& name, int refuseLink = 1) {
        out_[0] = 'q';
        return KTXCH_BuildPath(root_.c_str(), directory.c_str(), name.c_str(), refuseLink, out_, sizeof out_);
    }
    testsupport::TempDir dir_;
    testsupport::TempDir outside_;
    std::string root_;
    char out_[XCH_PATH_SIZE];
};

TEST_F(TelemPath, AcceptedPartsTable) {
    struct Case {
        std::string directory;
        std::string name;
        const char* expected;  // after the root
    } cases[] = {
        {"", "f.txt", "f.txt"},
        {"sub", "f.txt", "sub/f.txt"},
        {"", "sub\\f.txt", "sub/f.txt"},
        {"sub\\deeper", "f.txt", "sub/deeper/f.txt"},
        {"sub/", "f.txt", "sub/f.txt"},
        {"new", "f.txt", "new/f.txt"},  // a directory not there yet
        {"sub", "a..b", "sub/a..b"},
        {"./sub", "f", "./sub/f"},
        {std::string(20, 'd'), std::string(80, 'n'), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + " | " + c.name);
        ASSERT_EQ(Build(c.directory, c.name), 0);
        if (c.expected != nullptr) { EXPECT_EQ(std::string(out_), root_ + c.expected); }
    }
}

TEST_F(TelemPath, PathsOutOfTheRootAreRefused_Mended) {
    struct Case {
        std::string directory;
        std::string name;
    } cases[] = {
        {"", "../f.txt"},
        {"..", "f.txt"},
        {"sub/../..", "f.txt"},
        {"a\\..\\..", "f.txt"},
        {"", "sub\\..\\..\\f.txt"},
        {"/etc", "passwd"},
        {"", "/etc/passwd"},
        {"\\etc", "passwd"},
        {"C:\\", "f.txt"},
        {"", "C:f.txt"},
        {"", "d:\\windows\\f"},
        {"sub", ".."},
        {"", ""},
        {"", "sub/"},
        {"sub", "a\nb"},
        {"s\x01", "f"},
        {std::string(21, 'd'), "f"},
        {"", std::string(81, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.directory + " | " + c.name);
        EXPECT_EQ(Build(c.directory, c.name), -1);
        EXPECT_STREQ(out_, "");
    }
}

TEST_F(TelemPath, SymbolicLinksLeadingOutAreRefused_Mended) {
    ASSERT_EQ(symlink(outside_.str().c_str(), dir_.file("away").c_str()), 0);
    ASSERT_EQ(symlink(outside_.file("secret/f.txt").c_str(), dir_.file("sub/link.txt").c_str()), 0);
    ASSERT_EQ(symlink("deeper", dir_.file("sub/inside").c_str()), 0);
    // A directory through a link out of the root, existing or not below it.
    EXPECT_EQ(Build("away", "f.txt"), -1);
    EXPECT_EQ(Build("away/secret", "f.txt"), -1);
    EXPECT_EQ(Build("away/none", "f.txt"), -1);
    EXPECT_EQ(Build("", "away/secret/f.txt"), -1);
    // A link to a file outside, followed by an empty component: the link is
    // resolved itself, not stepped over.
    EXPECT_EQ(Build("sub", "link.txt\\\\x\\f"), -1);
    EXPECT_EQ(Build("sub/link.txt/", "f"), -1);
    EXPECT_EQ(Build("sub//link.txt//", "f"), -1);
    // A final name that is a link: refused where the file is read or
    // written, kept where the name itself is removed or renamed.
    EXPECT_EQ(Build("sub", "link.txt", 1), -1);
    EXPECT_EQ(Build("sub", "link.txt", 0), 0);
    // A link that stays inside the root is fine.
    EXPECT_EQ(Build("sub/inside", "f.txt"), 0);
}

TEST_F(TelemPath, WholePathOverItsSizeIsRefused) {
    // A root of 495 characters with its separator, in directories of at
    // most 100: with "sub/f.txt" the path is 504 characters.
    std::string longRoot = dir_.str();
    while (longRoot.size() < 390) longRoot += "/" + std::string(99, 'r');
    longRoot += "/" + std::string(493 - longRoot.size(), 'r');
    std::filesystem::create_directories(longRoot);
    longRoot += "/";
    char out[XCH_PATH_SIZE];
    ASSERT_EQ(longRoot.size(), 495u);
    EXPECT_EQ(KTXCH_BuildPath(longRoot.c_str(), "sub", "f.txt", 1, out, sizeof out), -2);
    EXPECT_EQ(KTXCH_BuildPath(longRoot.c_str(), "", "f", 1, out, sizeof out), 0);
    EXPECT_EQ(KTXCH_BuildPath(root_.c_str(), "sub", "f.txt", 1, out, 8), -2);
    EXPECT_EQ(KTXCH_BuildPath(nullptr, "sub", "f.txt", 1, out, sizeof out), -1);
}

TEST(TelemRoots, SeparatorIsAppendedOnceAndAnEmptyRootIsTheCurrentDirectory_Mended) {
    struct Case {
        std::string path;
        int result;
        const char* stored;
    } cases[] = {
        {"x", 1, "x/"},
        {"x/", 1, "x/"},
        {"C:\\ZNP\\", 1, "C:\\ZNP\\"},
        {"", 1, "./"},
        {std::string(499, 'r'), 1, nullptr},
        {std::string(500, 'r'), -1, "x/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path.size());
        ASSERT_EQ(KTXCH_SetLocalRoot("x/"), 1);
        EXPECT_EQ(KTXCH_SetLocalRoot(c.path.c_str()), c.result);
        if (c.stored != nullptr) { EXPECT_STREQ(KTXCH_GetLocalRoot(), c.stored); }
        else { EXPECT_EQ(std::string(KTXCH_GetLocalRoot()), c.path + "/"); }
        EXPECT_EQ(KTXCH_SetDefaultRoot(c.path.c_str()), c.result);
    }
    EXPECT_EQ(KTXCH_SetLocalRoot(nullptr), -1);
    EXPECT_STREQ(KTXCH_GetLocalRoot(), "x/");
    ASSERT_EQ(KTXCH_SetDefaultRoot("d"), 1);
    EXPECT_STREQ(KTXCH_GetDefaultRoot(), "d/");
    KTXCH_SetLocalRoot(".");
}

}  // namespace
