#pragma once
// QelListResult: the daemon's answer to a list, kept whole (the scalar
// getters and the JSON read the outcome), with its rows converted once into
// plain row data (QelListRow, list_row.hpp).
#include <Python.h>

#include <optional>
#include <vector>

#include "python/list_row.hpp"
#include "python/observability.hpp"
#include "wire/outcomes.hpp"

namespace qel::python {

struct ListResultData {
  wire::ListOutcome outcome;
  std::vector<ListRowData> rows;
  std::optional<ObservabilityNote> observability;
};

// The outcome with its rows converted in order; no observability.
[[nodiscard]] ListResultData list_outcome_to_py(wire::ListOutcome outcome);

[[nodiscard]] PyObject* new_list_result(ListResultData data);

}  // namespace qel::python
