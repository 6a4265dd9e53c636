// The terminal command layer, the terminal restart and reboot, and the pad
// reset, in an open session of the program with a recording fake of the
// terminal script API in place of the terminal: which command each
// operation sets on which function, how it reads the answer, what it traces
// when a step fails and when it clears the script.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/tag_buffer.h"
#include "periph/terminal_box.h"
#include "protocols/ruda/ruda_apdu.h"
#include "station/display_zones.h"
#include "station/options.h"
#include "station/text_field.h"
#include "support/app_session.h"
#include "support/epap_fake.h"
#include "support/trace_capture.h"
#include "transactions/maintenance.h"
#include "transactions/pos_answer.h"
#include "transactions/terminal_commands.h"
#include "transactions/terminal_restart.h"
#include "transactions/wait_callback.h"

using testsupport::AppSessionTest;
using testsupport::EpapFake;
using testsupport::TraceCapture;

namespace {

// A trace line of a category ("[CAT] message": the category, then the
// message, as the trace writes them; the trace keeps 15 characters of a
// category).
bool Traced(const TraceCapture& trace, const std::string& line) {
    // The category is the text before the first space, cut to 15 characters, and the message is
    // the rest. For "[POWERCARDREADER_ONOFF] Erreur ..." the category searched is
    // "[POWERCARDREADE". A line with no space makes space npos, so the category is its first 15
    // characters and npos + 1 wraps to 0, so the message is the whole line.
    const size_t space = line.find(' ');
    const std::string category = line.substr(0, std::min<size_t>(space, 15));
    const std::string message = line.substr(space + 1);
    for (const auto& l : trace.Snapshot()) {
        const size_t at = l.find(category);
        // The message must follow the category in the same captured line. Text that appears only
        // before the category, or only in another line, does not count.
        if (at != std::string::npos && l.find(message, at + category.size()) != std::string::npos) return true;
    }
    return false;
}

// Each test runs in an open session with the recording fake answering the terminal script API. The
// fake answers the protocol question for functions 4, 0 and 1, and its copiers turn the arguments
// of a set call into the text kept as that call's args. The tests compare that text, such as
// "0,47" for a reset.
class TerminalCommands : public AppSessionTest {
protected:
    void SetUp() override {
        AppSessionTest::SetUp();
        fake.protocols[4] = 16;
        fake.protocols[0] = 16;
        fake.protocols[1] = 16;
        // Command 152 takes two ints, the reset kind and its option byte, printed as
        // "kind,option". For example, a soft reset with option 0x2f gives "0,47".
        fake.copiers[152] = [](va_list a) {
            const int kind = va_arg(a, int);
            const int option = va_arg(a, int);
            return std::to_string(kind) + "," + std::to_string(option);
        };
        // Command 160 takes one int, the screen number shown by a holder wait screen.
        fake.copiers[160] = [](va_list a) { return std::to_string(va_arg(a, int)); };
        // Command 100 reads the mode field of the card read record at the time of the set. This
        // lets the tests see "1" for status on and "0" for status off.
        fake.copiers[100] = [](va_list a) { return std::to_string(va_arg(a, CardReadRecord*)->mode); };
    }
    // The calls made, without the protocol questions: "set4/100 send get4/100
    // getEx1/13@7000 clear wait4".
    std::string Calls() const {
        // Each call is one word, with the protocol questions left out. "set4/100" means function
        // 4, command 100, and "getEx1/13@7000" adds the read's time-out in milliseconds.
        std::string out;
        for (const auto& c : fake.calls) {
            if (c.op == "protocol") continue;
            if (!out.empty()) out += ' ';
            out += c.op;
            if (c.op == "set" || c.op == "get" || c.op == "getEx")
                out += std::to_string(c.function) + "/" + std::to_string(c.command);
            if (c.op == "getEx") out += "@" + std::to_string(c.timeoutMs);
            if (c.op == "wait") out += std::to_string(c.function);
        }
        return out;
    }
    // Counts calls of one operation with a given command number, whatever function they were made
    // on.
    int Count(const std::string& op, int command) const {
        int n = 0;
        for (const auto& c : fake.callsOf(op))
            if (c.command == command) ++n;
        return n;
    }
    EpapFake fake;
};

// One row of the command table. The function runs a single terminal operation against the
// fixture's record and returns its status.
struct CommandCase {
    const char* name;
    std::function<int(TransactionRecord*)> run;
    const char* calls;       // on success
    const char* setFailure;  // trace of a failing set ("" none)
};

TEST_F(TerminalCommands, EachCommandSetsSendsReadsAndClearsAsItsTableSays) {
    Options.ClsMaximalAmount = 1;
    const std::vector<CommandCase> cases = {
        {"card status", [](TransactionRecord* r) { return TermCardStatus(&r->cardReadRecord); },
         "set4/100 send get4/100", "[CARD_STATUT] Formatage des scripts de lecture carte echoue (5)"},
        {"card status off", [](TransactionRecord* r) { return TermCardStatusOff(&r->cardReadRecord); },
         "set4/100 send get4/100 clear", "[CARD_STATUT] Formatage des scripts de lecture carte echoue (5)"},
        {"abort", [](TransactionRecord*) { return TermAbort(0); }, "set4/14 send get4/14 clear",
         "[ABORT] Erreur lors du formatage d'un ABORT (5)"},
        {"abort with second answer", [](TransactionRecord*) { return TermAbort(1); },
         "set4/14 send get4/14 get4/14 clear", "[ABORT] Erreur lors du formatage d'un ABORT (5)"},
        {"print line", [](TransactionRecord*) { return TermPrintLine("BONJOUR", 7); }, "set1/13 send getEx1/13@7000 clear",
         "[PRINT] Positonnement de la commande d'ajustement du nombre de colonne echouee (5)"},
        {"print status", [](TransactionRecord*) { return TermGetPrintStatus(0); }, "set1/15 send get1/15 clear", ""},
        {"reset device", [](TransactionRecord*) { return TermResetDevice(1, 0x27); }, "set4/152 send get4/152 clear",
         "[RESET_DEVICE] Erreur lors du formatage d'un RESET_DEVICE (5)"},
        {"power card reader", [](TransactionRecord*) { return TermPowerCardReader(0); },
         "set4/159 send get4/159 clear",
         "[POWERCARDREADER_ONOFF] Erreur lors du formatage d'un POWERCARDREADER_ONOFF (5)"},
        {"select aid", [](TransactionRecord*) { return TermSelectAid(); }, "set4/101 send",
         "[SELECT_AID] Formatage des scripts de Select echoue (5)"},
        {"select aid result", [](TransactionRecord*) { return TermSelectAidResult(); }, "get4/101 clear", ""},
        {"open contactless", [](TransactionRecord*) { return TermOpenInitCtl(); }, "set4/130 send getEx4/130@7000 clear",
         "[OPEN_INIT_CTL] Formatage des scripts de OPEN_INIT_CTL echoue (5)"},
        {"terminal information", [](TransactionRecord*) { return TermGetInfo(1, 0); }, "set4/93 send get4/93 clear",
         "[EVENT] Creation de la demande d'info echouee (5)"},
        {"barcode command", [](TransactionRecord*) { return TermBarcodeCommand(1, 0, 0); }, "set4/178 send",
         "[BARCODE] Mise en place du script d'activation code barre echouee (5)"},
        {"stop barcode reader", [](TransactionRecord*) { return TermStopBarcodeReader(); },
         "set4/178 send get4/178 clear", "[BARCODE] Mise en place du script d'activation code barre echouee (5)"},
        {"holder wait screen", [](TransactionRecord*) { return TermShowHolderWait("ZNP_DSP_HOLDER_WAIT_FOR"); },
         "set0/160 send getEx0/160@7000 clear clear", ""},
        {"card result", [](TransactionRecord*) { return TermGetCardResult(131); }, "get4/131", ""},
    };
    // Each case runs twice. The first run is a plain success that must make exactly the listed
    // calls. The second run has the first set answering 5, which must come back as 5 or -1, trace
    // the listed line and still end with a clear.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        EXPECT_EQ(c.run(record), 0);
        EXPECT_EQ(Calls(), c.calls);
        // Cases with no failure trace are only checked on the success path.
        if (*c.setFailure == '\0') continue;
        fake.calls.clear();
        // Only the next set call answers 5; later calls go back to the fake's default success.
        fake.script("set", {5});
        TraceCapture trace;
        const int result = c.run(record);
        EXPECT_TRUE(result == 5 || result == -1) << result;
        EXPECT_TRUE(Traced(trace, c.setFailure));
        // A failed set must still clear the script, or it would be left in place for the next
        // command.
        EXPECT_EQ(fake.calls.back().op, "clear");
    }
}

TEST_F(TerminalCommands, StatusesComeBackUnchanged) {
    // A lost link (33) is the caller's to map: the layer hands it back.
    fake.script("get", {PV_NET_FAILED});
    TraceCapture trace;
    // Option 0x2f is 47. The read answers the lost-link status, which is traced with its number
    // and returned as it is, not mapped.
    EXPECT_EQ(TermResetDevice(0, 0x2f), PV_NET_FAILED);
    EXPECT_TRUE(Traced(trace, "[RESET_DEVICE] Erreur lors de la reception d'un RESET_DEVICE (33)"));
    fake.script("send", {PV_NET_TIMEOUT});
    // A failing send is handed back unchanged in the same way.
    EXPECT_EQ(TermPowerCardReader(1), PV_NET_TIMEOUT);
    // "Nothing yet" and "nothing" of a card status are no failure.
    fake.script("get", {PV_NOT_YET, PV_CMD_NOTHING, PV_PROTO_ERROR});
    EXPECT_EQ(TermCardStatus(&record->cardReadRecord), 0);
    EXPECT_EQ(TermCardStatus(&record->cardReadRecord), 0);
    fake.calls.clear();
    EXPECT_EQ(TermCardStatus(&record->cardReadRecord), PV_PROTO_ERROR);
    EXPECT_EQ(Calls(), "set4/100 send get4/100");  // a read failure keeps the script
}

// Table of the modes sent. With ClsOnly 0, the modes are 1 on and 0 off whether or not a key abort
// is asked. With ClsOnly 1 and a key abort armed, they become 4 and 8. With ClsOnly 1 and no
// abort, or with ClsOnly 2, no set is made at all, yet both calls still return 0.
TEST_F(TerminalCommands, CardStatusModeFollowsClsOnlyAndTheKeyAbort) {
    struct Case {
        int clsOnly;
        bool keyAbort;
        const char* on;   // mode sent, "" nothing
        const char* off;
    } cases[] = {{0, false, "1", "0"}, {0, true, "1", "0"}, {1, true, "4", "8"}, {1, false, "", ""}, {2, true, "", ""}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.clsOnly) + (c.keyAbort ? " armed" : ""));
        Options.ClsOnly = c.clsOnly;
        // Both key abort flags are set together, so neither one alone decides the mode in this
        // table.
        record->cardReadRecord.keyAbortRequested = c.keyAbort ? 1 : 0;
        record->cardReadRecord.keyAbortRequestedByte = c.keyAbort ? 1 : 0;
        fake.calls.clear();
        EXPECT_EQ(TermCardStatusOn(&record->cardReadRecord), 0);
        EXPECT_EQ(TermCardStatusOff(&record->cardReadRecord), 0);
        std::string modes;
        // The on call's mode comes first and the off call's mode second. So "48" means 4 was sent
        // on and 8 was sent off.
        for (const auto& s : fake.callsOf("set")) modes += s.args;
        EXPECT_EQ(modes, std::string(c.on) + c.off);
    }
}

// The reset kind is 1 for code "9002" and 0 for any other code. The option starts at 0x2f (47),
// and Beep 4 takes 8 off it to give 0x27 (39). A card removal adds 0x10: 0x27 becomes 0x37 (55),
// and 0x2f becomes 0x3f (63). The removal needs Automatic with bit 1, chip options holding 0x10
// and a service other than s4.
TEST_F(TerminalCommands, ResetKindAndOptionByte) {
    struct Case {
        const char* code;
        int beep;
        int automatic;
        uint8_t chipOptions;
        const char* service;
        const char* sent;
    } cases[] = {
        {"9001", 0, 0, 0, "s0", "0,47"},       // 0x2f
        {"9002", 0, 0, 0, "s0", "1,47"},       // hard
        {"9002", 4, 0, 0, "s0", "1,39"},       // Beep bit 2: 0x27
        {"9003", 4, 0, 0, "s0", "0,39"},       // other codes are soft
        {"9001", 4, 2, 0x11, "s0", "0,55"},    // card removal: +0x10
        {"9001", 0, 2, 0x13, "s0", "0,63"},    //
        {"9001", 0, 2, 0x01, "s0", "0,47"},    // no chip wait in the options
        {"9001", 0, 2, 0x11, "s4", "0,47"},    // never for s4
        {"9001", 0, 1, 0x11, "s0", "0,47"},    // Automatic without bit 1
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + c.sent);
        Options.Beep = c.beep;
        Options.Automatic = c.automatic;
        // CardRemovalMode and chipRequested stay fixed for every case. Only Automatic, chipOptions
        // and the service switch the 0x10 bit here.
        Options.CardRemovalMode = 1;
        CopyField(record->service, c.service);
        CopyField(record->command, "c1");
        record->cardReadRecord.chipRequested = 1;
        record->cardReadRecord.chipOptions = c.chipOptions;
        fake.calls.clear();
        TraceCapture trace;
        EXPECT_EQ(TermReset(c.code, 0), 0);
        const auto sets = fake.callsOf("set");
        // Each reset makes two sets: an abort on command 14, then the reset itself on command 152.
        ASSERT_EQ(sets.size(), 2u);
        EXPECT_EQ(sets[0].command, 14);  // the abort comes first
        EXPECT_EQ(sets[1].command, 152);
        EXPECT_EQ(sets[1].args, c.sent);
        // The removal trace is expected exactly for the two cases whose option byte carries 0x10.
        EXPECT_EQ(Traced(trace, "[RUDA] Reset avec retrait carte"), std::string(c.sent) == "0,55" ||
                                                                        std::string(c.sent) == "0,63");
    }
    fake.calls.clear();
    // The first get, the abort's read, answers 0 and the second, the reset's read, answers 7. The
    // reset then reports 1 and traces the failure, with its double space as written.
    fake.script("get", {0, 7});  // the abort answers, the reset fails
    TraceCapture trace;
    EXPECT_EQ(TermReset("9001", 0), 1);
    EXPECT_TRUE(Traced(trace, "[RUDA]  Echec du reset TQ"));
    // A terminal still to connect in server mode is left alone.
    Options.WaitForPinpad = 1;
    record->terminalServerWait = 1;
    fake.calls.clear();
    EXPECT_EQ(TermReset("9002", 0), 0);
    EXPECT_EQ(Calls(), "");
}

// Command 132 is read again only in some cases. On the models 671 and 640, an answer of 34 (a
// time-out, per the case comments) gives up to three reads in all. On other models, the first 34
// ends it. Answers 2 and 64 are read again on any model, until a 0 comes.
TEST_F(TerminalCommands, CancelContactlessRereads) {
    struct Case {
        int model;
        std::vector<int> answers;
        int result;
        int reads;
    } cases[] = {
        {671, {34, 34, 34}, 34, 3},  // LR531: two more reads on a time-out
        {640, {34, 34, 0}, 0, 3},    // LR510
        {100, {34}, 34, 1},          // others: the first time-out fails
        {100, {2, 64, 0}, 0, 3},     // unknown and not yet read again
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.model);
        record->terminalModel = c.model;
        fake.calls.clear();
        fake.script("get", c.answers);
        // With the clear flag 1 the script is always cleared at the end, whatever the outcome.
        EXPECT_EQ(TermCancelContactless(1), c.result);
        EXPECT_EQ(Count("get", 132), c.reads);
        EXPECT_EQ(fake.calls.back().op, "clear");
    }
    fake.calls.clear();
    fake.script("get", {34});
    // With the flag 0, the time-out is returned and the script is left set for the caller.
    EXPECT_EQ(TermCancelContactless(0), 34);
    EXPECT_NE(fake.calls.back().op, "clear");  // no clear flag: the script stays
}

TEST_F(TerminalCommands, CancelContactlessRereadsAreBounded_Mended) {
    // Five hundred "not yet" answers in a row. The rereads must stop well before the script runs
    // out, return that status and trace the failure with its number.
    fake.script("get", std::vector<int>(500, PV_NOT_YET));
    TraceCapture trace;
    EXPECT_EQ(TermCancelContactless(1), PV_NOT_YET);
    EXPECT_LT(Count("get", 132), 500);
    EXPECT_TRUE(trace.Contains("Recuperation de la notification de CANCEL_CTL_TRS echoue (64)"));
}

// The writer fills the information area of command 93 with an identifier and a 12-character serial
// in the first part.
TEST_F(TerminalCommands, TerminalInformationIsAskedOnceAndKeepsTheSerialNumber) {
    fake.writers[93] = [](va_list a) {
        TerminalInfoArea* info = va_arg(a, TerminalInfoArea*);
        std::strcpy(info->identifier, "12345678");
        info->parts[0].serialLength = 12;
        std::memcpy(info->parts[0].serial, "000111222333", 12);
    };
    // With ClsMaximalAmount at 1500, the information is asked a second time, per the count below.
    // The serial and its length come from the first part of the area.
    Options.ClsMaximalAmount = 1500;
    EXPECT_EQ(TermGetInfo(0, 1), 0);
    EXPECT_EQ(Count("set", 93), 2);  // once more for the contactless reader
    EXPECT_EQ(record->infoRetried, 1);
    EXPECT_EQ(record->terminalSerialNumberLength, 12);
    EXPECT_STREQ(record->terminalSerialNumber, "000111222333");
    // Once the information is known, the call with first argument 0 makes no new set.
    EXPECT_EQ(TermGetInfo(0, 1), 0);  // known: not asked again
    EXPECT_EQ(Count("set", 93), 2);
    fake.script("get", {PV_NET_FAILED});
    // With first argument 1 the terminal is asked even though the information is known. The failed
    // read then comes back as -1, not as the lost-link status.
    EXPECT_EQ(TermGetInfo(1, 0), -1);
}

// The reset answer's writer as the RUDA decoder works: the serial number
// copied over the caller's text, at most as many characters as it holds,
// the text ending after the copy; nothing when the answer has none.
EpapFake::Writer SerialAnswer(const std::string& serial) {
    // The copy is bounded by the length of the text the caller passed, not by the serial's length.
    // Over "000000000000" the serial "ABCD" gives "ABCD" followed by the end of the text.
    return [serial](va_list a) {
        char* text = va_arg(a, char*);
        // An empty answer leaves the caller's text exactly as it was passed in.
        if (serial.empty()) return;
        const size_t n = std::min(std::strlen(text), serial.size());
        std::memcpy(text, serial.data(), n);
        text[n] = '\0';
    };
}

// A kept serial is at least twelve characters. Short ones are filled with '0', so "ABCD" becomes
// "ABCD00000000". An empty or all-zero answer, or a failed read, leaves the known number, and the
// length field always follows the kept text.
TEST_F(TerminalCommands, TheResetAnswerKeepsTheTerminalSerialNumber_Mended) {
    const struct {
        const char* name;
        const char* answered;  // "" the answer holds none
        int status;            // of the reset's read
        const char* kept;
    } cases[] = {
        {"a twelve-character number", "TQ0123456789", 0, "TQ0123456789"},
        {"a short number is padded to twelve", "ABCD", 0, "ABCD00000000"},
        {"a long number is kept whole", "SN-0123456789-ABCDEFGHIJKLMNOP-0123", 0, "SN-0123456789-ABCDEFGHIJKLMNOP-0123"},
        {"no number: the one known stays", "", 0, "KNOWN0000001"},
        {"zeros: the one known stays", "000000000000", 0, "KNOWN0000001"},
        {"a failed reset keeps nothing", "TQ0123456789", PV_NET_FAILED, "KNOWN0000001"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CopyField(record->terminalSerialNumber, "KNOWN0000001");
        record->terminalSerialNumberLength = 12;
        fake.writers[152] = SerialAnswer(c.answered);
        // Only the reset's read is made to fail; its status is what TermResetDevice must return.
        if (c.status != 0) fake.script("get", {c.status});
        EXPECT_EQ(TermResetDevice(0, 0x2f), c.status);
        EXPECT_STREQ(record->terminalSerialNumber, c.kept);
        EXPECT_EQ(record->terminalSerialNumberLength, static_cast<int>(std::strlen(c.kept)));
    }
}

// Function 3 gets an answer to the protocol question too, so the cheque reader can be asked after
// the card reader (4) and the display (0). The search stops at the first function that gives a
// usable serial.
TEST_F(TerminalCommands, SerialNumberAskedOfTheReaderThenTheDisplayThenTheChequeReader) {
    fake.protocols[3] = 16;
    fake.copiers[152] = [](va_list a) {
        const int first = va_arg(a, int);
        return std::to_string(first) + "," + std::to_string(va_arg(a, int));
    };
    const struct {
        const char* name;
        std::vector<std::string> answers;  // of functions 4, 0, 3 in turn; "!" fails
        const char* serial;
        const char* asked;  // the functions asked
    } cases[] = {
        {"the card reader gives it", {"RDR123456789"}, "RDR123456789", "4"},
        {"a short one is padded", {"RDR1"}, "RDR100000000", "4"},
        {"the reader gives zeros, the display gives it", {"", "DSP123456789"}, "DSP123456789", "40"},
        {"the reader fails, the cheque reader gives it", {"!", "", "CMC7READER01"}, "CMC7READER01", "403"},
        {"nobody gives one: 36 zeros", {"", "!", ""}, "000000000000000000000000000000000000", "403"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fake.calls.clear();
        size_t next = 0;
        std::vector<int> statuses;
        // Each answer becomes the status of one getEx read in order, and "!" becomes a lost link.
        for (const std::string& a : c.answers) statuses.push_back(a == "!" ? PV_NET_FAILED : 0);
        fake.script("getEx", statuses);
        // The writer steps past "!" entries, which stand for a failed read of that function. This
        // way the next function asked gets the next listed answer, for example "" for the display
        // and "CMC7READER01" for the cheque reader.
        fake.writers[152] = [&](va_list a) {
            while (next < c.answers.size() && c.answers[next] == "!") ++next;
            const std::string answer = next < c.answers.size() ? c.answers[next++] : "";
            SerialAnswer(answer)(a);
        };
        // A stale serial is seeded so the test can see it replaced, including by 36 zeros when no
        // function gives one.
        CopyField(record->terminalSerialNumber, "STALE0000001");
        record->terminalSerialNumberLength = 12;
        EXPECT_EQ(GetTerminalSerialNumber(), 0);
        EXPECT_STREQ(record->terminalSerialNumber, c.serial);
        EXPECT_EQ(record->terminalSerialNumberLength, static_cast<int>(std::strlen(c.serial)));
        std::string asked;
        for (const auto& set : fake.callsOf("set")) {
            EXPECT_EQ(set.command, 152);
            EXPECT_EQ(set.args, "0,33");  // the reset that only tells the number
            asked += std::to_string(set.function);
        }
        EXPECT_EQ(asked, c.asked);
        // Every serial read waits 1000 ms, shorter than the 7000 ms reads seen in the command
        // table.
        for (const auto& read : fake.callsOf("getEx")) EXPECT_EQ(read.timeoutMs, 1000);
        EXPECT_EQ(fake.calls.back().op, "clear");
    }
}

TEST_F(TerminalCommands, SerialNumberTagOfARequest) {
    char message[256];
    // The message is rebuilt and bound again before each call, because AddSerialNumberTag writes
    // the MF tag into the bound buffer.
    const auto bind = [&]() {
        std::strcpy(message, "{SS}R{SV}s0{CD}c1{F}");
        return LoadTagMessage(message, sizeof message, 0);
    };
    // Known: written as it is, the terminal not asked.
    CopyField(record->terminalSerialNumber, "TQ0123456789");
    record->terminalSerialNumberLength = 12;
    fake.calls.clear();
    ASSERT_EQ(bind(), 1);
    EXPECT_EQ(AddSerialNumberTag(), 0);
    EXPECT_NE(std::string(message).find("{MF}TQ0123456789{F}"), std::string::npos) << message;
    EXPECT_TRUE(fake.callsOf("set").empty());
    // Unknown: asked of the terminal first.
    record->terminalSerialNumber[0] = '\0';
    record->terminalSerialNumberLength = 0;
    fake.writers[152] = SerialAnswer("RUDASIM00001");
    ASSERT_EQ(bind(), 1);
    EXPECT_EQ(AddSerialNumberTag(), 0);
    EXPECT_NE(std::string(message).find("{MF}RUDASIM00001{F}"), std::string::npos) << message;
    // A terminal that gives none: 36 zeros, and asked again next time.
    fake.writers[152] = SerialAnswer("");
    fake.calls.clear();
    // A length of 0 marks the serial as unknown, so the next call asks the terminal again even
    // after 36 zeros were written.
    record->terminalSerialNumberLength = 0;
    ASSERT_EQ(bind(), 1);
    EXPECT_EQ(AddSerialNumberTag(), 0);
    EXPECT_NE(std::string(message).find("{MF}" + std::string(36, '0') + "{F}"), std::string::npos) << message;
    fake.calls.clear();
    ASSERT_EQ(bind(), 1);
    EXPECT_EQ(AddSerialNumberTag(), 0);
    EXPECT_FALSE(fake.callsOf("set").empty());
    // A message without room for it: a failure, not a success.
    CopyField(record->terminalSerialNumber, "TQ0123456789");
    record->terminalSerialNumberLength = 12;
    // The request takes 20 characters plus its end in 24 bytes. That leaves 3 bytes, too few for
    // "{MF}" and twelve characters, so the call must return 1.
    char full[24] = "{SS}R{SV}s0{CD}c1{F}";
    ASSERT_EQ(LoadTagMessage(full, sizeof full, 0), 1);
    EXPECT_EQ(AddSerialNumberTag(), 1);
}

// Each holder wait key maps to one screen number sent on command 160. A key not in the table sends
// screen 0.
TEST_F(TerminalCommands, HolderWaitScreens) {
    const struct {
        const char* key;
        const char* screen;
    } cases[] = {{"ZNP_DSP_HOLDER_WAIT_FOR_CARD_IDLE", "1"},
                 {"ZNP_DSP_HOLDER_WAIT_FOR", "2"},
                 {"ZNP_DSP_HOLDER_WAIT_FOR_CARD_OUT", "14"},
                 {"ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", "13"},
                 {"ZNP_DSP_USER_OTHER", "0"}};
    for (const auto& c : cases) {
        fake.calls.clear();
        EXPECT_EQ(TermShowHolderWait(c.key), 0);
        ASSERT_EQ(fake.callsOf("set").size(), 1u);
        EXPECT_EQ(fake.callsOf("set")[0].args, c.screen) << c.key;
    }
    // With any protocol answer other than the fixture's 16 on function 0, the display call refuses
    // and returns -1.
    fake.protocols[0] = 2;
    EXPECT_EQ(TermShowHolderWait("ZNP_DSP_HOLDER_WAIT_FOR"), -1);  // not a RUDA display
}

// The command letter case is ignored ("C2" gives 20). Commands c4 and c40 leave the type as it was
// and return 0, while every other command in the table sets a type and returns 1.
TEST_F(TerminalCommands, TransactionTypeFromTheCommand) {
    const struct {
        const char* cd;
        int type;
    } cases[] = {{"c1", 0}, {"C2", 20}, {"c3", 81}, {"c5", 0}, {"cc", 111}, {"c4", 55}, {"c40", 55}};
    for (const auto& c : cases) {
        CopyField(record->command, c.cd);
        // The type is seeded with 55 before each case, so an unchanged type can be told apart from
        // one that was set.
        record->ctlsTransactionData.type = 55;
        record->ctlsTransactionData.typePresent = 0;
        EXPECT_EQ(SetTransactionTypeFromCommand(), c.type == 55 ? 0 : 1) << c.cd;
        EXPECT_EQ(record->ctlsTransactionData.type, c.type) << c.cd;
    }
}

TEST_F(TerminalCommands, ContactlessStartWaitsForTheAnswerAndEndsOnALostLink_Mended) {
    CopyField(record->command, "c3");
    Options.ClsOnly = 0;
    // Events feed the waits in order. The first wait sees "not yet", and the second gets status 0
    // with event 'A', after which the result is read and the script cleared.
    fake.events.push_back({PV_NOT_YET, 0});
    fake.events.push_back({0, 'A'});
    EXPECT_EQ(TermStartContactless(), 0);
    EXPECT_EQ(Calls(), "set4/131 send wait4 wait4 get4/131 clear");
    // For c3 the type is 81 and marked present, even though the first wait brought nothing.
    EXPECT_EQ(record->ctlsTransactionData.type, 81);  // a credit, whatever happened
    EXPECT_EQ(record->ctlsTransactionData.typePresent, 1);
    // A wait that fails does not repeat for ever: the read reports.
    fake.calls.clear();
    // The wait answers a lost link. The start must then stop waiting after that single wait and
    // report the scripted read failure with its trace.
    fake.events.push_back({PV_NET_FAILED, 0});
    fake.script("get", {PV_NET_FAILED});
    TraceCapture trace;
    EXPECT_EQ(TermStartContactless(), PV_NET_FAILED);
    EXPECT_EQ(fake.callsOf("wait").size(), 1u);
    EXPECT_TRUE(Traced(trace, "[START_CTL_TRS] Recuperation des scripts de START_CTL_TRS echoue (33)"));
}

// The block handed to the contactless start is the request's: amount and
// currency (D10, D0) and the date and time the card reading took. Left
// empty, the terminal's start request could not be built at all.
TEST_F(TerminalCommands, ContactlessStartCarriesTheRequestAmountCurrencyAndDate) {
    CopyField(record->command, "c1");
    Options.ClsOnly = 0;
    record->amountPresent = 1;
    record->amount = 1234;
    record->currencyPresent = 1;
    record->currency = 978;
    CopyField(record->transactionDate, "20261211");
    CopyField(record->transactionTime, "235959");
    // The copier dumps the block given to the command 131 set as amount and currency with their
    // present flags, date, time and type. So the expected text shows each field taken from the
    // record, with type 0 for c1.
    fake.copiers[131] = [](va_list a) {
        const auto* d = va_arg(a, const CtlsTransactionData*);
        return std::to_string(d->amountPresent) + "/" + std::to_string(d->amount) + "/" +
               std::to_string(d->currencyPresent) + "/" + std::to_string(d->currency) + "/" + d->date + "/" +
               d->time + "/" + std::to_string(d->type);
    };
    fake.events.push_back({0, 'A'});
    EXPECT_EQ(TermStartContactless(), 0);
    const auto sets = fake.callsOf("set");
    ASSERT_EQ(sets.size(), 1u);
    EXPECT_EQ(sets[0].args, "1/1234/1/978/20261211/235959/0");
    // The RUDA request built from that block holds the amount in 9F02.
    RudaBytes request;
    // The amount template builds from the same block without error, which needs the fields copied
    // above.
    EXPECT_EQ(RUDA_BuildAmountTemplate(request, &record->ctlsTransactionData, 250), 0);
}

TEST_F(TerminalCommands, CardPresentDetection) {
    Options.ClsOnly = 0;
    // The fake marks one card present on command 100. The detection returns 0 and keeps that count
    // while clearing the rest of the card record.
    fake.writers[100] = [](va_list a) { va_arg(a, CardReadRecord*)->presentCount = 1; };
    EXPECT_EQ(TermDetectCardPresent(&record->cardReadRecord), 0);
    EXPECT_EQ(record->cardReadRecord.presentCount, 1);
    EXPECT_EQ(record->cardReadRecord.chipOptions, 0);  // the record is cleared but its count
    // The echo time-out is set to 500 ms by the detection.
    EXPECT_EQ(record->echoTimeoutMs, 500);
    fake.writers.clear();
    record->cardReadRecord.presentCount = 0;
    // With no writer and the count at 0, no card is seen and the detection returns 1.
    EXPECT_EQ(TermDetectCardPresent(&record->cardReadRecord), 1);
}

TEST_F(TerminalCommands, RecoveryRebootsARudaTerminalOnAProtocolError) {
    // A protocol error in the stored terminal information status is what starts the recovery. A
    // status of 0 leaves the terminal alone, as the end of the test shows.
    record->terminalInfoStatus = PV_PROTO_ERROR;
    TraceCapture trace;
    RecoverTerminalCommunication();
    EXPECT_TRUE(Traced(trace, "[CARD] Erreur communication lecteur, reboot RUDA"));
    const auto sets = fake.callsOf("set");
    ASSERT_FALSE(sets.empty());
    EXPECT_EQ(sets[0].command, 152);
    EXPECT_EQ(sets[0].args, "2,0");  // "9003"
    // The language selection that follows is not built: its status stays.
    EXPECT_EQ(record->terminalInfoStatus, EPAP_SelectLanguage(4, "fr", 2000));
    fake.calls.clear();
    record->terminalInfoStatus = 0;
    RecoverTerminalCommunication();
    EXPECT_EQ(Calls(), "");
}

// The terminal's event waits as the clock sees them: each takes its slice.
int SliceWait(int, int waitMs, char* event) {
    plat::SleepMs(waitMs);
    if (event != nullptr) *event = 0;
    return PV_NOT_YET;
}

TEST_F(TerminalCommands, RestartLeavesAnIdleTerminalAloneAndResetsAnEngagedOne) {
    // When no reset is required, RestartTerminal returns 0 without making a single terminal call.
    record->resetRequired = 0;
    Options.PosGuiOptions = 0;
    EXPECT_EQ(RestartTerminal("9001", 1), 0);
    EXPECT_EQ(Calls(), "");
    record->resetRequired = 1;
    EXPECT_EQ(RestartTerminal("9002", 1), 0);
    ASSERT_EQ(fake.callsOf("set").size(), 2u);
    // The first set is the abort. The reset kind 1 and option 47 follow from the code "9002".
    EXPECT_EQ(fake.callsOf("set")[1].args, "1,47");  // RUDA: the reset of the command layer, hard
    EXPECT_EQ(record->resetRequired, 0);
}

TEST_F(TerminalCommands, RestartOfAnotherTerminalRefusedFourTimesGives18) {
    // With a protocol answer other than 16 on function 4, the restart takes the path that asks for
    // a restart. That path is refused here, since every event wait brings nothing.
    fake.protocols[4] = 2;
    SetTerminalEventWait(&SliceWait);
    record->resetRequired = 1;
    TraceCapture trace;
    // The start time is taken before the restart so the purge of echoes can be seen as at least
    // one 200 ms slice.
    const int64_t start = plat::MonotonicMs();
    EXPECT_EQ(RestartTerminal("9001", 1), PV_PER_ACCES);
    // The echoes were purged first: one slice that brought nothing ends it.
    EXPECT_GE(plat::MonotonicMs() - start, 200);
    EXPECT_TRUE(Traced(trace, "[TRV_71] Demande redemarrage lecteur echoue"));
    // The restart request must be traced exactly four times before the refusal returns
    // PV_PER_ACCES.
    int asked = 0;
    for (const auto& l : trace.Snapshot())
        if (l.find("Demande de redemarrage lecteur") != std::string::npos) ++asked;
    EXPECT_EQ(asked, 4);
}

TEST_F(TerminalCommands, AFastHardRebootIsRepeatedAtMostFifteenTimes) {
    record->rebootKind = kRebootHard;
    TraceCapture trace;
    // The fake's reboot answers come back fast, so each hard reboot is taken as not really done
    // and tried again up to the bound.
    EXPECT_EQ(RebootTerminal(), 0);
    // Each attempt answers after 10 s, under the 20 s of a real hard reboot.
    EXPECT_EQ(Count("set", 152), 1 + kHardRebootRetriesMax);
    // The retry numbers traced stop at #14, and no #15 appears.
    EXPECT_TRUE(trace.Contains("New reboot try #14 because of hard reboot not really performed"));
    EXPECT_FALSE(trace.Contains("New reboot try #15"));
    for (const auto& s : fake.callsOf("set"))
        if (s.command == 152) {
            EXPECT_EQ(s.args, "1,0");  // "9002"
        }
}

TEST_F(TerminalCommands, ASlowHardRebootAndOtherKindsAreNotRepeated) {
    record->rebootKind = kRebootHard;
    // The first two reads fail and the third succeeds, which counts as a real hard reboot, so
    // there is no retry.
    fake.script("get", {PV_NET_FAILED, PV_NET_FAILED, 0});  // the terminal is away 20 s
    EXPECT_EQ(RebootTerminal(), 0);
    EXPECT_EQ(Count("set", 152), 1);
    fake.calls.clear();
    record->rebootKind = kRebootRuda;
    EXPECT_EQ(RebootTerminal(), 0);
    EXPECT_EQ(Count("set", 152), 1);
    // A RUDA reboot is a single reset of kind 2 with option 0 and is never repeated.
    EXPECT_EQ(fake.callsOf("set")[0].args, "2,0");
}

TEST_F(TerminalCommands, FailedRebootsCountInTheFifteenRetries_Mended) {
    record->rebootKind = kRebootHard;
    // The first reboot comes back too fast; every later one is given up
    // (the wait is stopped), so only the bound ends the retries.
    fake.events.push_back({PV_NOT_YET, 0});
    // After the first fast answer, every wait is ended by a reset status. The failed attempts
    // still count toward the bound, so the reboot reports failure after 1 + kHardRebootRetriesMax
    // sets.
    for (int i = 0; i < 100; ++i) fake.events.push_back({PV_PER_RESET, 0});
    TraceCapture trace;
    EXPECT_NE(RebootTerminal(), 0);
    EXPECT_EQ(Count("set", 152), 1 + kHardRebootRetriesMax);
    EXPECT_TRUE(trace.Contains("Reboot failed"));
}

TEST_F(TerminalCommands, RebootKindFromTheRequest) {
    struct Case {
        const char* cd;
        int level;
        const char* tm16;  // "" absent
        int kind;
        int result;
    } cases[] = {
        {"c2h", 9, "2", 0, 1}, {"c2h", 8, "2", 0, 1}, {"c2g", 8, "2", 2, 1}, {"c2g", 7, "3", 0, 1},
        {"c2h", 7, "2", 2, 1}, {"c2g", 3, "", 3, 0},  {"c2h", 6, "", 6, 0},  {"c1", 3, "", 0, 0},
        {"c2g", 7, "", 0, 0},  {"c2g", 2, "0", 2, 0},
    };
    // rebootKind is not reset between cases, so each expected kind is the value left after this
    // call, on top of what the previous case set.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cd) + " " + std::to_string(c.level) + " " + c.tm16);
        Options.LoginLogoffRebootLevel = c.level;
        CopyField(record->command, c.cd);
        char request[200];
        // The TM16 tag is put in the request only when the case gives it a value, so "" tests a
        // request without it.
        std::snprintf(request, sizeof request, "{SS}R{SV}s0{CD}%s%s%s{F}", c.cd, *c.tm16 ? "{TM16}" : "", c.tm16);
        ASSERT_EQ(TAG_InitRead(request, sizeof request, 0), 1);
        EXPECT_EQ(SetRebootKindFromRequest(), c.result);
        EXPECT_EQ(record->rebootKind, c.kind);
    }
}

TEST_F(TerminalCommands, PadResetOfAFreeTerminalOnlyClearsTheTransaction) {
    // A free terminal (no reset required) is not spoken to. Only the loop state, the step and the
    // card count are cleared, and the abort code and authorisation mode are set.
    record->resetRequired = 0;
    CopyField(record->service, "s0");
    Options.IsConcurrentCheckCard = 0;
    context->loopState = 40;
    record->step = 3;
    record->cardReadRecord.presentCount = 1;
    ResetPad(0);
    EXPECT_EQ(fake.callsOf("set").size(), 0u);
    EXPECT_EQ(fake.callsOf("wait").size(), 0u);
    EXPECT_EQ(context->loopState, 0);
    EXPECT_EQ(record->step, 0);
    EXPECT_EQ(context->abortCode, 3);
    EXPECT_EQ(context->authorisationMode, -1);
    EXPECT_EQ(record->cardReadRecord.presentCount, 0);
}

TEST_F(TerminalCommands, PadResetOfAnEngagedRudaTerminal) {
    record->resetRequired = 1;
    // One event answers the wait of the reset sequence. The pad reset then traces, makes the abort
    // and the soft "9001" reset, and clears resetRequired.
    fake.events.push_back({0, 'A'});
    TraceCapture trace;
    ResetPad(0);
    EXPECT_TRUE(Traced(trace, "[PAD] Remis a zero"));
    const auto sets = fake.callsOf("set");
    ASSERT_EQ(sets.size(), 2u);
    EXPECT_EQ(sets[1].args, "0,47");  // "9001"
    EXPECT_EQ(record->resetRequired, 0);
}

}  // namespace
