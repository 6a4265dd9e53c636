// RSA, triple DES and AES helpers checked against the openssl command-line
// tool (run without a shell on files in a temporary directory).
#include "core/crypto.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/builtin_keys.h"
#include "support/openssl_cli.h"
#include "support/run_program.h"
#include "support/temp_dir.h"
#include "support/trace_capture.h"

namespace {

using Bytes = std::string;

// Deleter for KeyPtr. A key loaded by a test is freed with EVP_PKEY_free on every exit path,
// including an ASSERT that returns from the test early.
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;

// Binary mode passes bytes through unchanged. The stream is a temporary, destroyed at the end of
// the statement, so the file is flushed and closed before openssl is started on it.
void WriteFile(const std::string& path, const Bytes& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Reads the whole file as raw bytes. If the file cannot be opened, the iterators meet at once and
// the result is empty, which the callers' size and equality checks then catch.
Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Lower-case, two digits per byte, so byte 0x0a gives "0a". This matches the hex that openssl
// prints and takes for -K. The buffer holds two digits plus the terminating zero.
std::string Hex(const Bytes& data) {
    std::string out;
    char b[3];
    for (unsigned char c : data) {
        std::snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

// Printable text without zero bytes (the no-padding mode reads its last
// block up to the first zero) and below the modulus in every block.
Bytes RandomText(size_t n, unsigned seed) {
    // Each byte is 0x21 + (0..93), so it lies in 0x21..0x7E. The fixed seed makes a failing case
    // repeat with the same text.
    std::mt19937 rng(seed);
    Bytes out(n, '\0');
    for (auto& c : out) c = static_cast<char>(0x21 + rng() % 0x5E);
    return out;
}

// Unlike RandomText, any byte value can appear, zero included. It is used only where the padding
// mode carries the length itself.
Bytes RandomBytes(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n, '\0');
    for (auto& c : out) c = static_cast<char>(rng());
    return out;
}

// Lets std::string data be passed to the C functions that take unsigned char pointers.
const unsigned char* U(const Bytes& b) { return reinterpret_cast<const unsigned char*>(b.data()); }

// The program name is put first in the argument vector. The exit status is returned as is, and the
// callers treat 0 as success.
int Openssl(std::vector<std::string> args) {
    args.insert(args.begin(), "openssl");
    return testsupport::RunProgram(args);
}

// Runs `openssl <args> -in <block> -out <result>` on each block of `data`
// and joins the results.
Bytes OpensslPerBlock(const testsupport::TempDir& dir, const std::vector<std::string>& args,
                      const Bytes& data, size_t blockSize) {
    // Both file names are the same on every pass, so each block overwrites the previous one. The
    // last block may be short: 300 bytes in blocks of 117 run as 117, 117 and 66. On a failure it
    // returns an empty result, so the caller's comparison fails as well.
    Bytes joined;
    for (size_t off = 0; off < data.size(); off += blockSize) {
        std::string in = dir.file("block.in"), out = dir.file("block.out");
        WriteFile(in, data.substr(off, blockSize));
        std::vector<std::string> full = args;
        full.insert(full.end(), {"-in", in, "-out", out});
        if (Openssl(full) != 0) {
            ADD_FAILURE() << "openssl " << args[0] << " failed on block at " << off;
            return {};
        }
        joined += ReadFile(out);
    }
    return joined;
}

// Maps a padding constant to the value for pkeyutl -pkeyopt. Every other value, unknown ones
// included, falls to "none".
const char* PadName(int padding) {
    switch (padding) {
        case RSA_PADDING_PKCS1: return "rsa_padding_mode:pkcs1";
        case RSA_PADDING_OAEP: return "rsa_padding_mode:oaep";
        default: return "rsa_padding_mode:none";
    }
}

// Key pairs made by openssl for the whole suite.
class RsaTest : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the slow key generation happens twice (1024 and 2048
    // bits), not once per test. A failed ASSERT here leaves the setup unfinished.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        for (int bits : {1024, 2048}) {
            std::string priv = Priv(bits), pub = Pub(bits);
            ASSERT_EQ(Openssl({"genrsa", "-out", priv, std::to_string(bits)}), 0);
            ASSERT_EQ(Openssl({"pkey", "-in", priv, "-pubout", "-out", pub}), 0);
        }
    }
    // Clears the pointer so no test can reach the deleted directory.
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Priv(1024) names "priv1024.pem" inside the suite's directory. Pub builds the matching
    // public-key file name.
    static std::string Priv(int bits) { return dir_->file("priv" + std::to_string(bits) + ".pem"); }
    static std::string Pub(int bits) { return dir_->file("pub" + std::to_string(bits) + ".pem"); }
    // Gives an empty KeyPtr when the file is missing or does not parse. The FILE is closed before
    // the key is wrapped.
    static KeyPtr LoadKey(const std::string& path, bool isPrivate) {
        FILE* f = std::fopen(path.c_str(), "r");
        if (!f) return nullptr;
        EVP_PKEY* k = isPrivate ? PEM_read_PrivateKey(f, nullptr, nullptr, nullptr)
                                : PEM_read_PUBKEY(f, nullptr, nullptr, nullptr);
        std::fclose(f);
        return KeyPtr(k);
    }

    using RsaFn = int (*)(const unsigned char*, size_t, unsigned char*, size_t*, EVP_PKEY*, int);
    // Runs one of ours with a roomy output; result code and bytes.
    static int Run(RsaFn fn, const Bytes& in, EVP_PKEY* key, int padding, Bytes* out) {
        // Capacity is three times the input plus 1024. For 300 bytes that is 1924, well above the
        // 384 bytes three 1024-bit blocks need. n goes in as the capacity and comes back as the
        // written length. The bytes are kept only when rc is 1.
        std::vector<unsigned char> buf(in.size() * 3 + 1024);
        size_t n = buf.size();
        int rc = fn(U(in), in.size(), buf.data(), &n, key, padding);
        out->assign(reinterpret_cast<char*>(buf.data()), rc == 1 ? n : 0);
        return rc;
    }

    // Shared by every test of the suite, and set only between SetUpTestSuite and
    // TearDownTestSuite.
    static testsupport::TempDir* dir_;
};
// Holds no directory until SetUpTestSuite runs.
testsupport::TempDir* RsaTest::dir_ = nullptr;

// One row per run: key size, padding constant and clear-text length.
struct RsaCase {
    int bits;
    int padding;
    size_t length;
};
// The lengths probe block edges. 1 is a single short block. 214 = 256 - 42 fills exactly one
// 2048-bit OAEP block. 256 fills one 2048-bit no-padding block. 300 at 1024 bits spans three
// blocks with a short last one.
const RsaCase kRsaCases[] = {
    {1024, RSA_PADDING_PKCS1, 300}, {1024, RSA_PADDING_PKCS1, 1},  {2048, RSA_PADDING_PKCS1, 700},
    {1024, RSA_PADDING_OAEP, 300},  {2048, RSA_PADDING_OAEP, 214}, {1024, RSA_PADDING_NONE, 300},
    {2048, RSA_PADDING_NONE, 256},
};

// Clear bytes per block. k is the modulus size in bytes. PKCS #1 v1.5 keeps 11 bytes of overhead,
// and OAEP with its default SHA-1 keeps 2·20+2 = 42. At 1024 bits that gives 117, 86 and 128.
size_t InputBlock(int bits, int padding) {
    size_t k = static_cast<size_t>(bits / 8);
    return padding == RSA_PADDING_PKCS1 ? k - 11 : padding == RSA_PADDING_OAEP ? k - 42 : k;
}

// Ours encrypts the whole text, then openssl decrypts it one k-byte block at a time.
TEST_F(RsaTest, PublicEncryptionIsReadByOpenssl) {
    for (const auto& c : kRsaCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, padding " << c.padding << ", "
                                        << c.length << " bytes");
        KeyPtr pub = LoadKey(Pub(c.bits), false);
        ASSERT_TRUE(pub);
        // The seed is taken from the case, so each case gets different text.
        Bytes clear = RandomText(c.length, c.bits + c.padding), cipher;
        ASSERT_EQ(Run(RSA_Openssl_CryptPublicData, clear, pub.get(), c.padding, &cipher), 1);
        size_t k = c.bits / 8, block = InputBlock(c.bits, c.padding);
        // Ceiling division: 300 bytes with PKCS #1 at 1024 bits is ⌈300/117⌉ = 3 blocks, so 384
        // cipher bytes.
        size_t blocks = (c.length + block - 1) / block;
        ASSERT_EQ(cipher.size(), blocks * k);
        Bytes back = OpensslPerBlock(*dir_, {"pkeyutl", "-decrypt", "-inkey", Priv(c.bits),
                                             "-pkeyopt", PadName(c.padding)},
                                     cipher, k);
        Bytes expected = clear;
        // With no padding, openssl returns whole k-byte blocks. A short last block therefore comes
        // back zero-filled: 300 bytes become 384, ending in 84 zeros.
        if (c.padding == RSA_PADDING_NONE) expected.resize(blocks * k, '\0');
        EXPECT_EQ(back, expected);
    }
}

// Random bytes, zeros included, are fine here because PKCS #1 padding carries each block's length.
TEST_F(RsaTest, Pkcs1SplitsThreeHundredBytesIntoThreeBlocks) {
    KeyPtr pub = LoadKey(Pub(1024), false);
    Bytes clear = RandomBytes(300, 9), cipher;
    ASSERT_EQ(Run(RSA_Openssl_CryptPublicData, clear, pub.get(), RSA_PADDING_PKCS1, &cipher), 1);
    // 3 × 128, one block per 117 clear bytes.
    ASSERT_EQ(cipher.size(), 384u);
    size_t sizes[3];
    // No -pkeyopt is given, so pkeyutl uses its default PKCS #1 padding. Each 128-byte block is
    // decrypted on its own.
    for (int i = 0; i < 3; ++i)
        sizes[i] = OpensslPerBlock(*dir_, {"pkeyutl", "-decrypt", "-inkey", Priv(1024)},
                                   cipher.substr(i * 128, 128), 128)
                       .size();
    // 117 + 117 + 66 = 300. Ours is expected to fill every block but the last.
    EXPECT_EQ(sizes[0], 117u);
    EXPECT_EQ(sizes[1], 117u);
    EXPECT_EQ(sizes[2], 66u);
}

// The reverse of the first test: openssl encrypts each input block, and ours decrypts the joined
// ciphertext.
TEST_F(RsaTest, PrivateDecryptionReadsOpensslCiphertext) {
    for (const auto& c : kRsaCases) {
        SCOPED_TRACE(testing::Message() << c.bits << " bits, padding " << c.padding);
        KeyPtr priv = LoadKey(Priv(c.bits), true);
        ASSERT_TRUE(priv);
        size_t k = c.bits / 8, block = InputBlock(c.bits, c.padding);
        // A seed different from the encryption test's, so the two tests use different text.
        Bytes clear = RandomText(c.length, c.bits * 3 + c.padding);
        Bytes toEncrypt = clear;
        // openssl needs exactly k bytes per block with no padding, so the text is zero-filled to a
        // multiple of k (300 → 384). The expected result is still the unpadded text, so ours must
        // drop that fill.
        if (c.padding == RSA_PADDING_NONE) toEncrypt.resize((c.length + k - 1) / k * k, '\0');
        Bytes cipher = OpensslPerBlock(*dir_, {"pkeyutl", "-encrypt", "-pubin", "-inkey", Pub(c.bits),
                                               "-pkeyopt", PadName(c.padding)},
                                       toEncrypt, block);
        Bytes back;
        ASSERT_EQ(Run(RSA_Openssl_DecryptPriveData, cipher, priv.get(), c.padding, &back), 1);
        EXPECT_EQ(back, clear);
    }
}

// Ours does raw private-key encryption and openssl recovers it with verifyrecover. Then rsautl
// -sign produces blocks that ours decrypts with the public key.
TEST_F(RsaTest, PrivateEncryptionAndPublicDecryptionMatchOpensslSignatures) {
    for (int padding : {RSA_PADDING_PKCS1, RSA_PADDING_NONE}) {
        SCOPED_TRACE(testing::Message() << "padding " << padding);
        KeyPtr priv = LoadKey(Priv(1024), true), pub = LoadKey(Pub(1024), false);
        size_t block = InputBlock(1024, padding);
        // 256 bytes with no padding are two full 128-byte blocks. 250 bytes with PKCS #1 take 117
        // + 117 + 16, so three blocks.
        Bytes clear = RandomText(padding == RSA_PADDING_NONE ? 256 : 250, 77 + padding), cipher;
        ASSERT_EQ(Run(RSA_Openssl_CryptPriveData, clear, priv.get(), padding, &cipher), 1);
        // Each 128-byte block is recovered separately and the results are joined.
        Bytes recovered = OpensslPerBlock(
            *dir_, {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", Pub(1024), "-pkeyopt", PadName(padding)},
            cipher, 128);
        EXPECT_EQ(recovered, clear);

        // And the other way: openssl's raw private-key encryption read back by
        // ours (pkeyutl -sign takes at most a digest's length, rsautl a block).
        Bytes signatures = OpensslPerBlock(
            *dir_, {"rsautl", "-sign", "-inkey", Priv(1024), padding == RSA_PADDING_NONE ? "-raw" : "-pkcs"},
            clear, block);
        Bytes back;
        ASSERT_EQ(Run(RSA_Openssl_DecryptPublicData, signatures, pub.get(), padding, &back), 1);
        EXPECT_EQ(back, clear);
    }
}

// Each of the four functions is called with each refused padding value. The call must return -2,
// report no output, write nothing and leave the expected trace line.
TEST_F(RsaTest, UnknownAndWithdrawnPaddingsAreRefused) {
    KeyPtr priv = LoadKey(Priv(1024), true);
    struct Fn {
        RsaFn fn;
        const char* name;
    } fns[] = {{RSA_Openssl_CryptPublicData, "RSA_Openssl_CryptPublicData"},
               {RSA_Openssl_CryptPriveData, "RSA_Openssl_CryptPriveData"},
               {RSA_Openssl_DecryptPublicData, "RSA_Openssl_DecryptPublicData"},
               {RSA_Openssl_DecryptPriveData, "RSA_Openssl_DecryptPriveData"}};
    Bytes in(128, 'x');
    for (const auto& f : fns) {
        for (int padding : {0, 2, 5, -1}) {
            SCOPED_TRACE(testing::Message() << f.name << " padding " << padding);
            testsupport::TraceCapture trace;
            // The 0xAA fill shows whether anything was written. n must drop to 0 and the first
            // byte must keep its fill.
            unsigned char out[300];
            std::memset(out, 0xAA, sizeof out);
            size_t n = sizeof out;
            EXPECT_EQ(f.fn(U(in), in.size(), out, &n, priv.get(), padding), -2);
            EXPECT_EQ(n, 0u);
            EXPECT_EQ(out[0], 0xAA);
            // Padding 2 has its own wording in the trace. Every other refused value is reported as
            // unknown.
            std::string text = "-- ERROR -- [" + std::string(f.name) + "] Padding " +
                               std::to_string(padding) +
                               (padding == 2 ? " not offered by OpenSSL 3" : " unknown");
            EXPECT_TRUE(trace.Contains(text)) << text;
        }
    }
}

// Every failure here must give -2: output one byte too small, a damaged ciphertext, the wrong key
// type, a missing key or a non-RSA key.
TEST_F(RsaTest, BadKeysDamagedDataAndShortOutputGiveMinusTwo) {
    KeyPtr priv = LoadKey(Priv(1024), true), pub = LoadKey(Pub(1024), false);
    Bytes clear = RandomText(300, 5), cipher, out;
    ASSERT_EQ(Run(RSA_Openssl_CryptPublicData, clear, pub.get(), RSA_PADDING_PKCS1, &cipher), 1);

    // Output one byte short of the three blocks: refused, nothing past the room.
    std::vector<unsigned char> buf(400, 0xAA);
    // Three 1024-bit blocks need 384 bytes, so 383 is one byte short.
    size_t n = 383;
    EXPECT_EQ(RSA_Openssl_CryptPublicData(U(clear), clear.size(), buf.data(), &n, pub.get(),
                                          RSA_PADDING_PKCS1),
              -2);
    for (size_t i = 383; i < buf.size(); ++i) ASSERT_EQ(buf[i], 0xAA) << i;

    Bytes damaged = cipher;
    // Offset 200 lies in the second 128-byte block, so only that block is damaged.
    damaged[200] ^= 0x01;
    EXPECT_EQ(Run(RSA_Openssl_DecryptPriveData, damaged, priv.get(), RSA_PADDING_PKCS1, &out), -2);
    // A public key cannot decrypt what needs the private one.
    EXPECT_EQ(Run(RSA_Openssl_DecryptPriveData, cipher, pub.get(), RSA_PADDING_PKCS1, &out), -2);
    // OAEP is an encryption padding only; OpenSSL refuses it for private encryption.
    EXPECT_EQ(Run(RSA_Openssl_CryptPriveData, clear, priv.get(), RSA_PADDING_OAEP, &out), -2);
    // A null key must give -2 rather than a crash.
    EXPECT_EQ(Run(RSA_Openssl_CryptPublicData, clear, nullptr, RSA_PADDING_PKCS1, &out), -2);
    // An in-memory P-256 key, a valid EVP_PKEY that is not RSA.
    KeyPtr ec(EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"));
    ASSERT_TRUE(ec);
    EXPECT_EQ(Run(RSA_Openssl_CryptPublicData, clear, ec.get(), RSA_PADDING_PKCS1, &out), -2);
}

// ---- RSAKEY_Action with the built-in key pair ----

// Block size of the built-in key pair: the keys are the build's own, so the
// tests take their sizes from the key.
size_t BuiltinBlockBytes() {
    // The PEM text is parsed through a memory BIO. EVP_PKEY_get_size gives the modulus size in
    // bytes, for example 256 for a 2048-bit key. A parse failure yields 0, which SetUp's ASSERT_GE
    // rejects. BIO_free and EVP_PKEY_free do nothing when given null.
    const std::string pem = BuiltinPublicKeyPem();
    BIO* bio = BIO_new_mem_buf(pem.data(), int(pem.size()));
    EVP_PKEY* key = bio != nullptr ? PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(bio);
    const size_t bytes = key != nullptr ? size_t(EVP_PKEY_get_size(key)) : 0;
    EVP_PKEY_free(key);
    return bytes;
}

// A fresh fixture per test, so each test gets its own temporary directory and public-key file.
class RsaKeyActionTest : public ::testing::Test {
protected:
    // The built-in public key is written out so openssl can use it through -inkey.
    void SetUp() override {
        pubPath_ = dir_.file("builtin_pub.pem");
        WriteFile(pubPath_, BuiltinPublicKeyPem());
        block_ = BuiltinBlockBytes();
        ASSERT_GE(block_, 128u);
        clearBlock_ = block_ - 11;  // PKCS #1 v1.5
    }
    // Wraps RSAKEY_Action with checks. The buffer is max(capacity, data size) plus 64 guard bytes
    // of 0xAA, and any change to the guard counts as a write past the capacity. For capacity 8000
    // and 5000 bytes of data, the guard runs from 8000 to 8063. On success the data is replaced by
    // the n result bytes. On any other result, both the length and the buffer must be unchanged.
    static int Action(Bytes* data, int mode, size_t capacity) {
        std::vector<unsigned char> buf(std::max(capacity, data->size()) + 64, 0xAA);
        std::memcpy(buf.data(), data->data(), data->size());
        size_t n = data->size();
        int rc = RSAKEY_Action(buf.data(), &n, mode, capacity);
        for (size_t i = std::max(capacity, data->size()); i < buf.size(); ++i)
            if (buf[i] != 0xAA) ADD_FAILURE() << "written past the capacity at " << i;
        if (rc == 1) data->assign(reinterpret_cast<char*>(buf.data()), n);
        else if (n != data->size() || std::memcmp(buf.data(), data->data(), n) != 0)
            ADD_FAILURE() << "buffer or length changed by a failed call";
        return rc;
    }
    testsupport::TempDir dir_;
    std::string pubPath_;
    size_t block_ = 0;
    size_t clearBlock_ = 0;
};

// With a 256-byte block, 10000 / 256 = 39 blocks. That is 9984 cipher bytes from 39 × 245 = 9555
// clear bytes, all fitting the 10000-byte capacity.
TEST_F(RsaKeyActionTest, CertificateSizedFileFromOpensslIsDecryptedInModeZero) {
    // As many whole blocks as a 10000-byte certificate file holds.
    const size_t blocks = 10000 / block_;
    Bytes clear = RandomBytes(blocks * clearBlock_, 21);
    // pkeyutl's default PKCS #1 padding, one clearBlock_ chunk per call.
    Bytes cipher =
        OpensslPerBlock(dir_, {"pkeyutl", "-encrypt", "-pubin", "-inkey", pubPath_}, clear, clearBlock_);
    ASSERT_EQ(cipher.size(), blocks * block_);
    Bytes data = cipher;
    // The capacity is the certificate size, not the exact cipher length.
    ASSERT_EQ(Action(&data, RSAKEY_PRIVATE_DECRYPT, 10000), 1);
    EXPECT_EQ(data, clear);
}

// Random bytes, zeros included, so mode 3 must carry lengths through its padding.
TEST_F(RsaKeyActionTest, EncryptionModesRoundTripAndMatchOpenssl) {
    Bytes clear = RandomBytes(5000, 3);
    // Mode 3 then mode 0: whole blocks.
    Bytes data = clear;
    ASSERT_EQ(Action(&data, RSAKEY_PUBLIC_ENCRYPT, 8000), 1);
    // With a 256-byte block: ⌈5000/245⌉ = 21 blocks, 5376 bytes.
    EXPECT_EQ(data.size(), (5000 + clearBlock_ - 1) / clearBlock_ * block_);
    // The capacity is exactly the ciphertext length. Decryption shrinks the data, so that is room
    // enough.
    ASSERT_EQ(Action(&data, RSAKEY_PRIVATE_DECRYPT, data.size()), 1);
    EXPECT_EQ(data, clear);

    // Mode 1 is read by openssl with the built-in public key, and by mode 2.
    data = clear;
    // Mode 1 output must recover under the public key, both in openssl and in mode 2.
    ASSERT_EQ(Action(&data, RSAKEY_PRIVATE_ENCRYPT, 8000), 1);
    Bytes recovered = OpensslPerBlock(dir_, {"pkeyutl", "-verifyrecover", "-pubin", "-inkey", pubPath_},
                                      data, block_);
    EXPECT_EQ(recovered, clear);
    // The mode 1 output is fed straight back in, with the capacity set to its own size.
    ASSERT_EQ(Action(&data, RSAKEY_PUBLIC_DECRYPT, data.size()), 1);
    EXPECT_EQ(data, clear);
}

// Every case must return -1, leave its trace text, and (checked inside Action) leave the buffer
// and length as they were.
TEST_F(RsaKeyActionTest, RefusalsLeaveTheBufferAlone) {
    struct Case {
        const char* what;
        Bytes data;
        int mode;
        size_t capacity;
        const char* trace;
    } cases[] = {
        {"mode 7", Bytes(100, 'a'), 7, 100, "-- ERROR -- [RSAKEY_Action] Unsupported mode"},
        {"mode -1", Bytes(100, 'a'), -1, 100, "-- ERROR -- [RSAKEY_Action] Unsupported mode"},
        // One byte more than a block makes two blocks, which do not fit
        // one byte less than two blocks.
        {"result too large", Bytes(clearBlock_ + 1, 'a'), RSAKEY_PUBLIC_ENCRYPT, 2 * block_ - 1,
         "larger than the buffer"},
        {"garbage in mode 0", RandomBytes(10000 / block_ * block_, 8), RSAKEY_PRIVATE_DECRYPT, 10000,
         "-- ERROR -- [RSAKEY_Action] Operation error (mode:0)"},
        {"garbage in mode 2", RandomBytes(2 * block_, 8), RSAKEY_PUBLIC_DECRYPT, 2 * block_,
         "-- ERROR -- [RSAKEY_Action] Operation error (mode:2)"},
        {"length above capacity", Bytes(100, 'a'), RSAKEY_PUBLIC_ENCRYPT, 50, "Bad buffer or length"},
    };
    // Each case runs with its own trace capture, so one case's message cannot satisfy another.
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::TraceCapture trace;
        Bytes data = c.data;
        // Action also fails the test if a refused call wrote past the capacity or changed the
        // data.
        EXPECT_EQ(Action(&data, c.mode, c.capacity), -1);
        EXPECT_TRUE(trace.Contains(c.trace));
    }
    // A null buffer with a plausible length must be refused as well.
    size_t n = 10;
    EXPECT_EQ(RSAKEY_Action(nullptr, &n, RSAKEY_PUBLIC_ENCRYPT, 10), -1);
}

TEST(BuiltinKeys, NoKeyTextInTheProgramImage) {
    // The program's tables must not hold the PEM text in clear.
    Bytes image = ReadFile("/proc/self/exe");
    ASSERT_GT(image.size(), 0u);
    // Built from two pieces, so this literal does not hold the whole marker text.
    std::string marker = std::string("-----") + "BEGIN";
    EXPECT_EQ(image.find(marker), Bytes::npos);
    std::string pem = BuiltinPublicKeyPem();
    // rfind(marker, 0) == 0 is the starts-with test, proving the rebuilt text really is PEM.
    ASSERT_EQ(pem.rfind(marker, 0), 0u);
    // The 64 characters after the header line are the first base64 line of the key body. That line
    // must not appear in the image either.
    std::string body = pem.substr(pem.find('\n') + 1, 64);
    ASSERT_EQ(body.size(), 64u);
    EXPECT_EQ(image.find(body), Bytes::npos);
    // The rebuilt AES key bytes must not appear in the image either.
    unsigned char key[BUILTIN_AES_KEY_SIZE];
    BuiltinRebuildAesKey(key);
    EXPECT_EQ(image.find(Bytes(reinterpret_cast<char*>(key), sizeof key)), Bytes::npos);
}

// The keys of the program are those of the key directory the build was
// configured with (a deployment's own, or the generated development set).
TEST(BuiltinKeys, AreTheKeysOfTheBuildsKeyDirectory) {
    // The key directory the build was configured with, as a path string.
    const std::string dir = ZNP_KEY_DIR_USED;
    testsupport::TempDir work;
    const std::string pub = work.file("pub.pem");
    // openssl derives the public PEM from the directory's private key. The built-in text must
    // match it byte for byte.
    ASSERT_EQ(Openssl({"pkey", "-in", dir + "/builtin_rsa.pem", "-pubout", "-out", pub}), 0);
    EXPECT_EQ(BuiltinPublicKeyPem(), ReadFile(pub));
    // The private key deciphers what openssl enciphers with the public key.
    const Bytes clear = "clef de la construction";
    WriteFile(work.file("clear.bin"), clear);
    ASSERT_EQ(Openssl({"pkeyutl", "-encrypt", "-pubin", "-inkey", pub, "-in", work.file("clear.bin"), "-out",
                       work.file("cipher.bin")}),
              0);
    Bytes data = ReadFile(work.file("cipher.bin"));
    std::vector<unsigned char> buffer(data.begin(), data.end());
    size_t length = buffer.size();
    // The capacity is the ciphertext size, and the deciphered text is shorter.
    ASSERT_EQ(RSAKEY_Action(buffer.data(), &length, RSAKEY_PRIVATE_DECRYPT, buffer.size()), 1);
    EXPECT_EQ(Bytes(reinterpret_cast<char*>(buffer.data()), length), clear);

    // Both AES keys are checked against the hex files in the key directory, each through its own
    // rebuild function.
    for (const auto& [file, rebuild] :
         {std::pair<const char*, void (*)(unsigned char*)>{"builtin_aes.hex", BuiltinRebuildAesKey},
          {"stored_value_aes.hex", BuiltinRebuildStoredValueKey}}) {
        std::string hex = ReadFile(dir + "/" + file);
        // Trailing spaces and line ends are trimmed. If the file held only such characters, npos +
        // 1 wraps to 0 and the whole string is erased.
        hex.erase(hex.find_last_not_of(" \r\n") + 1);
        unsigned char key[BUILTIN_AES_KEY_SIZE];
        rebuild(key);
        EXPECT_EQ(Hex(Bytes(reinterpret_cast<char*>(key), sizeof key)), hex) << file;
    }
}

// ---- Triple DES ----

const unsigned char kDesKey[24] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef,
                                   0xfe, 0xdc, 0xba, 0x98, 0x76, 0x54, 0x32, 0x10,
                                   0x13, 0x57, 0x9b, 0xdf, 0x02, 0x46, 0x8a, 0xce};

// The output is compared with openssl's des-ede3-cbc using a zero IV, then decrypted back in
// place.
TEST(TripleDes, MatchesOpensslEncAndRoundTrips) {
    testsupport::TempDir dir;
    std::string keyHex = Hex(Bytes(reinterpret_cast<const char*>(kDesKey), 24));
    // The lengths straddle the 8-byte block edges, and 0 checks the empty input.
    for (size_t n : {0u, 1u, 7u, 8u, 15u, 16u, 17u, 100u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        Bytes clear = RandomBytes(n, static_cast<unsigned>(n) + 1);
        // n + 8 is the most the padding can add.
        std::vector<unsigned char> buf(n + 8);
        std::memcpy(buf.data(), clear.data(), n);
        int len = encryptDesEcb(buf.data(), n, kDesKey, buf.size());
        // Padding always adds 1 to 8 bytes: 0 → 8, 8 → 16, 17 → 24.
        ASSERT_EQ(len, static_cast<int>((n / 8 + 1) * 8));

        WriteFile(dir.file("clear"), clear);
        ASSERT_EQ(Openssl({"enc", "-des-ede3-cbc", "-K", keyHex, "-iv", "0000000000000000", "-in",
                           dir.file("clear"), "-out", dir.file("cipher")}),
                  0);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf.data()), len), ReadFile(dir.file("cipher")));

        // Decryption removes the padding and returns the clear length.
        EXPECT_EQ(decryptDesCbc(buf.data(), len, kDesKey), static_cast<int>(n));
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(buf.data()), n), clear);
    }
}

// One trace capture covers all the calls. Each failure must return -1 and leave the buffer bytes
// unchanged.
TEST(TripleDes, FailuresAreReportedAndLeaveTheBuffer) {
    testsupport::TraceCapture trace;
    unsigned char buf[32];
    for (int i = 0; i < 32; ++i) buf[i] = static_cast<unsigned char>(i);
    unsigned char before[32];
    std::memcpy(before, buf, sizeof buf);
    // 16 bytes need 24 once padded.
    EXPECT_EQ(encryptDesEcb(buf, 16, kDesKey, 16), -1);
    EXPECT_TRUE(trace.Contains("-- ERROR -- encryptDesEcb buffer too small"));
    EXPECT_EQ(std::memcmp(buf, before, sizeof buf), 0);

    // A valid 24-byte ciphertext for the decryption failures below.
    ASSERT_EQ(encryptDesEcb(buf, 16, kDesKey, sizeof buf), 24);
    std::memcpy(before, buf, sizeof buf);
    unsigned char wrongKey[24];
    std::memcpy(wrongKey, kDesKey, 24);
    // 0x40 is not the low parity bit DES ignores, so the third key part really changes.
    wrongKey[23] ^= 0x40;
    EXPECT_EQ(decryptDesCbc(buf, 24, wrongKey), -1);
    EXPECT_TRUE(trace.Contains("-- ERROR -- decryptDesCbc EVP_DecryptFinal failed"));
    EXPECT_EQ(std::memcmp(buf, before, sizeof buf), 0);
    // A length that is not whole blocks, and no data at all.
    EXPECT_EQ(decryptDesCbc(buf, 20, kDesKey), -1);
    EXPECT_EQ(decryptDesCbc(buf, 0, kDesKey), -1);
    // A null buffer is refused even with enough capacity.
    EXPECT_EQ(encryptDesEcb(nullptr, 8, kDesKey, 16), -1);
}

// ---- AES-256 with the built-in key ----

TEST(Aes, MatchesOpensslEncWithTheBuiltinKey) {
    // The built-in AES-256 key is compared with openssl's aes-256-cbc, run with no padding and a
    // zero IV.
    testsupport::TempDir dir;
    unsigned char key[BUILTIN_AES_KEY_SIZE];
    BuiltinRebuildAesKey(key);
    // The key bytes are passed as hex, the form openssl's -K option takes.
    std::string keyHex = Hex(Bytes(reinterpret_cast<char*>(key), sizeof key));
    // All the sizes are whole 16-byte blocks. 10240 is also the largest length used in these
    // tests.
    for (size_t n : {16u, 48u, 10240u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        Bytes clear = RandomBytes(n, static_cast<unsigned>(n));
        // Without padding, the ciphertext is exactly as long as the clear text.
        std::vector<unsigned char> cipher(n), back(n);
        ASSERT_EQ(WAesEncrypt(U(clear), cipher.data(), n), 1);
        WriteFile(dir.file("clear"), clear);
        // 32 hex zeros make the 16-byte zero IV. -nopad because the lengths are already whole
        // blocks.
        ASSERT_EQ(Openssl({"enc", "-aes-256-cbc", "-nopad", "-K", keyHex, "-iv", std::string(32, '0'),
                           "-in", dir.file("clear"), "-out", dir.file("cipher")}),
                  0);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(cipher.data()), n), ReadFile(dir.file("cipher")));
        ASSERT_EQ(WAesDecrypt(cipher.data(), back.data(), n), 1);
        EXPECT_EQ(Bytes(reinterpret_cast<char*>(back.data()), n), clear);
        // In place gives the same.
        ASSERT_EQ(WAesEncrypt(back.data(), back.data(), n), 1);
        EXPECT_EQ(back, cipher);
    }
}

// Lengths one byte either side of a block edge, including 10241, one past the 10240 accepted
// above.
TEST(Aes, LengthsOutsideWholeBlocksAreRefused) {
    for (size_t n : {1u, 15u, 17u, 10241u}) {
        SCOPED_TRACE(testing::Message() << n << " bytes");
        Bytes in(n, 'p');
        // The output has 32 spare bytes, all prefilled, and every byte must still hold 0x5A
        // afterwards.
        std::vector<unsigned char> out(n + 32, 0x5A);
        testsupport::TraceCapture trace;
        EXPECT_EQ(WAesEncrypt(U(in), out.data(), n), -1);
        EXPECT_EQ(WAesDecrypt(U(in), out.data(), n), -1);
        for (unsigned char c : out) ASSERT_EQ(c, 0x5A);
        EXPECT_TRUE(trace.Contains("is not a whole number of 16-byte blocks"));
    }
    unsigned char out[16];
    // A null input with a valid length must be refused.
    EXPECT_EQ(WAesEncrypt(nullptr, out, 16), -1);
}

}  // namespace

namespace {

// Returns a raw pointer, which the caller wraps in a KeyPtr. Gives null when the file is missing
// or does not parse.
EVP_PKEY* LoadPrivateEc(const std::string& path) {
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return nullptr;
    EVP_PKEY* k = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    std::fclose(f);
    return k;
}

// One 2048-bit pair per suite, its public half written in both PEM forms,
// plus files that hold no RSA public key.
class PublicKeyFileTest : public ::testing::Test {
protected:
    // Makes one 2048-bit RSA key and writes its public half in the PKCS #1 form
    // (-RSAPublicKey_out) and the SubjectPublicKeyInfo form (-pubout). It also writes an EC key
    // pair, which is not RSA.
    static void SetUpTestSuite() {
        dir_ = new testsupport::TempDir;
        ASSERT_EQ(Openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out",
                           File("k.pem")}),
                  0);
        ASSERT_EQ(Openssl({"rsa", "-in", File("k.pem"), "-RSAPublicKey_out", "-out", File("pkcs1.pem")}), 0);
        ASSERT_EQ(Openssl({"pkey", "-in", File("k.pem"), "-pubout", "-out", File("spki.pem")}), 0);
        ASSERT_EQ(Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                           File("ec.pem")}),
                  0);
        ASSERT_EQ(Openssl({"pkey", "-in", File("ec.pem"), "-pubout", "-out", File("ec_pub.pem")}), 0);
        // The PEM markers are put together at run time: the test program's
        // image must hold none (see BuiltinKeys).
        const std::string dashes = "-----";
        // The markers are valid, but the body is not base64.
        WriteFile(File("garbage.pem"), dashes + "BEGIN PUBLIC KEY" + dashes + "\nnot base64 at all\n" + dashes +
                                           "END PUBLIC KEY" + dashes + "\n");
        // A "PUBLIC KEY" block after an unrelated text block: the second read starts over.
        WriteFile(File("spki_after_text.pem"), "comment line\n" + ReadFile(File("spki.pem")));
    }
    static void TearDownTestSuite() {
        delete dir_;
        dir_ = nullptr;
    }
    // Every fixture file lives in the suite's shared directory.
    static std::string File(const std::string& name) { return dir_->file(name); }

    // `openssl pkeyutl -decrypt` with OAEP and the private key.
    static Bytes OpensslOaepDecrypt(const Bytes& cipher) {
        // A failed decryption returns a marker string instead of bytes, so the comparison fails
        // with readable text.
        WriteFile(File("ct.bin"), cipher);
        if (Openssl({"pkeyutl", "-decrypt", "-inkey", File("k.pem"), "-pkeyopt", "rsa_padding_mode:oaep",
                     "-in", File("ct.bin"), "-out", File("pt.bin")}) != 0)
            return "<openssl refused>";
        return ReadFile(File("pt.bin"));
    }

    static testsupport::TempDir* dir_;
};
testsupport::TempDir* PublicKeyFileTest::dir_ = nullptr;

TEST_F(PublicKeyFileTest, BothPemFormsLoadAndOpensslDecryptsTheOaepBlock) {
    for (const char* name : {"pkcs1.pem", "spki.pem", "spki_after_text.pem"}) {
        SCOPED_TRACE(name);
        KeyPtr key(loadRsaPublicKeyFromPem(File(name).c_str()));
        ASSERT_TRUE(key);
        const Bytes clear = "4970100000000006=29122011234599999";
        unsigned char* out = nullptr;
        size_t outLength = 0;
        // Returns 0 on success and hands back a buffer allocated by OpenSSL, which is freed with
        // OPENSSL_free.
        ASSERT_EQ(rsaOaepEncrypt(key.get(), U(clear), clear.size(), &out, &outLength), 0);
        Bytes cipher(reinterpret_cast<char*>(out), outLength);
        OPENSSL_free(out);
        // 2048 / 8. OAEP output is always one full modulus block.
        EXPECT_EQ(cipher.size(), 256u);
        EXPECT_EQ(OpensslOaepDecrypt(cipher), clear);
    }
}

// A missing file, a corrupt body, an EC public key and an EC private key must all give no key.
TEST_F(PublicKeyFileTest, FilesWithoutAnRsaPublicKeyGiveNone) {
    for (const char* name : {"missing.pem", "garbage.pem", "ec_pub.pem", "ec.pem"}) {
        SCOPED_TRACE(name);
        KeyPtr key(loadRsaPublicKeyFromPem(File(name).c_str()));
        EXPECT_FALSE(key);
    }
    EXPECT_EQ(loadRsaPublicKeyFromPem(nullptr), nullptr);
}

// 214 = 256 − 42 is the most one 2048-bit OAEP block can carry. 215 is one over, and 1000 is far
// over.
TEST_F(PublicKeyFileTest, OaepTakesOneBlockAtMost) {
    KeyPtr key(loadRsaPublicKeyFromPem(File("spki.pem").c_str()));
    ASSERT_TRUE(key);
    struct Case {
        size_t length;
        int expected;
    };
    for (const Case& c : {Case{214, 0}, Case{215, -2}, Case{1000, -2}}) {
        SCOPED_TRACE(c.length);
        const Bytes clear = RandomText(c.length, 7);
        // out and outLength start at non-null, non-zero values, so the failure branch proves they
        // were reset.
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        size_t outLength = 99;
        ASSERT_EQ(rsaOaepEncrypt(key.get(), U(clear), clear.size(), &out, &outLength), c.expected);
        if (c.expected == 0) {
            EXPECT_EQ(OpensslOaepDecrypt(Bytes(reinterpret_cast<char*>(out), outLength)), clear);
            OPENSSL_free(out);
        } else {
            EXPECT_EQ(out, nullptr);
            EXPECT_EQ(outLength, 0u);
        }
    }
}

// Each missing or zero argument, and the non-RSA key, must give -1. That code is kept apart from
// the -2 for oversized input.
TEST_F(PublicKeyFileTest, OaepRefusesMissingArguments) {
    KeyPtr key(loadRsaPublicKeyFromPem(File("spki.pem").c_str()));
    KeyPtr ec(LoadPrivateEc(File("ec.pem")));
    ASSERT_TRUE(key);
    ASSERT_TRUE(ec);
    const unsigned char data[] = "1234";
    unsigned char* out = nullptr;
    size_t outLength = 0;
    EXPECT_EQ(rsaOaepEncrypt(nullptr, data, 4, &out, &outLength), -1);
    EXPECT_EQ(rsaOaepEncrypt(ec.get(), data, 4, &out, &outLength), -1);
    EXPECT_EQ(rsaOaepEncrypt(key.get(), nullptr, 4, &out, &outLength), -1);
    EXPECT_EQ(rsaOaepEncrypt(key.get(), data, 0, &out, &outLength), -1);
    EXPECT_EQ(rsaOaepEncrypt(key.get(), data, 4, nullptr, &outLength), -1);
    EXPECT_EQ(rsaOaepEncrypt(key.get(), data, 4, &out, nullptr), -1);
}

TEST(Sha256Test, DigestEqualsOpensslDgst) {
    // 55 is the longest message that pads into one 64-byte block (55 + 1 + 8). 64 forces a second
    // block, and 0 is the empty message.
    for (size_t length : {size_t{0}, size_t{1}, size_t{55}, size_t{64}, size_t{1000}}) {
        SCOPED_TRACE(length);
        const Bytes data = RandomBytes(length, static_cast<unsigned>(length) + 3);
        unsigned char digest[SHA256_DIGEST_SIZE];
        ASSERT_EQ(WSha256Steps(data.data(), data.size(), digest), 1);
        auto expected = testsupport::OpensslOutput({"dgst", "-sha256", "-r"},
                                                   testsupport::OpensslBytes(data.begin(), data.end()), true);
        ASSERT_TRUE(expected);
        // With -r the line begins with the digest in lower-case hex. The first 64 characters are
        // its 32 bytes.
        EXPECT_EQ(Hex(Bytes(reinterpret_cast<char*>(digest), sizeof digest)), expected->substr(0, 64));
    }
    unsigned char digest[SHA256_DIGEST_SIZE];
    // A null input with a non-zero length, and a null digest buffer, are both refused.
    EXPECT_EQ(WSha256Steps(nullptr, 3, digest), -1);
    EXPECT_EQ(WSha256Steps("abc", 3, nullptr), -1);
}

}  // namespace
