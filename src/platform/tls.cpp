#include "platform/tls.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include "base/text.h"
#include "platform/localfile.h"

namespace kelmora {

namespace {

// 32 pairs of hexadecimal digits joined by colons.
bool wellformed(const std::string &fp) {
    if (fp.size() != 32 * 3 - 1)
        return false;
    for (std::size_t i = 0; i < fp.size(); ++i)
        if (i % 3 == 2 ? fp[i] != ':' : !std::isxdigit(static_cast<unsigned char>(fp[i])))
            return false;
    return true;
}

std::string leaffingerprint(X509 *cert) {
    unsigned char *der = nullptr;
    const int length = i2d_X509(cert, &der);
    if (length <= 0)
        return {};
    std::string out = fingerprintofder(std::string(reinterpret_cast<char *>(der), static_cast<std::size_t>(length)));
    OPENSSL_free(der);
    return out;
}

bool hassubjectaltname(X509 *cert) { return X509_get_ext_by_NID(cert, NID_subject_alt_name, -1) >= 0; }

// Replaces OpenSSL's chain check for the whole handshake, so it runs before any request byte is sent.
int verifypeer(X509_STORE_CTX *ctx, void *arg) {
    auto *check = static_cast<PeerCheck *>(arg);
    X509 *leaf = X509_STORE_CTX_get0_cert(ctx);
    check->leaf = leaf ? leaffingerprint(leaf) : std::string();
    if (!check->judge)
        return 1;
    if (!check->fingerprints.empty()) {
        const std::string &fp = check->leaf;
        if (!fp.empty() &&
            std::find(check->fingerprints.begin(), check->fingerprints.end(), fp) != check->fingerprints.end())
            return 1;
        check->seen = fp;
    }
    if (check->chain && leaf) {
        X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
        // One rule for names, whoever checks them: a subjectAltName entry, never the common name.
        X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), check->host.size());
        if (X509_verify_cert(ctx) == 1) {
            check->seen.clear();
            return 1;
        }
        // OpenSSL reports an unspecified error for the handshake whatever this check found; keep the real one.
        check->result = X509_STORE_CTX_get_error(ctx);
        check->commonnameonly = !hassubjectaltname(leaf);
        return 0;
    }
    check->result = X509_V_ERR_APPLICATION_VERIFICATION;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
}

// CA files loaded so far, by path, for the life of the program. Never freed: OpenSSL may be torn down before
// static destructors run.
struct CaStores {
    std::mutex lock;
    std::map<std::string, X509_STORE *> stores;
};

CaStores &castores() {
    static auto *const stores = new CaStores;
    return *stores;
}

// Reads a CA file whole, within maxcafilebytes; the bytes, or why not.
std::optional<std::string> readcafile(const std::string &path, std::string &pem) {
    // A CA bundle is a few hundred kilobytes at most; anything larger is refused as such, not read in part.
    LocalFile f = readlocalfile(path, maxcafilebytes);
    if (f.problem == LocalFile::Problem::TooLarge)
        return "the file is larger than " + std::to_string(maxcafilebytes) + " bytes (4 MiB), which no CA bundle is";
    if (!f)
        return f.why;
    pem = std::move(f.bytes);
    return std::nullopt;
}

// The trust store of a CA file: every certificate block must read, and at least one must be there.
std::optional<std::string> buildstore(const std::string &pem, X509_STORE *&out) {
    std::size_t blocks = 0;
    for (const char *marker : {"-----BEGIN CERTIFICATE-----", "-----BEGIN X509 CERTIFICATE-----"})
        for (std::size_t at = pem.find(marker); at != std::string::npos; at = pem.find(marker, at + 1))
            ++blocks;
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
    if (!bio || !store)
        return std::string("OpenSSL could not be loaded");
    std::size_t count = 0;
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_STORE_add_cert(store.get(), cert); // takes its own reference; a duplicate is kept once
        X509_free(cert);
        ++count;
    }
    // The reader stops at the first block it cannot read; every later certificate would be lost with it.
    if (count < blocks)
        return "certificate " + std::to_string(count + 1) + " of the " + std::to_string(blocks) +
               " in the file cannot be read";
    if (count == 0)
        return std::string("the file holds no PEM certificate");
    out = store.release();
    return std::nullopt;
}

// The loaded store of a CA file, loading it now when it was not; null when it cannot be.
X509_STORE *castore(const std::string &path, std::string &problem) {
    {
        std::lock_guard<std::mutex> hold(castores().lock);
        auto it = castores().stores.find(path);
        if (it != castores().stores.end())
            return it->second;
    }
    if (auto why = loadcafile(path)) {
        problem = *why;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(castores().lock);
    return castores().stores[path];
}

} // namespace

std::optional<std::vector<std::string>> parsefingerprints(const std::string &text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t comma = text.find(',', start);
        std::string fp = trimascii(text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
        if (!wellformed(fp))
            return std::nullopt;
        std::transform(fp.begin(), fp.end(), fp.begin(), [](unsigned char c) { return std::toupper(c); });
        out.push_back(fp);
        if (comma == std::string::npos)
            return out;
        start = comma + 1;
    }
}

std::string fingerprintofder(const std::string &der) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (EVP_Digest(der.data(), der.size(), digest, &length, EVP_sha256(), nullptr) != 1)
        return {};
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        if (i)
            out += ':';
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::optional<std::string> loadcafile(const std::string &path) {
    std::string pem;
    if (auto why = readcafile(path, pem))
        return why;
    X509_STORE *store = nullptr;
    if (auto why = buildstore(pem, store))
        return why;
    std::lock_guard<std::mutex> hold(castores().lock);
    X509_STORE *&slot = castores().stores[path];
    if (slot)
        X509_STORE_free(slot); // contexts that use it hold their own reference
    slot = store;
    return std::nullopt;
}

void installpeercheck(void *sslctx, PeerCheck *check) {
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    if (!check->cafile.empty()) {
        // Without a store the chain check finds no issuer and fails closed; the problem is reported instead.
        if (X509_STORE *store = castore(check->cafile, check->caproblem))
            SSL_CTX_set1_cert_store(ctx, store);
        else
            SSL_CTX_set_cert_store(ctx, X509_STORE_new());
    }
    SSL_CTX_set_cert_verify_callback(ctx, verifypeer, check);
    // A renegotiation would run the check again later, with whatever `check` then holds; a cluster never needs one.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
}

std::string verifyresulttext(long result) { return X509_verify_cert_error_string(result); }

} // namespace kelmora
