#pragma once
// TimeRange: the time window of a search request's lifecycle query. Only
// written: {"since": timestamp or null, "until": timestamp or null}, both
// keys always present, in this order, a bound as its RFC 3339 text in UTC
// ending in "Z".

#include <optional>
#include <string>

#include "core/names.hpp"
#include "json/record.hpp"

namespace qel::search {

struct TimeRange {
  std::optional<IsoTimestamp> since;
  std::optional<IsoTimestamp> until;
  friend bool operator==(const TimeRange&, const TimeRange&) = default;
};

constexpr auto describe_json(json::tag<TimeRange>) {
  return json::record<TimeRange>("TimeRange", json::field("since", &TimeRange::since).null_when_absent(),
                                 json::field("until", &TimeRange::until).null_when_absent());
}

// Appends the compact object, e.g. {"since":null,"until":"2026-01-05T09:30:00Z"}.
inline void serialize_time_range(std::string& out, const TimeRange& range) { json::write_json(out, range); }

}  // namespace qel::search
