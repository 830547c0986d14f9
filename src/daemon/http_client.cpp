#include "daemon/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <variant>

#include "platform/socket.hpp"

namespace qel::daemon {
namespace {

constexpr long kConnectTimeoutMs = 750;
// libcurl counts idle time in whole seconds and drops a connection whose
// count exceeds this value: 1 keeps a connection idle for 1.9 s and drops one
// idle for 2 s or more.
constexpr long kMaxIdleSeconds = 1;
constexpr std::size_t kMaxIdleHandles = 4;
constexpr std::string_view kNonVisibleValue = "<non-UTF-8 header value>";
constexpr std::string_view kConnectFailedPrefix = "HTTP connector could not establish a connection: ";
constexpr std::string_view kAfterConnectPrefix = "HTTP connector request failed after a connection was established: ";

// libcurl's global state, set up once per process.
CURLcode global_init() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  return result;
}

curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  const auto socket = platform::open_socket_cloexec(address->family, address->socktype, address->protocol);
  return socket == platform::kInvalidSocket ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(socket);
}

// The settings every transfer starts from; applied to a fresh handle and
// again after each reset.
CURLcode apply_fixed_settings(CURL* handle, char* error_buffer) {
  CURLcode rc = CURLE_OK;
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
  };
  set(CURLOPT_ERRORBUFFER, error_buffer);
  set(CURLOPT_NOSIGNAL, 1L);
  set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
  set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
  set(CURLOPT_FOLLOWLOCATION, 0L);
  // The capability goes to the loopback address of the record and nowhere
  // else: no proxy from the environment.
  set(CURLOPT_PROXY, "");
  set(CURLOPT_PROTOCOLS_STR, "http");
  set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
  return rc;
}

bool visible_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) {
    const auto b = static_cast<unsigned char>(c);
    return (b >= 32 && b <= 126) || b == '\t';
  });
}

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::string lower_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// What one transfer saw, filled by libcurl's callbacks.
struct Transfer {
  int prereq_calls = 0;
  bool replay_refused = false;
  int head_status = 0;  // status of the head being read
  bool head_complete = false;
  std::vector<std::pair<std::string, std::string>> fields;  // raw, in arrival order
  std::string body;
};

int on_prereq(void* user, char*, char*, int, int) {
  auto& transfer = *static_cast<Transfer*>(user);
  // The first call comes before the request is sent. A second call means
  // libcurl is about to send it again on another connection after the first
  // ended without a reply: the daemon may already have acted on it.
  if (++transfer.prereq_calls > 1) {
    transfer.replay_refused = true;
    return CURL_PREREQFUNC_ABORT;
  }
  return CURL_PREREQFUNC_OK;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_complete) return length;  // trailers are not part of the head
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx reply the final one follows).
    transfer.fields.clear();
    transfer.head_status = 0;
    const auto space = line.find(' ');
    if (space != std::string_view::npos) {
      for (char c : line.substr(space + 1, 3)) {
        if (c < '0' || c > '9') break;
        transfer.head_status = transfer.head_status * 10 + (c - '0');
      }
    }
    return length;
  }
  if (line.empty()) {
    // The end of a head; an interim 1xx head is followed by another one.
    if (transfer.head_status >= 200) transfer.head_complete = true;
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation: joined to the previous value.
    if (!transfer.fields.empty()) {
      auto& value = transfer.fields.back().second;
      value.push_back(' ');
      value.append(trim_ows(line));
    }
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  transfer.fields.emplace_back(lower_ascii(line.substr(0, colon)), std::string(trim_ows(line.substr(colon + 1))));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  transfer.head_complete = true;
  transfer.body.append(data, size * count);
  return size * count;
}

// Header lines grouped by name in order of first arrival.
std::vector<std::string> grouped_header_lines(const std::vector<std::pair<std::string, std::string>>& fields) {
  std::vector<std::string> lines;
  lines.reserve(fields.size());
  std::vector<bool> taken(fields.size(), false);
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (taken[i]) continue;
    for (std::size_t j = i; j < fields.size(); ++j) {
      if (taken[j] || fields[j].first != fields[i].first) continue;
      taken[j] = true;
      const auto& value = fields[j].second;
      std::string line;
      line.reserve(fields[j].first.size() + 2 + value.size());
      line.append(fields[j].first).append(": ");
      line.append(visible_value(value) ? std::string_view(value) : kNonVisibleValue);
      lines.push_back(std::move(line));
    }
  }
  return lines;
}

bool is_connect_failure(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT;
}

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool append(const std::string& line) {
    curl_slist* next = curl_slist_append(list, line.c_str());
    if (next == nullptr) return false;
    list = next;
    return true;
  }
};

}  // namespace

// The pool: idle handles, most recently used last, so a caller gets the
// handle whose connection is freshest.
struct HttpClient::Pool {
  struct Handle {
    CURL* curl = nullptr;
    char error[CURL_ERROR_SIZE] = {};
  };
  std::mutex mutex;
  std::vector<std::unique_ptr<Handle>> idle;

  ~Pool() {
    for (auto& handle : idle) curl_easy_cleanup(handle->curl);
  }

  static std::variant<std::unique_ptr<Handle>, std::string> new_handle() {
    auto handle = std::make_unique<Handle>();
    handle->curl = curl_easy_init();
    if (handle->curl == nullptr) return std::string("libcurl could not create a handle");
    const CURLcode rc = apply_fixed_settings(handle->curl, handle->error);
    if (rc != CURLE_OK) {
      curl_easy_cleanup(handle->curl);
      return std::string(curl_easy_strerror(rc));
    }
    return handle;
  }

  std::variant<std::unique_ptr<Handle>, std::string> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return new_handle();
  }

  void give_back(std::unique_ptr<Handle> handle) {
    {
      std::lock_guard lock(mutex);
      if (idle.size() < kMaxIdleHandles) {
        idle.push_back(std::move(handle));
        return;
      }
    }
    curl_easy_cleanup(handle->curl);
  }
};

HttpClient::HttpClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

HttpClient::~HttpClient() = default;

HttpResult<std::shared_ptr<HttpClient>> HttpClient::build() {
  static constexpr std::string_view prefix = "failed to build loopback HTTP client: ";
  if (const CURLcode rc = global_init(); rc != CURLE_OK) {
    return HttpRuntimeError::connect_failed(std::string(prefix) + curl_easy_strerror(rc));
  }
  auto first = Pool::new_handle();
  if (auto* text = std::get_if<std::string>(&first)) return HttpRuntimeError::connect_failed(std::string(prefix) + *text);
  auto pool = std::make_unique<Pool>();
  pool->idle.push_back(std::move(std::get<0>(first)));
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(pool)));
}

HttpResult<SharedHttpResponse> HttpClient::exchange(const OutgoingHttpRequest& request,
                                                    const RequestDeadline& deadline) {
  auto taken = pool_->take();
  if (auto* text = std::get_if<std::string>(&taken)) {
    return HttpRuntimeError::connect_failed(std::string(kConnectFailedPrefix) + *text);
  }
  auto handle = std::move(std::get<0>(taken));
  CURL* curl = handle->curl;

  // Reset keeps the handle's live connection; the fixed settings come back.
  curl_easy_reset(curl);
  handle->error[0] = '\0';
  Transfer transfer;
  HeaderList headers;
  bool headers_ok = true;
  for (const auto& [name, value] : request.fields) {
    // "name;" sends an empty value; "name:" would remove the header.
    headers_ok = headers_ok && headers.append(value.empty() ? name + ";" : name + ": " + value);
  }
  // No "Expect: 100-continue" for large bodies: the daemon does not answer it
  // and libcurl would wait a second before sending the body.
  headers_ok = headers_ok && headers.append("Expect:");

  const auto remaining = deadline_remaining(deadline).value_or(std::chrono::nanoseconds(0));
  // Rounded up, so libcurl gives up at or after the deadline, never before.
  const auto timeout_ms = std::max<long long>(1, (remaining.count() + 999'999) / 1'000'000);

  CURLcode rc = apply_fixed_settings(curl, handle->error);
  const auto set = [&](CURLoption option, auto value) {
    if (rc == CURLE_OK) rc = curl_easy_setopt(curl, option, value);
  };
  set(CURLOPT_URL, request.url.c_str());
  set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
  if (request.body.empty() && (request.method == "GET" || request.method == "HEAD")) {
    set(CURLOPT_HTTPGET, 1L);
  } else {
    set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    // Never a null pointer: libcurl would then read the body from stdin.
    set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
  }
  if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
  set(CURLOPT_HTTPHEADER, headers.list);
  set(CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_ms));
  set(CURLOPT_PREREQFUNCTION, &on_prereq);
  set(CURLOPT_PREREQDATA, &transfer);
  set(CURLOPT_HEADERFUNCTION, &on_header);
  set(CURLOPT_HEADERDATA, &transfer);
  set(CURLOPT_WRITEFUNCTION, &on_body);
  set(CURLOPT_WRITEDATA, &transfer);
  if (!headers_ok) rc = CURLE_OUT_OF_MEMORY;
  if (rc == CURLE_OK) rc = curl_easy_perform(curl);

  long status = 0;
  if (rc == CURLE_OK && curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  const std::string error_text = handle->error[0] != '\0' ? std::string(handle->error) : curl_easy_strerror(rc);
  pool_->give_back(std::move(handle));

  if (rc == CURLE_OK) {
    return SharedHttpResponse{static_cast<std::uint16_t>(status), grouped_header_lines(transfer.fields),
                              std::move(transfer.body)};
  }
  if (transfer.replay_refused) {
    return HttpRuntimeError::unconfirmed(std::string(kAfterConnectPrefix) +
                                         "the connection ended without a reply; the request is not sent again");
  }
  if (transfer.head_complete) {
    return HttpRuntimeError::response(
        with_cause(QelError::make(QelErrorCode::DaemonUnavailable, "failed to read HTTP response body"), error_text));
  }
  if (transfer.prereq_calls == 0 && is_connect_failure(rc)) {
    return HttpRuntimeError::connect_failed(std::string(kConnectFailedPrefix) + error_text);
  }
  return HttpRuntimeError::unconfirmed(std::string(kAfterConnectPrefix) + error_text);
}

LoopbackHttpClientCore::LoopbackHttpClientCore(std::filesystem::path path, EndpointRecordReader reader)
    : path_(std::move(path)), reader_(std::move(reader)) {}

Result<std::shared_ptr<LoopbackHttpClientCore>> LoopbackHttpClientCore::create(std::filesystem::path endpoint_record_path,
                                                                               EndpointRecordReader reader) {
  if (!reader) return QelError::make(QelErrorCode::InternalError, "loopback HTTP client has no endpoint record reader");
  auto check = HttpClient::build();
  if (!check.ok()) return http_runtime_error_to_qel_error(std::move(check).error());
  return std::make_shared<LoopbackHttpClientCore>(std::move(endpoint_record_path), std::move(reader));
}

HttpResult<LocalHttpEndpoint> LoopbackHttpClientCore::lookup_endpoint() const { return reader_(path_); }

HttpResult<std::shared_ptr<CachedHttpClient>> LoopbackHttpClientCore::get_or_build_http_client(
    DaemonInstanceId instance) {
  std::lock_guard lock(cache_mutex_);
  if (cached_ && cached_->daemon_instance_id == instance) return cached_;
  auto built = HttpClient::build();
  if (!built.ok()) return std::move(built).error();
  cached_ = std::make_shared<CachedHttpClient>(CachedHttpClient{instance, std::move(built).value()});
  return cached_;
}

}  // namespace qel::daemon
