#pragma once
// QelListResult and QelListRow: the daemon's answer to a list, kept whole
// (the scalar getters and the JSON read the outcome), with its rows converted
// once into plain row data.
#include <Python.h>

#include <optional>
#include <string>
#include <vector>

#include "python/value_classes.hpp"
#include "wire/outcomes.hpp"

namespace qel::python {

struct ListRowData {
  std::optional<std::string> message_id;
  std::string summary;
  std::string timestamp;  // RFC 3339 ending in "Z"
  bool read = false;
  bool pending_ack = false;
  std::optional<std::string> task_id;
  std::string from;
};

struct ListResultData {
  wire::ListOutcome outcome;
  std::vector<ListRowData> rows;
  std::optional<ObservabilityNote> observability;
};

[[nodiscard]] ListRowData list_row_to_py(const wire::ListRow& row);

// The outcome with its rows converted in order; no observability.
[[nodiscard]] ListResultData list_outcome_to_py(wire::ListOutcome outcome);

[[nodiscard]] PyObject* new_list_result(ListResultData data);

}  // namespace qel::python
