#pragma once
// The loopback HTTP/1.1 client on libcurl and the per-transport client cache.
//
// An HttpClient is a small pool of easy handles; each handle keeps its own
// keep-alive connection, and a caller holds a handle for the whole of one
// exchange, so concurrent callers never share one. Settings: connect timeout
// 750 ms; a connection idle for 2 s or more is not reused; redirects are not
// followed; proxies are never used; plain http only; no signals; the total
// time of an exchange is bounded by the request's deadline.
//
// An exchange never sends its request twice: libcurl re-sends a request on a
// new connection when a reused one ends without a reply, and the client
// refuses that second sending, so the failure is reported as Unconfirmed.
//
// Every descriptor a handle holds is close-on-exec: its connections are
// opened so through libcurl's socket callback, and the wake-up socket pair
// libcurl makes for each handle on its first transfer is made so by the
// platform layer's routing of libcurl's socket pairs. No other descriptor of
// the process is looked at or changed.
//
// A client belongs to the process that built it. In a child made by fork the
// child's copies of its connections are closed at the fork and nothing of it
// is used or cleaned up there (its handles may be in the middle of an exchange
// of a parent thread that does not exist in the child); the cache builds the
// child a client of its own.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "daemon/http_runtime_error.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "daemon/request_deadline.hpp"
#include "daemon/shared_http.hpp"
#include "platform/fork.hpp"

namespace qel::daemon {

// Starts libcurl's process-wide state once per process (later calls do
// nothing): its global initialisation, which starts the TLS library's too,
// and the routing that makes the socket pairs libcurl makes for the client
// close-on-exec. The module runs it on the thread that imports it, during the
// import: started on a host thread that ends before the process (a daemon
// thread), the TLS library's thread-local state would be destroyed with that
// thread, possibly while exit() is tearing the library down. HttpClient::build
// starts it too when nothing has (programs without the module) and reports a
// failure of it.
void start_http_library();

// A request checked and ready for libcurl: each header line in the form
// libcurl sends it, the name in lower case, then ": " and the value, or
// "name;" for an empty value; the capability header last. body refers to the
// encoded request's body, which must outlive the exchange.
struct HttpClientRequest {
  std::string method;
  std::string url;
  std::vector<std::string> header_lines;
  std::string_view body;
};

// A reply body longer than this is not collected: the exchange fails as a
// body that could not be read, at once when the reply's head declares such a
// length (the body is then never read), else when the body grows past it. A
// body of a declared length within the cap is collected into room made for
// that length before it arrives.
inline constexpr std::size_t kMaxReplyBodyBytes = std::size_t{64} * 1024 * 1024;

// The total time libcurl may take for an exchange with `remaining` left in the
// budget: rounded up to whole milliseconds, so libcurl gives up at or after the
// deadline, never before; at least 1 ms; at most what a 32-bit long holds
// (about 24.8 days), libcurl's limit on every platform.
[[nodiscard]] long curl_timeout_ms(std::chrono::nanoseconds remaining) noexcept;

class HttpClient {
 public:
  // build_loopback_http_client: ConnectFailed "failed to build loopback HTTP
  // client: {error}" when libcurl refuses a setting or a handle.
  [[nodiscard]] static HttpResult<std::shared_ptr<HttpClient>> build();

  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and collects the whole reply within the deadline.
  // No connection: ConnectFailed "HTTP connector could not establish a
  // connection: ...". Any later failure before the reply head: Unconfirmed
  // "HTTP connector request failed after a connection was established: ...".
  // Reply head read, body failed or longer than kMaxReplyBodyBytes: Response,
  // QEL_DAEMON_MAY_HAVE_EXECUTED "failed to read HTTP response body": the
  // daemon answered, so it ran the request, and a caller that retries
  // QEL_DAEMON_UNAVAILABLE must not send it again (a receive would lose the
  // messages it marked read). Any status is a reply.
  [[nodiscard]] HttpResult<SharedHttpResponse> exchange(const HttpClientRequest& request,
                                                        const RequestDeadline& deadline);

  // Built by an ancestor process: the parent's client, seen in a child made by fork.
  [[nodiscard]] bool inherited() const noexcept { return made_.inherited(); }

 private:
  struct Pool;
  explicit HttpClient(std::unique_ptr<Pool> pool);
  std::unique_ptr<Pool> pool_;
  platform::ProcessStamp made_;
};

// The cached client of one daemon instance.
struct CachedHttpClient {
  DaemonInstanceId daemon_instance_id;
  std::shared_ptr<HttpClient> client;
};

// The endpoint record path, the reader of the record, and a cache of at most
// one client, tied to the daemon instance it was built for: what one attempt
// needs to reach the daemon. Shared by the transport (LoopbackHttpTransport,
// which adds the budget, the probe and the retry) and its running attempts.
class LoopbackHttpClientCore {
 public:
  // new_loopback_http_client_core: builds one client as a check (released at
  // once); its failure maps to QEL_DAEMON_UNAVAILABLE. Reads no file, opens no
  // connection.
  [[nodiscard]] static Result<std::shared_ptr<LoopbackHttpClientCore>> create(std::filesystem::path endpoint_record_path,
                                                                              EndpointRecordReader reader);

  [[nodiscard]] const std::filesystem::path& endpoint_record_path() const noexcept { return path_; }

  // Reads the endpoint record afresh.
  [[nodiscard]] HttpResult<LocalHttpEndpoint> lookup_endpoint() const;

  // The cached client when it was built for this instance (and in this
  // process); otherwise a new one that replaces the entry (a failed build
  // leaves the entry as it was).
  // The lock is held while a missing client is built, so it is built once.
  [[nodiscard]] HttpResult<std::shared_ptr<CachedHttpClient>> get_or_build_http_client(DaemonInstanceId instance);

  LoopbackHttpClientCore(std::filesystem::path path, EndpointRecordReader reader);

 private:
  std::filesystem::path path_;
  EndpointRecordReader reader_;
  platform::ForkSafeMutex cache_mutex_;
  std::shared_ptr<CachedHttpClient> cached_;
};

}  // namespace qel::daemon
