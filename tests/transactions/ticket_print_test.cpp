// Ticket printing: the line reader and the segments of a ticket file (pure
// functions), the ISO-8859-15 conversion against iconv, then PrintTicket and
// PrintFileOnTerminal in a session of the program on a copy of the example
// tree (printer window "F5": CR LF line ends, cut marker ESC 'i'), with the
// terminal played by the recording fake: what reaches the printer (print
// operation 13, image operation 16), the ticket file afterwards, the waits
// between copies and the ticket-cancel flag.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "periph/console_windows.h"
#include "station/options.h"
#include "station/server_box.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"
#include "transactions/ticket_print.h"
#include "transactions/ticket_spool.h"

using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

const std::string kEsc = "\x1b";
const std::string kCut = "\x1bi";

std::vector<std::string> Lines(const std::string& bytes, int mode) {
    std::vector<std::string> lines;
    size_t offset = 0;
    std::string line;
    while (NextTicketLine(bytes, mode, &offset, &line)) lines.push_back(line);
    return lines;
}

TEST(NextTicketLine, LineEndsAndTheLongestLine) {
    struct Case {
        const char* name;
        int mode;
        std::string bytes;
        std::vector<std::string> lines;
    } cases[] = {
        {"LF ends a line in mode 2, kept", 2, "A\r\nB\r\n", {"A\r\n", "B\r\n"}},
        {"LF in mode 1", 1, "A\nB", {"A\n", "B"}},
        {"CR in mode 3", 3, "A\rB\nC\r", {"A\r", "B\nC\r"}},
        {"no line end in mode 0", 0, "A\nB\r", {"A\nB\r"}},
        {"an empty file has no line", 2, "", {}},
        {"600 bytes: 513 then 87", 2, std::string(600, 'L'), {std::string(513, 'L'), std::string(87, 'L')}},
        {"513 bytes then LF: the LF is a line", 2, std::string(513, 'L') + "\n", {std::string(513, 'L'), "\n"}},
        {"NUL bytes stay", 2, std::string("A\0B\n", 4), {std::string("A\0B\n", 4)}},
    };
    for (const Case& c : cases) EXPECT_EQ(Lines(c.bytes, c.mode), c.lines) << c.name;
}

std::string Stars(int width) { return std::string(static_cast<size_t>(width - 1), '*') + "\n"; }

TEST(TicketSegmentsOf, KindsAbandonFrameAndImages) {
    struct Case {
        const char* name;
        bool ruda;
        std::string file;
        std::vector<std::pair<int, std::string>> segments;
    } cases[] = {
        {"text and a cut line, marker case ignored", true, "A\r\n\x1bI\r\nB\r\n",
         {{1, "A\r\n"}, {2, "\x1bI\r\n"}, {1, "B\r\n"}}},
        {"ABANDON wider than the separator: the byte after 0x14 is a line end", true,
         "ABANDON TRANSACTION\r\n",
         {{1, Stars(24)}, {1, kEsc + "C" + kEsc + "DABANDON\x14\nTRANSACTION\r\n"}, {1, Stars(24)}}},
        {"ABANDON narrower than the separator: rest kept", true, "ABANDON\r\n",
         {{1, Stars(24)}, {1, kEsc + "C" + kEsc + "DABANDON\x14\r\n"}, {1, Stars(24)}}},
        {"ABANDON on another printer is a line", false, "ABANDON\r\n", {{1, "ABANDON\r\n"}}},
        {"an image", true, "(% img 'LOGO.BMP' %)\r\n", {{3, "LOGO.BMP"}}},
        {"an image on a cut line: the cut first", true, "A\r\n\x1bi(% img 'PUB.BMP' %)\r\n",
         {{1, "A\r\n"}, {2, kCut}, {3, "PUB.BMP"}}},
        {"an image on a cut line after a cut: no second cut", true, "\x1bi\r\n\x1bi(% img 'PUB.BMP' %)\r\n",
         {{2, "\x1bi\r\n"}, {3, "PUB.BMP"}}},
        {"an unclosed image mark prints nothing", true, "(% img 'LOGO.BMP\r\n", {}},
        {"an image on another printer is text", false, "(% img 'LOGO.BMP' %)\r\n",
         {{1, "(% img 'LOGO.BMP' %)\r\n"}}},
    };
    for (const Case& c : cases) {
        std::vector<std::pair<int, std::string>> got;
        for (const TicketSegment& s : TicketSegmentsOf(c.file, 2, kCut, c.ruda, 24)) got.emplace_back(s.kind, s.bytes);
        EXPECT_EQ(got, c.segments) << c.name;
    }
}

// The emphasis bytes lengthen a line: one as long as the reader's longest
// used to outgrow the line buffer. Every byte is kept.
TEST(TicketSegmentsOf, AbandonInTheLongestLineKeepsEveryByte_Mended) {
    std::string line = "ABANDON" + std::string(kTicketLineMax - 7, '-');
    const std::vector<TicketSegment> segments = TicketSegmentsOf(line + "TAIL", 2, kCut, true, 24);
    ASSERT_EQ(segments.size(), 4u);
    const std::string expected = kEsc + "C" + kEsc + "DABANDON\x14\n" + std::string(kTicketLineMax - 8, '-');
    EXPECT_EQ(segments[1].bytes, expected);
    EXPECT_EQ(segments[1].bytes.size(), kTicketLineMax + 5);
    EXPECT_EQ(segments[2].bytes, Stars(24));
    EXPECT_EQ(segments[3].bytes, "TAIL");
}

TEST(MergeTicketSegments, RunsOfTextJoined) {
    const std::vector<TicketSegment> merged =
        MergeTicketSegments({{1, "A"}, {1, "B"}, {2, "|"}, {3, "L"}, {1, "C"}, {1, "D"}, {1, "E"}, {2, "|"}});
    std::vector<std::pair<int, std::string>> got;
    for (const TicketSegment& s : merged) got.emplace_back(s.kind, s.bytes);
    EXPECT_EQ(got, (std::vector<std::pair<int, std::string>>{{1, "AB"}, {2, "|"}, {3, "L"}, {1, "CDE"}, {2, "|"}}));
    EXPECT_TRUE(MergeTicketSegments({}).empty());
}

std::string Iconv(const std::string& bytes) {
    testsupport::TempDir dir;
    const std::string in = dir.str() + "/in";
    {
        std::ofstream out(in, std::ios::binary);
        out << bytes;
    }
    FILE* pipe = popen(("iconv -f ISO-8859-15 -t UTF-8 " + in).c_str(), "r");
    if (pipe == nullptr) return "";
    std::string out;
    char chunk[512];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) out.append(chunk, n);
    pclose(pipe);
    return out;
}

TEST(ConvertIso885915ToUtf8, EveryUpperByteAsIconvGivesIt) {
    for (int b = 0x80; b <= 0xFF; ++b) {
        const std::string one(1, static_cast<char>(b));
        const std::string expected = Iconv(one);
        ASSERT_FALSE(expected.empty()) << "iconv gave nothing for " << b;
        EXPECT_EQ(convert_iso885915_to_utf8(one), expected) << std::hex << b;
        EXPECT_LE(convert_iso885915_to_utf8(one).size(), 3u);
    }
    std::string low;
    for (int b = 0; b < 0x80; ++b) low += static_cast<char>(b);
    EXPECT_EQ(convert_iso885915_to_utf8(low), low);
    EXPECT_EQ(convert_iso885915_to_utf8("PRIX 3\xa4\r\n"), Iconv("PRIX 3\xa4\r\n"));
}

// A session of the program in a directory of its own (the ticket file is in
// the current directory), a RUDA terminal and printer played by the fake,
// the printer zone "E6" of 24 columns and "P5" on the cash register.
class TicketPrint : public testsupport::AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        char here[4096];
        ASSERT_NE(getcwd(here, sizeof here), nullptr);
        home_ = here;
        ASSERT_EQ(chdir(tree.str().c_str()), 0);
        KTXCH_SetLocalRoot(".");
        KT_TEXT_WINDOW* f5 = KTS_GetWindow(context->box, "F5");
        ASSERT_NE(f5, nullptr);
        ASSERT_EQ(f5->lineMode, 2);
        ASSERT_EQ(std::string(f5->auxText3), kCut);
        if (KTS_GetWindow(context->box, "E6") == nullptr) {
            ASSERT_EQ(KTCONSOL_AddFenetre(context->box->console, "E6", 4, 24), 1);
        }
        e6 = KTS_GetWindow(context->box, "E6");
        ASSERT_NE(e6, nullptr);
        e6->columns = 24;
        AddPosWindow();
        CopyField(record->station, "7");
        CopyField(record->command, "c1");
        record->ticketCancel = 0;
        // A terminal already identified: its information is not asked again.
        std::memset(&record->terminalInfo, 0, sizeof record->terminalInfo);
        CopyField(record->terminalInfo.identifier, "12345678");
        Options.PosGuiOptions = 0x2000;
        fake.protocols[0] = fake.protocols[1] = fake.protocols[4] = 16;
        auto copyPrint = [](va_list args) {
            const TermPrintRecord* r = va_arg(args, const TermPrintRecord*);
            if (r == nullptr || r->bytes == nullptr) return std::string("null");
            return std::to_string(r->kind) + ":" +
                   std::string(reinterpret_cast<const char*>(r->bytes), static_cast<size_t>(r->length));
        };
        fake.copiers[13] = copyPrint;
        fake.copiers[16] = [](va_list args) {
            const TermPrintRecord* r = va_arg(args, const TermPrintRecord*);
            // The module reads the name up to its NUL.
            return std::string(reinterpret_cast<const char*>(r->bytes));
        };
        Answer({{"RS", "00"}});
    }
    void TearDown() override {
        std::remove("TICKETCB.007");
        std::remove("TICKETCB.BAK");
        ASSERT_EQ(chdir(home_.c_str()), 0);
        AppSessionTest::TearDown();
    }
    void Answer(const std::vector<std::pair<std::string, std::string>>& tags) {
        ASSERT_EQ(LoadTagMessage(context->serverAnswer, sizeof context->serverAnswer, 1), 1);
        for (const auto& [code, value] : tags) ASSERT_EQ(TAG_Set(code.c_str(), value.c_str()), 1) << code;
    }
    static void WriteTicket(const std::string& text) {
        std::ofstream out("TICKETCB.007", std::ios::binary);
        out << text;
    }
    static bool TicketExists() { return std::filesystem::exists("TICKETCB.007"); }
    // What operation 13 got on the printer, "kind:bytes" each.
    std::vector<std::string> Printed() const {
        std::vector<std::string> out;
        for (const auto& call : fake.callsOf("set"))
            if (call.function == 1 && call.command == 13) out.push_back(call.args);
        return out;
    }
    std::vector<std::string> Images() const {
        std::vector<std::string> out;
        for (const auto& call : fake.callsOf("set"))
            if (call.function == 1 && call.command == 16) out.push_back(call.args);
        return out;
    }
    size_t KeyWaitsOnTheCashRegister() const { return clock.With("{CD}c21").size(); }
    // The printer zone gone (under another name).
    void HideE6() { std::snprintf(e6->name, sizeof e6->name, "%s", "Z6"); }
    void KeyOnTheCashRegister() {
        clock.replies["c21"].push_back("{SS}R{PS}1{SV}s6{CD}c21{EF}V{F}");
    }

    EpapFake fake;
    KT_TEXT_WINDOW* e6 = nullptr;
    std::string home_;
};

const std::string kFont24 = "1:" + kEsc + "w2" + kEsc + "c5";

TEST_F(TicketPrint, FontWidthByThePrinterColumnsThenTheMergedText) {
    struct Case {
        int columns;
        std::string font;
    } cases[] = {{24, "w2"}, {25, "w1"}, {32, "w1"}, {33, "w0"}, {48, "w0"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columns);
        fake.calls.clear();
        e6->columns = c.columns;
        WriteTicket("LIGNE 1\r\nLIGNE 2\r\n");
        PrintTicket();
        EXPECT_EQ(Printed(), (std::vector<std::string>{"1:" + kEsc + c.font + kEsc + "c5", "1:LIGNE 1\r\nLIGNE 2\r\n"}));
        const auto reads = fake.callsOf("getEx");
        ASSERT_FALSE(reads.empty());
        size_t font = 0;
        while (font < reads.size() && reads[font].command != 13) ++font;
        ASSERT_LT(font, reads.size());
        EXPECT_EQ(reads[font].timeoutMs, 7000);
        EXPECT_TRUE(TicketExists()) << "a printed ticket stays for a reprint";
    }
}

TEST_F(TicketPrint, AbandonLineBetweenStarLines) {
    WriteTicket("PAIEMENT\r\nABANDON TRANSACTION\r\n");
    PrintTicket();
    const std::string stars = std::string(23, '*') + "\n";
    EXPECT_EQ(Printed(), (std::vector<std::string>{kFont24, "1:PAIEMENT\r\n" + stars + kEsc + "C" + kEsc +
                                                                "DABANDON\x14\nTRANSACTION\r\n" + stars}));
}

TEST_F(TicketPrint, ImagesGoThroughTheImageOperation) {
    WriteTicket("(% img 'LOGO.BMP' %)\r\nTEXTE\r\n");
    PrintTicket();
    EXPECT_EQ(Images(), std::vector<std::string>{"LOGO.BMP"});
    EXPECT_EQ(Printed(), (std::vector<std::string>{kFont24, "1:TEXTE\r\n"}));
    // On another printer the line is printed as it is.
    fake.calls.clear();
    fake.protocols[1] = fake.protocols[4] = 5;
    WriteTicket("(% img 'LOGO.BMP' %)\r\nTEXTE\r\n");
    PrintTicket();
    EXPECT_TRUE(Images().empty());
    EXPECT_EQ(Printed(), (std::vector<std::string>{"1:(% img 'LOGO.BMP' %)\r\n", "1:TEXTE\r\n"}));
}

// On a printer that takes lines one by one (no joining), a line longer
// than the reader's goes as 513 bytes then the rest.
TEST_F(TicketPrint, LongLinePrintedAsTwoLines) {
    fake.protocols[1] = fake.protocols[4] = 5;
    WriteTicket(std::string(600, 'L'));
    PrintTicket();
    EXPECT_EQ(Printed(), (std::vector<std::string>{"1:" + std::string(513, 'L'), "1:" + std::string(87, 'L')}));
}

TEST_F(TicketPrint, EmptyOrMissingTicketFileIsDeletedAndNothingPrinted) {
    for (const bool present : {true, false}) {
        SCOPED_TRACE(present);
        fake.calls.clear();
        if (present) WriteTicket("");
        PrintTicket();
        EXPECT_FALSE(TicketExists());
        EXPECT_TRUE(Printed().empty());
    }
}

// A ticket file of more than a megabyte is no ticket: it is not read into
// memory to be printed, and stays where it is.
TEST_F(TicketPrint, OversizedTicketFileIsLeftAlone_Mended) {
    TraceCapture trace;
    const std::string huge((1u << 20) + 1, 'L');
    WriteTicket(huge);
    PrintTicket();
    EXPECT_TRUE(Printed().empty());
    EXPECT_EQ(std::filesystem::file_size("TICKETCB.007"), huge.size());
    EXPECT_TRUE(trace.Contains("non imprime"));
    // One byte less is printed.
    fake.calls.clear();
    WriteTicket(huge.substr(1));
    PrintTicket();
    EXPECT_FALSE(Printed().empty());
}

TEST_F(TicketPrint, NothingPrintedWhenTheOptionsSaySo) {
    struct Case {
        const char* name;
        int guiOptions;
        bool withE6;
    } cases[] = {
        {"printing inhibited", 0x8000 | 0x2000, true},
        {"no wait place between copies", 0x0100, true},
        {"no printer zone", 0x2000, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        Options.PosGuiOptions = c.guiOptions;
        if (!c.withE6) HideE6();
        WriteTicket("LIGNE\r\n");
        PrintTicket();
        EXPECT_TRUE(Printed().empty());
        EXPECT_TRUE(TicketExists());
    }
}

TEST_F(TicketPrint, BackupCopyWhenTheTerminalTalksToTheServer) {
    struct Case {
        uint8_t direct, waitPinpad;
        bool backup;
    } cases[] = {{1, 1, true}, {1, 0, false}, {0, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.direct) + "/" + std::to_string(c.waitPinpad));
        std::remove("TICKETCB.BAK");
        {
            std::ofstream old("TICKETCB.BAK");
            old << "ANCIEN";
        }
        Options.DirectServerConnection = c.direct;
        Options.WaitForPinpad = c.waitPinpad;
        WriteTicket("NOUVEAU\r\n");
        PrintTicket();
        EXPECT_EQ(TicketExists(), !c.backup);
        EXPECT_EQ(testsupport::ReadFileText("TICKETCB.BAK"), c.backup ? "NOUVEAU\r\n" : "ANCIEN");
    }
}

TEST_F(TicketPrint, FailuresStopAndDeleteTheTicket) {
    struct Case {
        const char* name;
        std::vector<int> sets, sends, reads;  // scripted statuses
        const char* trace;
        bool kept;
        size_t printed;
    } cases[] = {
        {"font command refused", {9}, {}, {}, "Positonnement de la commande d'ajustement du nombre de colonne echouee (9)",
         true, 1},
        {"font command not sent", {}, {33}, {}, "Envoi de la commande d'ajustement du nombre de colonne echouee (33)",
         false, 1},
        {"font command unanswered", {}, {}, {18}, "Envoi de la commande d'ajustement du nombre de colonne echouee (18)",
         false, 1},
        // The first copy fails: the second is never printed.
        {"first copy fails", {}, {}, {0, 1}, "Emission du script d'impression ticket echouee (1)", false, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EpapFake own;
        own.protocols = fake.protocols;
        own.copiers = fake.copiers;
        own.script("set", c.sets);
        own.script("send", c.sends);
        own.script("getEx", c.reads);
        TraceCapture trace;
        WriteTicket("MARCHAND\r\n\x1bi\r\nCLIENT\r\n\x1bi\r\n");
        PrintTicket();
        EXPECT_TRUE(trace.Contains(c.trace));
        EXPECT_EQ(TicketExists(), c.kept);
        size_t printed = 0;
        for (const auto& call : own.callsOf("set"))
            if (call.command == 13) ++printed;
        EXPECT_EQ(printed, c.printed);
    }
}

TEST_F(TicketPrint, Tq102GetsUtf8) {
    struct Case {
        const char* name;
        const char* model;
        int modelNumber;
        std::string printed;
    } cases[] = {
        {"by name", "TQ102", 0, "1:3 \xe2\x82\xac \xc3\xa9\r\n"},
        {"by model number", "", 680, "1:3 \xe2\x82\xac \xc3\xa9\r\n"},
        {"another model", "TQ202", 740, "1:3 \xa4 \xe9\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        CopyField(record->terminalInfo.modelName, c.model);
        record->terminalInfo.parts[0].modelNumber = c.modelNumber;
        WriteTicket("3 \xa4 \xe9\r\n");
        PrintTicket();
        EXPECT_EQ(Printed(), (std::vector<std::string>{kFont24, c.printed}));
    }
}

// Between the merchant's and the cardholder's copies the user is asked for
// a key: on the cash register (bit 0x2000, also when 0x4000 is set too) or
// on the terminal (0x4000 alone). Not after the last copy.
TEST_F(TicketPrint, WaitBetweenCopies) {
    struct Case {
        int guiOptions;
        size_t cashRegisterKeys;
        bool terminalKey;
    } cases[] = {{0x2000, 1, false}, {0x4000, 0, true}, {0x6000, 1, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.guiOptions);
        EpapFake own;
        own.protocols = fake.protocols;
        own.copiers = fake.copiers;
        own.events.push_back({0, 'A'});
        clock.received.clear();
        clock.replies.clear();
        KeyOnTheCashRegister();
        Options.PosGuiOptions = c.guiOptions;
        WriteTicket("MARCHAND\r\n\x1bi\r\nCLIENT\r\n\x1bi\r\n");
        PrintTicket();
        EXPECT_EQ(KeyWaitsOnTheCashRegister(), c.cashRegisterKeys);
        // The key wait of the terminal screen: an entry (4) or key wait (175).
        size_t keyWaits = 0;
        for (const auto& call : own.callsOf("set"))
            if (call.function == 0 && (call.command == 4 || call.command == 175)) ++keyWaits;
        EXPECT_EQ(keyWaits > 0, c.terminalKey) << own.sequence();
        // Both copies printed, each with its cut line.
        size_t printed = 0;
        for (const auto& call : own.callsOf("set"))
            if (call.command == 13) ++printed;
        EXPECT_EQ(printed, 1u + 4u);
    }
}

TEST_F(TicketPrint, PrintFileOnTerminalLinesAndCuts) {
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/journal.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "A\r\n\x1bi\r\nB";
    }
    EXPECT_EQ(PrintFileOnTerminal(path.c_str()), 0);
    EXPECT_EQ(Printed(), (std::vector<std::string>{"1:" + std::string(256, '\0'), "1:A\r\n", "2:\x1bi\r\n",
                                                   "1:" + kEsc + "2\n", "1:B"}));
    TraceCapture trace;
    EXPECT_EQ(PrintFileOnTerminal((dir.str() + "/absent").c_str()), 1);
    EXPECT_TRUE(trace.Contains("a imprimer echouee"));
    HideE6();
    EXPECT_EQ(PrintFileOnTerminal(path.c_str()), 1);
    EXPECT_TRUE(trace.Contains("Ressource d'impression inconnue"));
}

// A DORAN printer is reached through the display's and the reader's links
// (control "4018", then the links bound): a missing printer zone or file
// ends before the control is tried, so that nothing is left bound. (The
// session's terminal is no DORAN one: the control itself fails, and the
// printing ends with 1 before any line.)
TEST_F(TicketPrint, DoranPrinterBoundOnlyForAFileThatPrints_Mended) {
    testsupport::TempDir dir;
    const std::string path = dir.str() + "/journal.txt";
    {
        std::ofstream out(path, std::ios::binary);
        out << "A\r\n";
    }
    context->printerProtocolFlag |= 0x80;
    fake.protocols[0] = fake.protocols[1] = fake.protocols[4] = 2;
    auto controlTried = [this] {
        for (const auto& call : fake.callsOf("protocol"))
            if (call.function == 0) return true;
        return false;
    };
    EXPECT_EQ(PrintFileOnTerminal((dir.str() + "/absent").c_str()), 1);
    EXPECT_TRUE(fake.calls.empty()) << fake.sequence();
    EXPECT_EQ(PrintFileOnTerminal(path.c_str()), 1);
    EXPECT_TRUE(controlTried());
    EXPECT_TRUE(Printed().empty());
    fake.calls.clear();
    HideE6();
    EXPECT_EQ(PrintFileOnTerminal(path.c_str()), 1);
    EXPECT_TRUE(fake.calls.empty()) << fake.sequence();
    context->printerProtocolFlag = static_cast<uint8_t>(context->printerProtocolFlag & 0x7F);
}

// The checks after each printed piece: the cardholder's copies (the ones
// holding the masked "XXXXXXXXXXXX", or any with a D16 other than 22 and
// 23) arm the ticket-cancel flag with their status; a duplicate (c4) never
// does; the result is shown once for an RS below 10.
TEST_F(TicketPrint, TicketCancelFlagRules) {
    struct Case {
        const char* name;
        const char* cd;
        const char* d16;  // null: absent
        const char* rs;
        std::string text;
        int status, shownBefore;
        int flag, stop, shown;
    } cases[] = {
        {"duplicate failing: stop, no flag", "c4", "00", "00", "XXXXXXXXXXXX", 9, 0, -7, 1, 0},
        {"duplicate printed: nothing", "c4", "00", "00", "XXXXXXXXXXXX", 0, 0, -7, 0, 0},
        {"D16 copy failing", "c1", "00", "00", "MARCHAND", 9, 0, 9, 1, 0},
        {"D16 copy printed: flag cleared, result shown", "c1", "00", "00", "MARCHAND", 0, 0, 0, 0, 1},
        {"D16 22 merchant copy failing: no flag", "c1", "22", "00", "MARCHAND", 9, 0, -7, 0, 1},
        {"D16 23 cardholder copy failing", "c1", "23", "00", "CARTE XXXXXXXXXXXX1234", 9, 0, 9, 1, 0},
        {"no D16, cardholder copy failing", "c1", nullptr, "00", "XXXXXXXXXXXX", 18, 0, 18, 1, 0},
        {"no D16, cardholder copy printed", "c1", nullptr, "05", "XXXXXXXXXXXX", 0, 1, 0, 0, 1},
        {"no D16, merchant copy: result once", "c1", nullptr, "00", "MARCHAND", 0, 1, -7, 0, 1},
        {"RS 10 or more: no result shown", "c1", nullptr, "12", "MARCHAND", 0, 0, -7, 0, 0},
        {"no CD: nothing", "", "00", "00", "XXXXXXXXXXXX", 9, 0, -7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CopyField(record->command, c.cd);
        std::vector<std::pair<std::string, std::string>> tags = {{"RS", c.rs}};
        if (c.d16 != nullptr) tags.emplace_back("D16", c.d16);
        Answer(tags);
        record->ticketCancel = -7;
        TermPrintRecord block{};
        block.kind = 1;
        block.bytes = reinterpret_cast<const unsigned char*>(c.text.c_str());
        block.length = static_cast<int32_t>(c.text.size());
        int stop = 0, shown = c.shownBefore;
        char rs[3] = "";
        CheckTicketPrintResult(&block, c.status, &stop, &shown, rs);
        EXPECT_EQ(record->ticketCancel, c.flag);
        EXPECT_EQ(stop, c.stop);
        EXPECT_EQ(shown, c.shown);
    }
}

// The result shown on the cash register's "P5" (the example's texts): a
// collection by its ticket, else by the answer's D16 and D15.
TEST_F(TicketPrint, TransactionResultByTicketAndAnswer) {
    struct Case {
        std::string text;
        const char* d16;  // null: absent
        const char* d15;
        const char* shown;
    } cases[] = {
        {"TELECOLLECTE REUSSIE", "00", "", "TELECOLLECTE REUSSIE"},
        {"TELECOLLECTE", "52", "", "TELECOLLECTE ECHOUEE"},
        {"MARCHAND", nullptr, "10", "PAIEMENT ACCEPTE"},
        {"MARCHAND", "52", "", "ACCEPTE CONTROLE"},
        {"MARCHAND", "53", "", "ACCEPTE CONTROLE"},
        {"MARCHAND", "00", "10", "ACCEPTE CONTROLE"},
        {"MARCHAND", "00", "20", "PAIEMENT ACCEPTE"},
    };
    const char* all[] = {"TELECOLLECTE REUSSIE", "TELECOLLECTE ECHOUEE", "PAIEMENT ACCEPTE", "ACCEPTE CONTROLE"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text + "/" + (c.d16 != nullptr ? c.d16 : "-") + "/" + c.d15);
        std::vector<std::pair<std::string, std::string>> tags = {{"RS", "00"}, {"D15", c.d15}};
        if (c.d16 != nullptr) tags.emplace_back("D16", c.d16);
        Answer(tags);
        clock.received.clear();
        TermPrintRecord block{};
        block.kind = 1;
        block.bytes = reinterpret_cast<const unsigned char*>(c.text.c_str());
        block.length = static_cast<int32_t>(c.text.size());
        EXPECT_EQ(ShowTransactionResult(&block), 1);
        for (const char* text : all)
            EXPECT_EQ(clock.With(text).size() > 0, std::string(text) == c.shown) << text;
    }
}

// A failed cardholder copy during PrintTicket arms the flag that makes the
// end of the transaction cancel the payment.
TEST_F(TicketPrint, FailedCardholderCopyArmsTheCancellation) {
    Answer({{"RS", "00"}});
    // font, merchant copy, cut, the holder's wait screen; the cardholder copy fails
    fake.script("getEx", {0, 0, 0, 0, 8});
    WriteTicket("MARCHAND\r\n\x1bi\r\nCARTE XXXXXXXXXXXX0003\r\n\x1bi\r\n");
    KeyOnTheCashRegister();
    PrintTicket();
    EXPECT_EQ(record->ticketCancel, 8) << fake.sequence();
    EXPECT_FALSE(TicketExists());
}

}  // namespace
