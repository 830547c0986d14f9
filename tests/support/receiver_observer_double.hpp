/*
 * Implements the four observer hooks by turning each call into one text line and appending it to
 * calls_ under mutex_. Of the snapshot, only on_state_changed reads a field (its state); the other
 * hooks ignore it. calls() copies the vector under the same lock, so a test can read it while
 * receiver threads keep recording.
 */
#pragma once
// A receiver observer double that records every call as one line of text.

#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "radiz/snapshot.hpp"

namespace qel::testing {

class RecordingObserver final : public radiz::RadizReceiverObserver {
 public:
  void on_state_changed(const radiz::RadizSnapshotCopy& s) override { add("state " + std::string(radiz::session_state_text(s.state))); }
  void record_delivered(const radiz::RadizSnapshotCopy&) override { add("delivered"); }
  void record_failed(const radiz::RadizSnapshotCopy&, std::string_view operation, const QelError& error) override {
    add("failed " + std::string(operation) + " " + std::string(as_str(error.code)));
  }
  void record_outcome(const radiz::RadizSnapshotCopy&, std::string_view operation, std::string_view outcome) override {
    add("outcome " + std::string(operation) + " " + std::string(outcome));
  }
  std::vector<std::string> calls() const {
    const std::lock_guard guard(mutex_);
    return calls_;
  }

 private:
  void add(std::string call) {
    const std::lock_guard guard(mutex_);
    calls_.push_back(std::move(call));
  }
  // mutable so that the const calls() can lock it.
  mutable std::mutex mutex_;
  std::vector<std::string> calls_;
};

}  // namespace qel::testing
