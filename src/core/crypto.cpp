// RSA, triple DES and AES helpers over OpenSSL 3's EVP interfaces.
#include "core/crypto.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/decoder.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "core/builtin_keys.h"
#include "core/trace.h"

namespace {

// Selects which of the four raw RSA directions RsaBlockwise runs, and so which EVP initialisation
// and call are used for each block.
enum class RsaOp { PublicEncrypt, PrivateEncrypt, PublicDecrypt, PrivateDecrypt };

// Gives the public function name for each direction, used only as the tag in error messages.
const char* RsaOpName(RsaOp op) {
    switch (op) {
        case RsaOp::PublicEncrypt: return "RSA_Openssl_CryptPublicData";
        case RsaOp::PrivateEncrypt: return "RSA_Openssl_CryptPriveData";
        case RsaOp::PublicDecrypt: return "RSA_Openssl_DecryptPublicData";
        case RsaOp::PrivateDecrypt: return "RSA_Openssl_DecryptPriveData";
    }
    return "RSA";
}

// Deleters that let unique_ptr free OpenSSL objects on every return path, including the early
// error returns below.
struct PkeyCtxFree {
    void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
struct PkeyFree {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};
using PkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, PkeyCtxFree>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyFree>;
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

// Work buffer that is wiped before it is released (it holds clear data).
class SecretBuffer {
public:
    explicit SecretBuffer(size_t size) : data_(size) {}
    // OPENSSL_cleanse is used rather than memset so the wipe is not dropped as a dead store.
    // Copying is deleted so each clear buffer has exactly one owner that wipes it.
    ~SecretBuffer() {
        if (!data_.empty()) OPENSSL_cleanse(data_.data(), data_.size());
    }
    SecretBuffer(const SecretBuffer&) = delete;
    SecretBuffer& operator=(const SecretBuffer&) = delete;
    unsigned char* data() { return data_.data(); }
    size_t size() const { return data_.size(); }

private:
    std::vector<unsigned char> data_;
};

// Padding check shared by the four block-wise operations. OpenSSL 3 dropped
// the SSLv23 padding: it is refused, never emulated.
bool PaddingAccepted(RsaOp op, int padding) {
    // Values outside the PKCS1 to OAEP range are rejected before any key or context is touched,
    // and the caller gets -2.
    if (padding < RSA_PADDING_PKCS1 || padding > RSA_PADDING_OAEP) {
        WSysError("-- ERROR -- [%s] Padding %d unknown", RsaOpName(op), padding);
        return false;
    }
    if (padding == RSA_PADDING_SSLV23) {
        WSysError("-- ERROR -- [%s] Padding %d not offered by OpenSSL 3", RsaOpName(op), padding);
        return false;
    }
    return true;
}

// Context for one operation over every block of a call.
PkeyCtxPtr MakeRsaContext(RsaOp op, EVP_PKEY* key, int padding) {
    // The context is built from the key itself with the default library context. A null result, or
    // a failed init or padding setting, gives nullptr, and RsaBlockwise logs the OpenSSL error
    // stack.
    PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
    if (!ctx) return nullptr;
    int ok = 0;
    switch (op) {
        case RsaOp::PublicEncrypt: ok = EVP_PKEY_encrypt_init(ctx.get()); break;
        case RsaOp::PrivateDecrypt: ok = EVP_PKEY_decrypt_init(ctx.get()); break;
        // Raw private-key encryption is a signature without digest.
        case RsaOp::PrivateEncrypt: ok = EVP_PKEY_sign_init(ctx.get()); break;
        case RsaOp::PublicDecrypt: ok = EVP_PKEY_verify_recover_init(ctx.get()); break;
    }
    // The padding is set once here and holds for every block of the call.
    if (ok <= 0 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) <= 0) return nullptr;
    return ctx;
}

// produced goes in as the room in out (the modulus) and comes back as the bytes written. Each EVP
// call reports success with a value above zero.
bool RsaBlock(RsaOp op, EVP_PKEY_CTX* ctx, const unsigned char* in, size_t inLength,
              unsigned char* out, size_t* outLength) {
    switch (op) {
        case RsaOp::PublicEncrypt: return EVP_PKEY_encrypt(ctx, out, outLength, in, inLength) > 0;
        case RsaOp::PrivateDecrypt: return EVP_PKEY_decrypt(ctx, out, outLength, in, inLength) > 0;
        case RsaOp::PrivateEncrypt: return EVP_PKEY_sign(ctx, out, outLength, in, inLength) > 0;
        case RsaOp::PublicDecrypt:
            return EVP_PKEY_verify_recover(ctx, out, outLength, in, inLength) > 0;
    }
    return false;
}

// Runs one RSA direction over input of any length, split into blocks and concatenated into output.
// Returns 1 on success and -2 on any refusal or failure. *outLength carries the capacity of output
// in and the bytes written out.
int RsaBlockwise(RsaOp op, const unsigned char* input, size_t inputLength, unsigned char* output,
                 size_t* outLength, EVP_PKEY* key, int padding) {
    // The capacity is read before *outLength is zeroed, so a failure anywhere below leaves 0 or
    // the bytes already copied.
    const size_t capacity = outLength ? *outLength : 0;
    if (outLength) *outLength = 0;
    if (!PaddingAccepted(op, padding)) return -2;
    if (!outLength || (!input && inputLength) || (!output && capacity) || !key ||
        EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        WSysError("-- ERROR -- [%s] Bad argument or not an RSA key", RsaOpName(op));
        return -2;
    }
    const int keySize = EVP_PKEY_get_size(key);
    // The modulus must exceed 42 bytes so that the OAEP block size (modulus - 42) and the PKCS1
    // one (modulus - 11) stay positive.
    if (keySize <= 42) return -2;
    const size_t modulus = static_cast<size_t>(keySize);
    PkeyCtxPtr ctx = MakeRsaContext(op, key, padding);
    if (!ctx) {
        OpenSSLHelper_logErrorStack();
        return -2;
    }

    // Example with a 2048-bit key (modulus 256) and PKCS1 encryption: blocks of 245 bytes, so 500
    // input bytes go as 245, 245 and 10, giving 3 x 256 = 768 output bytes.
    const bool encrypting = op == RsaOp::PublicEncrypt || op == RsaOp::PrivateEncrypt;
    // Largest input block: OAEP with SHA-1 takes 2 x 20 + 2 bytes of overhead.
    size_t block = modulus;
    if (encrypting && padding == RSA_PADDING_PKCS1) block = modulus - 11;
    if (encrypting && padding == RSA_PADDING_OAEP) block = modulus - 42;

    // piece holds a zero-extended copy of a short last block. result takes each block's output
    // before the size check. Both are wiped on return.
    SecretBuffer piece(modulus);  // last piece extended with zeros (no padding)
    SecretBuffer result(modulus);
    size_t written = 0;
    size_t offset = 0;
    for (;;) {
        size_t remaining = inputLength - offset;
        // When encrypting, the last block is the one that fits the block size. When decrypting,
        // input is consumed a modulus at a time, and the last block is whatever is left once it
        // fits one modulus.
        bool last = encrypting ? remaining <= block : remaining <= modulus;
        // Only decryption can stop on an empty remainder. Encryption always makes one block, so
        // empty input gives one padded block, or an all-zero block without padding.
        if (!encrypting && remaining == 0) break;
        size_t take = last ? remaining : block;
        const unsigned char* in = input + offset;
        size_t inLength = take;
        // Raw RSA needs input exactly one modulus long, so the last short piece is zero-filled.
        // Example: modulus 256 and 300 bytes give a second piece of 44 bytes plus 212 zeros.
        if (encrypting && last && padding == RSA_PADDING_NONE) {
            std::memset(piece.data(), 0, modulus);
            if (take) std::memcpy(piece.data(), in, take);
            in = piece.data();
            inLength = modulus;
        }
        size_t produced = modulus;
        if (!RsaBlock(op, ctx.get(), in, inLength, result.data(), &produced)) {
            OpenSSLHelper_logErrorStack();
            return -2;
        }
        // Without padding the last clear block counts up to its first zero.
        if (!encrypting && last && padding == RSA_PADDING_NONE)
            produced = strnlen(reinterpret_cast<const char*>(result.data()), produced);
        // written never exceeds capacity, because this check runs before every copy, so the
        // subtraction cannot wrap.
        if (produced > capacity - written) {
            WSysError("-- ERROR -- [%s] Output buffer too small", RsaOpName(op));
            return -2;
        }
        if (produced) std::memcpy(output + written, result.data(), produced);
        written += produced;
        // *outLength is updated after each copied block, so an error in a later block returns -2
        // with the earlier blocks' length still reported.
        offset += take;
        *outLength = written;
        if (last) break;
    }
    return 1;
}

// Rebuilds the built-in PEM text into a buffer that is wiped on return and parses it as a private
// key or a public key. nullptr is returned on failure or when the key is not RSA.
PkeyPtr LoadBuiltinKey(bool privateKey) {
    SecretBuffer work(BUILTIN_KEY_TEXT_SIZE);
    char* text = reinterpret_cast<char*>(work.data());
    size_t length = privateKey ? BuiltinRebuildPrivateKey(text) : BuiltinRebuildPublicKey(text);
    // The memory BIO reads the rebuilt text in place, so it is freed before work is wiped.
    BIO* bio = BIO_new_mem_buf(text, static_cast<int>(length));
    if (!bio) {
        WSysError(privateKey ? "-- ERROR -- [RSAKEY_Action] Failed to create BIO private key from buffer"
                             : "-- ERROR -- [RSAKEY_Action] Failed to create BIO public key from buffer");
        return nullptr;
    }
    PkeyPtr key(privateKey ? PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr)
                           : PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        WSysError(privateKey
                      ? "-- ERROR -- [RSAKEY_Action] Failed to read the private key (PEM_read_bio_RSAPrivateKey)"
                      : "-- ERROR -- [RSAKEY_Action] Failed to read the public key (PEM_read_bio_RSA_PUBKEY)");
        OpenSSLHelper_logErrorStack();
        return nullptr;
    }
    return key;
}

// Largest input RSAKEY_Action takes; far above any key or certificate file.
constexpr size_t kRsaKeyActionMaxInput = 1 << 20;

// Triple DES, three keys, CBC, zero IV, PKCS #5 padding on.
CipherCtxPtr MakeDesContext(const unsigned char* key, bool encrypt) {
    static const unsigned char kZeroIv[8] = {};
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    // Padding is on, so encryption adds 1 to 8 bytes (16 bytes in give 24 out) and decryption
    // strips them.
    if (!ctx ||
        EVP_CipherInit_ex(ctx.get(), EVP_des_ede3_cbc(), nullptr, key, kZeroIv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx.get(), 1) != 1)
        return nullptr;
    return ctx;
}

}  // namespace

// Thin wrappers that fix the direction. All rules and return values are those of RsaBlockwise.
int RSA_Openssl_CryptPublicData(const unsigned char* input, size_t inputLength,
                                unsigned char* output, size_t* outLength, EVP_PKEY* key,
                                int padding) {
    return RsaBlockwise(RsaOp::PublicEncrypt, input, inputLength, output, outLength, key, padding);
}

int RSA_Openssl_CryptPriveData(const unsigned char* input, size_t inputLength,
                               unsigned char* output, size_t* outLength, EVP_PKEY* key,
                               int padding) {
    return RsaBlockwise(RsaOp::PrivateEncrypt, input, inputLength, output, outLength, key, padding);
}

int RSA_Openssl_DecryptPublicData(const unsigned char* input, size_t inputLength,
                                  unsigned char* output, size_t* outLength, EVP_PKEY* key,
                                  int padding) {
    return RsaBlockwise(RsaOp::PublicDecrypt, input, inputLength, output, outLength, key, padding);
}

int RSA_Openssl_DecryptPriveData(const unsigned char* input, size_t inputLength,
                                 unsigned char* output, size_t* outLength, EVP_PKEY* key,
                                 int padding) {
    return RsaBlockwise(RsaOp::PrivateDecrypt, input, inputLength, output, outLength, key, padding);
}

// Runs the built-in RSA key with PKCS1 padding over buffer in place. *length is the input size on
// entry and the result size on success. capacity is the room in buffer. Returns 1 on success and
// -1 on any failure, and buffer is left unchanged on failure.
int RSAKEY_Action(unsigned char* buffer, size_t* length, int mode, size_t capacity) {
    // The accepted modes are taken as one range. The switch below sends any in-range value it does
    // not name to public encryption.
    if (mode < RSAKEY_PRIVATE_DECRYPT || mode > RSAKEY_PUBLIC_ENCRYPT) {
        WSysError("-- ERROR -- [RSAKEY_Action] Unsupported mode");
        return -1;
    }
    // The input must fit both the buffer and a fixed ceiling, which bounds the work area allocated
    // below.
    if (!buffer || !length || *length > capacity || *length > kRsaKeyActionMaxInput) {
        WSysError("-- ERROR -- [RSAKEY_Action] Bad buffer or length");
        return -1;
    }
    const bool privateKey = mode == RSAKEY_PRIVATE_DECRYPT || mode == RSAKEY_PRIVATE_ENCRYPT;
    PkeyPtr key = LoadBuiltinKey(privateKey);
    if (!key) return -1;

    // Work area sized from the input: one modulus-sized output per block.
    const size_t modulus = static_cast<size_t>(EVP_PKEY_get_size(key.get()));
    const bool encrypting = mode == RSAKEY_PRIVATE_ENCRYPT || mode == RSAKEY_PUBLIC_ENCRYPT;
    // The block size assumes PKCS1, the only padding this function passes. Example: a 256-byte
    // modulus and 500 input bytes give 500 / 245 + 1 = 3 blocks, so a 768-byte work area.
    const size_t block = encrypting ? modulus - 11 : modulus;
    const size_t blocks = *length / block + 1;
    SecretBuffer work(blocks * modulus);

    size_t produced = work.size();
    int rc = -2;
    switch (mode) {
        case RSAKEY_PRIVATE_DECRYPT:
            rc = RSA_Openssl_DecryptPriveData(buffer, *length, work.data(), &produced, key.get(),
                                              RSA_PADDING_PKCS1);
            break;
        case RSAKEY_PRIVATE_ENCRYPT:
            rc = RSA_Openssl_CryptPriveData(buffer, *length, work.data(), &produced, key.get(),
                                            RSA_PADDING_PKCS1);
            break;
        case RSAKEY_PUBLIC_DECRYPT:
            rc = RSA_Openssl_DecryptPublicData(buffer, *length, work.data(), &produced, key.get(),
                                               RSA_PADDING_PKCS1);
            break;
        default:
            rc = RSA_Openssl_CryptPublicData(buffer, *length, work.data(), &produced, key.get(),
                                             RSA_PADDING_PKCS1);
            break;
    }
    // The key is freed as soon as the operation ends, before the result is checked.
    key.reset();
    // An empty result is treated as an error too, which includes decrypting an empty input.
    if (rc != 1 || produced == 0) {
        WSysError("-- ERROR -- [RSAKEY_Action] Operation error (mode:%u)", static_cast<unsigned>(mode));
        return -1;
    }
    // The result is copied back only when it fits the caller's buffer, because an encrypted result
    // can be longer than its input.
    if (produced > capacity) {
        WSysError("-- ERROR -- [RSAKEY_Action] Result of %zu bytes larger than the buffer (%zu)",
                  produced, capacity);
        return -1;
    }
    std::memcpy(buffer, work.data(), produced);
    *length = produced;
    return 1;
}

// Enciphers buffer in place with MakeDesContext (three-key CBC, zero IV, padding on) and returns
// the new length or -1. capacity must allow up to 8 extra bytes, e.g. 10 bytes in give 16 out.
int encryptDesEcb(unsigned char* buffer, size_t length, const unsigned char* key, size_t capacity) {
    // The INT_MAX - 16 bound keeps the length and the padded output within the int that EVP takes.
    if (!buffer || !key || length > INT_MAX - 16) {
        WSysError("-- ERROR -- encryptDesEcb bad argument");
        return -1;
    }
    CipherCtxPtr ctx = MakeDesContext(key, true);
    if (!ctx) {
        WSysError("-- ERROR -- encryptDesEcb EVP_EncryptInit failed");
        return -1;
    }
    // length + 8 is the most that padding can add.
    SecretBuffer out(length + 8);
    int first = 0, final = 0;
    if (EVP_EncryptUpdate(ctx.get(), out.data(), &first, buffer, static_cast<int>(length)) != 1) {
        WSysError("-- ERROR -- encryptDesEcb EVP_EncryptUpdate failed");
        return -1;
    }
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + first, &final) != 1) {
        WSysError("-- ERROR -- encryptDesEcb EVP_EncryptFinal failed");
        return -1;
    }
    // The capacity check comes after the cipher has run, so a buffer that is too small is left
    // untouched.
    size_t total = static_cast<size_t>(first) + static_cast<size_t>(final);
    if (total > capacity) {
        WSysError("-- ERROR -- encryptDesEcb buffer too small");
        return -1;
    }
    std::memcpy(buffer, out.data(), total);
    return static_cast<int>(total);
}

// Deciphers buffer in place and removes the padding. Returns the clear length, which is always
// below length when it succeeds, or -1 on a bad argument, a cipher failure or bad padding.
int decryptDesCbc(unsigned char* buffer, size_t length, const unsigned char* key) {
    if (!buffer || !key || length > INT_MAX - 16) {
        WSysError("-- ERROR -- decryptDesCbc bad argument");
        return -1;
    }
    CipherCtxPtr ctx = MakeDesContext(key, false);
    if (!ctx) {
        WSysError("-- ERROR -- decryptDesCbc EVP_DecryptInit failed");
        return -1;
    }
    SecretBuffer out(length + 8);
    int produced = 0;
    if (EVP_DecryptUpdate(ctx.get(), out.data(), &produced, buffer, static_cast<int>(length)) != 1) {
        WSysError("-- ERROR -- decryptDesCbc EVP_DecryptUpdate failed");
        return -1;
    }
    size_t total = static_cast<size_t>(produced);
    int final = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + total, &final) != 1) {
        WSysError("-- ERROR -- decryptDesCbc EVP_DecryptFinal failed");
        return -1;
    }
    total += static_cast<size_t>(final);
    // After the padding is stripped the clear data cannot exceed the input, so the copy fits the
    // caller's buffer.
    if (total > length) {
        WSysError("-- ERROR -- decryptDesCbc buffer too small");
        return -1;
    }
    std::memcpy(buffer, out.data(), total);
    return static_cast<int>(total);
}

// Raw AES-256-CBC, zero IV, padding off. The length must be a multiple of 16, and the output is
// exactly as long as the input. Returns 1 on success, -1 otherwise.
int Aes256CbcZeroIv(const unsigned char* key, bool encrypt, const unsigned char* input,
                    unsigned char* output, size_t length) {
    if (!key || !input || !output || length % 16 != 0 || length > INT_MAX - 16) return -1;
    // An empty input succeeds without creating a context or writing output.
    if (length == 0) return 1;
    static const unsigned char kZeroIv[16] = {};
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    int produced = 0, final = 0;
    // The output length is checked as well, so a short result counts as a failure.
    bool ok = ctx && EVP_CipherInit_ex(ctx.get(), EVP_aes_256_cbc(), nullptr, key, kZeroIv, encrypt ? 1 : 0) == 1 &&
              EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
              EVP_CipherUpdate(ctx.get(), output, &produced, input, static_cast<int>(length)) == 1 &&
              EVP_CipherFinal_ex(ctx.get(), output + produced, &final) == 1 &&
              static_cast<size_t>(produced + final) == length;
    if (!ok) {
        OpenSSLHelper_logErrorStack();
        return -1;
    }
    return 1;
}

namespace {

// Shared body of WAesEncrypt and WAesDecrypt. The built-in key is rebuilt into a stack array for
// each call and wiped right after use, whatever the result.
int AesCbc(const char* name, bool encrypt, const unsigned char* input, unsigned char* output,
           size_t length) {
    if (!input || !output || length % 16 != 0 || length > INT_MAX - 16) {
        WSysError("-- ERROR -- [%s] Length %zu is not a whole number of 16-byte blocks", name, length);
        return -1;
    }
    unsigned char key[BUILTIN_AES_KEY_SIZE];
    BuiltinRebuildAesKey(key);
    int r = Aes256CbcZeroIv(key, encrypt, input, output, length);
    OPENSSL_cleanse(key, sizeof key);
    if (r != 1) WSysError("-- ERROR -- [%s] Cipher failed", name);
    return r;
}

}  // namespace

// Both return 1 on success and -1 on a bad length or argument or a cipher failure. Example: a
// 20-byte value must be padded by the caller to 32 bytes.
int WAesEncrypt(const unsigned char* input, unsigned char* output, size_t length) {
    return AesCbc("WAesEncrypt", true, input, output, length);
}

int WAesDecrypt(const unsigned char* input, unsigned char* output, size_t length) {
    return AesCbc("WAesDecrypt", false, input, output, length);
}

// Returns a new RSA public key read from a PEM file, which the caller frees with EVP_PKEY_free.
// Returns nullptr for a null path, a file that cannot be opened, no usable block, or a key that is
// not RSA.
EVP_PKEY* loadRsaPublicKeyFromPem(const char* path) {
    if (!path) return nullptr;
    FILE* file = std::fopen(path, "rb");
    if (!file) return nullptr;
    // With BIO_CLOSE the file is closed by BIO_free, so fclose is needed only when the BIO cannot
    // be made.
    BIO* bio = BIO_new_fp(file, BIO_CLOSE);
    if (!bio) {
        std::fclose(file);
        return nullptr;
    }
    // An "RSA PUBLIC KEY" block first (PKCS #1, the type-specific structure).
    EVP_PKEY* key = nullptr;
    OSSL_DECODER_CTX* decoder = OSSL_DECODER_CTX_new_for_pkey(
        &key, "PEM", "type-specific", "RSA", EVP_PKEY_PUBLIC_KEY, nullptr, nullptr);
    if (decoder) {
        // A failed decode leaves key null, so the second attempt below runs.
        if (OSSL_DECODER_from_bio(decoder, bio) != 1) key = nullptr;
        OSSL_DECODER_CTX_free(decoder);
    }
    // Then, from the start again, a "PUBLIC KEY" block.
    if (!key && BIO_reset(bio) == 0) key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    // Either reader may yield another key type, so the key type is checked last.
    if (key && EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
        EVP_PKEY_free(key);
        key = nullptr;
    }
    return key;
}

// Encrypts one block with the public key and OAEP. On success it returns 0 and gives *out,
// allocated with OPENSSL_malloc and freed by the caller with OPENSSL_free. It returns -1 for bad
// arguments, -2 for input that is too long or an OpenSSL failure, and -3 for an allocation
// failure.
int rsaOaepEncrypt(EVP_PKEY* key, const unsigned char* data, size_t length, unsigned char** out,
                   size_t* outLength) {
    // The outputs are cleared first, so every failure leaves no pointer behind.
    if (out) *out = nullptr;
    if (outLength) *outLength = 0;
    if (!key || !data || !length || !out || !outLength || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA)
        return -1;
    const int keySize = EVP_PKEY_get_size(key);
    // One block only: the modulus less the OAEP overhead with SHA-1.
    if (keySize <= 42 || length > static_cast<size_t>(keySize) - 42) return -2;
    PkeyCtxPtr ctx = MakeRsaContext(RsaOp::PublicEncrypt, key, RSA_PADDING_OAEP);
    if (!ctx) {
        OpenSSLHelper_logErrorStack();
        return -2;
    }
    // The buffer is one modulus long. For a 2048-bit key, input up to 214 bytes gives 256 output
    // bytes.
    auto* buffer = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(keySize)));
    if (!buffer) return -3;
    size_t produced = static_cast<size_t>(keySize);
    if (EVP_PKEY_encrypt(ctx.get(), buffer, &produced, data, length) <= 0) {
        OpenSSLHelper_logErrorStack();
        OPENSSL_free(buffer);
        return -2;
    }
    *out = buffer;
    *outLength = produced;
    return 0;
}

// One-shot SHA-256 into out. Returns -1 for bad arguments or a failed init, -2 for a failed update
// and -3 for a failed final step. Empty input with null data is accepted and hashes the empty
// message.
int WSha256Steps(const void* data, size_t length, unsigned char out[SHA256_DIGEST_SIZE]) {
    struct MdCtxFree {
        void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
    };
    std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
    if (!out || (!data && length) || !ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
        return -1;
    if (length && EVP_DigestUpdate(ctx.get(), data, length) != 1) return -2;
    unsigned int written = 0;
    // A digest that is not exactly SHA256_DIGEST_SIZE bytes counts as a failure.
    if (EVP_DigestFinal_ex(ctx.get(), out, &written) != 1 || written != SHA256_DIGEST_SIZE) return -3;
    return 1;
}
