#pragma once
// The lease client double of the radiz receiver.

#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/capability.hpp"
#include "radiz/lease_client.hpp"

namespace qel::testing {

// A lease client that records "register", "refresh" and "unregister" with
// the owner generation, keeps the endpoint and capability the receiver
// announced, and answers each call with the next scripted result (success
// once the script is used up).
class ScriptedLeaseClient final : public radiz::RadizLeaseClient {
 public:
  struct Call {
    std::string route;
    std::string owner_generation;
    friend bool operator==(const Call&, const Call&) = default;
  };

  void answer(std::vector<Result<void>> results) {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (auto& r : results) script_.push_back(std::move(r));
  }
  [[nodiscard]] std::vector<Call> calls() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  [[nodiscard]] std::vector<std::string> routes() const {
    std::vector<std::string> out;
    for (const auto& call : calls()) out.push_back(call.route);
    return out;
  }

  // The port and encoded capability of the last "register" call; 0 and
  // empty before the first.
  [[nodiscard]] std::uint16_t announced_port() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return announced_port_;
  }
  [[nodiscard]] std::string announced_capability() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return announced_capability_;
  }

  Result<void> register_radiz_receiver(TeamName, AgentName, daemon::SocketAddress endpoint,
                                       LocalCapability capability, OwnerGeneration generation) const override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      announced_port_ = endpoint.port;
      announced_capability_ = encode_local_capability(capability);
    }
    return next("register", generation);
  }
  Result<void> refresh_radiz_receiver(TeamName, AgentName, OwnerGeneration generation) const override {
    return next("refresh", generation);
  }
  Result<void> unregister_radiz_receiver(TeamName, AgentName, OwnerGeneration generation) const override {
    return next("unregister", generation);
  }

 private:
  Result<void> next(std::string route, const OwnerGeneration& generation) const {
    const std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back({std::move(route), std::string(generation.text())});
    if (script_.empty()) return {};
    Result<void> out = std::move(script_.front());
    script_.pop_front();
    return out;
  }

  mutable std::mutex mutex_;
  mutable std::deque<Result<void>> script_;
  mutable std::vector<Call> calls_;
  mutable std::uint16_t announced_port_ = 0;
  mutable std::string announced_capability_;
};

}  // namespace qel::testing
