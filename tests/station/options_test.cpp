// Options files read through a real session on a copy of the example tree:
// every key's conversion, default and range, the kept values, the forced
// values, the values written back and the logger levels.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "app/main_loop.h"
#include "app/startup.h"
#include "core/param_file.h"
#include "core/trace.h"
#include "periph/console_windows.h"
#include "station/display_zones.h"
#include "station/eft_context.h"
#include "station/options.h"
#include "station/server_box.h"
#include "support/config_tree.h"
#include "support/session_tree.h"
#include "support/signed_file.h"
#include "support/trace_capture.h"
#include "support/trv_process.h"

namespace {

using testsupport::ReadFileText;

// 1 when the file's signature record matches its content.
int SignatureOf(const std::string& path) {
    // FILE_GetRecordSignat is asked only after FILE_OpenReadClose reports a positive result. A
    // file that cannot be opened or read returns -9, so a test expecting 1 fails both on a bad
    // signature and on an unreadable file.
    KTDK_FILE* file = FILE_NewFile(path.c_str());
    int result = -9;
    if (FILE_OpenReadClose(file) > 0) result = FILE_GetRecordSignat(file);
    // The file object is freed on both paths, including when the read failed.
    FILE_FreeFile(file);
    return result;
}

// Each test gets its own copy of the example tree, freshly set default options, a unique station
// and an open session on that tree. Options files are then rewritten and reloaded with
// TOC_LoadOptions inside the same session.
class OptionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal assertion in SetUp makes gtest skip the test body, so no test runs against a
        // tree that failed to copy or a session that did not open.
        ASSERT_TRUE(tree.ok());
        // Defaults are set first, then the station and the tree are chosen, and only then is the
        // session opened, since TOC_OpenSession reads the tree named by UseTreeForSession.
        InitDefaultOptions();
        g_processOptions.station = testsupport::UniqueStation();
        testsupport::UseTreeForSession(tree.str());
        ASSERT_EQ(TOC_OpenSession(), 1);
    }
    // Runs after every test, including one whose assertions failed, so the session of one test is
    // never left open for the next.
    void TearDown() override { ShutdownClient(); }

    // Writes "znpop" with these lines, CR LF and a valid signature record.
    void WriteZnpop(const std::vector<std::string>& lines) { WriteFile(znpop(), lines); }
    // Static and path-taking so that tests can also write other signed files of the tree, such as
    // WPAF/param_00.wt.
    static void WriteFile(const std::string& path, const std::vector<std::string>& lines) {
        testsupport::WriteSignedFile(path, lines);
    }
    // The path lies inside this test's copy of the tree, so writing it never touches the example
    // tree itself.
    std::string znpop() const { return tree.file("WPAF/znpop_00.wt"); }

    // Built before SetUp runs; ok() is checked there before anything uses the copy.
    testsupport::ConfigTree tree;
};

// Numbers are turned into strings so that numeric and text fields share one KeyCase shape and one
// EXPECT_EQ.
std::string Num(long v) { return std::to_string(v); }

// One row per key and file text, from the table of keys: the value expected
// after a load of a file holding only that line (nullptr text: key absent).
struct KeyCase {
    // Key name written between "[" and ":" in the options line.
    const char* key;
    // Text after the colon; nullptr writes a file with no line for the key, which tests its
    // default.
    const char* text;
    // Reads the field from the live global Options after the load, turned into a string.
    std::function<std::string()> value;
    // String form of the value the field must hold after that load.
    std::string expected;
};

}  // namespace

// Each row writes a file holding at most one key line, so every other key is at its default. An
// absent-key row that follows a set row of the same key, such as CardPrintingFormat or Lieu, shows
// that a reload puts the default back.
TEST_F(OptionsTest, EveryKeyWithItsConversionDefaultAndRange) {
    // A reference, not a copy, so the lambdas see the values set by each TOC_LoadOptions.
    OptionValues& o = Options;
    // 40 characters, eight more than the 32 that Lieu keeps; the table expects the first 32.
    const std::string fortyL(40, 'L');
    // Worked rows: "4C" is read as hex, 0x4C = 76. "  -25xyz" skips the leading spaces and stops
    // at the junk, giving -25. Out-of-range values fall back to defaults, as with "-1" becoming
    // 978. Iso2ControlLevel and ActivateFIRAI keep the input modulo 256 as a signed byte: 300 -
    // 256 = 44 and 200 - 256 = -56. UploadTime "126045" (minute 60) and UploadDate "20240230" are
    // refused, while the leap day 20240229 is kept. "USDOLLAR" keeps "USD". Beneficiaire pads
    // "SOCIETE" with 25 spaces to 32 characters. The TeleMaintenanceMaxSize default is 16 × 1024 ×
    // 1024.
    const std::vector<KeyCase> cases = {
        {"PosGuiOptions", "4C", [&] { return Num(o.PosGuiOptions); }, "76"},
        {"PosGuiOptions", nullptr, [&] { return Num(o.PosGuiOptions); }, "0"},
        {"PosTicketMode", "1", [&] { return Num(o.PosTicketMode); }, "1"},
        {"PosTicketMode", nullptr, [&] { return Num(o.PosTicketMode); }, "3"},
        {"SpecialMenu", "1", [&] { return Num(o.SpecialMenu); }, "1"},
        {"SpecialMenu", "2", [&] { return Num(o.SpecialMenu); }, "0"},
        {"OfflinePaymentType", nullptr, [&] { return Num(o.OfflinePaymentType); }, "10"},
        {"OfflineTotalTrs", nullptr, [&] { return Num(o.OfflineTotalTrs); }, "-1"},
        {"OfflineTotalAmount", "  -25xyz", [&] { return Num(o.OfflineTotalAmount); }, "-25"},
        {"NumericalCurrency", "-1", [&] { return Num(o.NumericalCurrency); }, "978"},
        {"NumericalCurrency", "840", [&] { return Num(o.NumericalCurrency); }, "840"},
        {"CurrencyDecimalPosition", "0", [&] { return Num(o.CurrencyDecimalPosition); }, "0"},
        {"AlphabeticalCurrency", "USDOLLAR", [&] { return std::string(o.AlphabeticalCurrency); }, "USD"},
        {"AlphabeticalCurrency", nullptr, [&] { return std::string(o.AlphabeticalCurrency); }, "EUR"},
        {"OfflineTicket", nullptr, [&] { return Num(o.OfflineTicket); }, "7"},
        {"OfflineTimeout", "-5", [&] { return Num(o.OfflineTimeout); }, "0"},
        {"OfflineMsgDisplayTime", "abc", [&] { return Num(o.OfflineMsgDisplayTime); }, "2000"},
        {"OfflineMsgDisplayTime", "1500", [&] { return Num(o.OfflineMsgDisplayTime); }, "1500"},
        {"OfflineMaxAmount", "0", [&] { return Num(o.OfflineMaxAmount); }, "50000"},
        {"OfflineMaxAmount", "12000", [&] { return Num(o.OfflineMaxAmount); }, "12000"},
        {"OfflineCTLSMaxAmount", "0", [&] { return Num(o.OfflineCTLSMaxAmount); }, "3000"},
        {"Enseigne", "MAGASIN", [&] { return std::string(o.Enseigne); }, "MAGASIN"},
        {"UploadTime", "1230", [&] { return std::string(o.UploadTime); }, ""},
        {"UploadTime", "123045", [&] { return std::string(o.UploadTime); }, "123045"},
        {"UploadTime", "126045", [&] { return std::string(o.UploadTime); }, ""},
        {"UploadDate", "20240230", [&] { return std::string(o.UploadDate); }, ""},
        {"UploadDate", "20240229", [&] { return std::string(o.UploadDate); }, "20240229"},
        {"AbortOnPinPad", nullptr, [&] { return Num(o.AbortOnPinPad); }, "1"},
        {"DetectionTimeout", "0", [&] { return Num(o.DetectionTimeout); }, "30000"},
        {"DetectionTimeout", "500", [&] { return Num(o.DetectionTimeout); }, "500"},
        {"RemovalTimeout", "-3", [&] { return Num(o.RemovalTimeout); }, "30000"},
        {"CardRemovalMode", "0", [&] { return Num(o.CardRemovalMode); }, "0"},
        {"CardRemovalMode", "7", [&] { return Num(o.CardRemovalMode); }, "1"},
        {"IsoReadMode", "2", [&] { return Num(o.IsoReadMode); }, "2"},
        {"IsoReadMode", "3", [&] { return Num(o.IsoReadMode); }, "0"},
        {"Iso2ControlLevel", "300", [&] { return Num(o.Iso2ControlLevel); }, "44"},
        {"Iso2ControlLevel", "200", [&] { return Num(o.Iso2ControlLevel); }, "-56"},
        {"Iso2ControlLevel", nullptr, [&] { return Num(o.Iso2ControlLevel); }, "3"},
        {"Iso2MaximalTries", "-1", [&] { return Num(o.Iso2MaximalTries); }, "0"},
        {"SafeReset", "4", [&] { return Num(o.SafeReset); }, "4"},
        {"TicketValidationTimeout", nullptr, [&] { return Num(o.TicketValidationTimeout); }, "10000"},
        {"CardPrintingFormat", "%A %B", [&] { return std::string(o.CardPrintingFormat ? o.CardPrintingFormat : "(null)"); }, "%A %B"},
        {"CardPrintingFormat", nullptr, [&] { return std::string(o.CardPrintingFormat ? o.CardPrintingFormat : "(null)"); }, "(null)"},
        {"Beneficiaire", "SOCIETE", [&] { return std::string(o.Beneficiaire); }, "SOCIETE" + std::string(25, ' ')},
        {"Lieu", fortyL.c_str(), [&] { return std::string(o.Lieu); }, std::string(32, 'L')},
        {"Lieu", nullptr, [&] { return std::string(o.Lieu); }, std::string(32, ' ')},
        {"Cmc7Print", "0", [&] { return Num(o.Cmc7Print); }, "0"},
        {"Cmc7Print", nullptr, [&] { return Num(o.Cmc7Print); }, "1"},
        {"ConnectedMode", "1", [&] { return Num(o.ConnectedMode); }, "1"},
        {"IlotLabel", "ILOT 3", [&] { return std::string(o.IlotLabel); }, "ILOT 3"},
        {"AddPosNumber", "2", [&] { return Num(o.AddPosNumber); }, "0"},
        {"ServerIdentifierOffset", "-4", [&] { return Num(o.ServerIdentifierOffset); }, "0"},
        {"ClsVersion", "2", [&] { return Num(o.ClsVersion); }, "2"},
        {"TransactionNumber", "0", [&] { return std::string(o.TransactionNumber); }, "000"},
        {"TransactionNumber", "00042", [&] { return std::string(o.TransactionNumber); }, "00042"},
        {"NumTrsMonCaisse", "0000", [&] { return std::string(o.NumTrsMonCaisse); }, ""},
        {"NumTrsMonCaisse", "0012", [&] { return std::string(o.NumTrsMonCaisse); }, "0012"},
        {"MandatoryAmount", "1", [&] { return Num(o.MandatoryAmount); }, "1"},
        {"ActivateFIRAI", "300", [&] { return Num(o.ActivateFIRAI); }, "44"},
        {"ActivateFIRAI", "-1", [&] { return Num(o.ActivateFIRAI); }, "0"},
        {"AskCardInsertAfterReboot", nullptr, [&] { return Num(o.AskCardInsertAfterReboot); }, "1"},
        {"DirectServerConnection", "2", [&] { return Num(o.DirectServerConnection); }, "0"},
        {"DirectServerConnection", "1", [&] { return Num(o.DirectServerConnection); }, "1"},
        {"ShutdownTerminalWhenTransactionCompleted", "1", [&] { return Num(o.ShutdownTerminalWhenTransactionCompleted); }, "1"},
        {"OfflineModeInhibitAbort", "3", [&] { return Num(o.OfflineModeInhibitAbort); }, "0"},
        {"NetResourceIndexToUse", "998", [&] { return Num(o.NetResourceIndexToUse); }, "998"},
        {"NetResourceIndexToUse", "999", [&] { return Num(o.NetResourceIndexToUse); }, "0"},
        {"NetResourceIndexToUse", "-1", [&] { return Num(o.NetResourceIndexToUse); }, "0"},
        {"IsServerCompatibleV2", "2", [&] { return Num(o.IsServerCompatibleV2); }, "1"},
        {"IsServerCompatibleV2", "0", [&] { return Num(o.IsServerCompatibleV2); }, "0"},
        {"LastPOSNumberUsed", "12", [&] { return std::string(o.LastPOSNumberUsed); }, "12"},
        {"PhysicalFileNameSearchCalculation", "5", [&] { return Num(o.PhysicalFileNameSearchCalculation); }, "1"},
        {"OfflineTroncatePANLevel", "-2", [&] { return Num(o.OfflineTroncatePANLevel); }, "0"},
        {"OfflineFlashInfoBehavior", "n", [&] { return std::string(1, o.OfflineFlashInfoBehavior); }, "N"},
        {"OfflineFlashInfoBehavior", "X", [&] { return std::string(1, o.OfflineFlashInfoBehavior); }, "B"},
        {"OfflineTransactionNumber", "042999", [&] { return std::string(o.OfflineTransactionNumber); }, "042"},
        {"ActivateMuteCardRemovalEnd", "3", [&] { return Num(o.ActivateMuteCardRemovalEnd); }, "0"},
        {"ActivateMuteCardRemovalEnd", "2", [&] { return Num(o.ActivateMuteCardRemovalEnd); }, "2"},
        {"ActivateInteroper", "257", [&] { return Num(o.ActivateInteroper); }, "1"},
        {"ActivateInteroper", "2", [&] { return Num(o.ActivateInteroper); }, "0"},
        {"TrsUploadNbRetryOnFail", "100", [&] { return Num(o.TrsUploadNbRetryOnFail); }, "0"},
        {"TrsUploadNbRetryOnFail", "99", [&] { return Num(o.TrsUploadNbRetryOnFail); }, "99"},
        {"OfflineTDenial", nullptr, [&] { return std::string(o.OfflineTDenial); }, "DC70B80000"},
        {"OfflineTDenial", "0000000000", [&] { return std::string(o.OfflineTDenial); }, "0000000000"},
        {"SimulCardDetection", "1", [&] { return Num(o.SimulCardDetection); }, "1"},
        // Tele-maintenance.
        {"TeleMaintenanceMaxSize", nullptr, [&] { return Num(o.TeleMaintenanceMaxSize); }, "16777216"},
        {"TeleMaintenanceMaxSize", "4096", [&] { return Num(o.TeleMaintenanceMaxSize); }, "4096"},
        {"TeleMaintenanceMaxSize", "0", [&] { return Num(o.TeleMaintenanceMaxSize); }, "16777216"},
        {"TeleMaintenanceMaxSize", "-5", [&] { return Num(o.TeleMaintenanceMaxSize); }, "16777216"},
    };
    // Every iteration rewrites the whole file, so only the current row's key is present when
    // TOC_LoadOptions runs.
    for (const KeyCase& c : cases) {
        std::vector<std::string> lines;
        // The line format is "[key:text]"; with no line the file holds only its signature record.
        if (c.text != nullptr) lines.push_back(std::string("[") + c.key + ":" + c.text + "]");
        WriteZnpop(lines);
        // 0 is the success result of a load here; ASSERT stops the whole table at the first failed
        // load rather than comparing stale values.
        ASSERT_EQ(TOC_LoadOptions(), 0);
        // The failure message names the key and the text, or "(absent)", because many rows share a
        // key.
        EXPECT_EQ(c.value(), c.expected) << c.key << " = " << (c.text ? c.text : "(absent)");
    }
}

// Language and country come from WPAF/param_00.wt, not from "znpop". NumericalLanguage 40 is
// refused and gives 250, while 826 is kept. CountryCode 56 is kept. Whichever key is absent gives
// 250, and so does an empty file.
TEST_F(OptionsTest, ParamFileLanguageAndCountry) {
    const struct {
        std::vector<std::string> lines;
        int language, country;
    } cases[] = {
        {{"[NumericalLanguage:40]", "[CountryCode:56]"}, 250, 56},
        {{"[NumericalLanguage:826]"}, 826, 250},
        {{}, 250, 250},
    };
    for (const auto& c : cases) {
        // Each case rewrites the whole param file and signs it like the options file.
        WriteFile(tree.file("WPAF/param_00.wt"), c.lines);
        ASSERT_EQ(TOC_LoadOptions(), 0);
        EXPECT_EQ(Options.NumericalLanguage, c.language);
        EXPECT_EQ(Options.CountryCode, c.country);
    }
}

// Three successive loads show which keys go back to their defaults when absent and which survive
// from an earlier load.
TEST_F(OptionsTest, ReloadResetsDefaultsAndKeepsKeptValues) {
    // "CleanTicket:5,7" carries two extra numbers after the first value.
    WriteZnpop({"[DetectionTimeout:500]", "[LogSize:64]", "[ClsOnly:1]", "[RangePOSForbidden:5-9]",
                "[TradingNameSpecificBehavior:ENSEIGNE]", "[CleanTicket:5,7]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_EQ(Options.LogSize, 64);
    // LogSize is also copied into the EFT context, as logSizeKb.
    EXPECT_EQ(GetEftContext()->logSizeKb, 64);
    // The form "5,7" sets CleanTicket to 1 and the two numbers to CleanTicketBefore and
    // CleanTicketCut.
    EXPECT_EQ(Options.CleanTicket, 1);
    EXPECT_EQ(Options.CleanTicketBefore, 5);
    EXPECT_EQ(Options.CleanTicketCut, 7);

    // The second file drops every key of the first except CleanTicket.
    WriteZnpop({"[CleanTicket:12]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_EQ(Options.DetectionTimeout, 30000);  // back to its default
    EXPECT_EQ(Options.LogSize, 64);              // kept
    EXPECT_EQ(Options.ClsOnly, 1);               // kept
    ASSERT_NE(Options.RangePOSForbidden, nullptr);
    EXPECT_STREQ(Options.RangePOSForbidden, "5-9");  // never reset
    EXPECT_STREQ(Options.TradingNameSpecificBehavior, "ENSEIGNE");
    EXPECT_EQ(Options.CleanTicket, 12);  // the two numbers stay as they were
    EXPECT_EQ(Options.CleanTicketBefore, 5);
    EXPECT_EQ(Options.CleanTicketCut, 7);

    // Third load: RangePOSForbidden is given again and CleanTicket takes the value 1 without
    // numbers.
    WriteZnpop({"[CleanTicket:1]", "[RangePOSForbidden:1-2]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_EQ(Options.CleanTicket, 1);
    // Unlike "12" in the second load, "1" alone brings CleanTicketBefore back to 0.
    EXPECT_EQ(Options.CleanTicketBefore, 0);
    // RangePOSForbidden is kept when absent but replaced when present.
    EXPECT_STREQ(Options.RangePOSForbidden, "1-2");
}

// With DonationVersion 2, DirectServerConnection becomes 1 even though the file says 0. The
// warning is logged once per load and does not pile up across loads.
TEST_F(OptionsTest, DonationVersion2ForcesDirectServerConnectionOncePerLoad) {
    WriteZnpop({"[DonationVersion:2]", "[DirectServerConnection:0]"});
    // Two loads of the same file check that the second load forces the value again and warns again
    // exactly once.
    for (int load = 0; load < 2; ++load) {
        // The capture lives inside the loop body, so each load's trace lines are counted on their
        // own.
        testsupport::TraceCapture capture;
        ASSERT_EQ(TOC_LoadOptions(), 0);
        EXPECT_EQ(Options.DirectServerConnection, 1);
        int warnings = 0;
        // A line counts only if it has the warning tag, the [LOAD] tag and the warning text
        // together.
        for (const std::string& line : capture.lines())
            if (line.find("<< WARN. >>") != std::string::npos &&
                line.find("[LOAD]") != std::string::npos &&
                line.find("Forcage Direct Serveur connexion a 1 car Donation v2") != std::string::npos)
                ++warnings;
        EXPECT_EQ(warnings, 1);
    }
}

// When the file lacks OfflineTransactionNumber, the load sets "001" and writes the key back into
// the file next to the existing lines.
TEST_F(OptionsTest, MissingOfflineTransactionNumberIsWrittenBackSigned) {
    WriteZnpop({"[ConnectedMode:1]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_STREQ(Options.OfflineTransactionNumber, "001");
    const std::string text = ReadFileText(znpop());
    // The existing line is kept, and it ends with CR LF like the lines written by WriteSignedFile.
    EXPECT_NE(text.find("[ConnectedMode:1]\r\n"), std::string::npos);
    EXPECT_NE(text.find("[OfflineTransactionNumber:001]\r\n"), std::string::npos);
    // After the rewrite the signature record matches the new content again.
    EXPECT_EQ(SignatureOf(znpop()), 1);
}

// WriteOption changes a key already in the file and adds one that was absent. The next load reads
// both and leaves the untouched key as it was.
TEST_F(OptionsTest, WriteOptionIsReadBackByTheNextLoad) {
    WriteZnpop({"[NetResourceIndexToUse:3]", "[Enseigne:A]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    // 1 is the success result of WriteOption.
    EXPECT_EQ(WriteOption("NetResourceIndexToUse", "5"), 1);
    // NumTrsMonCaisse is not in the file before this call.
    EXPECT_EQ(WriteOption("NumTrsMonCaisse", "0007"), 1);
    // The file is re-signed after the two writes; otherwise the next load would read a file whose
    // signature does not match.
    EXPECT_EQ(SignatureOf(znpop()), 1);
    ASSERT_EQ(TOC_LoadOptions(), 0);
    EXPECT_EQ(Options.NetResourceIndexToUse, 5);
    EXPECT_STREQ(Options.NumTrsMonCaisse, "0007");
    // Enseigne was never written by WriteOption and survives the rewrites.
    EXPECT_STREQ(Options.Enseigne, "A");
}

// For each fixed-size text field, a value of exactly the field's size is kept, and one character
// more is refused with a trace naming the key.
TEST_F(OptionsTest, OverLongFixedTextsAreRefusedWithATrace) {
    const struct {
        const char* key;
        // Characters, not counting a terminator; NumTrsMonCaisse takes "1111" but refuses "22222".
        size_t area;  // characters the field holds
        std::function<std::string()> value;
    } cases[] = {
        {"TransactionNumber", 5, [] { return std::string(Options.TransactionNumber); }},
        {"NumTrsMonCaisse", 4, [] { return std::string(Options.NumTrsMonCaisse); }},
        {"LastPOSNumberUsed", 7, [] { return std::string(Options.LastPOSNumberUsed); }},
        {"DeactivateCardRemovalFor", 200, [] { return std::string(Options.DeactivateCardRemovalFor); }},
        {"IdleBehaviour", 10240, [] { return std::string(Options.IdleBehaviour); }},
        {"ThirdServerIlotLabel", 60, [] { return std::string(Options.ThirdServerIlotLabel); }},
        {"IlotLabel", 60, [] { return std::string(Options.IlotLabel); }},
        {"Enseigne", 60, [] { return std::string(Options.Enseigne); }},
    };
    for (const auto& c : cases) {
        // Different fill characters ('1' then '2') let the refusal check tell the long value apart
        // from the one kept by the first load.
        const std::string fits(c.area, '1');
        WriteZnpop({std::string("[") + c.key + ":" + fits + "]"});
        ASSERT_EQ(TOC_LoadOptions(), 0);
        EXPECT_EQ(c.value(), fits) << c.key;

        const std::string tooLong(c.area + 1, '2');
        WriteZnpop({std::string("[") + c.key + ":" + tooLong + "]"});
        // Created after the file is written and before the load, so it holds only that load's
        // trace.
        testsupport::TraceCapture capture;
        ASSERT_EQ(TOC_LoadOptions(), 0);
        // The test pins only that the refused text is not stored and that whatever is left fits
        // the field, not which value remains.
        EXPECT_NE(c.value(), tooLong) << c.key;
        EXPECT_LE(c.value().size(), c.area) << c.key;
        EXPECT_TRUE(capture.Contains(std::string("Option ") + c.key + " trop longue")) << c.key;
    }
}

// LogLevel sets the general level, LogLoggers names loggers, and LogLevel-<name> sets one named
// logger.
TEST_F(OptionsTest, LoggerLevelsFromTheOptionsFile) {
    WriteZnpop({"[LogLevel:WARN]", "[LogLoggers:openssl;second]", "[LogLevel-openssl:ERROR]"});
    ASSERT_EQ(TOC_LoadOptions(), 0);
    WSysLoggerLevels* levels = WSysProcessLoggerLevels();
    ASSERT_NE(levels, nullptr);
    EXPECT_EQ(levels->at("openssl"), WLOG_ERROR);
    // "second" is named in LogLoggers but has no level key of its own, and it gets WLOG_UNKNOWN
    // rather than the general WARN.
    EXPECT_EQ(levels->at("second"), WLOG_UNKNOWN);
    // "wsyserror", not listed in LogLoggers, takes the general LogLevel.
    EXPECT_EQ(levels->at("wsyserror"), WLOG_WARN);
}

// A param file that cannot be read or created makes the load return 1, yet the values from "znpop"
// are still applied.
TEST_F(OptionsTest, UnreadableParamFileReturns1AndKeepsZnpopValues) {
    WriteZnpop({"[ConnectedMode:1]"});
    std::filesystem::remove(tree.file("WPAF/param_00.wt"));
    // A directory put at the file's path makes both reading and creating the file fail.
    std::filesystem::create_directory(tree.file("WPAF/param_00.wt"));  // cannot be read nor made
    // 1 here, against 0 for a normal load in the other tests.
    EXPECT_EQ(TOC_LoadOptions(), 1);
    EXPECT_EQ(Options.ConnectedMode, 1);
}

// The session fails with -7 when the options cannot be read; without its
// display texts it goes on (below).
TEST(SessionOpening, UnusableOptionsFilesFailTheSession) {
    // No fixture here: each case builds its own tree and opens its own session, because the files
    // must be removed before the session opens.
    const struct {
        const char* removed;
        int expected;
    } cases[] = {{"WPAF", -7}, {nullptr, 1}};
    for (const auto& c : cases) {
        testsupport::ConfigTree tree;
        ASSERT_TRUE(tree.ok());
        // remove_all deletes the whole directory, options files included.
        if (c.removed != nullptr) std::filesystem::remove_all(tree.file(c.removed));
        InitDefaultOptions();
        g_processOptions.station = testsupport::UniqueStation();
        testsupport::UseTreeForSession(tree.str());
        EXPECT_EQ(TOC_OpenSession(), c.expected) << (c.removed ? c.removed : "(all there)");
        // Shut down on every iteration so that the next case opens a fresh session.
        ShutdownClient();
    }
}

// Without its text directory the station opens with degraded texts: a
// warning in the trace, and text ids shown where the texts would be.
TEST(SessionOpening, MissingTextDirectoryLeavesTheStationRunning_Mended) {
    testsupport::ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    std::filesystem::remove_all(tree.file("WTXT"));
    InitDefaultOptions();
    g_processOptions.station = testsupport::UniqueStation();
    testsupport::UseTreeForSession(tree.str());
    testsupport::TraceCapture trace;
    // With WTXT removed the session still returns 1.
    ASSERT_EQ(TOC_OpenSession(), 1);
    EXPECT_TRUE(trace.Contains("Textes d'affichage indisponibles"));
    char title[64] = "";
    // Asking for a text returns -1 when the texts are unavailable.
    EXPECT_EQ(TOC_GetPosmTexts("ZNP_DSP_TITLE_DEBIT", title, nullptr, nullptr, sizeof title), -1);
    CSIBox* box = GetEftContext()->box;
    // V5 is added by hand so that TOC_DisplayById has a window to write into.
    ASSERT_EQ(KTS_AddWindow(box, "V5", 2, 40), 1);
    EXPECT_EQ(TOC_DisplayById("V5", "ZNP_DSP_TITLE_DEBIT", "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN"), 0);
    const KT_TEXT_WINDOW* window = KTS_GetWindow(box, "V5");
    ASSERT_NE(window, nullptr);
    const char* second = TWI_GetLine(window, 1);
    ASSERT_NE(second, nullptr);
    // 31 is the length of "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN", so only the id itself is compared and
    // whatever follows on the line is ignored.
    EXPECT_EQ(std::string(second, 31), "ZNP_DSP_HOLDER_WAIT_FOR_CARD_IN");
    ShutdownClient();
}

// A missing options file in an existing directory is created holding only a
// signature record: the defaults apply and "001" is written into it.
TEST(SessionOpening, MissingOptionsFileIsCreatedWithDefaults) {
    testsupport::ConfigTree tree;
    ASSERT_TRUE(tree.ok());
    // Only the file goes; the WPAF directory stays, unlike the -7 case above.
    std::filesystem::remove(tree.file("WPAF/znpop_00.wt"));
    InitDefaultOptions();
    g_processOptions.station = testsupport::UniqueStation();
    testsupport::UseTreeForSession(tree.str());
    ASSERT_EQ(TOC_OpenSession(), 1);
    // 30000 is the DetectionTimeout default also seen in the key table.
    EXPECT_EQ(Options.DetectionTimeout, 30000);
    EXPECT_NE(ReadFileText(tree.file("WPAF/znpop_00.wt")).find("[OfflineTransactionNumber:001]"),
              std::string::npos);
    ShutdownClient();
}
