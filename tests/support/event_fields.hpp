#pragma once
// Fields of a structured event or span, looked up by name.

#include <optional>
#include <string>
#include <string_view>

namespace qel::testing {

// The value of the first field of this name; none when there is none.
template <class Record>
std::optional<std::string> field_value(const Record& record, std::string_view name) {
  for (const auto& field : record.fields) {
    if (field.name == name) return field.value;
  }
  return std::nullopt;
}

}  // namespace qel::testing
