/*
 * Encrypts and decrypts with AES-256-CBC through one OpenSSL cipher context per call, with padding
 * turned off. Both directions therefore hand Run whole blocks: encryption zero-fills the text up
 * to them, and decryption rejects anything else.
 */
#include "aes_cipher.h"

#include <openssl/evp.h>

#include <cstring>
#include <memory>

namespace tovan {

namespace {

struct ContextDeleter {
    void operator()(EVP_CIPHER_CTX* context) const { EVP_CIPHER_CTX_free(context); }
};

// One run of AES-256-CBC over whole blocks; false when OpenSSL refuses.
bool Run(bool encrypt, const uint8_t* in, size_t length, const AesKey& key, uint8_t* out) {
    std::unique_ptr<EVP_CIPHER_CTX, ContextDeleter> context(EVP_CIPHER_CTX_new());
    static const uint8_t kZeroIv[kAesBlock] = {};
    int written = 0;
    int last = 0;
    // ContextDeleter frees the context on every path. The final comparison fails the call when
    // OpenSSL writes anything other than exactly length bytes.
    return context &&
           EVP_CipherInit_ex(context.get(), EVP_aes_256_cbc(), nullptr, key.data(), kZeroIv,
                             encrypt ? 1 : 0) == 1 &&
           EVP_CIPHER_CTX_set_padding(context.get(), 0) == 1 &&
           EVP_CipherUpdate(context.get(), out, &written, in, static_cast<int>(length)) == 1 &&
           EVP_CipherFinal_ex(context.get(), out + written, &last) == 1 &&
           static_cast<size_t>(written + last) == length;
}

}  // namespace

std::vector<uint8_t> AesEncrypt(const std::string& plaintext, const AesKey& key) {
    // Rounds up to whole blocks: 17 bytes become 32, and an empty text becomes one block of 16.
    size_t length = (plaintext.size() + kAesBlock - 1) / kAesBlock * kAesBlock;
    if (length == 0) {
        length = kAesBlock;
    }
    std::vector<uint8_t> filled(length, 0);
    std::memcpy(filled.data(), plaintext.data(), plaintext.size());
    std::vector<uint8_t> ciphertext(length);
    if (!Run(true, filled.data(), length, key, ciphertext.data())) {
        // An empty vector marks failure, since any success has at least one block.
        return {};
    }
    return ciphertext;
}

bool AesDecrypt(const uint8_t* ciphertext, size_t length, const AesKey& key,
                std::string& plaintext) {
    if (ciphertext == nullptr || length == 0 || length % kAesBlock != 0) {
        return false;
    }
    // The extra zero byte ends the text even when the last block holds no zero fill. A plaintext
    // with an embedded zero byte is cut at that byte.
    std::vector<uint8_t> out(length + 1, 0);
    if (!Run(false, ciphertext, length, key, out.data())) {
        return false;
    }
    plaintext.assign(reinterpret_cast<const char*>(out.data()));  // up to the first zero
    return true;
}

}  // namespace tovan
