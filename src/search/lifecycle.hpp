#pragma once
// Lifecycle observations of a search reply: for each workflow lifecycle the
// daemon reports, the fact that started it, the fact that ended it and the
// duration between them, or only the fact that started it. Only read.
//
// Externally tagged: {"Completed": {"start": fact, "end": fact, "duration":
// {"secs": 5, "nanos": 0}}} or {"Incomplete": {"start": fact}}, each body also
// as an array ([start, end, duration], [start]). A bare variant name fails
// ("invalid type: unit variant, expected struct variant"); an empty object, a
// second entry or any other value fails with "expected value". The duration
// follows json/duration.hpp (nanoseconds carried into seconds, unknown keys
// refused).

#include <variant>

#include "json/duration.hpp"
#include "json/record.hpp"
#include "search/workflow.hpp"

namespace qel::search {

struct LifecycleObservation {
  struct Completed {
    WorkflowFact start;
    WorkflowFact end;
    json::Duration duration;
    friend bool operator==(const Completed&, const Completed&) = default;
  };
  struct Incomplete {
    WorkflowFact start;
    friend bool operator==(const Incomplete&, const Incomplete&) = default;
  };

  std::variant<Completed, Incomplete> value;
  friend bool operator==(const LifecycleObservation&, const LifecycleObservation&) = default;
};

constexpr auto describe_json(json::tag<LifecycleObservation>) {
  using L = LifecycleObservation;
  return json::external_enum("LifecycleObservation", &L::value,
                             json::variant<L::Completed>("Completed", json::field("start", &L::Completed::start),
                                                         json::field("end", &L::Completed::end),
                                                         json::field("duration", &L::Completed::duration)),
                             json::variant<L::Incomplete>("Incomplete", json::field("start", &L::Incomplete::start)));
}

}  // namespace qel::search
