// A live radiz receiver: the time from a push's first byte on the wire to the
// host's injector being entered (p50, p99 over the iterations), and the CPU
// the process spends per second while the receiver idles.
//
// No daemon takes part: the lease client is the test double that keeps the
// endpoint and capability of the register call, and the benchmark itself
// pushes frames to that endpoint, the way the daemon does.

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "injector_double.hpp"
#include "lease_double.hpp"
#include "platform/environment.hpp"
#include "radiz/receiver_lifecycle.hpp"
#include "temp_folder.hpp"
#include "test_pusher.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
namespace radiz = qel::radiz;

struct Receiver {
  qel::testing::TempFolder root{"qel-bench"};
  std::shared_ptr<qel::testing::ScriptedLeaseClient> lease = std::make_shared<qel::testing::ScriptedLeaseClient>();
  std::shared_ptr<qel::testing::InjectorDouble> injector =
      std::make_shared<qel::testing::InjectorDouble>(qel::testing::InjectorDouble::Behaviour::Return);
  std::optional<radiz::RadizReceiverHandle> handle;

  Receiver() {
    if (!root.ready()) std::abort();
    radiz::RadizReceiverOptions options{root.path(), qel::parse_team_name("core").value(),
                                        qel::parse_agent_name("ann").value(), std::nullopt};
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
  }

  // One push; returns when the reply frame has been read and the receiver
  // has closed the connection.
  Clock::time_point push(const std::string& frame) const {
    qel::testing::TestPusher pusher(lease->announced_port());
    if (!pusher.connected()) std::abort();
    const auto sent = Clock::now();
    if (!pusher.send_raw(frame) || !pusher.read_reply() || !pusher.closed_by_peer(5s)) std::abort();
    return sent;
  }

  std::string frame() const {
    return qel::testing::TestPusher::frame(
        R"({"capability_base64url":")" + lease->announced_capability() +
        R"(","request":{"event":{"sender":"bob","sender_team":"core","recipient":"ann",)"
        R"("recipient_team":"core","message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV",)"
        R"("description":"bench","requires_ack":false,"is_ack":false},"rendered_nudge":"n"}})");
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
