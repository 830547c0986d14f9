#pragma once
// The structured events and spans emitted while a capture lives.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/events.hpp"

namespace qel::testing {

// Captures every structured event while it lives.
class EventCapture {
 public:
  EventCapture() : sink_(std::make_shared<platform::events::CapturingSink>()) {
    previous_ = platform::events::install_sink(sink_);
  }
  ~EventCapture() { platform::events::install_sink(previous_); }
  EventCapture(const EventCapture&) = delete;
  EventCapture& operator=(const EventCapture&) = delete;

  [[nodiscard]] std::vector<platform::events::Event> events() const { return sink_->events(); }
  [[nodiscard]] std::vector<platform::events::SpanRecord> spans() const { return sink_->spans(); }
  [[nodiscard]] std::vector<std::uint64_t> closed_spans() const { return sink_->closed_spans(); }
  // The events with this message, in order.
  [[nodiscard]] std::vector<platform::events::Event> with_message(std::string_view message) const {
    std::vector<platform::events::Event> out;
    for (auto& event : sink_->events()) {
      if (event.message == message) out.push_back(std::move(event));
    }
    return out;
  }
  // The events of one target, in order.
  [[nodiscard]] std::vector<platform::events::Event> of(std::string_view target) const {
    std::vector<platform::events::Event> out;
    for (auto& event : sink_->events()) {
      if (event.target == target) out.push_back(std::move(event));
    }
    return out;
  }

 private:
  std::shared_ptr<platform::events::CapturingSink> sink_;
  std::shared_ptr<platform::events::Sink> previous_;
};

}  // namespace qel::testing
