#pragma once

// libcurl for the files that call it: include this header, not <curl/curl.h>.
//
// The contract: kelmora is not linked against libcurl. platform/curlload.cpp defines every curl_* function the
// program calls and forwards it to libcurl, which it loads at the first transfer. So each new curl_* function
// called anywhere needs its forwarder in curlload.cpp; without one the link fails, or, if libcurl is linked to
// make it pass, libcurl loads at start-up again. The test "curl.forwarders_cover_every_call"
// (tests/curlforwarders.py) names any call without a forwarder.

#include <string>

#include <curl/curl.h>

namespace kelmora {

// libcurl's process-wide set-up, run once for all its users before their first handle; false when libcurl could
// not be loaded or set up.
bool curlready();

// The file the loaded libcurl came from ("" before it is loaded, or when it could not be): Kelmora's own (see
// curlload.cpp) or the system's.
std::string curlfile();

// Whether Kelmora's own libcurl may be loaded from this file: a regular file that only root or this user can
// change.
bool trustedlibrary(const std::string &path);

} // namespace kelmora
