// A kept-alive round trip to the fake daemon: through the loopback transport
// (request id, checks, client cache, handle pool, never-replay guard, reply
// grouping) and, for comparison, the same request with one plain libcurl
// handle. BM_TransportVersusPlainCurl runs both in each iteration and reports
// their times and the ratio as counters.
//
// Wall time includes the fake's own time and the scheduling of both processes,
// which dominate on a loaded machine; the thread CPU time of each round trip
// (cpu_ratio) is this process's own work only.
//
// The transport reads the endpoint and owner records from files the fake
// wrote, afresh on every call, as a session's call does; plain libcurl is
// given the port and capability once. The fake daemon is a Python process;
// its own time per request is in both figures.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "daemon/endpoint_record.hpp"
#include "daemon/loopback_transport.hpp"
#include "fake_daemon.hpp"
#include "temp_folder.hpp"

namespace {

using namespace std::chrono_literals;
using qel::daemon::LoopbackHttpTransport;
using qel::daemon::SharedHttpRequest;

constexpr const char* kBody = R"({"to":"bench@team","body":"round trip"})";

// The folder of the records the fake writes, removed when the process ends.
const std::filesystem::path& records_dir() {
  static const qel::testing::TempFolder folder{"qel-transport-bench"};
  static const std::filesystem::path path = [] {
    if (!folder.ready()) std::abort();
    auto daemon_dir = folder.path() / ".qel" / "daemon";
    std::filesystem::create_directories(daemon_dir);
    return daemon_dir;
  }();
  return path;
}

qel::testing::FakeDaemon& fake() {
  static std::unique_ptr<qel::testing::FakeDaemon> instance = [] {
    qel::testing::FakeDaemonOptions options;
    options.max_lifetime_s = 600;
    options.records_daemon_dir = records_dir();
    qel::testing::FakeStep step;
    step.body = R"({"action":"sent"})";
    options.steps.push_back(step);
    std::string error;
    auto started = qel::testing::FakeDaemon::start(options, &error);
    if (!started) {
      std::fprintf(stderr, "fake daemon: %s\n", error.c_str());
      std::abort();
    }
    return started;
  }();
  return *instance;
}

std::shared_ptr<const LoopbackHttpTransport> transport() {
  static std::shared_ptr<const LoopbackHttpTransport> instance = [] {
    (void)fake();
    auto built = qel::daemon::new_loopback_http_transport(records_dir() / "local-http.json", 3250ms,
                                                          &qel::daemon::read_local_http_endpoint);
    if (!built.ok()) std::abort();
    return built.value();
  }();
  return instance;
}

// The capability the fake wrote, for plain libcurl.
std::string record_capability() {
  auto endpoint = qel::daemon::read_local_http_endpoint(records_dir() / "local-http.json");
  if (!endpoint.ok()) std::abort();
  return endpoint->capability_text;
}

bool transport_round_trip() {
  auto reply = transport()->execute([](std::string_view id) -> qel::Result<SharedHttpRequest> {
    return SharedHttpRequest{"POST",
                             "/v1/qel/messages",
                             {"Content-Type: application/json", "X-QEL-Request-Id: " + std::string(id)},
                             kBody};
  });
  return reply.ok() && reply->status == 200;
}

std::chrono::nanoseconds thread_cpu_now() {
  timespec now{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

std::size_t discard(char*, std::size_t size, std::size_t count, void* sink) {
  static_cast<std::string*>(sink)->append(size * count, '\0');
  return size * count;
}

// One easy handle, set up once, reused for every request.
class PlainCurl {
 public:
  PlainCurl() : curl_(curl_easy_init()) {
    url_ = "http://127.0.0.1:" + std::to_string(fake().port()) + "/v1/qel/messages";
    headers_ = curl_slist_append(headers_, "content-type: application/json");
    headers_ = curl_slist_append(headers_, "x-qel-request-id: 1");
    headers_ = curl_slist_append(headers_, ("x-qel-local-capability: " + record_capability()).c_str());
    headers_ = curl_slist_append(headers_, "Expect:");
    curl_easy_setopt(curl_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
    curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, kBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, &discard);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &body_);
  }
  ~PlainCurl() {
    curl_slist_free_all(headers_);
    curl_easy_cleanup(curl_);
  }
  bool round_trip() {
    body_.clear();
    long status = 0;
    return curl_easy_perform(curl_) == CURLE_OK && curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
           status == 200;
  }

 private:
  CURL* curl_;
  curl_slist* headers_ = nullptr;
  std::string url_;
  std::string body_;
};

void BM_TransportRoundTrip(benchmark::State& state) {
  if (!transport_round_trip()) state.SkipWithError("transport round trip failed");
  for (auto _ : state) {
    if (!transport_round_trip()) state.SkipWithError("transport round trip failed");
  }
}
BENCHMARK(BM_TransportRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_PlainCurlRoundTrip(benchmark::State& state) {
  PlainCurl curl;
  if (!curl.round_trip()) state.SkipWithError("plain libcurl round trip failed");
  for (auto _ : state) {
    if (!curl.round_trip()) state.SkipWithError("plain libcurl round trip failed");
  }
}
BENCHMARK(BM_PlainCurlRoundTrip)->Unit(benchmark::kMicrosecond);

void BM_TransportVersusPlainCurl(benchmark::State& state) {
  PlainCurl curl;
  if (!curl.round_trip() || !transport_round_trip()) state.SkipWithError("warm-up round trip failed");
  std::chrono::nanoseconds transport_time{0};
  std::chrono::nanoseconds curl_time{0};
  std::chrono::nanoseconds transport_cpu{0};
  std::chrono::nanoseconds curl_cpu{0};
  for (auto _ : state) {
    const auto c0 = thread_cpu_now();
    const auto t0 = std::chrono::steady_clock::now();
    const bool via_transport = transport_round_trip();
    const auto t1 = std::chrono::steady_clock::now();
    const auto c1 = thread_cpu_now();
    const bool via_curl = curl.round_trip();
    const auto t2 = std::chrono::steady_clock::now();
    const auto c2 = thread_cpu_now();
    if (!via_transport || !via_curl) state.SkipWithError("round trip failed");
    transport_time += t1 - t0;
    curl_time += t2 - t1;
    transport_cpu += c1 - c0;
    curl_cpu += c2 - c1;
  }
  const double n = static_cast<double>(state.iterations());
  const auto per_round_trip_us = [n](std::chrono::nanoseconds total) {
    return std::chrono::duration<double, std::micro>(total).count() / n;
  };
  const double transport_us = per_round_trip_us(transport_time);
  const double curl_us = per_round_trip_us(curl_time);
  const double transport_cpu_us = per_round_trip_us(transport_cpu);
  const double curl_cpu_us = per_round_trip_us(curl_cpu);
  state.counters["transport_us"] = transport_us;
  state.counters["plain_curl_us"] = curl_us;
  state.counters["ratio"] = curl_us > 0 ? transport_us / curl_us : 0;
  state.counters["transport_cpu_us"] = transport_cpu_us;
  state.counters["plain_curl_cpu_us"] = curl_cpu_us;
  state.counters["cpu_ratio"] = curl_cpu_us > 0 ? transport_cpu_us / curl_cpu_us : 0;
}
BENCHMARK(BM_TransportVersusPlainCurl)->Unit(benchmark::kMicrosecond);

}  // namespace
