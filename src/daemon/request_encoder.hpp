#pragma once
// What the loopback transport asks of whoever encodes its request: the
// encoded request for a given request id. The daemon request encoder
// (request_encoding.hpp) provides one; tests and benchmarks provide their own.

#include <functional>
#include <string_view>

#include "core/error.hpp"
#include "daemon/shared_http.hpp"

namespace qel::daemon {

inline constexpr std::string_view kRequestIdHeaderName = "X-QEL-Request-Id";

// Encodes the request that one execution carries, given its request id in
// decimal; the id travels as the header line "X-QEL-Request-Id: <id>".
using RequestEncoder = std::function<Result<SharedHttpRequest>(std::string_view request_id)>;

}  // namespace qel::daemon
