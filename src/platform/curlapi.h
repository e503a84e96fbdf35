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

// The file the loaded libcurl came from, as the dynamic loader found it ("" before it is loaded, when it could
// not be, or where it is linked).
std::string curlfile();

} // namespace kelmora
