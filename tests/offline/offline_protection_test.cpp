// Card data of the offline records checked against the openssl tool: the
// RSA-OAEP enciphered tags read back with the private key, the hash equal
// to `openssl dgst -sha256` of the text the record stands for, the clear
// number restored in a version-1 record, the track-2 image and the hot
// list on files made by the test.
#include "offline/offline_protection.h"

#include <gtest/gtest.h>
#include <openssl/crypto.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/card_masking.h"
#include "core/crypto.h"
#include "core/tag_buffer.h"
#include "station/eft_context.h"
#include "support/hot_list.h"
#include "support/openssl_cli.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using testsupport::OpensslBytes;

int Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return testsupport::RunProgram(args);
}

// Reads the whole file as bytes. A file that cannot be opened gives an empty string, because the
// failed stream yields an empty iterator range.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file. The temporary stream is flushed and closed at the end of the
// statement, so a following read sees the data.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Writes two lower-case hex digits per byte, for example {0x01, 0xAB} gives "01ab". The three-byte
// buffer holds two digits and snprintf's terminator.
std::string HexOf(const unsigned char* bytes, size_t n) {
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(b, sizeof b, "%02x", bytes[i]);
        out += b;
    }
    return out;
}

// Converts pairs of hex digits back to bytes. The i + 1 < size bound drops an odd trailing digit,
// so "abc" gives the single byte 0xab. std::stoi throws on a pair that is not hex.
std::string FromHex(const std::string& hex) {
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return out;
}

// Every value of a tag in a tag message, in order.
std::vector<std::string> TagValues(const std::string& message, const std::string& code) {
    std::vector<std::string> values;
    const std::string key = "{" + code + "}";
    // The key includes both braces, so "{D8Z}" never matches a longer code that begins with D8Z.
    // Each value runs to the next '{'. When no '{' follows, npos - from makes substr take the rest
    // of the message. The search restarts one character after the match, which finds every
    // occurrence.
    for (size_t at = message.find(key); at != std::string::npos; at = message.find(key, at + 1)) {
        const size_t from = at + key.size();
        values.push_back(message.substr(from, message.find('{', from) - from));
    }
    return values;
}

std::string Sha256HexOf(const std::string& text) {
    // With -r, openssl prints the 64-digit hex digest first, followed by the input name, so the
    // first 64 characters are the digest. On failure, a marker that never equals a digest makes
    // the comparison fail.
    auto out = testsupport::OpensslOutput({"dgst", "-sha256", "-r"}, OpensslBytes(text.begin(), text.end()), true);
    return out ? out->substr(0, 64) : "<openssl failed>";
}

// A context whose main path is a temporary tree with "WCERT", the
// transaction record cleared, and the tag writer bound to the server
// request. The key pairs are made once for the suite.
class OfflineProtection : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Runs once for the suite. The 2048-bit private key deciphers the tags. pkcs1.pem and
        // spki.pem are two PEM forms of that key's public half. small.pem is the public half of
        // the 1024-bit key, used to force a block that is too small.
        keys_ = new testsupport::TempDir;
        for (int bits : {2048, 1024})
            ASSERT_EQ(Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:" + std::to_string(bits),
                               "-out", Key(bits)}),
                      0);
        ASSERT_EQ(Openssl({"rsa", "-in", Key(2048), "-RSAPublicKey_out", "-out", keys_->file("pkcs1.pem")}), 0);
        ASSERT_EQ(Openssl({"pkey", "-in", Key(2048), "-pubout", "-out", keys_->file("spki.pem")}), 0);
        ASSERT_EQ(Openssl({"pkey", "-in", Key(1024), "-pubout", "-out", keys_->file("small.pem")}), 0);
    }
    static void TearDownTestSuite() {
        delete keys_;
        keys_ = nullptr;
    }
    // Path of the private key of the given size in the shared key directory, for example
    // k2048.pem.
    static std::string Key(int bits) { return keys_->file("k" + std::to_string(bits) + ".pem"); }

    // The main path is set before the context is installed. WCERT is then created under it, which
    // is where the certificate file is looked up. The previous context is kept so TearDown can
    // restore it. mkdir succeeds because each test gets a fresh dir.
    void SetUp() override {
        context = NewEftoc(1, 1);
        ASSERT_NE(context, nullptr);
        ASSERT_EQ(EFTOC_SetMainPath(context, dir.str().c_str()), 1);
        previous = GetEftContext();
        SetEftContext(context);
        record = OpenTransactionRecord();
        std::memset(record, 0, sizeof *record);
        ASSERT_EQ(mkdir(dir.file("WCERT").c_str(), 0700), 0);
        UsePublicKey("spki.pem");
        ASSERT_EQ(TAG_InitWrite(context->serverRequest, sizeof context->serverRequest, 1), 1);
    }
    void TearDown() override {
        // Clears the card data before the context goes away, so no later test sees it, and
        // restores the previous context before the one made here is closed.
        std::memset(record, 0, sizeof *record);
        SetEftContext(previous);
        EFTOC_Close(context);
    }
    void UsePublicKey(const std::string& name) {
        // Replaces the certificate file the code under test reads with one of the suite's
        // public-key forms.
        WriteFile(dir.file("WCERT/offlinemodev02.pem"), ReadFile(keys_->file(name)));
    }
    // The clear text of an enciphered tag value, by `openssl pkeyutl`.
    std::string Decipher(const std::string& hex) const {
        // The tag holds hex. It is written as raw bytes and deciphered with OAEP padding under the
        // 2048-bit private key. A refusal returns a marker that never equals an expected clear
        // value.
        WriteFile(dir.file("ct.bin"), FromHex(hex));
        if (Openssl({"pkeyutl", "-decrypt", "-inkey", Key(2048), "-pkeyopt", "rsa_padding_mode:oaep", "-in",
                     dir.file("ct.bin"), "-out", dir.file("pt.bin")}) != 0)
            return "<openssl refused>";
        return ReadFile(dir.file("pt.bin"));
    }
    // Copy of the request up to its first NUL.
    std::string Request() const { return context->serverRequest; }
    void SetPotText(int32_t* length, char* text, const std::string& value) {
        // Copies the terminator too, so the target buffer must hold value.size() + 1 bytes.
        std::memcpy(text, value.c_str(), value.size() + 1);
        *length = static_cast<int32_t>(value.size());
    }
    void Payment(int technology) {
        // Sets the fields the record hash reads. Amount 1500 hashes as "000000001500", date
        // "20261211" as "261211", E7 "123" as "000000000123", and command "c1" as "0c1".
        // RecordHashIsTheHashOfItsOwnFields relies on these values.
        record->cardReadRecord.technology = technology;
        record->amount = 1500;
        std::strcpy(record->transactionDate, "20261211");
        std::strcpy(record->transactionTime, "101500");
        std::strcpy(record->e7, "123");
        std::strcpy(record->command, "c1");
    }

    // Shared by every test of the suite; dir, the context and the record belong to one test.
    static testsupport::TempDir* keys_;
    testsupport::TempDir dir;
    EFTCBox* context = nullptr;
    EFTCBox* previous = nullptr;
    TransactionRecord* record = nullptr;
    testsupport::TraceCapture trace;
};
testsupport::TempDir* OfflineProtection::keys_ = nullptr;

// The clear values fed into the record. Each one is searched for in the request to show it left
// only in enciphered form.
const char* const kPan = "4970100000000006";
const char* const kTrack2Equivalent = "4970100000000006D29122011234599999F";
const char* const kStripeTrack = "4970100000000006=29122011234599999";
const char* const kTrack1 = "B4970100000000006^DUPONT/JEAN^2912201000000";
const char* const kTrack3 = "014970100000000006=9250";
const char* const kCtlsTrack1 = "B4970100000000006^CTLS/HOLDER^2912201";
const char* const kCtlsTrack2 = "4970100000000006D2912201";

TEST_F(OfflineProtection, EncipheredTagsByTechnologyAreReadBackWithTheKey) {
    struct Case {
        const char* name;
        int technology;
        bool track1, track3, ctlsTracks;
        // The clear values expected, tag by tag, in order.
        std::map<std::string, std::vector<std::string>> tags;
    };
    // Expected clear values per case. In the contactless case, DBA carries track 1 and then the
    // contactless track 1, and DBB carries the contactless track 2 before the track-2 equivalent.
    const Case cases[] = {
        {"chip without track 1 or 3", 4, false, false, false, {{"D8Z", {kPan}}, {"DBB", {kTrack2Equivalent}}}},
        {"chip with track 3", 5, false, true, false,
         {{"D8Z", {kPan}}, {"DBB", {kTrack2Equivalent}}, {"DBC", {kTrack3}}}},
        {"stripe", 2, true, true, false,
         {{"D8Z", {kPan}}, {"DBA", {kTrack1}}, {"DBB", {kStripeTrack}}, {"DBC", {kTrack3}}}},
        {"contactless: DBA twice, then both track-2 forms", 10, true, false, true,
         {{"D8Z", {kPan}}, {"DBA", {kTrack1, kCtlsTrack1}}, {"DBB", {kCtlsTrack2, kTrack2Equivalent}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from an empty record and a freshly bound writer, so no tag from an
        // earlier case is counted again.
        std::memset(record, 0, sizeof *record);
        ASSERT_EQ(TAG_InitWrite(context->serverRequest, sizeof context->serverRequest, 1), 1);
        Payment(c.technology);
        // With technology 2, the number and track 2 come from cardNumber and eventData. In the
        // other cases they come from the pot fields.
        if (c.technology == 2) {
            std::strcpy(record->cardNumber, kPan);
            std::strcpy(record->cardReadRecord.eventData, kStripeTrack);
        } else {
            SetPotText(&record->pot.pan.length, record->pot.pan.text, kPan);
            SetPotText(&record->pot.track2Equivalent.length, record->pot.track2Equivalent.text, kTrack2Equivalent);
        }
        if (c.track1) std::strcpy(record->cardReadRecord.track1Data, kTrack1);
        if (c.track3) std::strcpy(record->cardReadRecord.track3Data, kTrack3);
        if (c.ctlsTracks) {
            std::strcpy(record->terminalResultArea.ctlsTrack1, kCtlsTrack1);
            std::strcpy(record->terminalResultArea.ctlsTrack2, kCtlsTrack2);
        }
        ASSERT_EQ(encryptOfflineCardData(), 0);
        const std::string request = Request();
        // No case lists P2PE, so this loop also checks that no P2PE tag is written when no
        // point-to-point data is set.
        for (const char* code : {"D8Z", "DBA", "DBB", "DBC", "P2PE"}) {
            const auto expected = c.tags.count(code) ? c.tags.at(code) : std::vector<std::string>{};
            const auto values = TagValues(request, code);
            ASSERT_EQ(values.size(), expected.size()) << code;
            for (size_t i = 0; i < values.size(); ++i) {
                // 512 hex digits are 256 bytes, one RSA block of the 2048-bit key.
                EXPECT_EQ(values[i].size(), 512u) << code;
                EXPECT_EQ(Decipher(values[i]), expected[i]) << code << " #" << i;
            }
        }
        EXPECT_EQ(TagValues(request, "DB9").size(), 1u);
        // kPan is a prefix of kTrack2Equivalent and of the stored track 2, and kCtlsTrack1
        // contains it, so kPan's absence covers those values too.
        for (const char* clear : {kPan, kTrack1, kTrack3, kStripeTrack, kCtlsTrack2})
            EXPECT_EQ(request.find(clear), std::string::npos) << clear;
    }
}

TEST_F(OfflineProtection, BothPemFormsOfTheCertificateFileAreAccepted) {
    // Both files hold the public half of the same 2048-bit key, so one private key deciphers D8Z
    // in either iteration.
    for (const char* name : {"pkcs1.pem", "spki.pem"}) {
        SCOPED_TRACE(name);
        UsePublicKey(name);
        ASSERT_EQ(TAG_InitWrite(context->serverRequest, sizeof context->serverRequest, 1), 1);
        Payment(4);
        SetPotText(&record->pot.pan.length, record->pot.pan.text, kPan);
        ASSERT_EQ(encryptOfflineCardData(), 0);
        const auto d8z = TagValues(Request(), "D8Z");
        ASSERT_EQ(d8z.size(), 1u);
        EXPECT_EQ(Decipher(d8z[0]), kPan);
    }
}

TEST_F(OfflineProtection, PointToPointDataStandsForTheEncipheredTags) {
    // HexOf renders these bytes as "0102abcd", the P2PE value expected for technology 4.
    const unsigned char blob[] = {0x01, 0x02, 0xAB, 0xCD};
    for (int technology : {4, 10}) {
        SCOPED_TRACE(technology);
        ASSERT_EQ(TAG_InitWrite(context->serverRequest, sizeof context->serverRequest, 1), 1);
        Payment(technology);
        SetPotText(&record->pot.pan.length, record->pot.pan.text, kPan);
        std::memcpy(record->cardReadRecord.p2peData, blob, sizeof blob);
        record->cardReadRecord.p2peLength = sizeof blob;
        // Without a key: the P2PE data needs none.
        std::remove(dir.file("WCERT/offlinemodev02.pem").c_str());
        ASSERT_EQ(encryptOfflineCardData(), 0);
        const std::string request = Request();
        EXPECT_EQ(TagValues(request, "P2PE"),
                  technology == 10 ? std::vector<std::string>{} : std::vector<std::string>{"0102abcd"});
        EXPECT_TRUE(TagValues(request, "D8Z").empty());
        EXPECT_EQ(TagValues(request, "DB9").size(), 1u);
    }
}

TEST_F(OfflineProtection, RefusalsAreTracedAndGiveEight) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
        const char* trace;
    };
    // Each case changes one input of an otherwise valid payment. The call must return 8, write the
    // case's trace, and leave the clear number out of the request.
    const Case cases[] = {
        {"no certificate file", [&] { std::remove(dir.file("WCERT/offlinemodev02.pem").c_str()); },
         "Cle publique absente pour chiffrement donnees"},
        {"a certificate file without a key", [&] { WriteFile(dir.file("WCERT/offlinemodev02.pem"), "nothing\n"); },
         "Cle publique absente pour chiffrement donnees"},
        {"unknown technology", [&] { record->cardReadRecord.technology = 7; }, "Erreur de type de technologie"},
        // 1024 bits take 86 bytes in one OAEP block: a 100-character track 1
        // is refused, never cut or split.
        {"track 1 longer than one block",
         [&] {
             UsePublicKey("small.pem");
             // 100 characters exceed the 86-byte limit noted above.
             std::strcpy(record->cardReadRecord.track1Data, std::string(100, '7').c_str());
         },
         "Erreur de chiffrement de la track 1"},
        {"no amount for the hash", [&] { record->amount = 0; }, "Erreur du calcul du hash"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Resets the record and the key, because an earlier case may have removed or replaced the
        // certificate file or changed a field.
        std::memset(record, 0, sizeof *record);
        UsePublicKey("spki.pem");
        ASSERT_EQ(TAG_InitWrite(context->serverRequest, sizeof context->serverRequest, 1), 1);
        Payment(4);
        SetPotText(&record->pot.pan.length, record->pot.pan.text, kPan);
        c.arrange();
        testsupport::TraceCapture capture;
        EXPECT_EQ(encryptOfflineCardData(), 8);
        EXPECT_TRUE(capture.Contains(c.trace));
        EXPECT_EQ(Request().find(kPan), std::string::npos);
    }
}

TEST_F(OfflineProtection, HashPadsWithZerosAsTheServerReadsIt_Mended) {
    std::string suffix;
    // The suffix is appended after the formatted fields, so it must be known and non-empty before
    // the expected texts are hashed.
    buildHashSuffix(&suffix);
    ASSERT_FALSE(suffix.empty());
    struct Case {
        const char* name;
        int64_t amount1, amount2;
        const char *date, *time, *e7, *cd;
        std::string text;  // the hashed text without the suffix
    };
    // Amounts are zero-padded to 12 digits, and the second amount appears only when non-zero. An
    // 8-character date is cut to its last six characters, a 6-character date is kept, and any
    // other length gives nothing. The time is taken as is. E7 is left-padded with zeros to 12
    // characters, for example "INV-42" becomes "000000INV-42". The command is left-padded to 3
    // characters.
    const Case cases[] = {
        {"one amount, E7 of three digits, c1", 1500, 0, "20261211", "101500", "123", "c1",
         "000000001500" "261211" "101500" "000000000123" "0c1"},
        {"two amounts, six-character date", 2000, 1500, "261211", "1015", "", "c10",
         "000000002000" "000000001500" "261211" "1015" "000000000000" "c10"},
        {"other date lengths hash an empty date", 7, 0, "2026121", "101500", "INV-42", "c8",
         "000000000007" "101500" "000000INV-42" "0c8"},
        {"a value longer than its width is kept whole", 5, 0, "20261211", "101500", "1234567890123", "c1",
         "000000000005" "261211" "101500" "1234567890123" "0c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char digest[32];
        int length = 0;
        ASSERT_EQ(computeOfflineTransactionHash(c.amount1, c.amount2, c.date, c.time, c.e7, c.cd, digest, &length), 0);
        ASSERT_EQ(length, 32);
        // The digest is compared with what openssl computes on the same text, which ties the
        // layout to a standard SHA-256.
        EXPECT_EQ(HexOf(digest, 32), Sha256HexOf(c.text + suffix));
    }
}

TEST_F(OfflineProtection, HashRefusesMissingInputs) {
    unsigned char digest[32];
    int length = 0;
    struct Case {
        int64_t amount1;
        const char *date, *time, *e7, *cd;
        unsigned char* out;
        int* outLength;
        const char* trace;
    };
    const char* const kData = "-- ERROR -- [HASH] Donnees courrantes incoherentes";
    // Amount 0 or any null text input gives the first trace; a null digest buffer or length
    // pointer gives the second. Every case returns 8. The second amount is always 0 here.
    const Case cases[] = {
        {0, "20261211", "1015", "1", "c1", digest, &length, kData},
        {1, nullptr, "1015", "1", "c1", digest, &length, kData},
        {1, "20261211", nullptr, "1", "c1", digest, &length, kData},
        {1, "20261211", "1015", nullptr, "c1", digest, &length, kData},
        {1, "20261211", "1015", "1", nullptr, digest, &length, kData},
        {1, "20261211", "1015", "1", "c1", nullptr, &length, "-- ERROR -- [HASH] Parametres incoherents"},
        {1, "20261211", "1015", "1", "c1", digest, nullptr, "-- ERROR -- [HASH] Parametres incoherents"},
    };
    for (const Case& c : cases) {
        testsupport::TraceCapture capture;
        EXPECT_EQ(computeOfflineTransactionHash(c.amount1, 0, c.date, c.time, c.e7, c.cd, c.out, c.outLength), 8);
        EXPECT_TRUE(capture.Contains(c.trace)) << c.trace;
    }
}

TEST_F(OfflineProtection, RecordHashIsTheHashOfItsOwnFields) {
    Payment(4);
    SetPotText(&record->pot.pan.length, record->pot.pan.text, kPan);
    ASSERT_EQ(encryptOfflineCardData(), 0);
    const auto db9 = TagValues(Request(), "DB9");
    ASSERT_EQ(db9.size(), 1u);
    std::string suffix;
    buildHashSuffix(&suffix);
    // The text is the first case of the hash table, built from the fields set by Payment, so DB9
    // is the hex digest of the record's own data.
    EXPECT_EQ(db9[0], Sha256HexOf("000000001500" "261211" "101500" "000000000123" "0c1" + suffix));
}

// ---------------------------------------------------------------------------
// Version-1 records: the clear number put back before the upload
// ---------------------------------------------------------------------------

// D8Z of an older store: enciphered with the stored-value key.
std::string StoredValueD8z(const std::string& pan) {
    // The number is padded with blanks to 20 characters and split into four groups of 5, each
    // followed by "123", which gives 32 bytes. For kPan the last group is "6" plus four blanks.
    // The function returns an empty string if EncryptStoredValue does not return 1.
    std::string padded = pan;
    padded.resize(20, ' ');
    std::string plain;
    for (int g = 0; g < 4; ++g) plain += padded.substr(5 * g, 5) + "123";
    unsigned char cipher[32];
    if (EncryptStoredValue(reinterpret_cast<const unsigned char*>(plain.data()), cipher, 32) != 1) return {};
    return HexOf(cipher, 32);
}

TEST_F(OfflineProtection, ClearNumberRestoredInEveryOccurrenceOfItsMaskedForm_Mended) {
    std::string pan = kPan;
    char protectedPan[kProtectedValueSize];
    // Mode 1 protects the number into protectedPan. OfflineRecord tests use mode 0 to reveal a
    // value.
    ASSERT_EQ(ProtectCardValue(1, pan.data(), protectedPan), 1);
    std::string lastFour = kPan, middle = kPan, ends = kPan;
    MaskAllButLastFour(lastFour.data(), static_cast<int>(lastFour.size()), '-');
    MaskPanMiddle(middle.data(), '-');
    MaskPanEnds(ends.data(), '-');
    struct Case {
        const char* name;
        std::string d8z, text;  // the stored request around D8Z
        bool restored;
        std::string expected;
    };
    // Each masked form must be replaced by the clear number at every place it occurs. When no form
    // is found, the request is unchanged, the call returns false and a warning is traced. Without
    // D8Z, the call returns true and changes nothing.
    const Case cases[] = {
        {"all but the last four, in the number and in the track", protectedPan,
         "{D1A}" + lastFour + "{TC3}" + lastFour + "=2912201", true,
         std::string("{D1A}") + kPan + "{TC3}" + kPan + "=2912201"},
        {"first six and last four", protectedPan, "{D1A}" + middle, true, std::string("{D1A}") + kPan},
        {"the older store's form", StoredValueD8z(kPan), "{D1A}" + ends, true, std::string("{D1A}") + kPan},
        {"no masked form found", protectedPan, "{D1A}" + std::string(16, '*'), false,
         "{D1A}" + std::string(16, '*')},
        {"no D8Z: nothing to do", "", "{D1A}" + lastFour, true, "{D1A}" + lastFour},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string stored = "{SS}R{PS}001" + (c.d8z.empty() ? "" : "{D8Z}" + c.d8z) + c.text + "{F}";
        std::strcpy(context->serverRequest, stored.c_str());
        // Binds the tag reader to the stored request that restoreClearPan rewrites in place.
        ASSERT_EQ(TAG_InitRead(context->serverRequest, sizeof context->serverRequest, 0), 1);
        testsupport::TraceCapture capture;
        EXPECT_EQ(restoreClearPan(), c.restored);
        EXPECT_EQ(Request(), "{SS}R{PS}001" + (c.d8z.empty() ? "" : "{D8Z}" + c.d8z) + c.expected + "{F}");
        EXPECT_EQ(capture.Contains("<< WARN. >> [Upload offline transaction] Truncated PAN not found in request"),
                  !c.restored);
        // The number put back is masked in the traces from now on.
        if (c.restored && !c.d8z.empty()) {
            // Checked only when a number was actually put back. WSysMaskLine must then hide that
            // number in a trace line.
            char line[64];
            std::snprintf(line, sizeof line, "pan %s", kPan);
            WSysMaskLine(line, sizeof line);
            EXPECT_EQ(std::string(line).find(kPan), std::string::npos);
        }
    }
}

// ---------------------------------------------------------------------------
// Track-2 image
// ---------------------------------------------------------------------------

TEST(Track2Image, BuiltAndReadBack) {
    // A built image is padded with blanks to 39 characters and ended by '*', so it fills 40 bytes
    // plus the terminator. The 'x' fill exposes any byte left unwritten. For example, "B" + 16
    // digits + "D" + "2912" + "201" makes 25 characters, followed by 14 blanks.
    struct Case {
        const char* name;
        const char *pan, *expiry, *service;
        int result;
        std::string image;  // without the blanks and the '*'
    };
    const Case cases[] = {
        {"number ended by F", "4970100000000006F", "2912", "201", 1, "B4970100000000006D2912201"},
        {"lower case upper-cased", "49701000000000ab", "291231", "201", 1, "B49701000000000ABD2912201"},
        {"no service code", "4970100000000006", "2912", nullptr, 1, "B4970100000000006D2912"},
        {"no number", nullptr, "2912", "201", -1, ""},
        {"no expiry", "4970100000000006", nullptr, "201", -1, ""},
        // 33 digits: B, D, expiry and service code make 42 > 39.
        {"a number that does not fit is refused", "497010000000000600000000000000001", "2912", "201", -1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char image[41];
        std::memset(image, 'x', sizeof image);
        ASSERT_EQ(buildTrack2Image(image, c.pan, c.expiry, c.service), c.result);
        // On refusal the buffer's content is not checked.
        if (c.result != 1) continue;
        std::string expected = c.image;
        expected.resize(39, ' ');
        expected += '*';
        EXPECT_EQ(std::string(image), expected);
    }
    EXPECT_EQ(buildTrack2Image(nullptr, "4970", "2912", "201"), -1);
}

TEST(Track2Image, ParseTable) {
    struct Case {
        const char* name;
        const char* image;
        int result;
        const char *pan, *expiry, *service;
    };
    const Case cases[] = {
        {"built image", "B4970100000000006D2912201               *", 1, "4970100000000006", "2912", "201"},
        {"without the B", "4970100000000006D2912201", 1, "4970100000000006", "2912", "201"},
        {"no service code", "B4970100000000006D2912", -1, "4970100000000006", "2912", ""},
        {"service code with a letter", "B4970100000000006D291220X", -1, "4970100000000006", "2912", ""},
        {"no separator", "B4970100000000006", -1, "", "", ""},
        {"leading blank", " B4970100000000006D2912201", -1, "", "", ""},
        {"an F ends the scan", "B4970100000000006D29F2201", -1, "4970100000000006", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        char pan[40] = "?", expiry[5] = "?", service[4] = "?";
        EXPECT_EQ(parseTrack2Image(c.image, pan, expiry, service), c.result);
        // Fields are compared only when the case expects output: on success, or when a number is
        // read before the refusal.
        if (c.result == 1 || c.pan[0] != '\0') {
            EXPECT_STREQ(pan, c.pan);
            EXPECT_STREQ(expiry, c.expiry);
            EXPECT_STREQ(service, c.service);
        }
    }
    char pan[40], expiry[5], service[4];
    EXPECT_EQ(parseTrack2Image(nullptr, pan, expiry, service), -1);
    EXPECT_EQ(parseTrack2Image("B1D2912201", nullptr, expiry, service), -1);
}

// ---------------------------------------------------------------------------
// Hot list
// ---------------------------------------------------------------------------

TEST(HotList, LookupTable) {
    // A hot list is a file of fixed-size records. Each record is a key followed by a one-character
    // level, which the lookup copies to record[65]. The missing-file check at the end must return
    // 0 and write the warning with the path.
    testsupport::TempDir dir;
    const std::string file = dir.file("apl_trv.wt");
    const std::string one = dir.file("one.wt");
    const std::string cut = dir.file("cut.wt");
    const std::string k1 = testsupport::HotListKey("1111");
    const std::string k3 = testsupport::HotListKey("3333");
    const std::string k5 = testsupport::HotListKey("5555");
    std::string k7 = testsupport::HotListKey("7777");
    // The record for 7777 stores a blank at index 20, which the '@' argument of the lookup can
    // match.
    k7[20] = ' ';  // a record blank where the key may carry '@'
    ASSERT_TRUE(testsupport::WriteHotList(file, {{k5, '3'}, {k1, '1'}, {k3, '2'}, {k7, '4'},
                                                  {testsupport::HotListKey("2222"), '0'},
                                                  {testsupport::HotListKey("4444"), '0'},
                                                  {testsupport::HotListKey("6666"), '0'}}));
    ASSERT_TRUE(testsupport::WriteHotList(one, {{k3, '9'}}));
    // The last argument writes only 10 bytes, less than one record, which the "cut" case must not
    // match.
    ASSERT_TRUE(testsupport::WriteHotList(cut, {{k3, '9'}}, 10));

    std::string wildcard = k5;
    // A blank at index 10 of the key matches any record character there. '9' at the same index
    // differs from the stored character and does not match.
    wildcard[10] = ' ';
    std::string other = k5;
    other[10] = '9';
    std::string at = k7;
    at[20] = '@';
    std::string missingAt = k7;
    missingAt[20] = '0';
    struct Case {
        const char* name;
        std::string path, key;
        int result;
        char level;
    };
    const Case cases[] = {
        {"first record", file, k1, 1, '1'},
        {"middle record", file, k3, 1, '2'},
        {"last record", file, k7, 1, '4'},
        {"absent", file, testsupport::HotListKey("3334"), 0, 0},
        {"below the first", file, testsupport::HotListKey("0000"), 0, 0},
        {"above the last", file, testsupport::HotListKey("9999"), 0, 0},
        {"a blank in the key matches anything", file, wildcard, 1, '3'},
        {"a different character does not", file, other, 0, 0},
        {"the key character matches a blank of the record", file, at, 1, '4'},
        {"another key character does not", file, missingAt, 0, 0},
        {"one record, matched by the first comparison", one, k3, 1, '9'},
        {"a file shorter than a record", cut, k3, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        unsigned char record[66] = {};
        // '@' is passed as the key character that matches a blank in the record. A key with '0' at
        // index 20 therefore misses the k7 record.
        EXPECT_EQ(lookupHotList(c.path.c_str(), record, c.key.c_str(), '@', 1), c.result);
        if (c.result == 1) {
            EXPECT_EQ(static_cast<char>(record[65]), c.level);
        }
    }
    testsupport::TraceCapture trace;
    unsigned char record[66];
    EXPECT_EQ(lookupHotList(dir.file("none.wt").c_str(), record, k1.c_str(), '@', 1), 0);
    EXPECT_TRUE(trace.Contains("<< WARN. >> Fichier d'opposition absent : <" + dir.file("none.wt") + ">"));
}

}  // namespace
