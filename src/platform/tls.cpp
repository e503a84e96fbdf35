#include "platform/tls.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include "base/text.h"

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

// Replaces OpenSSL's chain check for the whole handshake, so it runs before any request byte is sent.
int verifypeer(X509_STORE_CTX *ctx, void *arg) {
    auto *check = static_cast<PeerCheck *>(arg);
    X509 *leaf = X509_STORE_CTX_get0_cert(ctx);
    const std::string fp = leaf ? leaffingerprint(leaf) : std::string();
    if (!fp.empty() &&
        std::find(check->fingerprints.begin(), check->fingerprints.end(), fp) != check->fingerprints.end())
        return 1;
    check->seen = fp;
    if (!check->cafile.empty() && leaf) {
        X509_VERIFY_PARAM *param = X509_STORE_CTX_get0_param(ctx);
        if (X509_VERIFY_PARAM_set1_ip_asc(param, check->host.c_str()) != 1)
            X509_VERIFY_PARAM_set1_host(param, check->host.c_str(), check->host.size());
        if (X509_verify_cert(ctx) == 1) {
            check->seen.clear();
            return 1;
        }
        // OpenSSL reports an unspecified error for the handshake whatever this check found; keep the real one.
        check->result = X509_STORE_CTX_get_error(ctx);
        return 0;
    }
    check->result = X509_V_ERR_APPLICATION_VERIFICATION;
    X509_STORE_CTX_set_error(ctx, X509_V_ERR_APPLICATION_VERIFICATION);
    return 0;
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

std::optional<std::string> cafileproblem(const std::string &path) {
#ifdef _WIN32
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f)
        return "cannot read the file: " + std::string(std::strerror(errno));
#else
    // Opened without blocking and taken only as a regular file: a FIFO that nobody writes would hold the start
    // for ever, and a device or directory is no CA file.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return "cannot read the file: " + std::string(std::strerror(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::string("cannot read the file: it is not a regular file");
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, int (*)(std::FILE *)> f(::fdopen(fd, "rb"), std::fclose);
    if (!f) {
        ::close(fd);
        return "cannot read the file: " + std::string(std::strerror(errno));
    }
#endif
    std::string pem;
    char buffer[4096];
    std::size_t n;
    // A CA bundle is a few hundred kilobytes at most; anything larger is refused as such, not read in part.
    while ((n = std::fread(buffer, 1, sizeof buffer, f.get())) > 0 && pem.size() <= maxcafilebytes)
        pem.append(buffer, n);
    if (std::ferror(f.get()))
        return "cannot read the file: " + std::string(std::strerror(errno));
    if (pem.size() > maxcafilebytes)
        return "the file is larger than " + std::to_string(maxcafilebytes) + " bytes (4 MiB), which no CA bundle is";

    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
    int count = 0;
    while (X509 *cert = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) {
        X509_free(cert);
        ++count;
    }
    // The reader stops at the first block it cannot read; every later certificate would be lost with it.
    std::size_t blocks = 0;
    for (const char *marker : {"-----BEGIN CERTIFICATE-----", "-----BEGIN X509 CERTIFICATE-----"})
        for (std::size_t at = pem.find(marker); at != std::string::npos; at = pem.find(marker, at + 1))
            ++blocks;
    if (static_cast<std::size_t>(count) < blocks)
        return "certificate " + std::to_string(count + 1) + " of the " + std::to_string(blocks) +
               " in the file cannot be read";
    if (count == 0)
        return std::string("the file holds no PEM certificate");
    return std::nullopt;
}

void installpeercheck(void *sslctx, PeerCheck *check) {
    auto *ctx = static_cast<SSL_CTX *>(sslctx);
    SSL_CTX_set_cert_verify_callback(ctx, verifypeer, check);
    // A renegotiation would run the check again later, with whatever `check` then holds; a cluster never needs one.
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION);
}

std::string verifyresulttext(long result) { return X509_verify_cert_error_string(result); }

} // namespace kelmora
