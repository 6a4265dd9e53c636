// WFTP messages of the tele-maintenance exchange: the exact bytes of the
// messages the station builds, the parsers of those it receives (required
// arguments, unclosed values, over-long values, a body read only up to its
// length), the message type, and the argument letters.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "comm/message_box.h"
#include "periph/telem_wftp.h"
#include "support/trace_capture.h"

namespace {

// Two message bodies and a message over them.
struct Bodies {
    std::unique_ptr<KTM_HALF> request = std::make_unique<KTM_HALF>();
    std::unique_ptr<KTM_HALF> answer = std::make_unique<KTM_HALF>();
    // The message is built over both bodies, which are declared first so they already exist here;
    // the destructor body frees the message before the bodies themselves are destroyed.
    WFTP_MESS* message = WFTP_NewMess(request.get(), answer.get());
    ~Bodies() { WFTP_FreeMess(message); }

    // The whole answer body is zeroed first so bytes of an earlier, longer text never remain past
    // the new length; the text must not be longer than the body, since the copy is unchecked.
    void receive(const std::string& text) {
        std::memset(answer->M, 0, sizeof answer->M);
        std::memcpy(answer->M, text.data(), text.size());
        answer->mLength = static_cast<uint32_t>(text.size());
    }
    // The request is read up to its length rather than to the first NUL, so a data block with a
    // NUL byte comes back whole.
    std::string sent() const { return std::string(reinterpret_cast<const char*>(request->M), request->mLength); }
};

TEST(TelemWftp, BuildersWriteTheExactTextAndItsLength) {
    Bodies b;
    ASSERT_NE(b.message, nullptr);
    // A longer text first: the builder clears what it leaves behind.
    std::memset(b.request->M, 'Z', 200);
    // PutArg returns the length of the stored value: 16 here.
    ASSERT_EQ(WFTP_PutArg(b.message, 'a', "______OK________"), 16);
    // 22 is 3 for "[A]", 16 for the value and 3 for "[F]".
    EXPECT_EQ(WFTP_BuildA(b.message), 22);
    EXPECT_EQ(b.sent(), "[A]______OK________[F]");
    // Byte 22 shows the text is ended, and byte 199 shows that the whole 200-byte 'Z' fill is
    // cleared, not just the byte after the text.
    EXPECT_EQ(b.request->M[22], 0);
    EXPECT_EQ(b.request->M[199], 0);

    WFTP_PutArg(b.message, 'N', "cb.txt");
    WFTP_PutArg(b.message, 'C', "WPAF");
    WFTP_PutArg(b.message, 'T', "1300");
    WFTP_PutArg(b.message, 'X', "be41");
    WFTP_PutArg(b.message, 'S', "512");
    EXPECT_EQ(WFTP_BuildI(b.message), static_cast<int>(std::strlen("[I]cb.txt[C]WPAF[T]1300[X]be41[F]")));
    EXPECT_EQ(b.sent(), "[I]cb.txt[C]WPAF[T]1300[X]be41[F]");
    EXPECT_GT(WFTP_BuildP(b.message), 0);
    EXPECT_EQ(b.sent(), "[P]cb.txt[C]WPAF[T]1300[S]512[F]");

    // A data block carries raw bytes, brackets and NUL included.
    WFTP_PutArg(b.message, 'I', "40");
    WFTP_PutArg(b.message, 'O', "512");
    const uint8_t data[] = {'[', 0, 'F'};
    // The header is 14 bytes, so the result is 14 plus the 3 data bytes, and no "[F]" follows the
    // data.
    const std::string header = "[B]40[O]512[D]";
    EXPECT_EQ(WFTP_BuildB(b.message, data, 3), static_cast<int>(header.size() + 3));
    EXPECT_EQ(b.sent(), header + std::string("[\0F", 3));
}

// big alone fills the body, so with the 11-byte header "[B]0[O]0[D]" it cannot fit; the failed
// build leaves the request length at 0.
TEST(TelemWftp, BlockThatDoesNotFitTheBodyIsRefused) {
    Bodies b;
    std::string big(KTM_M_MAX, 'x');
    WFTP_PutArg(b.message, 'I', "0");
    WFTP_PutArg(b.message, 'O', "0");
    EXPECT_EQ(WFTP_BuildB(b.message, reinterpret_cast<const uint8_t*>(big.data()), static_cast<int32_t>(big.size())), -1);
    EXPECT_EQ(b.request->mLength, 0u);
    // KTM_M_MAX minus the 11 header bytes fills the body exactly, and the build returns the full
    // body size.
    const int fits = static_cast<int>(KTM_M_MAX - std::strlen("[B]0[O]0[D]"));
    EXPECT_EQ(WFTP_BuildB(b.message, reinterpret_cast<const uint8_t*>(big.data()), fits), static_cast<int>(KTM_M_MAX));
}

TEST(TelemWftp, ParsersTable) {
    using Parser = int (*)(WFTP_MESS*);
    struct Case {
        const char* what;
        Parser parse;
        std::string text;
        int result;
        const char* N;
        const char* C;
        // The letter is at index 0, '=' at index 1 and the expected value starts at index 2; a
        // value such as "T=" checks that an argument absent from the text reads back as an empty
        // string, not as null.
        const char* other;  // "<letter>=<value>" of a third argument, or ""
    } cases[] = {
        {"G with all", WFTP_GMapAnswer, "[G]f.txt[C]sub[T]1000[X]ab12[F]", 1, "f.txt", "sub", "X=ab12"},
        {"G without size or checksum", WFTP_GMapAnswer, "[G]f.txt[C][F]", 1, "f.txt", "", "T="},
        {"G without directory", WFTP_GMapAnswer, "[G]f.txt[T]3[F]", WFTP_MISSING_ARG, "", "", ""},
        {"G without its own marker", WFTP_GMapAnswer, "[Q]f.txt[C]sub[F]", WFTP_MISSING_ARG, "", "", ""},
        {"G name never closed", WFTP_GMapAnswer, "[G]f.txt", WFTP_TYPE_UNCLOSED, "", "", ""},
        {"G directory never closed", WFTP_GMapAnswer, "[G]f.txt[C]sub", WFTP_ARG_UNCLOSED, "", "", ""},
        {"P with size and block", WFTP_PMapAnswer, "[P]a[C]d[T]1300[S]512[F]", 1, "a", "d", "S=512"},
        {"Q", WFTP_QMapAnswer, "[Q]a.wt[C]WPAF[F]", 1, "a.wt", "WPAF", ""},
        {"I", WFTP_IMapAnswer, "[I][C][T]1300[X]fd84[F]", 1, "", "", "T=1300"},
        {"D", WFTP_RemoveCommand_MapAnswer, "[D]old[C]x[A][F]", 1, "old", "x", "A="},
        {"D without directory", WFTP_RemoveCommand_MapAnswer, "[D]old[A][F]", WFTP_MISSING_ARG, "", "", ""},
        {"N", WFTP_RenameCommand_MapAnswer, "[N]a[R]b[C]x[A][F]", 1, "a", "x", "R=b"},
        {"N without new name", WFTP_RenameCommand_MapAnswer, "[N]a[C]x[F]", WFTP_MISSING_ARG, "", "", ""},
        {"A", WFTP_AMAP_Answer, "[A]_ERASE THE FILE_[F]", 1, "", "", "A=_ERASE THE FILE_"},
        {"A without status", WFTP_AMAP_Answer, "[X]1[F]", WFTP_MISSING_ARG, "", "", ""},
        {"21-character directory", WFTP_QMapAnswer, "[Q]a[C]" + std::string(21, 'd') + "[F]", WFTP_VALUE_TOO_LONG,
         "", "", ""},
        {"20-character directory", WFTP_QMapAnswer, "[Q]a[C]" + std::string(20, 'd') + "[F]", 1, "a",
         "dddddddddddddddddddd", ""},
        {"81-character name", WFTP_QMapAnswer, "[Q]" + std::string(81, 'n') + "[C]d[F]", WFTP_VALUE_TOO_LONG, "", "",
         ""},
        {"a NUL ends the text", WFTP_QMapAnswer, std::string("[Q]a[C]d\0[F]", 12), WFTP_ARG_UNCLOSED, "", "", ""},
    };
    // A message that does not parse leaves no argument half filled.
    for (const Case& c : cases) {
        // The table also shows that a parser takes only its own type marker ("[Q]" is refused by
        // the G parser) and stops at a NUL even when "[F]" follows it.
        SCOPED_TRACE(c.what);
        Bodies b;
        // Leftovers of an earlier message are cleared (A carries neither).
        if (c.parse != WFTP_AMAP_Answer) {
            // The 'q' set here must be gone after parsing: the expected "" on a failed parse shows
            // that the parser clears N and C rather than leaving them half filled.
            b.message->answer.N[0] = 'q';
            b.message->answer.C[0] = 'q';
        }
        b.receive(c.text);
        EXPECT_EQ(c.parse(b.message), c.result);
        EXPECT_STREQ(b.message->answer.N, c.N);
        EXPECT_STREQ(b.message->answer.C, c.C);
        // An empty third field skips the argument lookup.
        if (c.other[0] != '\0') {
            const char* value = WFTP_GetArg(b.message, c.other[0]);
            ASSERT_NE(value, nullptr);
            EXPECT_STREQ(value, c.other + 2);
        }
    }
}

TEST(TelemWftp, BlockParserTakesTheDataWholeToTheMessageLength) {
    Bodies b;
    // The data holds the markers "[F]" and "[D]" and a NUL, so the 9-byte length shows that
    // everything after the first "[D]" up to the message length is taken as data, with nothing
    // treated as a marker.
    const std::string data("x[F][D]\0y", 9);
    b.receive("[B]39[O]1024[D]" + data);
    ASSERT_EQ(WFTP_BMapAnswer(b.message), 1);
    EXPECT_STREQ(b.message->answer.I, "39");
    EXPECT_STREQ(b.message->answer.O, "1024");
    ASSERT_EQ(b.message->answer.dataLength, 9);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.message->answer.data), 9), data);

    struct Case {
        const char* what;
        std::string text;
        int result;
    } bad[] = {
        {"no data marker", "[B]1[O]0", WFTP_MISSING_ARG},
        {"no offset", "[B]1[D]abc", WFTP_MISSING_ARG},
        {"offset only after the data", "[B]1[D]ab[O]3[", WFTP_MISSING_ARG},
        {"over-long percentage", "[B]" + std::string(21, '1') + "[O]0[D]", WFTP_VALUE_TOO_LONG},
    };
    // "[O]" after "[D]" counts as data, so the offset is missing; a 21-character percentage is
    // over the 20-character limit.
    for (const Case& c : bad) {
        SCOPED_TRACE(c.what);
        b.receive(c.text);
        EXPECT_EQ(WFTP_BMapAnswer(b.message), c.result);
        // The data pointer, set by the successful parse above, is null again after each failure.
        EXPECT_EQ(b.message->answer.data, nullptr);
    }
}

TEST(TelemWftp, FullBodyIsReadWithinItsLength_Mended) {
    // A body filled to its last byte with no "[" after the directory: the
    // parser looks no further than the body, and writes nothing into it.
    Bodies b;
    std::string text = "[Q]a[C]";
    // The text fills the body to KTM_M_MAX bytes exactly, so no zero byte ends it inside the body.
    text += std::string(KTM_M_MAX - text.size(), 'd');
    b.receive(text);
    // The snapshot checks that the parser writes no terminator into the received bytes.
    const std::string before(reinterpret_cast<const char*>(b.answer->M), KTM_M_MAX);
    EXPECT_EQ(WFTP_QMapAnswer(b.message), WFTP_ARG_UNCLOSED);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(b.answer->M), KTM_M_MAX), before);
    // A length beyond the body counts as the body.
    b.answer->mLength = KTM_M_MAX + 100;
    // The same result with a length past the body shows that the parser reads at most KTM_M_MAX
    // bytes.
    EXPECT_EQ(WFTP_QMapAnswer(b.message), WFTP_ARG_UNCLOSED);
}

TEST(TelemWftp, MessageType) {
    struct Case {
        std::string text;
        char type;
    } cases[] = {
        {"[Q]a[C]b[F]", 'Q'}, {"[q]a[C]b[F]", 'Q'}, {"x[G]a", 'G'}, {"", 0}, {"no bracket", 0}, {"[", 0}, {"[1]", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Bodies b;
        b.receive(c.text);
        // A lowercase type is reported in upper case, text before the first "[" is skipped, and a
        // digit, a lone "[" or no bracket at all give 0.
        EXPECT_EQ(WFTP_MessageType(b.message), c.type);
    }
    EXPECT_EQ(WFTP_MessageType(nullptr), 0);
}

TEST(TelemWftp, ArgumentLettersAndValuesNeverCut_Mended) {
    Bodies b;
    // Each of these nine letters, in either case, is accepted by both PutArg and GetArg.
    for (char letter : std::string("acinorstxACINORSTX")) {
        SCOPED_TRACE(letter);
        EXPECT_EQ(WFTP_PutArg(b.message, letter, "v"), 1);
        EXPECT_NE(WFTP_GetArg(b.message, letter), nullptr);
    }
    testsupport::TraceCapture trace;
    // 'b' is refused by both calls, and each writes its own error line to the trace.
    EXPECT_EQ(WFTP_PutArg(b.message, 'b', "v"), -1);
    EXPECT_EQ(WFTP_GetArg(b.message, 'b'), nullptr);
    EXPECT_TRUE(trace.Contains("-- ERROR -- WFTP_GetArg() : Erreur Application : Argument Incorrect"));
    EXPECT_TRUE(trace.Contains("-- ERROR -- WFTP_PutArg() : Erreur Application : Argument Incorrect"));

    // Values are never cut: 20 characters fit an argument, 80 a name.
    EXPECT_EQ(WFTP_PutArg(b.message, 'C', std::string(20, 'c').c_str()), 20);
    // The refused 21-character value leaves the earlier 20-character value in place.
    EXPECT_EQ(WFTP_PutArg(b.message, 'C', std::string(21, 'c').c_str()), -1);
    EXPECT_STREQ(b.message->request.C, std::string(20, 'c').c_str());
    EXPECT_EQ(WFTP_PutArg(b.message, 'N', std::string(80, 'n').c_str()), 80);
    EXPECT_EQ(WFTP_PutArg(b.message, 'R', std::string(81, 'n').c_str()), -1);
}

TEST(TelemWftp, NumericArguments) {
    Bodies b;
    struct Case {
        const char* value;
        int result;
        long number;
    } cases[] = {
        {"1300", 1, 1300}, {"-1", 1, -1}, {"0", 1, 0}, {"", -1, 7}, {"12a", -1, 7}, {" 12", -1, 7}, {"-", -1, 7},
        {"99999999999999999999", -1, 7},
    };
    // Only a full conversion returns 1; an empty value, trailing letters, a leading space, a lone
    // sign or a value beyond the range of long return -1 and leave number at 7.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        b.receive(std::string("[P]a[C]b[T]") + c.value + "[F]");
        ASSERT_EQ(WFTP_PMapAnswer(b.message), 1);
        long number = 7;
        EXPECT_EQ(WFTP_GetArgf(b.message, 'T', "%ld", &number), c.result);
        EXPECT_EQ(number, c.number);
    }
    // PutArgf returns the length of the formatted text, 4 for "2536"; 30 characters are over the
    // limit and are refused.
    EXPECT_EQ(WFTP_PutArgf(b.message, 'O', "%ld", 2536L), 4);
    EXPECT_STREQ(b.message->request.O, "2536");
    EXPECT_EQ(WFTP_PutArgf(b.message, 'O', "%s", std::string(30, '1').c_str()), -1);
}

TEST(TelemWftp, RewindAndNullMessages) {
    Bodies b;
    b.receive("[B]1[O]0[D]abc");
    ASSERT_EQ(WFTP_BMapAnswer(b.message), 1);
    // With 0, rewinding the answer half drops the data but keeps O; with 1 it also clears O, and
    // the half keeps its body pointer in both cases.
    EXPECT_EQ(WFTP_Rewind(b.message, 'a', 0), 0);
    EXPECT_EQ(b.message->answer.data, nullptr);
    EXPECT_STREQ(b.message->answer.O, "0");
    EXPECT_EQ(WFTP_Rewind(b.message, 'a', 1), 0);
    EXPECT_STREQ(b.message->answer.O, "");
    EXPECT_EQ(b.message->answer.body, b.answer.get());
    // 'z' names no half; a null message is refused by every call, and freeing null returns 0.
    EXPECT_EQ(WFTP_Rewind(b.message, 'z', 0), -1);
    EXPECT_EQ(WFTP_Rewind(nullptr, 'a', 0), -1);
    EXPECT_EQ(WFTP_NewMess(nullptr, b.answer.get()), nullptr);
    EXPECT_EQ(WFTP_FreeMess(nullptr), 0);
    EXPECT_EQ(WFTP_BuildA(nullptr), -1);
    EXPECT_EQ(WFTP_AMAP_Answer(nullptr), WFTP_MISSING_ARG);
}

}  // namespace
