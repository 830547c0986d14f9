#pragma once
// Small records that the mailbox outcomes embed: the message count of each
// bucket, the messages that a clear removed by class, and a warning attached
// to a send or an acknowledgement. Each reads from an object (other keys
// skipped, a repeated key refused) or from an array of its fields in order.

#include <cstdint>
#include <optional>
#include <string>

#include "core/error_json.hpp"
#include "json/record.hpp"

namespace qel::wire {

// Messages per bucket, as the daemon counted them; all three keys required,
// always all three written.
struct BucketCounts {
  std::uint64_t unread = 0;
  std::uint64_t pending_ack = 0;
  std::uint64_t history = 0;
  friend bool operator==(const BucketCounts&, const BucketCounts&) = default;
};

constexpr auto describe_json(json::tag<BucketCounts>) {
  return json::record<BucketCounts>("BucketCounts", json::field("unread", &BucketCounts::unread),
                                    json::field("pending_ack", &BucketCounts::pending_ack),
                                    json::field("history", &BucketCounts::history));
}

// Messages that a clear removed, by message class; both keys required.
struct RemovedByClass {
  std::uint64_t acknowledged = 0;
  std::uint64_t read = 0;
  friend bool operator==(const RemovedByClass&, const RemovedByClass&) = default;
};

constexpr auto describe_json(json::tag<RemovedByClass>) {
  return json::record<RemovedByClass>("RemovedByClass", json::field("acknowledged", &RemovedByClass::acknowledged),
                                      json::field("read", &RemovedByClass::read));
}

// One warning. "code" is an error code's upper-case name; "code" and
// "recovery" may be null, absent, or left off the end of the array, and are
// written only when present.
struct WarningEntry {
  std::string message;
  std::optional<QelErrorCode> code;
  std::optional<std::string> recovery;
  friend bool operator==(const WarningEntry&, const WarningEntry&) = default;
};

constexpr auto describe_json(json::tag<WarningEntry>) {
  return json::record<WarningEntry>("WarningEntry", json::field("message", &WarningEntry::message),
                                    json::field("code", &WarningEntry::code).defaulted(),
                                    json::field("recovery", &WarningEntry::recovery).defaulted());
}

}  // namespace qel::wire
