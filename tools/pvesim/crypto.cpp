/*
 * Makes throwaway P-256 certificates with their keys as PEM text, and provides the random bytes,
 * HMACs, text encodings and comparison that go with them, all on OpenSSL. Binary data travels in
 * std::string, so lengths are carried explicitly and zero bytes survive. An Identity returned by
 * makeidentity can be passed back in as the issuer of another, which is how a chain is built. The
 * functions share no state of their own; most failures come back as an empty result or false, not
 * as an exception.
 */
#include "pvesim/crypto.h"

#include <memory>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace pvesim::crypto {

namespace {

// The pointer refers to the BIO's own memory, so the text is copied out while the BIO is still
// alive.
std::string biotext(BIO *bio) {
    char *data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    return length > 0 ? std::string(data, static_cast<std::size_t>(length)) : std::string();
}

// Returns the raw digest, 20 bytes for SHA-1 and 32 for SHA-256, not hex; an empty string means
// that HMAC failed.
std::string mac(const EVP_MD *md, const std::string &key, const std::string &data) {
    unsigned char out[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (!HMAC(md, key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char *>(data.data()),
              data.size(), out, &length))
        return {};
    return std::string(reinterpret_cast<char *>(out), length);
}

} // namespace

Identity makeidentity() { return makeidentity(CertOptions{}); }

// Without an issuer the new key signs its own certificate. With one, the issuer's PEM texts are
// parsed again and its key signs. Any step checked here that fails gives an Identity with both
// texts empty.
Identity makeidentity(const CertOptions &options, const Identity *issuer) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), X509_free);
    if (!key || !cert)
        return {};
    // These two stay null for a self-signed certificate; the choices of issuer name, extensions
    // and signing key below depend on that.
    std::unique_ptr<X509, decltype(&X509_free)> issuercert(nullptr, X509_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> issuerkey(nullptr, EVP_PKEY_free);
    if (issuer) {
        std::unique_ptr<BIO, decltype(&BIO_free)> c(
            BIO_new_mem_buf(issuer->certpem.data(), static_cast<int>(issuer->certpem.size())), BIO_free);
        std::unique_ptr<BIO, decltype(&BIO_free)> k(
            BIO_new_mem_buf(issuer->keypem.data(), static_cast<int>(issuer->keypem.size())), BIO_free);
        issuercert.reset(PEM_read_bio_X509(c.get(), nullptr, nullptr, nullptr));
        issuerkey.reset(PEM_read_bio_PrivateKey(k.get(), nullptr, nullptr, nullptr));
        if (!issuercert || !issuerkey)
            return {};
    }
    // The field counts from zero: 2 means X.509 v3, which extensions require.
    X509_set_version(cert.get(), 2);
    std::string serial = randombytes(8);
    BIGNUM *bn = BN_bin2bn(reinterpret_cast<const unsigned char *>(serial.data()), 8, nullptr);
    BN_to_ASN1_INTEGER(bn, X509_get_serialNumber(cert.get()));
    BN_free(bn);
    // Both limits are offsets in days from now, so -1 sets a start 86400 seconds ago, and a
    // negative notafterdays gives a certificate that has already expired.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), 86400L * options.notbeforedays);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * options.notafterdays);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME *name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char *>("pvesim"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char *>(options.cn.c_str()),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), issuercert ? X509_get_subject_name(issuercert.get()) : name);
    X509 *signer = issuercert ? issuercert.get() : cert.get();
    // A self-signed one is a CA certificate too, so a client can trust it directly as its CA file.
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The key identifiers are worked out from this context: "hash" digests the subject's public
    // key, so the key must be set by now, and "keyid:always" needs a subject key identifier in the
    // issuer's certificate.
    X509V3_set_ctx(&ctx, signer, cert.get(), nullptr, nullptr, 0);
    auto add = [&](int nid, const char *value) {
        X509_EXTENSION *ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
        bool ok = ext && X509_add_ext(cert.get(), ext, -1) == 1;
        // X509_add_ext stores a copy, so ours is freed either way; freeing null does nothing.
        X509_EXTENSION_free(ext);
        return ok;
    };
    if (!add(NID_basic_constraints, options.ca ? "critical,CA:TRUE" : "critical,CA:FALSE") ||
        !add(NID_key_usage, options.ca ? "critical,digitalSignature,keyCertSign" : "critical,digitalSignature") ||
        !add(NID_ext_key_usage, "serverAuth") || !add(NID_subject_key_identifier, "hash") ||
        (issuercert && !add(NID_authority_key_identifier, "keyid:always")) ||
        (!options.altnames.empty() && !add(NID_subject_alt_name, options.altnames.c_str())))
        return {};
    // Signing comes last because the signature covers every field and extension set above.
    if (X509_sign(cert.get(), issuerkey ? issuerkey.get() : key.get(), EVP_sha256()) <= 0)
        return {};

    Identity identity;
    std::unique_ptr<BIO, decltype(&BIO_free)> certbio(BIO_new(BIO_s_mem()), BIO_free);
    std::unique_ptr<BIO, decltype(&BIO_free)> keybio(BIO_new(BIO_s_mem()), BIO_free);
    // No cipher is given, so the private key is written unencrypted.
    if (PEM_write_bio_X509(certbio.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(keybio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return {};
    identity.certpem = biotext(certbio.get());
    identity.keypem = biotext(keybio.get());
    return identity;
}

std::string randombytes(std::size_t count) {
    std::string out(count, '\0');
    RAND_bytes(reinterpret_cast<unsigned char *>(out.data()), static_cast<int>(count));
    return out;
}

std::string hmacsha1(const std::string &key, const std::string &data) { return mac(EVP_sha1(), key, data); }
std::string hmacsha256(const std::string &key, const std::string &data) { return mac(EVP_sha256(), key, data); }

std::string hex(const std::string &bytes, bool upper) {
    const char *digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string out;
    // Unsigned, so that a byte such as 0xAB gives the indexes 10 and 11 rather than a negative
    // one.
    for (unsigned char c : bytes) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string base64(const std::string &bytes, bool pad) {
    // The extra byte is for the terminating zero EVP_EncodeBlock writes. Four input bytes need 4 *
    // 2 + 1 = 9; the length returned is 8, or 6 characters once the padding is stripped.
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()),
                                 reinterpret_cast<const unsigned char *>(bytes.data()), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(length));
    if (!pad)
        while (!out.empty() && out.back() == '=')
            out.pop_back();
    return out;
}

// Takes either letter case and skips "=" and blanks anywhere. Any other character returns false,
// leaving in out what was decoded so far; so does input that yields no whole byte.
bool base32decode(const std::string &text, std::string &out) {
    out.clear();
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        int value;
        if (c >= 'A' && c <= 'Z')
            value = c - 'A';
        else if (c >= 'a' && c <= 'z')
            value = c - 'a';
        else if (c >= '2' && c <= '7')
            value = c - '2' + 26;
        else if (c == '=' || c == ' ')
            continue;
        else
            return false;
        buffer = (buffer << 5) | static_cast<unsigned>(value);
        bits += 5;
        // At most 7 bits wait between characters, so one character completes at most one byte.
        // "MY" is 12 then 24: 12 * 32 + 24 = 408 in 10 bits, and 408 >> 2 = 102, "f"; the 2 bits
        // left over are dropped.
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return !out.empty();
}

// The sizes must match first, since CRYPTO_memcmp reads a.size() bytes from both; its time does
// not depend on where the contents differ.
bool same(const std::string &a, const std::string &b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

} // namespace pvesim::crypto
