/*
 * Checks and assembles one loopback HTTP attempt and hands it to the cached client.
 * send_shared_http_request reads the endpoint record, takes or builds the client for the daemon
 * instance the record names, forms the URL and calls perform_http_exchange. That checks the
 * deadline, turns the shared request into libcurl header lines with the capability header appended
 * last, and runs the exchange. refresh_endpoint_client stops after getting the client. The only
 * state kept across calls is each thread's last URL that parsed.
 */
#include "daemon/http_attempt.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <utility>

#include "core/text.hpp"

namespace qel::daemon {
namespace {

// Accepts ASCII letters, digits and the listed punctuation; any other byte, including space,
// control bytes and bytes of 0x80 or above, is rejected.
bool is_token_char(unsigned char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool is_token(std::string_view text) {
  // An empty text is never a token, so an empty method or a header line such as ": x" fails.
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return is_token_char(c); });
}

// The line in the form libcurl sends it: the name in lower case, then ": "
// and the value, or "name;" for an empty value ("name:" would remove the
// header instead).
std::string client_header_line(std::string_view name, std::string_view value) {
  std::string line = lower_ascii(name);
  // Example: ("Accept", "") gives "accept;", and ("Accept", "x") gives "accept: x".
  if (value.empty()) {
    line.push_back(';');
  } else {
    line.append(": ").append(value);
  }
  return line;
}

bool ascii_case_equal(std::string_view a, std::string_view b) {
  // Only A-Z are folded, and texts of different lengths compare unequal because the four-iterator
  // std::equal checks both ends.
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [&](char x, char y) { return lower(x) == lower(y); });
}

}  // namespace

HttpResult<std::string> loopback_url(const SocketAddress& address, std::string_view path) {
  std::string url = "http://" + socket_address_text(address);
  url.append(path);
  // The parser's verdict depends on the text alone, and an attempt's URL is
  // mostly the one before it (same endpoint, same route): the last URL this
  // thread found valid is not parsed again.
  thread_local std::string last_valid_url;
  // Only a URL that parsed is stored, so a failing URL is parsed again on every call and never
  // replaces the stored one.
  if (url == last_valid_url) return url;
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), &curl_url_cleanup);
  // A null handle from curl_url is reported as out of memory rather than dereferenced.
  const CURLUcode rc = parsed ? curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0) : CURLUE_OUT_OF_MEMORY;
  if (rc != CURLUE_OK) {
    return HttpRuntimeError::unconfirmed("shared HTTP request has an invalid loopback route `" + std::string(path) +
                                         "`: " + curl_url_strerror(rc));
  }
  last_valid_url = url;
  return url;
}

HttpResult<HttpClientRequest> build_outgoing_http_request(const SharedHttpRequest& request, std::string url,
                                                          std::optional<std::string_view> capability_value) {
  if (!is_token(request.method)) {
    return HttpRuntimeError::unconfirmed("shared HTTP request has an invalid method `" + request.method +
                                         "`: invalid HTTP method");
  }
  HttpClientRequest out{request.method, std::move(url), {}, request.body};
  out.header_lines.reserve(request.headers.size() + 1);
  const std::string_view capability_name = kCapabilityHeaderName;
  // The name must be followed directly by ':' or ';'. With the 22-character name,
  // "x-qel-local-capability: a" matches, while "x-qel-local-capabilityx: a" does not.
  const auto is_capability_line = [&](std::string_view line) {
    return line.size() > capability_name.size() &&
           (line[capability_name.size()] == ':' || line[capability_name.size()] == ';') &&
           ascii_case_equal(line.substr(0, capability_name.size()), capability_name);
  };
  for (const std::string& line : request.headers) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) {
      return HttpRuntimeError::unconfirmed("shared HTTP request has a malformed header `" + line + "`");
    }
    // The name ends at the first colon, so the value may contain further colons.
    const std::string_view name(line.data(), colon);
    if (!is_token(name)) {
      return HttpRuntimeError::unconfirmed("shared HTTP request has an invalid header name `" + std::string(name) +
                                           "`: invalid HTTP header name");
    }
    const std::string_view value = trim_leading_white_space(std::string_view(line).substr(colon + 1));
    std::string client_line = client_header_line(name, value);
    // The detail takes the name from client_line, which has the same length as the original name,
    // so the value never appears in the message.
    if (!is_visible_ascii_or_tab(value)) {
      return HttpRuntimeError::unconfirmed("shared HTTP request has an invalid value for `" + client_line.substr(0, colon) +
                                           "`: failed to parse header value");
    }
    // Without a capability value, a request's own capability line passes through unchanged. With
    // one, such lines are dropped so the appended line is the only one.
    if (capability_value && is_capability_line(client_line)) continue;
    out.header_lines.push_back(std::move(client_line));
  }
  if (capability_value) {
    if (!is_visible_ascii_or_tab(*capability_value)) {
      return HttpRuntimeError::unconfirmed("loopback capability header has an invalid value: failed to parse header value");
    }
    out.header_lines.push_back(client_header_line(capability_name, *capability_value));
  }
  return out;
}

HttpResult<SharedHttpResponse> perform_http_exchange(HttpClient& client, const SharedHttpRequest& request,
                                                     std::string url, std::optional<std::string_view> capability_value,
                                                     const RequestDeadline& deadline) {
  // The deadline is checked first, so an expired attempt returns Cancelled without validating
  // anything.
  if (deadline_passed(deadline)) return HttpRuntimeError::cancelled();
  QEL_ASSIGN_OR_RETURN(const HttpClientRequest outgoing,
                       build_outgoing_http_request(request, std::move(url), capability_value));
  return client.exchange(outgoing, deadline);
}

HttpResult<SharedHttpResponse> send_shared_http_request(LoopbackHttpClientCore& core, const SharedHttpRequest& request,
                                                        const RequestDeadline& deadline) {
  QEL_ASSIGN_OR_RETURN(const LocalHttpEndpoint endpoint, core.lookup_endpoint());
  // The entry stays alive for this attempt even if another attempt replaces it.
  QEL_ASSIGN_OR_RETURN(const std::shared_ptr<CachedHttpClient> entry,
                       core.get_or_build_http_client(endpoint.daemon_instance_id));
  QEL_ASSIGN_OR_RETURN(std::string url, loopback_url(endpoint.address, request.path));
  return perform_http_exchange(*entry->client, request, std::move(url), endpoint.capability_text, deadline);
}

HttpResult<void> refresh_endpoint_client(LoopbackHttpClientCore& core) {
  QEL_ASSIGN_OR_RETURN(const LocalHttpEndpoint endpoint, core.lookup_endpoint());
  // The client itself is discarded; only a lookup or build failure is returned.
  QEL_TRY(core.get_or_build_http_client(endpoint.daemon_instance_id));
  return {};
}

}  // namespace qel::daemon
