// OpenSSL, loaded when a certificate is first checked rather than when the program starts. libcrypto and libssl
// are marked for immediate binding: linked into the program, the dynamic linker resolved some 4,900 of their
// symbols and relocated 19,000 addresses at every start, several milliseconds before the login window that needs
// none of it. libcurl loads the same two libraries at the first transfer anyway. These definitions stand in for
// the few OpenSSL functions the certificate checks call and forward to the real ones; the program is not linked
// against OpenSSL. Should the libraries be missing, every check fails closed: nothing is accepted.
#ifdef _WIN32
#include "platform/winlib.h"
#else
#include <dlfcn.h>
#endif

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace {

#ifdef _WIN32
// The OpenSSL that ships beside the program, the one its libcurl loads too: the certificate checks hook the
// context that libcurl made.
void *crypto() {
    static void *const handle = kelmora::loadbeside("libcrypto-3-x64.dll");
    return handle;
}

void *ssl() {
    static void *const handle = kelmora::loadbeside("libssl-3-x64.dll");
    return handle;
}

template <class F> F resolve(void *lib, const char *name) {
    return lib ? reinterpret_cast<F>(kelmora::librarysymbol(lib, name)) : nullptr;
}
#else
void *crypto() {
    static void *const handle = dlopen("libcrypto.so.3", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

void *ssl() {
    static void *const handle = dlopen("libssl.so.3", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class F> F resolve(void *lib, const char *name) {
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}
#endif

const char *const unavailable = "OpenSSL could not be loaded";

} // namespace

#define REAL(lib, name) static const auto real = resolve<decltype(&::name)>(lib(), #name)

extern "C" {

BIO *BIO_new_mem_buf(const void *buf, int len) {
    REAL(crypto, BIO_new_mem_buf);
    return real ? real(buf, len) : nullptr;
}

int BIO_free(BIO *a) {
    REAL(crypto, BIO_free);
    return real ? real(a) : 0;
}

void CRYPTO_free(void *ptr, const char *file, int line) {
    REAL(crypto, CRYPTO_free);
    if (real)
        real(ptr, file, line);
}

int EVP_Digest(const void *data, size_t count, unsigned char *md, unsigned int *size, const EVP_MD *type,
               ENGINE *impl) {
    REAL(crypto, EVP_Digest);
    return real ? real(data, count, md, size, type, impl) : 0;
}

const EVP_MD *EVP_sha256(void) {
    REAL(crypto, EVP_sha256);
    return real ? real() : nullptr;
}

X509 *PEM_read_bio_X509(BIO *out, X509 **x, pem_password_cb *cb, void *u) {
    REAL(crypto, PEM_read_bio_X509);
    return real ? real(out, x, cb, u) : nullptr;
}

void X509_free(X509 *a) {
    REAL(crypto, X509_free);
    if (real)
        real(a);
}

int i2d_X509(const X509 *a, unsigned char **out) {
    REAL(crypto, i2d_X509);
    return real ? real(a, out) : -1;
}

X509 *X509_STORE_CTX_get0_cert(const X509_STORE_CTX *ctx) {
    REAL(crypto, X509_STORE_CTX_get0_cert);
    return real ? real(ctx) : nullptr;
}

X509_VERIFY_PARAM *X509_STORE_CTX_get0_param(const X509_STORE_CTX *ctx) {
    REAL(crypto, X509_STORE_CTX_get0_param);
    return real ? real(ctx) : nullptr;
}

int X509_STORE_CTX_get_error(const X509_STORE_CTX *ctx) {
    REAL(crypto, X509_STORE_CTX_get_error);
    return real ? real(ctx) : X509_V_ERR_UNSPECIFIED;
}

void X509_STORE_CTX_set_error(X509_STORE_CTX *ctx, int s) {
    REAL(crypto, X509_STORE_CTX_set_error);
    if (real)
        real(ctx, s);
}

int X509_VERIFY_PARAM_set1_host(X509_VERIFY_PARAM *param, const char *name, size_t namelen) {
    REAL(crypto, X509_VERIFY_PARAM_set1_host);
    return real ? real(param, name, namelen) : 0;
}

int X509_VERIFY_PARAM_set1_ip_asc(X509_VERIFY_PARAM *param, const char *ipasc) {
    REAL(crypto, X509_VERIFY_PARAM_set1_ip_asc);
    return real ? real(param, ipasc) : 0;
}

int X509_verify_cert(X509_STORE_CTX *ctx) {
    REAL(crypto, X509_verify_cert);
    return real ? real(ctx) : 0;
}

const char *X509_verify_cert_error_string(long n) {
    REAL(crypto, X509_verify_cert_error_string);
    return real ? real(n) : unavailable;
}

int X509_get_ext_by_NID(const X509 *x, int nid, int lastpos) {
    REAL(crypto, X509_get_ext_by_NID);
    return real ? real(x, nid, lastpos) : -1;
}

void X509_VERIFY_PARAM_set_hostflags(X509_VERIFY_PARAM *param, unsigned int flags) {
    REAL(crypto, X509_VERIFY_PARAM_set_hostflags);
    if (real)
        real(param, flags);
}

X509_STORE *X509_STORE_new(void) {
    REAL(crypto, X509_STORE_new);
    return real ? real() : nullptr;
}

void X509_STORE_free(X509_STORE *store) {
    REAL(crypto, X509_STORE_free);
    if (real)
        real(store);
}

int X509_STORE_add_cert(X509_STORE *store, X509 *x) {
    REAL(crypto, X509_STORE_add_cert);
    return real ? real(store, x) : 0;
}

void SSL_CTX_set1_cert_store(SSL_CTX *ctx, X509_STORE *store) {
    REAL(ssl, SSL_CTX_set1_cert_store);
    if (real)
        real(ctx, store);
}

void SSL_CTX_set_cert_store(SSL_CTX *ctx, X509_STORE *store) {
    REAL(ssl, SSL_CTX_set_cert_store);
    if (real)
        real(ctx, store);
}

void SSL_CTX_set_cert_verify_callback(SSL_CTX *ctx, int (*cb)(X509_STORE_CTX *, void *), void *arg) {
    REAL(ssl, SSL_CTX_set_cert_verify_callback);
    if (real)
        real(ctx, cb, arg);
}

uint64_t SSL_CTX_set_options(SSL_CTX *ctx, uint64_t op) {
    REAL(ssl, SSL_CTX_set_options);
    return real ? real(ctx, op) : 0;
}

} // extern "C"
