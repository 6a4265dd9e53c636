// Certificate checks against certificates made by the openssl command (and
// against what "openssl verify" says of the same files), the in-memory key
// load, the CA directory of a path, and the client-key and session caches.
#include <openssl/ssl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "comm/tls_certificates.h"
#include "core/crypto.h"
#include "support/storage_cert.h"
#include "support/tls_fixture.h"
#include "support/trace_capture.h"

namespace {

using testsupport::ReadWholeFile;
using testsupport::TestPki;
using testsupport::TraceCapture;
using testsupport::WriteWholeFile;

class TlsCertificates : public testsupport::TlsFixture {
protected:
    // A directory of the PKI holding these files (copies of PKI files).
    static std::string Dir(const std::string& name, const std::vector<std::pair<std::string, std::string>>& files) {
        const std::string d = P(name);
        mkdir(d.c_str(), 0700);
        for (const auto& [file, from] : files) WriteWholeFile(d + "/" + file, from.empty() ? "" : ReadWholeFile(P(from)));
        return d;
    }
};

TEST_F(TlsCertificates, CaFilesAreCheckedCertificateByCertificate) {
    WriteWholeFile(P("text.crt"), "no certificate in here\n");
    const std::string empty = Dir("empty-dir", {{"readme.txt", "ca.crt"}});
    const std::string badFirst = Dir("bad-first-dir", {{"1.0", "bad-second.crt"}, {"2.0", ""}});
    struct Case {
        const char* what;
        std::string file, dir;
        int expected;
        std::string message;  // empty: no message at all
    };
    const Case cases[] = {
        {"root CA file", P("ca.crt"), "", 1, ""},
        {"hashed directory", "", P("cadir"), 1, ""},
        {"directory without *.0", "", empty, -1, ""},
        {"file without certificate", P("text.crt"), "", -1,
         "-- ERROR -- [WSSL_CTX_check_ca_file] Aucun certificat valide : file: " + P("text.crt")},
        {"missing file", P("missing.crt"), "", -1,
         "-- ERROR -- [WSSL_CTX_check_ca_file] Fichier Absent : file: " + P("missing.crt")},
        {"second certificate damaged", P("bad-second.crt"), "", 0,
         "-- ERROR -- [WSSL_CTX_check_ca_file] Certificat corrompu: file: " + P("bad-second.crt") + ", cert. id: 2"},
        {"damaged file first in the directory", "", badFirst, 0,
         "-- ERROR -- [WSSL_CTX_check_ca_file] Certificat corrompu: file: " + badFirst + "/1.0, cert. id: 2"},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        EXPECT_EQ(WSSL_CTX_check_ca_file(nullptr, c.file.empty() ? nullptr : c.file.c_str(),
                                         c.dir.empty() ? nullptr : c.dir.c_str()),
                  c.expected)
            << c.what;
        if (c.message.empty())
            EXPECT_EQ(trace.count(), 0u) << c.what;
        else
            EXPECT_TRUE(trace.Contains(c.message)) << c.what;
        // The checking stops at the damaged certificate: the empty 2.0 after
        // it is never read.
        EXPECT_FALSE(trace.Contains("Aucun certificat valide : file: " + badFirst + "/2.0")) << c.what;
    }
    // openssl says the same of the two certificates of the damaged file when
    // it checks the signatures of self-signed certificates.
    EXPECT_TRUE(TestPki::OpensslVerifies(P("ca.crt"), P("ca.crt"), "", {"-check_ss_sig"}));
    EXPECT_FALSE(TestPki::OpensslVerifies(P("bad.crt"), P("bad.crt"), "", {"-check_ss_sig"}));
}

TEST_F(TlsCertificates, CertificateFilesAreCheckedLikeOpensslVerify) {
    WriteWholeFile(P("text2.crt"), "nothing\n");
    struct Case {
        const char* file;
        int expected;
    };
    const Case cases[] = {
        {"localhost.crt", 1},         // issued by the root of the directory
        {"stranger.crt", 0},          // its issuer is nowhere
        {"expired.crt", 0},           // out of date
        {"leaf-inter-chain.crt", 1},  // the intermediate comes with it
        {"leaf-inter.crt", 0},        // the intermediate is missing
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        EXPECT_EQ(WSSL_CTX_check_crt_file(nullptr, P(c.file).c_str(), P("cadir").c_str()), c.expected) << c.file;
        EXPECT_EQ(TestPki::OpensslVerifies(P(c.file), P(c.file), P("cadir")), c.expected == 1) << c.file;
        if (c.expected == 0) {
            EXPECT_TRUE(trace.Contains("-- ERROR -- [WSSLVerifyCallback]")) << c.file;
            EXPECT_TRUE(trace.Contains("-- ERROR -- [WSSL_CTX_check_crt_file] Certificat corrompu [1]")) << c.file;
        }
    }
    // A file without any certificate cannot even be loaded into the store.
    TraceCapture trace;
    EXPECT_EQ(WSSL_CTX_check_crt_file(nullptr, P("text2.crt").c_str(), P("cadir").c_str()), 0);
    EXPECT_TRUE(trace.Contains("<< WARN. >> [WSSL_CTX_check_crt_file] X509_STORE_add_lookup cafile error"));
    EXPECT_EQ(WSSL_CTX_check_crt_file(nullptr, P("missing.crt").c_str(), P("cadir").c_str()), 0);
}

TEST_F(TlsCertificates, ExpiredCertificateNamesItsReason) {
    TraceCapture trace;
    EXPECT_EQ(WSSL_CTX_check_crt_file(nullptr, P("expired.crt").c_str(), P("cadir").c_str()), 0);
    EXPECT_TRUE(trace.Contains("certificate has expired"));
}

TEST_F(TlsCertificates, PrivateKeysLoadFromMemory) {
    SSL_CTX* context = SSL_CTX_new(TLS_method());
    ASSERT_NE(context, nullptr);
    // The enciphered key file, deciphered as the program does.
    std::string sealed = ReadWholeFile(P("server.key.enc"));
    ASSERT_FALSE(sealed.empty());
    std::vector<unsigned char> key(sealed.begin(), sealed.end());
    size_t length = key.size();
    ASSERT_EQ(RSAKEY_Action(key.data(), &length, RSAKEY_PRIVATE_DECRYPT, key.size()), 1);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_mem(context, key.data(), static_cast<int>(length)), 1);
    ASSERT_EQ(SSL_CTX_use_certificate_file(context, P("localhost.crt").c_str(), SSL_FILETYPE_PEM), 1);
    EXPECT_EQ(SSL_CTX_check_private_key(context), 1);

    const char garbage[] = "-----BEGIN PRIVATE KEY-----\nnot a key\n-----END PRIVATE KEY-----\n";
    EXPECT_EQ(SSL_CTX_use_PrivateKey_mem(context, garbage, sizeof garbage - 1), 0);
    EXPECT_EQ(SSL_CTX_use_PrivateKey_mem(context, sealed.data(), static_cast<int>(sealed.size())), 0);
    SSL_CTX_free(context);
}

TEST(TlsCaPath, DirectoryOfACertificatePathWithItsSeparator) {
    struct Case {
        const char* path;
        int result;
        const char* directory;
    };
    const Case cases[] = {
        {"/etc/znp/WCERT/host.pem", 1, "/etc/znp/WCERT/"},
        {"C:\\certs\\host.pem", 1, "C:/certs/"},
        {"./WCERT\\sub/host.pem", 1, "./WCERT/sub/"},
        {"host.pem", 0, ""},
    };
    for (const Case& c : cases) {
        TraceCapture trace;
        char out[WSSL_CAPATH_SIZE] = {};
        EXPECT_EQ(WSSL_getCAPath(c.path, out, sizeof out), c.result) << c.path;
        EXPECT_STREQ(out, c.directory) << c.path;
        EXPECT_EQ(trace.Contains("-- ERROR -- WSSL_getCAPath(): Nom de dossier WCERT incorrect: list: host.pem, sep: /"),
                  c.result == 0)
            << c.path;
    }
}

TEST(TlsCaPath, ADirectoryLongerThanTheBufferIsRefused_Mended) {
    const std::string path = "/" + std::string(300, 'd') + "/host.pem";
    char out[WSSL_CAPATH_SIZE + 8];
    std::memset(out, '#', sizeof out);
    TraceCapture trace;
    EXPECT_EQ(WSSL_getCAPath(path.c_str(), out, WSSL_CAPATH_SIZE), 0);
    for (size_t i = WSSL_CAPATH_SIZE; i < sizeof out; ++i) EXPECT_EQ(out[i], '#') << "written past the buffer at " << i;
    EXPECT_TRUE(trace.Contains("-- ERROR -- WSSL_getCAPath()"));
}

TEST(TlsKeyCache, LookUpsAreExactOnTheThreeNames) {
    const unsigned char key[] = "-----BEGIN PRIVATE KEY-----\nkey of cache test\n";
    const int32_t keyLength = static_cast<int32_t>(sizeof key - 1);
    EXPECT_EQ(WSSLKeyCacheAdd("cache.crt", "4433", "host-a", key, keyLength), 1);
    unsigned char found[WSSL_KEY_MAX] = {};
    int32_t length = 0;
    EXPECT_EQ(WSSLKeyCacheFind("cache.crt", "4433", "host-a", found, &length), 1);
    EXPECT_EQ(length, keyLength);
    EXPECT_EQ(std::memcmp(found, key, sizeof key - 1), 0);
    EXPECT_EQ(WSSLKeyCacheFind("cache.crt", "4434", "host-a", found, &length), -1);
    EXPECT_EQ(WSSLKeyCacheFind("cache.crt", "4433", "HOST-A", found, &length), -1);
    EXPECT_EQ(WSSLKeyCacheFind("other.crt", "4433", "host-a", found, &length), -1);
    std::vector<unsigned char> tooLong(WSSL_KEY_MAX + 1, 'k');
    EXPECT_EQ(WSSLKeyCacheAdd("long.crt", "1", "h", tooLong.data(), static_cast<int32_t>(tooLong.size())), 0);
    EXPECT_EQ(WSSLKeyCacheFind("long.crt", "1", "h", found, &length), -1);
}

TEST(TlsSessionCache, ASessionIsTakenOnceInTheOrderItWasPut) {
    SSL_SESSION* none = reinterpret_cast<SSL_SESSION*>(0x1);
    EXPECT_EQ(WSSLSessionCacheTake("cache-host", "9", &none), -1);
    EXPECT_EQ(none, reinterpret_cast<SSL_SESSION*>(0x1)) << "the caller's value is left alone";

    SSL_SESSION* first = SSL_SESSION_new();
    SSL_SESSION* second = SSL_SESSION_new();
    SSL_SESSION* elsewhere = SSL_SESSION_new();
    EXPECT_EQ(WSSLSessionCachePut("cache-host", "9", first), 1);
    EXPECT_EQ(WSSLSessionCachePut("cache-host", "10", elsewhere), 1);
    EXPECT_EQ(WSSLSessionCachePut("cache-host", "9", second), 1);
    EXPECT_EQ(WSSLSessionCachePut("cache-host", "9", nullptr), 0);

    SSL_SESSION* taken = nullptr;
    EXPECT_EQ(WSSLSessionCacheTake("cache-host", "9", &taken), 1);
    EXPECT_EQ(taken, first);
    EXPECT_EQ(WSSLSessionCacheTake("cache-host", "9", &taken), 1);
    EXPECT_EQ(taken, second);
    taken = nullptr;
    EXPECT_EQ(WSSLSessionCacheTake("cache-host", "9", &taken), -1);
    EXPECT_EQ(taken, nullptr);
    EXPECT_EQ(WSSLSessionCacheTake("cache-host", "10", &taken), 1);
    EXPECT_EQ(taken, elsewhere);
    SSL_SESSION_free(first);
    SSL_SESSION_free(second);
    SSL_SESSION_free(elsewhere);
}

}  // namespace
