#pragma once
// QelReadResult: the daemon's answer to a read or a peek, kept whole (its
// getters and JSON read the outcome), with its message converted once.
#include <Python.h>

#include <optional>

#include "python/message.hpp"
#include "python/observability.hpp"
#include "wire/outcomes.hpp"

namespace qel::python {

struct ReadResultData {
  wire::ReadOutcome outcome;
  std::optional<MessageData> message;
  std::optional<ObservabilityNote> observability;
};

// The outcome with its message converted (see message_to_py); no
// observability.
[[nodiscard]] ReadResultData read_outcome_to_py(wire::ReadOutcome outcome);

[[nodiscard]] PyObject* new_read_result(ReadResultData data);

}  // namespace qel::python
