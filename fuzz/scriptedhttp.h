#pragma once

// A transport without a network for the fuzz targets: HttpClient::perform answers from a function, so the
// cluster client's own readers see an answer exactly as the network would have delivered it.

#include <functional>

#include "platform/http.h"

namespace kelmora {

std::function<Result<HttpResponse>(const HttpRequest &)> &scriptedanswer();

} // namespace kelmora
