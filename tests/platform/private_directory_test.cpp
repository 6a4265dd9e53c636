// A directory only its owner may enter: made 0700 when missing, left as it
// is when there, refused over a file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/private_file.h"
#include "support/temp_dir.h"

TEST(PrivateDirectory, MadeOnceForTheOwnerOnly) {
    testsupport::TempDir dir;
    const std::string path = dir.file("WTRS");
    const mode_t previous = umask(0);
    EXPECT_EQ(plat::MakePrivateDirectory(path.c_str()), 1);
    umask(previous);
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(plat::MakePrivateDirectory(path.c_str()), 0);
    std::ofstream(dir.file("file")) << "x";
    EXPECT_EQ(plat::MakePrivateDirectory(dir.file("file").c_str()), -1);
    EXPECT_EQ(plat::MakePrivateDirectory(dir.file("missing/WTRS").c_str()), -1);
    EXPECT_EQ(plat::MakePrivateDirectory(""), -1);
}
