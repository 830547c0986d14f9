#pragma once
// One HTTP attempt and the endpoint probe. An attempt reads the endpoint
// record afresh, takes the client of the daemon instance it names, forms the
// loopback URL, adds the capability header and exchanges the request for the
// whole reply. The probe does the first half only and sends nothing. Neither
// retries nor interprets the reply.

#include <optional>
#include <string>
#include <string_view>

#include "daemon/http_client.hpp"
#include "daemon/http_runtime_error.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "daemon/request_deadline.hpp"
#include "daemon/shared_http.hpp"

namespace qel::daemon {

inline constexpr std::string_view kCapabilityHeaderName = "X-QEL-Local-Capability";

// An attempt: lookup (Local or ConnectFailed), client (ConnectFailed), URL
// (Unconfirmed), then perform_http_exchange.
[[nodiscard]] HttpResult<SharedHttpResponse> send_shared_http_request(LoopbackHttpClientCore& core,
                                                                      const SharedHttpRequest& request,
                                                                      const RequestDeadline& deadline);

// The probe: reads the endpoint record and makes sure a client for the
// instance it names is cached.
[[nodiscard]] HttpResult<void> refresh_endpoint_client(LoopbackHttpClientCore& core);

// "http://" + the socket address + path, checked by the URL parser; failure:
// Unconfirmed "shared HTTP request has an invalid loopback route `{path}`: ...".
[[nodiscard]] HttpResult<std::string> loopback_url(const SocketAddress& address, std::string_view path);

// Cancelled when the deadline has passed (nothing is built or sent); then
// build_outgoing_http_request and the client's exchange.
[[nodiscard]] HttpResult<SharedHttpResponse> perform_http_exchange(HttpClient& client, const SharedHttpRequest& request,
                                                                   std::string url,
                                                                   std::optional<std::string_view> capability_value,
                                                                   const RequestDeadline& deadline);

// Checks the method token and each header line (name a token; value without
// leading white space, visible ASCII or tab only), turns each line into the
// client's form (name in lower case) and sets the capability header last,
// replacing any line of that name. Every failure is Unconfirmed; the
// capability value never appears in a detail. The result refers to
// request.body.
[[nodiscard]] HttpResult<HttpClientRequest> build_outgoing_http_request(
    const SharedHttpRequest& request, std::string url, std::optional<std::string_view> capability_value);

}  // namespace qel::daemon
