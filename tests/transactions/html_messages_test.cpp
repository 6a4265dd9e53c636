// Holder messages on the terminal: the version and text helpers, then the
// message pages in a session of the program on a copy of the example tree
// whose display function is the RUDA terminal simulator on a
// pseudo-terminal (pages "90 00" then their final answer, or 9F 43; page
// files present or not), with the old-style fall-back on zone "E5".
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "periph/console_windows.h"
#include "protocols/html_page.h"
#include "protocols/term_files.h"
#include "station/display_zones.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/ruda_line_station.h"
#include "support/trace_capture.h"
#include "transactions/html_messages.h"

using testsupport::TraceCapture;

namespace {

using Params = std::vector<std::pair<std::string, std::string>>;

// Page name passed to every message call here; the file checks look for it under "www/", as the
// scenario line below declares.
constexpr const char* kPage = "talvo/xxdmess.html";
constexpr const char* kCapable = "01.00.00.00.00.03";  // sixth number 3: bit 2 set
// Simulator scenario line that makes the page file exist with a size. Sessions started with an
// empty scenario have no page file, so no page can be shown and the old style is used.
constexpr const char* kPageFile = "file www/talvo/xxdmess.html 512\n";

}  // namespace

// HTML_SplitText appends only the non-empty pieces to the caller's vector and returns how many it
// appended. Runs of delimiters, and leading or trailing ones, yield nothing. For example ";;x;"
// adds just "x" and returns 1.
TEST(HtmlSplitText, NonEmptyPiecesAppended) {
    struct Case {
        const char* text;
        char delimiter;
        std::vector<std::string> pieces;
    } cases[] = {
        {"a=1;;b;c=3=4", ';', {"a=1", "b", "c=3=4"}},
        {"c=3=4", '=', {"c", "3", "4"}},
        {";;x;", ';', {"x"}},
        {";;;", ';', {}},
        {"", ';', {}},
        {"plain", ';', {"plain"}},
    };
    for (const Case& c : cases) {
        // The "kept" entry shows the vector is added to, not replaced. The return value counts
        // only the new pieces: 3 for "a=1;;b;c=3=4", although the vector ends with 4 entries.
        std::vector<std::string> pieces{"kept"};
        EXPECT_EQ(HTML_SplitText(c.text, c.delimiter, &pieces), static_cast<int>(c.pieces.size())) << c.text;
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.pieces.begin(), c.pieces.end());
        EXPECT_EQ(pieces, expected) << c.text;
    }
    // Without an output vector the call fails with -1 rather than only counting.
    EXPECT_EQ(HTML_SplitText("a;b", ';', nullptr), -1);
}

// The version is read as numbers separated by '.' or ','. It is capable when every bit of the mask
// is set in the sixth number. For example, 3 & 3 == 3 gives 1, while 2 & 3 == 2 gives 0. Missing
// numbers count as 0, so with mask 0 even "" passes.
TEST(HtmlTerminalCapable, SixthNumberHoldsTheCapabilities) {
    struct Case {
        const char* version;
        int mask;
        int capable;
    } cases[] = {
        {kCapable, 2, 1},
        {"01.00.00.00.00.05", 2, 0},
        {"01.00.00.00.00", 2, 0},        // five numbers: the sixth is 0
        {"1,0,0,0,0,2", 2, 1},           // commas separate too
        {"1.0,0.0,0.6", 2, 1},
        {"01.00.00.00.00.03", 3, 1},
        {"01.00.00.00.00.02", 3, 0},     // every bit of the mask
        {"01.00.00.00.00.00", 0, 1},
        {"", 2, 0},                      // not read yet
        {"", 0, 1},                      // no number: only the empty mask
        {"release", 2, 0},
        {"1.2.3.4.5.2.7.8", 2, 1},       // numbers past the sixth do not count
        // Only 29 characters are read: the sixth number is the 29th, then
        // the 30th.
        {"0000000001.0000000002.3.4.5.2", 2, 1},
        {"00000000001.0000000002.3.4.5.2", 2, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(HTML_IsTerminalCapable(c.version, c.mask), c.capable) << c.version << " / " << c.mask;
    // A null version is an error (-1), unlike "", which is only "not capable".
    EXPECT_EQ(HTML_IsTerminalCapable(nullptr, 2), -1);
}

namespace {

// The file checks and the page requests the display function is asked for.
struct PageFake : testsupport::EpapFake {
    // Both functions 0 and 20 report protocol 16. The check below that no question reaches
    // function 20 therefore shows the code really picks function 0, not just the only RUDA one.
    PageFake() {
        protocols[0] = 16;
        protocols[20] = 16;
        // Recorded "set" arguments become the file path for a file check (153) and the page name
        // for a page request (165). The expected sequences and the last "set" are compared against
        // these.
        copiers[153] = [](va_list args) { return std::string(va_arg(args, const TermFileRecord*)->name); };
        copiers[165] = [](va_list args) { return va_arg(args, const HtmlPageRequest*)->getPageName(); };
    }
    // Files answer as present (a size) unless their path is in `missing`.
    void filesPresentBut(std::vector<std::string> absent) {
        missing = std::move(absent);
        // The writer for a file check runs after that check's "set" is recorded. It takes the path
        // from the last "set". For an absent path it returns without writing, so no size comes
        // back; any other path gets a size of 100.
        writers[153] = [this](va_list args) {
            (void)args;
            const std::string last = callsOf("set").back().args;
            for (const std::string& m : missing)
                if (last == m) return;
            *va_arg(args, int32_t*) = 100;
        };
    }
    std::vector<std::string> missing;
};

}  // namespace

TEST(HtmlDisplayPage, ResourcesAreCheckedOnTheDisplayFunction_Mended) {
    HtmlParamList params;
    params.add("message", "Bonjour");
    struct Case {
        const char* name;
        std::vector<std::string> resources;
        std::vector<std::string> absent;
        const char* version;
        int result;
        int responseResult;
        std::string sequence;
    } cases[] = {
        {"no resources", {}, {}, kCapable, 0, -98, "set 153;send;getEx 153;clear;set 165;send;getEx 165;clear;"},
        {"resources present", {"img/logo.png", "css/m.css"}, {}, kCapable, 0, -98,
         "set 153;send;getEx 153;clear;set 153;send;getEx 153;clear;"
         "set 153;send;getEx 153;clear;set 165;send;getEx 165;clear;"},
        {"a resource missing", {"img/logo.png", "css/m.css"}, {"www/css/m.css"}, kCapable, 1, -4,
         "set 153;send;getEx 153;clear;set 153;send;getEx 153;clear;"},
        {"an empty resource name", {""}, {}, kCapable, 1, -4, ""},
        {"not capable", {"img/logo.png"}, {}, "01.00.00.00.00.04", 1, -98, ""},
        {"no version text: no capability check", {}, {}, nullptr, 0, -98,
         "set 153;send;getEx 153;clear;set 165;send;getEx 165;clear;"},
    };
    for (const Case& c : cases) {
        PageFake fake;
        fake.filesPresentBut(c.absent);
        HtmlPageRequest request("talvo/xxdmess.html", params);
        for (const std::string& r : c.resources) request.resources().add(1, r);
        HtmlPageResponse response;
        // Returns 0 once the page request (165) has been sent, and 1 when a check stops it first.
        // The response result is -4 when a resource is missing. It stays -98 when the fake gives
        // no page answer or no request is made.
        EXPECT_EQ(HTML_DisplayPage(&request, &response, c.version, 0), c.result) << c.name;
        EXPECT_EQ(response.getResult(), c.responseResult) << c.name;
        // Each question is set, send, getEx, then clear. There is one file check per resource plus
        // one more, and checking stops at the first absent file. An empty resource name or an
        // incapable terminal stops before any question.
        EXPECT_EQ(fake.sequence(), c.sequence) << c.name;
        // Every question goes to the display function, never to function 20.
        for (const auto& call : fake.calls)
            if (call.op != "protocol" && call.op != "clear" && call.op != "send") {
                EXPECT_EQ(call.function, 0) << c.name << " " << call.op;
            }
        const auto sets = fake.callsOf("set");
        if (c.result == 0) {
            ASSERT_FALSE(sets.empty()) << c.name;
            // The last "set" is the page request, carrying the page name. Its answer is awaited
            // for 30000 ms.
            EXPECT_EQ(sets.back().args, "talvo/xxdmess.html") << c.name;
            EXPECT_EQ(fake.callsOf("getEx").back().timeoutMs, 30000) << c.name;
        }
    }
    // Resources of another kind are not looked for.
    PageFake fake;
    fake.filesPresentBut({});
    HtmlPageRequest request("p.html", params);
    // Only resources of the kind passed to HTML_CheckPageResources (1) are looked for. This kind-2
    // entry, though its name is empty, neither fails the check nor asks the terminal.
    request.resources().add(2, "");
    EXPECT_TRUE(HTML_CheckPageResources(1, &request));
    EXPECT_TRUE(fake.callsOf("set").empty());
    EXPECT_FALSE(HTML_CheckPageResources(1, nullptr));
    HtmlPageResponse response;
    EXPECT_EQ(HTML_DisplayPage(nullptr, &response, kCapable, 0), 1);
}

namespace {

class HtmlMessages : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        // The simulator answers in real time: the waits run on the real clock.
        scoped.reset();
        // Appends two HTML text items to the holder text file. The page parameters come from
        // splitting on ';', then each piece on '=', keeping only the first two parts. So
        // "a=1;;b;c=3=4" gives a=1 and c=3, while "b" and "noise" have no '=' and are dropped.
        std::ofstream(tree.file("WTXT/posm_00.wt"), std::ios::binary | std::ios::app)
            << "[ZNP_DSP_HTML_CARD_MUTE:a=1;;b;c=3=4]\r\n"
               "[ZNP_DSP_HTML_ERR_CTLS_DENIED:type_mess=error;message=SANS CONTACT REFUSE;noise]\r\n";
        e5 = KTS_GetWindow(context->box, "E5");
    }
    void TearDown() override {
        Stop();
        AppSessionTest::TearDown();
    }
    // The simulated terminal replaces the session's terminal box.
    bool Start(const std::string& scenario) {
        // Destroys any previous simulator before the new one is built, so at most one
        // pseudo-terminal exists per test.
        Stop();
        terminal.emplace(scenario, "EFT_DSP");
        // The session's terminal box is pointed at the script API box. Stop() resets it to null so
        // it never outlives the simulator.
        context->papBox = EPAP_GetBox();
        return terminal->ready();
    }
    void Stop() {
        terminal.reset();
        context->papBox = nullptr;
    }
    void Version(const char* version) {
        // The capability checks read this first part's application version. An empty text means
        // the version has not been read, which counts as not capable.
        CopyField(record->terminalInfo.parts[0].applicationVersion, version);
    }
    std::vector<std::pair<std::string, Params>> Pages() { return terminal->terminal().screens().pages; }
    // Row `row` (0-based) of zone "E5", blanks at the end cut.
    std::string E5Line(int row) const {
        const char* line = TWI_GetLine(e5, row);
        if (line == nullptr) return "(none)";
        // Copies a whole row of `columns` characters, then cuts trailing blanks. On an all-blank
        // row find_last_not_of gives npos, and npos + 1 wraps to 0, so everything is erased and ""
        // is returned.
        std::string s(line, static_cast<size_t>(e5->columns));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    // Called before each print so the rows checked afterwards start blank.
    void ClearE5() { TWI_WriteText(e5, "\033H", 1); }

    std::optional<testsupport::RudaLineStation> terminal;
    KT_TEXT_WINDOW* e5 = nullptr;
};

}  // namespace

TEST_F(HtmlMessages, HolderWaitsShowTheTerminalScreensAndNeverAPage) {
    ASSERT_TRUE(Start(kPageFile));
    Version(kCapable);
    const struct {
        const char* textId;
        int screen;
    } cases[] = {{"ZNP_DSP_HOLDER_WAIT_FOR_CARD_IDLE", 1},
                 {"ZNP_DSP_HOLDER_WAIT_FOR", 2},
                 {"ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", 13},
                 {"ZNP_DSP_HOLDER_WAIT_FOR_CARD_OUT", 14}};
    std::vector<int> expected;
    for (const auto& c : cases) {
        // Even with an HTML text id beside it.
        EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", c.textId, "wait"), 0) << c.textId;
        expected.push_back(c.screen);
    }
    EXPECT_EQ(terminal->terminal().screens().screenIds, expected);
    EXPECT_TRUE(Pages().empty());
}

TEST_F(HtmlMessages, HolderTextPageCarriesTheTypeOnlyForTheThreeTypes) {
    ASSERT_TRUE(Start(kPageFile));
    Version(kCapable);
    const struct {
        const char* type;
        Params params;
    } cases[] = {
        {"OK", {{"type_mess", "OK"}, {"message", "CARTE MUETTE"}}},
        {"error", {{"type_mess", "error"}, {"message", "CARTE MUETTE"}}},
        {"wait", {{"type_mess", "wait"}, {"message", "CARTE MUETTE"}}},
        {"ok", {{"message", "CARTE MUETTE"}}},
        {"Error", {{"message", "CARTE MUETTE"}}},
        {nullptr, {{"message", "CARTE MUETTE"}}},
    };
    std::vector<std::pair<std::string, Params>> expected;
    for (const auto& c : cases) {
        // type_mess is added only for exactly "OK", "error" or "wait". The match is
        // case-sensitive, so "ok", "Error" and a null type give only the message taken from the
        // holder text.
        EXPECT_EQ(HTML_DisplayMessage(kPage, nullptr, "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", c.type), 0)
            << (c.type != nullptr ? c.type : "(none)");
        expected.emplace_back(kPage, c.params);
    }
    EXPECT_EQ(Pages(), expected);
}

TEST_F(HtmlMessages, HtmlTextItemGivesThePageItsParameters) {
    ASSERT_TRUE(Start(kPageFile));
    Version(kCapable);
    TraceCapture trace;
    // When an HTML text item exists, its parameters replace the holder text and the type: the page
    // gets a and c only.
    EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", "error"), 0);
    EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_ERR_CTLS_DENIED", nullptr, "error"), 0);
    EXPECT_EQ(Pages(), (std::vector<std::pair<std::string, Params>>{
                           {kPage, {{"a", "1"}, {"c", "3"}}},
                           {kPage, {{"type_mess", "error"}, {"message", "SANS CONTACT REFUSE"}}}}));
    EXPECT_FALSE(trace.Contains("old style"));
}

TEST_F(HtmlMessages, PageNotShownFallsBackToE5) {
    ASSERT_NE(e5, nullptr);
    const struct {
        const char* name;
        std::string scenario;
        const char* version;
        size_t pagesAsked;
        bool oldStyle;
    } cases[] = {
        {"shown", kPageFile, kCapable, 1, false},
        // Cancelled by the holder is an answer: the page was shown.
        {"cancelled on the terminal", std::string(kPageFile) + "page talvo/xxdmess.html cancel\n", kCapable, 1, false},
        {"page file missing: no page", "", kCapable, 0, true},
        {"sixth number 5: not capable", kPageFile, "01.00.00.00.00.05", 0, true},
        {"five numbers: not capable", kPageFile, "01.00.00.00.00", 0, true},
        {"version not read yet", kPageFile, "", 0, true},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Start(c.scenario)) << c.name;
        Version(c.version);
        ClearE5();
        TraceCapture trace;
        // Returns 0 whether the page was shown or E5 was used instead. The trace and E5's contents
        // tell the two apart.
        EXPECT_EQ(HTML_ShowMessagePage(kPage, "error", "CARTE REFUSEE"), 0) << c.name;
        EXPECT_EQ(Pages().size(), c.pagesAsked) << c.name;
        EXPECT_EQ(trace.Contains("HTML page not displayed, trying old style"), c.oldStyle) << c.name;
        // Cleared, then the text on row 2 of the four rows.
        EXPECT_EQ(E5Line(0), "") << c.name;
        EXPECT_EQ(E5Line(1), c.oldStyle ? "CARTE REFUSEE" : "") << c.name;
        // Immediate mode is back to 0 after every case, whichever path printed.
        EXPECT_EQ(ISAP_GetImmediateMode(), 0) << c.name;
    }
    // The holder's cancel reaches the response.
    ASSERT_TRUE(Start(std::string(kPageFile) + "page talvo/xxdmess.html cancel\n"));
    const HtmlPageRequest request(kPage, HtmlParamList{});
    HtmlPageResponse response;
    // A holder cancel still counts as displayed (0). Only the response result, -1, carries the
    // cancel.
    EXPECT_EQ(HTML_DisplayPage(&request, &response, kCapable, 0), 0);
    EXPECT_EQ(response.getResult(), -1);
}

TEST_F(HtmlMessages, OldStyleRowFollowsTheHeightOfE5) {
    ASSERT_TRUE(Start(""));
    ASSERT_NE(e5, nullptr);
    // E5's real height is saved and restored after the loop, because the test changes it in place.
    const int rows = e5->rows;
    for (int height : {4, 3}) {
        e5->rows = height;
        ClearE5();
        EXPECT_EQ(HTML_ShowMessagePage(kPage, "wait", "PATIENTEZ"), 0) << height;
        // The message goes on row 1 when E5 has at least four rows, else on row 0. With the 3-row
        // case it lands on the first row.
        EXPECT_EQ(E5Line(height >= 4 ? 1 : 0), "PATIENTEZ") << height;
    }
    e5->rows = rows;
}

TEST_F(HtmlMessages, HtmlIdNotShownUsesTheHolderTextOrNothing) {
    ASSERT_TRUE(Start(kPageFile));
    // The sixth number 1 lacks bit 2, so no page can be shown.
    Version("01.00.00.00.00.01");  // no pages
    ASSERT_NE(e5, nullptr);
    {
        TraceCapture trace;
        ClearE5();
        // The fall-back shows the holder text id as a terminal text, "CARTE MUETTE", rather than
        // printing it in E5.
        HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", "error");
        EXPECT_TRUE(trace.Contains("HTML page not displayed, trying old style"));
        // Shown by id on the terminal zone, not as a page.
        EXPECT_TRUE(Pages().empty());
        const auto texts = terminal->terminal().screens().texts;
        ASSERT_FALSE(texts.empty());
        EXPECT_NE(texts.back().find("CARTE MUETTE"), std::string::npos) << texts.back();
        EXPECT_FALSE(trace.Contains("Text Item is not usable"));
    }
    {
        TraceCapture trace;
        // Without a holder text id (null or empty) the fall-back has nothing to show, and the call
        // returns 1.
        EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", nullptr, "error"), 1);
        EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_CARD_MUTE", "", "error"), 1);
        EXPECT_TRUE(trace.Contains("HTML page not displayed, can't perform old style"));
    }
    {
        // An HTML key without its text in "posm" is not shown either.
        Version(kCapable);
        TraceCapture trace;
        // An HTML id missing from the text file gives 1 and no page, even on a capable terminal.
        EXPECT_EQ(HTML_DisplayMessage(kPage, "ZNP_DSP_HTML_NOT_IN_THE_FILE", nullptr, "error"), 1);
        EXPECT_TRUE(Pages().empty());
    }
}

TEST_F(HtmlMessages, HolderTextThatCannotBeFound) {
    ASSERT_TRUE(Start(kPageFile));
    Version(kCapable);
    const struct {
        const char* name;
        const char* htmlId;
        const char* textId;
        std::vector<const char*> traced;
    } cases[] = {
        {"nothing to show", nullptr, nullptr, {"Text Item is not usable with HTML page"}},
        {"an id without HTML is no page text", "ZNP_DSP_HOLDER_APP_ERR_MUTE_CARD", "",
         {"Text Item is not usable with HTML page"}},
        {"unknown holder text", nullptr, "ZNP_DSP_HOLDER_NOT_THERE",
         {"Text Item is not usable with HTML page", "Using old style item",
          "Cannot recover text ZNP_DSP_HOLDER_NOT_THERE from txt file ", "posm_00.wt"}},
    };
    for (const auto& c : cases) {
        TraceCapture trace;
        // Each of these returns 0, although nothing is shown. The failures appear only in the
        // trace, which is tagged "[HTML]".
        EXPECT_EQ(HTML_DisplayMessage(kPage, c.htmlId, c.textId, "error"), 0) << c.name;
        for (const char* t : c.traced) EXPECT_TRUE(trace.Contains(t)) << c.name << ": " << t;
        EXPECT_TRUE(trace.Contains("[HTML]")) << c.name;
    }
    EXPECT_TRUE(Pages().empty());
}

TEST_F(HtmlMessages, WithoutZoneE5NothingIsPrinted) {
    ASSERT_TRUE(Start(""));
    ASSERT_NE(e5, nullptr);
    // The station has no "E5" for the time of the call.
    char name[sizeof e5->name];
    std::memcpy(name, e5->name, sizeof name);
    CopyField(e5->name, "ZZ");
    ClearE5();
    // With no zone named "E5" the old style cannot print and returns 1. The restored zone's row 1
    // stays blank.
    EXPECT_EQ(HTML_ShowMessagePage(kPage, "error", "CARTE REFUSEE"), 1);
    std::memcpy(e5->name, name, sizeof name);
    EXPECT_EQ(E5Line(1), "");
    EXPECT_EQ(ISAP_GetImmediateMode(), 0);
}

TEST_F(HtmlMessages, ImmediateModeIsOffAfterAFailedPrint_Mended) {
    ASSERT_TRUE(Start(""));
    ASSERT_NE(e5, nullptr);
    ISAP_SetImmediateMode(0);
    // The zones are closed: the print on "E5" fails.
    TOC_ClearTextZoneContext();
    EXPECT_EQ(HTML_ShowMessagePage(kPage, "error", "CARTE REFUSEE"), 1);
    EXPECT_EQ(ISAP_GetImmediateMode(), 0);
}
