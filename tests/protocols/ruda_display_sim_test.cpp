// The RUDA screen and keypad operations end to end: set and read through
// the terminal script engine, carried by the RUDA block link over a real
// pseudo-terminal to the RUDA terminal simulator, which answers them as its
// scenario says and records what it was asked to show.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "comm/com_channel.h"
#include "comm/com_resources.h"
#include "periph/terminal_box.h"
#include "periph/terminal_exchange.h"
#include "protocols/html_page.h"
#include "protocols/module_contract.h"
#include "protocols/ruda/ruda_display.h"
#include "protocols/terminal_display.h"
#include "rudasim/ruda_terminal.h"
#include "support/apdu_bytes.h"
#include "support/term_display_block.h"
#include "support/com_fixture.h"
#include "support/ruda_line_station.h"
#include "support/station_lock.h"
#include "support/terminal_box_fixture.h"

namespace {

using cardsim::Bytes;
using testsupport::Hex;

// Function number shared by every set and get of the station, so all operations here go to the
// terminal display module.
constexpr int kDisplay = 0;
constexpr int kReadMs = 5000;
// Escape character that starts the display control sequences built into the text blocks below.
const std::string kEsc = "\x1b";

// The terminal display (function 0) of the script engine on a
// pseudo-terminal whose far end is the simulator.
class ScreenStation : public testsupport::RudaLineStation {
public:
    // The scenario text is parsed by the simulator; an empty scenario leaves every operation to
    // the simulator's default answers.
    explicit ScreenStation(const std::string& scenario) : RudaLineStation(scenario, "EFT_DSP") {}

    // Sets the operation, then reads its answer (again while the module
    // says not yet) with the result arguments given.
    template <typename... SetArgs>
    int set(int operation, SetArgs... args) {
        // Each set starts from a cleared command list, so a test's earlier operations are not sent
        // again with the new one.
        EPAP_ClearAll();
        return EPAP_SetCommand(kDisplay, operation, args...);
    }
    template <typename... GetArgs>
    int get(int operation, GetArgs... args) {
        return EPAP_GetResultEx(kDisplay, operation, kReadMs, 20, args...);
    }
    Bytes lastApdu() {
        const auto all = exchanges();
        // Empty when the simulator has not yet taken any exchange, rather than reading past the
        // end of an empty list.
        return all.empty() ? Bytes{} : all.back().apdu;
    }
    rudasim::ScreenRecord screens() { return terminal().screens(); }
    // A key pressed while the terminal watches: it goes out unasked.
    void pressKey(uint8_t code) {
        // The event is an E0 template holding a DFA205 element with the key code, followed by
        // status 9000; an empty string from pushEvent means no key wait is open.
        const std::string now = terminal().pushEvent(
            cardsim::Concat({cardsim::Element(0xE0, cardsim::Element(0xDFA205, {code})), Hex("9000")}));
        ASSERT_FALSE(now.empty()) << "the terminal was not watching";
        // Injected on the simulator's side of the pseudo-terminal, so the link reads it as an
        // answer nobody asked for.
        pty.sim.inject(now);
    }
};

}  // namespace

TEST(RudaDisplaySim, TextsAndScreensShown) {
    ScreenStation s("");
    ASSERT_TRUE(s.ready());
    // The recorded text is expected with its escape sequences gone, the two rows joined by a
    // newline, the 0x80 byte dropped and 0xE9 turned into the two bytes C3 A9.
    TermDisplayBlock text = testsupport::DisplayBlock(TERM_DISPLAY_TEXT, {"00", "", kEsc + "H" + kEsc + "P\x01\x01" "Montant" + kEsc + "P\x02\x01" "12,50 \x80" "\xe9"});
    ASSERT_EQ(s.set(O_T_DISPLAY, &text), 0);
    EXPECT_EQ(s.get(O_T_DISPLAY, &text), 0);
    ASSERT_EQ(s.set(O_T_DISPLAY_SCREEN, 13), 0);
    EXPECT_EQ(s.get(O_T_DISPLAY_SCREEN), 0);
    // Screen 13 is carried as its third byte, 0x0D.
    EXPECT_EQ(s.lastApdu(), Hex("D2010D01"));
    ASSERT_EQ(s.set(O_T_DISPLAY_BITMAP, "LOGO.BMP"), 0);
    EXPECT_EQ(s.get(O_T_DISPLAY_BITMAP), 0);
    const rudasim::ScreenRecord shown = s.screens();
    EXPECT_EQ(shown.texts, (std::vector<std::string>{"Montant\n12,50 \xc3\xa9"}));
    EXPECT_EQ(shown.screenIds, (std::vector<int>{13}));
    EXPECT_EQ(shown.bitmaps, (std::vector<std::string>{"LOGO.BMP"}));
}

TEST(RudaDisplaySim, DisplayRefusedForAKeyExchange) {
    // The scenario makes the terminal answer each display with status word 9F55.
    ScreenStation s("display-status 9F55\n");
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.set(O_T_DISPLAY_SCREEN, 2), 0);
    // The set succeeds; the refusal only shows at the read, which maps 9F55 to 82.
    EXPECT_EQ(s.get(O_T_DISPLAY_SCREEN), 82);
}

TEST(RudaDisplaySim, PageShownThenAnswered) {
    ScreenStation s(
        "page talvo/choix.html => E0 0F DFAA05 01 02 DFAA02 01 61 DFAA03 02 3132 9000 delay 30\n"
        "page talvo/refus.html cancel\n");
    ASSERT_TRUE(s.ready());
    HtmlParamList params;
    params.add("type_mess", "OK");
    params.add("message", "Choisissez");
    // The page with an answer rule gives result 1 and selection 2, the cancelled page -1 for both,
    // and a page with no rule the default of result 1, selection 0; the status is 0 in all three.
    struct Case {
        const char* page;
        int status;
        int32_t result;
        int32_t selection;
    } cases[] = {
        {"talvo/choix.html", 0, 1, 2},
        {"talvo/refus.html", 0, -1, -1},
        {"talvo/autre.html", 0, 1, 0},  // any other page: the first choice
    };
    for (const Case& c : cases) {
        HtmlPageRequest request(c.page, params);
        HtmlPageResponse response;
        ASSERT_EQ(s.set(O_T_HTML_PAGE, &request), 0) << c.page;
        EXPECT_EQ(s.get(O_T_HTML_PAGE, &response), c.status) << c.page;
        EXPECT_EQ(response.getResult(), c.result) << c.page;
        EXPECT_EQ(response.getSelection(), c.selection) << c.page;
    }
    const rudasim::ScreenRecord shown = s.screens();
    // All three pages are recorded, the cancelled one and the one without a rule included.
    ASSERT_EQ(shown.pages.size(), 3u);
    EXPECT_EQ(shown.pages[0].first, "talvo/choix.html");
    EXPECT_EQ(shown.pages[0].second,
              (std::vector<std::pair<std::string, std::string>>{{"type_mess", "OK"}, {"message", "Choisissez"}}));
}

TEST(RudaDisplaySim, KeyWaitEndsWithTheKeyPressed) {
    ScreenStation s("");
    ASSERT_TRUE(s.ready());
    // Zeroed so only the kind and the wait flag set below reach the request.
    TermDisplayBlock wait{};
    wait.kind = TERM_DISPLAY_KEY_WAIT;
    wait.keyWaitFlag = 1;
    ASSERT_EQ(s.set(O_T_WDATA, &wait), 0);
    // The terminal takes the wait (90 00): no key yet.
    EXPECT_EQ(EPAP_GetResult(kDisplay, O_T_WDATA, &wait), PV_NOT_YET);
    EXPECT_EQ(s.lastApdu(), Hex("D0610300"));
    // The key arrives unasked and completes the wait opened above.
    s.pressKey(0x0D);
    EXPECT_EQ(s.get(O_T_WDATA, &wait), 0);
    EXPECT_EQ(wait.resultField, 'V');
}

TEST(RudaDisplaySim, SelectionsAndEntriesAnsweredInTurn) {
    ScreenStation s("select 2\nselect cancel\nentry \"1234\"\nentry cancel\nsecret \"0000\"\n");
    ASSERT_TRUE(s.ready());
    const std::string list = kEsc + "P\x02\x01" "UN" + kEsc + "P\x03\x01" "DEUX";
    TermDisplayBlock select = testsupport::DisplayBlock(TERM_DISPLAY_SELECT, {"00", "Choix", list, "", "", "00000402CF"});
    ASSERT_EQ(s.set(O_T_SELECT, &select), 0);
    // The first scenario line answers choice 2, which comes back as the result field itself.
    EXPECT_EQ(s.get(O_T_SELECT, &select, 0), 0);
    EXPECT_EQ(select.resultField, 2);
    ASSERT_EQ(s.set(O_T_SELECT, &select), 0);
    EXPECT_EQ(s.get(O_T_SELECT, &select, 1), 0);
    // The second scenario line cancels, which comes back as 'A' instead of a choice number.
    EXPECT_EQ(select.resultField, 'A');

    TermDisplayBlock entry = testsupport::DisplayBlock(TERM_DISPLAY_ENTRY, {"00", "", "", "", "", "0", "1", "0", "01", "04"});
    ASSERT_EQ(s.set(O_T_WDATA, &entry), 0);
    EXPECT_EQ(s.get(O_T_WDATA, &entry), 0);
    EXPECT_EQ(entry.resultField, 'V');
    // The entered digits are copied into resultData with their length in resultLength, with no
    // terminator assumed.
    EXPECT_EQ(std::string(entry.resultData, static_cast<size_t>(entry.resultLength)), "1234");
    ASSERT_EQ(s.set(O_T_WDATA, &entry), 0);
    EXPECT_EQ(s.get(O_T_WDATA, &entry), 0);
    EXPECT_EQ(entry.resultField, 'A');

    TermDisplayBlock secret{};
    secret.kind = TERM_DISPLAY_SECRET_ENTRY;
    secret.secretEntryLength = 4;
    ASSERT_EQ(s.set(O_T_WDATA, &secret), 0);
    EXPECT_EQ(s.get(O_T_WDATA, &secret), 0);
    EXPECT_EQ(secret.resultField, 'V');
    EXPECT_EQ(secret.resultLength, 4);
    const rudasim::ScreenRecord asked = s.screens();
    // The secret entry counts among the entries: entry, cancelled entry and secret make three.
    EXPECT_EQ(asked.selections, 2);
    EXPECT_EQ(asked.entries, 3);
}

TEST(RudaDisplaySim, LanguagesQrCodesAndBarcodes) {
    ScreenStation s("languages fra en deu\nbarcode \"3017620422003\"\nqr sw 9F27\n");
    ASSERT_TRUE(s.ready());
    // Four slots for three scenario languages, so the last stays zeroed; the two-letter code comes
    // back padded with a space to the slot width.
    char slots[4][kRudaLanguageSlot] = {};
    ASSERT_EQ(s.set(O_T_GET_LANG_LIST), 0);
    EXPECT_EQ(s.get(O_T_GET_LANG_LIST, &slots[0][0], 4), 0);
    EXPECT_STREQ(slots[0], "fra");
    EXPECT_STREQ(slots[1], "en ");
    EXPECT_STREQ(slots[2], "deu");
    EXPECT_STREQ(slots[3], "");
    ASSERT_EQ(s.set(O_T_SELECT_LANG, "en"), 0);
    EXPECT_EQ(s.get(O_T_SELECT_LANG), 0);

    ASSERT_EQ(s.set(O_T_QR_CODE, "https://pay.example/42", "Scannez"), 0);
    // The scenario answers the QR code with status 9F27, which the read maps to 32.
    EXPECT_EQ(s.get(O_T_QR_CODE), 32);

    // One byte beyond the largest barcode and zero-filled, so the result is always terminated.
    std::vector<char> code(kRudaBarcodeMax + 1, '\0');
    ASSERT_EQ(s.set(O_T_BARCODE, 1, 0, 30), 0);
    EXPECT_EQ(s.get(O_T_BARCODE, code.data()), 0);
    EXPECT_STREQ(code.data(), "3017620422003");
    std::vector<char> none(kRudaBarcodeMax + 1, '\0');
    ASSERT_EQ(s.set(O_T_BARCODE, 4, 0, 0), 0);
    // The scenario holds a single barcode, so the second request reads back an empty code with
    // status 0.
    EXPECT_EQ(s.get(O_T_BARCODE, none.data()), 0);
    EXPECT_STREQ(none.data(), "");

    const rudasim::ScreenRecord asked = s.screens();
    EXPECT_EQ(asked.languagesChosen, (std::vector<std::string>{"en"}));
    EXPECT_EQ(asked.qrCodes, (std::vector<std::string>{"https://pay.example/42"}));
    EXPECT_EQ(asked.barcodeRequests, 2);
}

TEST(RudaDisplaySim, LanguageRefused) {
    ScreenStation s("language-refuse\n");
    ASSERT_TRUE(s.ready());
    ASSERT_EQ(s.set(O_T_SELECT_LANG, "xx"), 0);
    // A refused language reads back 32, the same status as the refused QR code.
    EXPECT_EQ(s.get(O_T_SELECT_LANG), 32);
}

TEST(RudaDisplaySim, LateBarcodeComesUnaskedAfterItsDelay) {
    for (const char* bad : {"barcode \"X\" delay=\n", "barcode \"X\" delay=abc\n", "barcode \"X\" later\n",
                            "barcode \"X\" delay=5 more\n"}) {
        std::string error;
        EXPECT_FALSE(rudasim::RudaScenario::Parse(bad, "", &error).has_value()) << bad;
        // Each malformed barcode line fails with the same usage message.
        EXPECT_NE(error.find("barcode TEXT [delay=MS] expected"), std::string::npos) << bad;
    }
    // The first code is held back 300 ms after its request; the second has no delay.
    ScreenStation s("barcode \"LATE-1\" delay=300\nbarcode \"NOW-2\"\n");
    ASSERT_TRUE(s.ready());
    std::vector<char> code(kRudaBarcodeMax + 1, '\0');
    ASSERT_EQ(s.set(O_T_BARCODE, 2, 2, 5), 0);
    // Sends the request without reading, so the first read below can use its own time-out.
    ASSERT_EQ(EPAP_SendScriptCommands(), 0);
    // A read whose first link time-out is 50 ms finds nothing yet; the code
    // comes later, unasked, for a read with the usual time-outs.
    EPAP_SetLinkTimeouts(kDisplay, 50, -2, -2, -2, -2, -2, -2);
    // 50 ms is shorter than the 300 ms delay, so this read finds no code and leaves the buffer
    // empty.
    EXPECT_NE(EPAP_GetResult(kDisplay, O_T_BARCODE, code.data()), 0);
    EPAP_SetLinkTimeouts(kDisplay, -2, -2, -2, -2, -2, -2, -2);
    EXPECT_STREQ(code.data(), "");
    EXPECT_EQ(s.get(O_T_BARCODE, code.data()), 0);
    // The delayed code is delivered to the later read although no new request was sent.
    EXPECT_STREQ(code.data(), "LATE-1");
    // The next code, without a delay, answers its read at once.
    ASSERT_EQ(s.set(O_T_BARCODE, 2, 2, 5), 0);
    EXPECT_EQ(s.get(O_T_BARCODE, code.data()), 0);
    EXPECT_STREQ(code.data(), "NOW-2");
}
