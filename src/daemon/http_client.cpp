#include "daemon/http_client.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <bit>
#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <mutex>
#include <optional>
#include <utility>

#include "core/text.hpp"
#include "platform/socket.hpp"

namespace qel::daemon {
namespace {

constexpr long kConnectTimeoutMs = 750;
// libcurl counts idle time in whole seconds and drops a connection whose
// count exceeds this value: 1 keeps a connection idle for 1.9 s and drops one
// idle for 2 s or more.
constexpr long kMaxIdleSeconds = 1;
constexpr std::size_t kMaxIdleHandles = 4;
constexpr long kMaxCurlTimeoutMs = std::numeric_limits<std::int32_t>::max();
constexpr std::string_view kNonVisibleValue = "<non-UTF-8 header value>";
constexpr std::string_view kConnectFailedPrefix = "HTTP connector could not establish a connection: ";
constexpr std::string_view kAfterConnectPrefix = "HTTP connector request failed after a connection was established: ";
constexpr std::string_view kBodyTooLargeText = "the reply body is longer than 67108864 bytes";
static_assert(kMaxReplyBodyBytes == 67108864);
// No "Expect: 100-continue" for large bodies: the daemon does not answer it
// and libcurl would wait a second before sending the body.
constexpr char kNoExpectLine[] = "Expect:";

// libcurl's process-wide start, once per process: its global state, then the
// routing of the socket pairs it makes by itself (each handle's wake-up pair,
// made on the handle's first transfer), so those it makes for us are
// close-on-exec. The address given is one of libcurl's own records: a
// function's address could name a stub in the calling program.
const Expected<void, std::string>& http_library() {
  static const Expected<void, std::string> started = []() -> Expected<void, std::string> {
    if (const CURLcode rc = curl_global_init(CURL_GLOBAL_DEFAULT); rc != CURLE_OK) {
      return std::string(curl_easy_strerror(rc));
    }
    return platform::route_socket_pairs_of(curl_version_info(CURLVERSION_NOW));
  }();
  return started;
}

curl_socket_t open_socket(void*, curlsocktype, struct curl_sockaddr* address) {
  const auto socket = platform::open_socket_cloexec(address->family, address->socktype, address->protocol);
  return socket == platform::kInvalidSocket ? CURL_SOCKET_BAD : static_cast<curl_socket_t>(socket);
}

int close_socket(void*, curl_socket_t socket) { return platform::close_socket(socket); }

std::string_view trim_ows(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// A reply header line as it arrived: "name: value", the name in lower case.
struct ArrivedLine {
  std::string text;
  std::size_t name_length = 0;
  [[nodiscard]] std::string_view name() const { return std::string_view(text).substr(0, name_length); }
};

// What one transfer saw, filled by libcurl's callbacks. Each pooled handle
// owns one, restarted before each exchange.
struct Transfer {
  bool head_request = false;  // a reply to HEAD declares a length but has no body
  int prereq_calls = 0;
  bool replay_refused = false;
  bool body_too_large = false;
  int head_status = 0;  // status of the head being read
  bool head_complete = false;
  std::vector<ArrivedLine> lines;  // in arrival order
  std::string body;

  void restart() {
    prereq_calls = 0;
    replay_refused = false;
    body_too_large = false;
    head_status = 0;
    head_complete = false;
    lines.clear();
    body.clear();
  }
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

void add_arrived_line(Transfer& transfer, std::string_view name, std::string_view value) {
  ArrivedLine line{lower_ascii(name), name.size()};
  line.text.append(": ").append(value);
  transfer.lines.push_back(std::move(line));
}

// The body length the final head declares: one Content-Length of digits only
// and no Transfer-Encoding (which would override it); else nothing.
std::optional<std::uint64_t> declared_body_length(const Transfer& transfer) {
  std::optional<std::uint64_t> declared;
  for (const ArrivedLine& line : transfer.lines) {
    if (line.name() == "transfer-encoding") return std::nullopt;
    if (line.name() != "content-length") continue;
    if (declared) return std::nullopt;
    const std::string_view digits = std::string_view(line.text).substr(line.name_length + 2);
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (c < '0' || c > '9' || value > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) return std::nullopt;
      value = value * 10 + static_cast<std::uint64_t>(c - '0');
    }
    declared = value;
  }
  return declared;
}

// At the end of the final head: a body declared longer than the cap fails
// the exchange at once, without reading it; one within the cap gets its room
// before it arrives.
bool prepare_body(Transfer& transfer) {
  if (transfer.head_request || transfer.head_status == 204 || transfer.head_status == 304) return true;
  const std::optional<std::uint64_t> declared = declared_body_length(transfer);
  if (!declared) return true;
  if (*declared > kMaxReplyBodyBytes) {
    transfer.body_too_large = true;
    return false;
  }
  transfer.body.reserve(static_cast<std::size_t>(*declared));
  return true;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.head_complete) return length;  // trailers are not part of the head
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new head (after an interim 1xx reply the final one follows).
    transfer.lines.clear();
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
    if (transfer.head_status >= 200) {
      transfer.head_complete = true;
      if (!prepare_body(transfer)) return 0;  // libcurl ends the transfer with a write error
    }
    return length;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // An obsolete folded continuation: joined to the previous value.
    if (!transfer.lines.empty()) transfer.lines.back().text.append(" ").append(trim_ows(line));
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return length;
  add_arrived_line(transfer, line.substr(0, colon), trim_ows(line.substr(colon + 1)));
  return length;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  transfer.head_complete = true;
  if (length > kMaxReplyBodyBytes - transfer.body.size()) {
    transfer.body_too_large = true;
    return 0;  // libcurl ends the transfer with a write error
  }
  transfer.body.append(data, length);
  return length;
}

// The header lines of the reply, grouped by name in order of first arrival,
// each group in arrival order; a value that is not visible ASCII (or tab) is
// replaced. Linear in the number of lines: each line's group is found in a
// small open-addressing table keyed by name.
std::vector<std::string> grouped_header_lines(std::vector<ArrivedLine>& arrived) {
  const std::size_t n = arrived.size();
  std::vector<std::string> out(n);
  if (n == 0) return out;
  const std::size_t mask = std::bit_ceil(2 * n) - 1;
  // slots: 1 + the group of a name, 0 when free; then per line its group; then
  // per group its size, turned into the group's first output position.
  std::vector<std::uint32_t> scratch(mask + 1 + n + n, 0);
  std::uint32_t* const slots = scratch.data();
  std::uint32_t* const group_of = slots + mask + 1;
  std::uint32_t* const group_start = group_of + n;
  std::uint32_t groups = 0;
  std::vector<std::size_t> first_line_of_group(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::string_view name = arrived[i].name();
    std::size_t slot = std::hash<std::string_view>{}(name) & mask;
    while (slots[slot] != 0 && arrived[first_line_of_group[slots[slot] - 1]].name() != name) slot = (slot + 1) & mask;
    if (slots[slot] == 0) {
      first_line_of_group[groups] = i;
      slots[slot] = ++groups;
    }
    group_of[i] = slots[slot] - 1;
    ++group_start[group_of[i]];
  }
  std::uint32_t position = 0;
  for (std::uint32_t g = 0; g < groups; ++g) position += std::exchange(group_start[g], position);
  for (std::size_t i = 0; i < n; ++i) {
    ArrivedLine& line = arrived[i];
    if (!is_visible_ascii_or_tab(std::string_view(line.text).substr(line.name_length + 2))) {
      line.text.replace(line.name_length + 2, std::string::npos, kNonVisibleValue);
    }
    out[group_start[group_of[i]]++] = std::move(line.text);
  }
  return out;
}

bool is_connect_failure(CURLcode rc) {
  return rc == CURLE_COULDNT_CONNECT || rc == CURLE_COULDNT_RESOLVE_HOST || rc == CURLE_OPERATION_TIMEDOUT;
}

struct CurlCleanup {
  void operator()(CURL* curl) const noexcept { curl_easy_cleanup(curl); }
};

// One easy handle with its settings made once, and the state its callbacks
// write into. Its address is registered with libcurl: it never moves.
struct PooledHandle {
  std::unique_ptr<CURL, CurlCleanup> curl;
  char error[CURL_ERROR_SIZE] = {};
  Transfer transfer;
  std::vector<curl_slist> header_nodes;  // the request's header list, rebuilt in place

  PooledHandle() = default;
  PooledHandle(const PooledHandle&) = delete;
  PooledHandle& operator=(const PooledHandle&) = delete;

  // The settings every exchange shares. Those an exchange sets (URL, method,
  // body, headers, timeout) are all set again by each exchange.
  [[nodiscard]] CURLcode apply_fixed_settings() {
    CURL* handle = curl.get();
    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_ERRORBUFFER, error);
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_CONNECTTIMEOUT_MS, kConnectTimeoutMs);
    set(CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
    set(CURLOPT_FOLLOWLOCATION, 0L);
    // The capability goes to the loopback address of the record and nowhere
    // else: no proxy from the environment.
    set(CURLOPT_PROXY, "");
    set(CURLOPT_PROTOCOLS_STR, "http");
    set(CURLOPT_OPENSOCKETFUNCTION, &open_socket);
    set(CURLOPT_CLOSESOCKETFUNCTION, &close_socket);
    set(CURLOPT_PREREQFUNCTION, &on_prereq);
    set(CURLOPT_PREREQDATA, &transfer);
    set(CURLOPT_HEADERFUNCTION, &on_header);
    set(CURLOPT_HEADERDATA, &transfer);
    set(CURLOPT_WRITEFUNCTION, &on_body);
    set(CURLOPT_WRITEDATA, &transfer);
    return rc;
  }

  // The request's settings. libcurl keeps the header list by reference, so
  // its nodes live in the handle and point into the request's lines, which
  // libcurl only reads.
  [[nodiscard]] CURLcode apply_request(const HttpClientRequest& request, long timeout_ms) {
    CURL* handle = curl.get();
    header_nodes.clear();
    header_nodes.reserve(request.header_lines.size() + 1);
    for (const std::string& line : request.header_lines) {
      header_nodes.push_back(curl_slist{const_cast<char*>(line.c_str()), nullptr});
    }
    header_nodes.push_back(curl_slist{const_cast<char*>(kNoExpectLine), nullptr});
    for (std::size_t i = 0; i + 1 < header_nodes.size(); ++i) header_nodes[i].next = &header_nodes[i + 1];

    CURLcode rc = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (rc == CURLE_OK) rc = curl_easy_setopt(handle, option, value);
    };
    set(CURLOPT_URL, request.url.c_str());
    set(CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // Clearing NOBODY after an earlier HEAD turns the method back to GET;
    // the body settings below then choose it.
    set(CURLOPT_NOBODY, 0L);
    if (request.body.empty() && (request.method == "GET" || request.method == "HEAD")) {
      set(CURLOPT_HTTPGET, 1L);
    } else {
      set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
      // Never a null pointer: libcurl would then read the body from stdin.
      set(CURLOPT_POSTFIELDS, request.body.empty() ? "" : request.body.data());
    }
    if (request.method == "HEAD") set(CURLOPT_NOBODY, 1L);
    set(CURLOPT_HTTPHEADER, header_nodes.data());
    set(CURLOPT_TIMEOUT_MS, timeout_ms);
    return rc;
  }
};

// A new handle with its fixed settings.
Expected<std::unique_ptr<PooledHandle>, std::string> new_pooled_handle() {
  auto handle = std::make_unique<PooledHandle>();
  handle->curl.reset(curl_easy_init());
  if (handle->curl == nullptr) return std::string("libcurl could not create a handle");
  if (const CURLcode rc = handle->apply_fixed_settings(); rc != CURLE_OK) return std::string(curl_easy_strerror(rc));
  return handle;
}

}  // namespace

void start_http_library() { static_cast<void>(http_library()); }

long curl_timeout_ms(std::chrono::nanoseconds remaining) noexcept {
  constexpr std::int64_t kNanosPerMilli = 1'000'000;
  const std::int64_t count = remaining.count();
  if (count <= 0) return 1;
  const std::int64_t millis = count / kNanosPerMilli + (count % kNanosPerMilli != 0 ? 1 : 0);
  return static_cast<long>(std::clamp<std::int64_t>(millis, 1, kMaxCurlTimeoutMs));
}

// The pool: idle handles, most recently used last, so a caller gets the
// handle whose connection is freshest.
struct HttpClient::Pool {
  std::mutex mutex;
  std::vector<std::unique_ptr<PooledHandle>> idle;

  // A handle taken from the pool for one exchange; it goes back when the
  // lease ends (or is closed when the pool is full).
  class Lease {
   public:
    Lease(Pool& pool, std::unique_ptr<PooledHandle> handle) : pool_(pool), handle_(std::move(handle)) {}
    ~Lease() { pool_.give_back(std::move(handle_)); }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    PooledHandle& operator*() const noexcept { return *handle_; }
    PooledHandle* operator->() const noexcept { return handle_.get(); }

   private:
    Pool& pool_;
    std::unique_ptr<PooledHandle> handle_;
  };

  Expected<std::unique_ptr<PooledHandle>, std::string> take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        auto handle = std::move(idle.back());
        idle.pop_back();
        return handle;
      }
    }
    return new_pooled_handle();
  }

  // A handle the pool has no room for is closed when `handle` goes out of
  // scope, outside the lock.
  void give_back(std::unique_ptr<PooledHandle> handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }
};

HttpClient::HttpClient(std::unique_ptr<Pool> pool) : pool_(std::move(pool)) {}

HttpClient::~HttpClient() {
  // The parent's pool, in a child made by fork: left as it is, never freed.
  if (inherited()) static_cast<void>(pool_.release());
}

HttpResult<std::shared_ptr<HttpClient>> HttpClient::build() {
  static constexpr std::string_view prefix = "failed to build loopback HTTP client: ";
  if (const auto& started = http_library(); !started.ok()) {
    return HttpRuntimeError::connect_failed(std::string(prefix) + started.error());
  }
  auto first = new_pooled_handle();
  if (!first.ok()) return HttpRuntimeError::connect_failed(std::string(prefix) + first.error());
  auto pool = std::make_unique<Pool>();
  pool->idle.push_back(std::move(first).value());
  return std::shared_ptr<HttpClient>(new HttpClient(std::move(pool)));
}

HttpResult<SharedHttpResponse> HttpClient::exchange(const HttpClientRequest& request,
                                                    const RequestDeadline& deadline) {
  auto taken = pool_->take();
  if (!taken.ok()) return HttpRuntimeError::connect_failed(std::string(kConnectFailedPrefix) + taken.error());
  const Pool::Lease handle(*pool_, std::move(taken).value());
  Transfer& transfer = handle->transfer;
  transfer.restart();
  transfer.head_request = request.method == "HEAD";
  handle->error[0] = '\0';

  const auto remaining = deadline_remaining(deadline).value_or(std::chrono::nanoseconds(0));
  CURLcode rc = handle->apply_request(request, curl_timeout_ms(remaining));
  if (rc == CURLE_OK) {
    const platform::OwnSocketPairs own;
    rc = curl_easy_perform(handle->curl.get());
  }

  long status = 0;
  if (rc == CURLE_OK && curl_easy_getinfo(handle->curl.get(), CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) status = 0;
  if (rc == CURLE_OK) {
    return SharedHttpResponse{static_cast<std::uint16_t>(status), grouped_header_lines(transfer.lines),
                              std::move(transfer.body)};
  }
  const std::string error_text = transfer.body_too_large ? std::string(kBodyTooLargeText)
                                 : handle->error[0] != '\0' ? std::string(handle->error)
                                                            : std::string(curl_easy_strerror(rc));
  if (transfer.replay_refused) {
    return HttpRuntimeError::unconfirmed(std::string(kAfterConnectPrefix) +
                                         "the connection ended without a reply; the request is not sent again");
  }
  if (transfer.head_complete) {
    // The daemon answered, so it ran the request: never QEL_DAEMON_UNAVAILABLE,
    // which callers retry.
    return HttpRuntimeError::response(with_cause(
        QelError::make(QelErrorCode::DaemonMayHaveExecuted, "failed to read HTTP response body"), error_text));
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
  if (cached_ && cached_->daemon_instance_id == instance && !cached_->client->inherited()) return cached_;
  QEL_ASSIGN_OR_RETURN(std::shared_ptr<HttpClient> built, HttpClient::build());
  cached_ = std::make_shared<CachedHttpClient>(CachedHttpClient{instance, std::move(built)});
  return cached_;
}

}  // namespace qel::daemon
