// libcurl, loaded when the first transfer needs it rather than when the program starts: with its TLS, SSH, LDAP,
// Kerberos and IDN libraries it is about two dozen shared objects and several MB of memory that a starting
// launcher does not need before the first login. These definitions stand in for libcurl's own and forward to it;
// the program is not linked against it.
//
// Adding a curl_* call anywhere? Add its forwarder below, with libcurl's exact signature (from <curl/curl.h>)
// and a failure value for when libcurl cannot be loaded. tests/curlforwarders.py fails while one is missing.
#define CURL_DISABLE_TYPECHECK // the type-checking macros would rename the definitions below

#include "platform/curlapi.h"

namespace kelmora {

bool curlready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

} // namespace kelmora

#include <cstdarg>

#ifdef _WIN32
#include "platform/winlib.h"
#else
#include <dlfcn.h>
#include <link.h>
#endif

namespace {

#ifdef _WIN32
// The libcurl that ships beside the program (with its OpenSSL), by its full path.
void *library() {
    static void *const handle = kelmora::loadbeside("libcurl-4.dll");
    return handle;
}

template <class F> F resolve(const char *name) {
    void *lib = library();
    return lib ? reinterpret_cast<F>(kelmora::librarysymbol(lib, name)) : nullptr;
}
#else

// The distribution's libcurl, by its soname through the loader's own search (the system's library folders), so
// that its security updates reach Kelmora and nothing beside the program's file can stand in for it.
void *library() {
    static void *const handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    return handle;
}

template <class F> F resolve(const char *name) {
    void *lib = library();
    return lib ? reinterpret_cast<F>(dlsym(lib, name)) : nullptr;
}
#endif

// Whatever follows the option in a setopt call, by the type range libcurl gives each option number.
template <class F, class H, class O> auto forwardoption(F real, H handle, O option, va_list ap) {
    const long n = static_cast<long>(option);
    if (n < CURLOPTTYPE_OBJECTPOINT)
        return real(handle, option, va_arg(ap, long));
    if (n >= CURLOPTTYPE_OFF_T && n < CURLOPTTYPE_BLOB)
        return real(handle, option, va_arg(ap, curl_off_t));
    return real(handle, option, va_arg(ap, void *)); // objects, functions and blobs travel as pointers
}

const char *const unavailable = "libcurl could not be loaded";

} // namespace

#ifdef _WIN32
std::string kelmora::curlfile() { return libraryfile(library()); }
#else
std::string kelmora::curlfile() {
    link_map *map = nullptr;
    if (void *lib = library(); lib && dlinfo(lib, RTLD_DI_LINKMAP, &map) == 0 && map && map->l_name)
        return map->l_name;
    return {};
}
#endif

#define REAL(name) static const auto real = resolve<decltype(&::name)>(#name)

// libcurl's header fixes these signatures: the last named parameter before "..." is an enum, which clang flags
// for va_start although the enum's promoted type is int and libcurl itself reads the arguments the same way.
#ifdef __clang__
#pragma clang diagnostic ignored "-Wvarargs"
#endif

extern "C" {

CURLcode curl_global_init(long flags) {
    REAL(curl_global_init);
    return real ? real(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
    REAL(curl_global_cleanup);
    if (real)
        real();
}

char *curl_version(void) {
    REAL(curl_version);
    return real ? real() : const_cast<char *>(unavailable);
}

CURL *curl_easy_init(void) {
    REAL(curl_easy_init);
    return real ? real() : nullptr;
}

CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...) {
    REAL(curl_easy_setopt);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, option);
    const CURLcode code = forwardoption(real, curl, option, ap);
    va_end(ap);
    return code;
}

CURLcode curl_easy_perform(CURL *curl) {
    REAL(curl_easy_perform);
    return real ? real(curl) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL *curl) {
    REAL(curl_easy_cleanup);
    if (real)
        real(curl);
}

CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...) {
    REAL(curl_easy_getinfo);
    if (!real)
        return CURLE_FAILED_INIT;
    va_list ap;
    va_start(ap, info);
    void *out = va_arg(ap, void *); // every kind of information is returned through a pointer
    va_end(ap);
    return real(curl, info, out);
}

void curl_easy_reset(CURL *curl) {
    REAL(curl_easy_reset);
    if (real)
        real(curl);
}

const char *curl_easy_strerror(CURLcode code) {
    REAL(curl_easy_strerror);
    return real ? real(code) : unavailable;
}

char *curl_easy_escape(CURL *handle, const char *string, int length) {
    REAL(curl_easy_escape);
    return real ? real(handle, string, length) : nullptr;
}

char *curl_easy_unescape(CURL *handle, const char *string, int length, int *outlength) {
    REAL(curl_easy_unescape);
    return real ? real(handle, string, length, outlength) : nullptr;
}

void curl_free(void *p) {
    REAL(curl_free);
    if (real)
        real(p);
}

struct curl_slist *curl_slist_append(struct curl_slist *list, const char *text) {
    REAL(curl_slist_append);
    return real ? real(list, text) : nullptr;
}

void curl_slist_free_all(struct curl_slist *list) {
    REAL(curl_slist_free_all);
    if (real)
        real(list);
}

CURLM *curl_multi_init(void) {
    REAL(curl_multi_init);
    return real ? real() : nullptr;
}

CURLMcode curl_multi_setopt(CURLM *multi, CURLMoption option, ...) {
    REAL(curl_multi_setopt);
    if (!real)
        return CURLM_INTERNAL_ERROR;
    va_list ap;
    va_start(ap, option);
    const CURLMcode code = forwardoption(real, multi, option, ap);
    va_end(ap);
    return code;
}

CURLMcode curl_multi_add_handle(CURLM *multi, CURL *curl) {
    REAL(curl_multi_add_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_remove_handle(CURLM *multi, CURL *curl) {
    REAL(curl_multi_remove_handle);
    return real ? real(multi, curl) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_perform(CURLM *multi, int *running) {
    REAL(curl_multi_perform);
    return real ? real(multi, running) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_poll(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int *ret) {
    REAL(curl_multi_poll);
    return real ? real(multi, extra, count, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMcode curl_multi_wait(CURLM *multi, struct curl_waitfd extra[], unsigned int count, int timeout_ms, int *ret) {
    REAL(curl_multi_wait);
    return real ? real(multi, extra, count, timeout_ms, ret) : CURLM_INTERNAL_ERROR;
}

CURLMsg *curl_multi_info_read(CURLM *multi, int *queued) {
    REAL(curl_multi_info_read);
    return real ? real(multi, queued) : nullptr;
}

CURLMcode curl_multi_cleanup(CURLM *multi) {
    REAL(curl_multi_cleanup);
    return real ? real(multi) : CURLM_INTERNAL_ERROR;
}

const char *curl_multi_strerror(CURLMcode code) {
    REAL(curl_multi_strerror);
    return real ? real(code) : unavailable;
}

CURLU *curl_url(void) {
    REAL(curl_url);
    return real ? real() : nullptr;
}

void curl_url_cleanup(CURLU *handle) {
    REAL(curl_url_cleanup);
    if (real)
        real(handle);
}

CURLUcode curl_url_set(CURLU *handle, CURLUPart what, const char *part, unsigned int flags) {
    REAL(curl_url_set);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU *handle, CURLUPart what, char **part, unsigned int flags) {
    REAL(curl_url_get);
    return real ? real(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

} // extern "C"
