// Parameter lines found by their key at the start of a line only, with
// values longer than the result area.
#include <gtest/gtest.h>

#include <string>

#include "core/param_file.h"

namespace {

struct Content {
    // The file object is built over a path under /nonexistent, so its content comes only from the
    // text passed in. That content is set from the exact byte count, and the destructor frees the
    // object.
    explicit Content(const std::string& text) : file(FILE_NewFile("/nonexistent/lines_00.wt")) {
        FILE_SetFileContent(file, int32_t(text.size()), text.data());
    }
    ~Content() { FILE_FreeFile(file); }
    // This copies back exactly length bytes, so the whole content is compared byte for byte, line
    // ends included.
    std::string text() const { return std::string(file->content, size_t(file->length)); }
    KTDK_FILE* file;
};

struct GetCase {
    const char* name;
    const char* content;
    const char* key;
    int result;
    const char* value;
};

class LineGet : public ::testing::TestWithParam<GetCase> {};

TEST_P(LineGet, FindsTheKeyAtALineStart) {
    const GetCase& c = GetParam();
    Content content(c.content);
    std::string value = "unchanged";
    // The results the cases expect are 1 for found, 0 for absent, -2 for a malformed line and -1
    // for a bad key. The value is checked only when the key was found.
    EXPECT_EQ(FILE_GetLineParam(content.file, c.key, &value), c.result);
    if (c.result == 1) {
        EXPECT_EQ(value, c.value);
    }
}

// The key must open a line and be followed by ':'. So "x[B:evil" inside A's value is skipped, and
// "[AB:" does not match "A". A last line without its ']' gives -2, and a key holding ':' gives -1.
// Each case name becomes the test's name.
INSTANTIATE_TEST_SUITE_P(
    Cases, LineGet,
    ::testing::Values(GetCase{"First", "[A:1]\r\n[B:2]\r\n", "A", 1, "1"},
                      GetCase{"Second", "[A:1]\r\n[B:2]\r\n", "B", 1, "2"},
                      // A value that holds another key's opener is not that key.
                      GetCase{"InsideAValue", "[A:x[B:evil]\r\n[B:good]\r\n", "B", 1, "good"},
                      GetCase{"OnlyInsideAValue", "[A:x[B:evil]\r\n", "B", 0, ""},
                      GetCase{"BracketsInValue", "[A:a]b]c]\r\n", "A", 1, "a]b]c"},
                      GetCase{"EmptyValue", "[A:]\r\n", "A", 1, ""},
                      GetCase{"LfOnly", "[A:1]\n", "A", 1, "1"},
                      GetCase{"PrefixKey", "[AB:1]\r\n", "A", 0, ""},
                      GetCase{"CutLine", "[A:1]\r\n[B:2", "B", -2, ""},
                      GetCase{"NotClosed", "[A:1\r\n", "A", -2, ""},
                      GetCase{"BadKey", "[A:1]\r\n", "A:", -1, ""}),
    [](const ::testing::TestParamInfo<GetCase>& info) { return std::string(info.param.name); });

TEST(LineParam, ReplacesOnlyItsOwnLineAndTakesLongValues) {
    Content content("[A:1]\r\n[B:x[A:no]\r\n[C:3]\r\n");
    const std::string longValue(12000, 'v');
    // The fourth argument bounds the value length. Here 12000 characters pass under 16384, while
    // 30 over 20 is refused further down; 0 is passed where no bound is tested.
    EXPECT_GT(FILE_ReplaceLineParam(content.file, "A", longValue.c_str(), 16384), 0);
    EXPECT_EQ(content.text(), "[A:" + longValue + "]\r\n[B:x[A:no]\r\n[C:3]\r\n");
    std::string value;
    ASSERT_EQ(FILE_GetLineParam(content.file, "A", &value), 1);
    EXPECT_EQ(value, longValue);
    // An absent key is appended as a new line after the last one, here after C.
    EXPECT_GT(FILE_ReplaceLineParam(content.file, "D", "4", 0), 0);
    EXPECT_EQ(FILE_GetLineParam(content.file, "D", &value), 1);
    EXPECT_EQ(value, "4");
    EXPECT_EQ(FILE_RemoveLineParam(content.file, "B"), 1);
    // The line was removed by the first call, so a second removal finds nothing and returns 0.
    EXPECT_EQ(FILE_RemoveLineParam(content.file, "B"), 0);
    EXPECT_EQ(content.text(), "[A:" + longValue + "]\r\n[C:3]\r\n[D:4]\r\n");
}

TEST(LineParam, RefusesWhatWouldBreakTheLines) {
    Content content("[A:1]\r\n");
    // A value holding CR or LF would split the line and could forge a "[B:" line, so it is refused
    // with -2. A key holding ']' is refused the same way, and a null file gives -1.
    EXPECT_EQ(FILE_ReplaceLineParam(content.file, "A", "x\r\n[B:y", 0), -2);
    EXPECT_EQ(FILE_ReplaceLineParam(content.file, "A", "x\ny", 0), -2);
    EXPECT_EQ(FILE_ReplaceLineParam(content.file, "A", std::string(30, 'v').c_str(), 20), -2);
    EXPECT_EQ(FILE_ReplaceLineParam(content.file, "A]", "1", 0), -2);
    EXPECT_EQ(FILE_ReplaceLineParam(nullptr, "A", "1", 0), -1);
    // None of the refused calls changed the content.
    EXPECT_EQ(content.text(), "[A:1]\r\n");
}

// A last line without its end of line, and the zero bytes of a missing
// file, are not glued to a new line.
TEST(LineParam, AppendsOnItsOwnLine) {
    Content cut("[A:1]");
    // The content has no trailing CRLF, so one is added before the new line is appended.
    EXPECT_GT(FILE_ReplaceLineParam(cut.file, "B", "2", 0), 0);
    EXPECT_EQ(cut.text(), "[A:1]\r\n[B:2]\r\n");
    KTDK_FILE* missing = FILE_NewFile("/nonexistent/missing_00.wt");
    // The missing file reads as zero bytes, and the appended line then starts the content with no
    // leading line break.
    ASSERT_EQ(FILE_OpenReadClose(missing), 0);
    EXPECT_GT(FILE_ReplaceLineParam(missing, "A", "1", 0), 0);
    EXPECT_EQ(std::string(missing->content, size_t(missing->length)), "[A:1]\r\n");
    FILE_FreeFile(missing);
}

}  // namespace
