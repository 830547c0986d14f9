// A live radiz receiver: the time from a push's first byte on the wire to the
// host's injector being entered (p50, p99 over the iterations), and the CPU
// the process spends per second while the receiver idles.
//
// No daemon takes part: the lease client is a double that keeps the
// endpoint and capability of the register call, and the benchmark itself
// pushes frames to that endpoint, the way the daemon does.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/capability.hpp"
#include "platform/environment.hpp"
#include "radiz/receiver_lifecycle.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace radiz = qel::radiz;

// Keeps what the receiver announces; every lease call succeeds.
class AnnouncedLease final : public radiz::RadizLeaseClient {
 public:
  qel::Result<void> register_radiz_receiver(qel::TeamName, qel::AgentName, qel::daemon::SocketAddress endpoint,
                                            qel::LocalCapability capability, qel::OwnerGeneration) const override {
    const std::lock_guard<std::mutex> lock(mutex_);
    port_ = endpoint.port;
    capability_ = qel::encode_local_capability(capability);
    return {};
  }
  qel::Result<void> refresh_radiz_receiver(qel::TeamName, qel::AgentName, qel::OwnerGeneration) const override {
    return {};
  }
  qel::Result<void> unregister_radiz_receiver(qel::TeamName, qel::AgentName, qel::OwnerGeneration) const override {
    return {};
  }
  std::uint16_t port() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return port_;
  }
  std::string capability() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return capability_;
  }

 private:
  mutable std::mutex mutex_;
  mutable std::uint16_t port_ = 0;
  mutable std::string capability_;
};

// Notes when the host was entered.
class TimingInjector final : public radiz::HostNudgeInjector {
 public:
  qel::Result<void> inject_nudge(const radiz::RadizNudge&) override {
    entered_.store(Clock::now().time_since_epoch().count());
    return {};
  }
  Clock::time_point entered() const { return Clock::time_point(Clock::duration(entered_.load())); }

 private:
  std::atomic<Clock::rep> entered_{0};
};

struct Receiver {
  std::filesystem::path root;
  std::shared_ptr<AnnouncedLease> lease = std::make_shared<AnnouncedLease>();
  std::shared_ptr<TimingInjector> injector = std::make_shared<TimingInjector>();
  std::optional<radiz::RadizReceiverHandle> handle;

  Receiver() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qel-bench-XXXXXX").native();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    root = pattern;
    radiz::RadizReceiverOptions options{root, std::get<0>(team()), std::get<0>(agent()), std::nullopt};
    auto started = radiz::start_receive_loop(options, injector, std::make_shared<radiz::NoopReceiverObserver>(),
                                             lease, qel::platform::Environment{});
    if (!started.ok()) {
      std::fprintf(stderr, "receiver: %s\n", started.error().message.c_str());
      std::abort();
    }
    handle.emplace(std::move(started).value());
  }
  ~Receiver() {
    if (handle) (void)radiz::close_receiver(*handle);
    handle.reset();
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
  static std::tuple<qel::TeamName> team() { return {qel::parse_team_name("core").value()}; }
  static std::tuple<qel::AgentName> agent() { return {qel::parse_agent_name("ann").value()}; }

  // One push; returns when the reply frame has been read.
  Clock::time_point push(const std::string& frame) const {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(lease->port());
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::abort();
    const auto sent = Clock::now();
    if (::send(fd, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) std::abort();
    char reply[64];
    while (::recv(fd, reply, sizeof reply, 0) > 0) {
    }
    ::close(fd);
    return sent;
  }

  std::string frame() const {
    const std::string json = R"({"capability_base64url":")" + lease->capability() +
                             R"(","request":{"event":{"sender":"bob","sender_team":"core","recipient":"ann",)"
                             R"("recipient_team":"core","message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"
                             R"("description":"bench","requires_ack":false,"is_ack":false},"rendered_nudge":"n"}})";
    std::string out(4, '\0');
    const auto n = static_cast<std::uint32_t>(json.size());
    out[0] = static_cast<char>(n >> 24);
    out[1] = static_cast<char>(n >> 16);
    out[2] = static_cast<char>(n >> 8);
    out[3] = static_cast<char>(n);
    return out + json;
  }
};

void BM_PushToInjectorEntered(benchmark::State& state) {
  Receiver receiver;
  const std::string frame = receiver.frame();
  std::vector<double> micros;
  for (auto _ : state) {
    const auto sent = receiver.push(frame);
    micros.push_back(std::chrono::duration<double, std::micro>(receiver.injector->entered() - sent).count());
  }
  std::sort(micros.begin(), micros.end());
  const auto at = [&](double q) { return micros[std::min(micros.size() - 1, static_cast<std::size_t>(q * micros.size()))]; };
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}
BENCHMARK(BM_PushToInjectorEntered)->Iterations(400)->Unit(benchmark::kMicrosecond);

double process_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void BM_IdleReceiverCpu(benchmark::State& state) {
  Receiver receiver;
  std::this_thread::sleep_for(200ms);
  for (auto _ : state) {
    const double before = process_cpu_seconds();
    std::this_thread::sleep_for(3s);
    const double spent = process_cpu_seconds() - before;
    state.counters["cpu_ms_per_s"] = spent * 1000.0 / 3.0;
  }
}
BENCHMARK(BM_IdleReceiverCpu)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
