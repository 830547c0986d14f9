#pragma once
// QelListRow: one row of a list result, converted once into plain row data.
#include <Python.h>

#include <optional>
#include <string>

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

[[nodiscard]] ListRowData list_row_to_py(const wire::ListRow& row);

[[nodiscard]] PyObject* new_list_row(const ListRowData& row);

}  // namespace qel::python
