#pragma once
// Internal number and name renderings shared by the facility's .cpp files and templates.

#include <string>
#include <string_view>

namespace qel::json::detail {

// A float as the error texts show it: every digit of the shortest round-trip
// form written out, never an exponent, no fraction part when there is none
// (1.5, 3, 100000000000000000000, 0.0000001, -0). Unlike the writer's form.
void float_display(std::string& out, double f);

// The wire name's words (split at '_' and '-') capitalised and joined:
// "pending_ack" -> "PendingAck", "add-details" -> "AddDetails".
[[nodiscard]] std::string camel_name(std::string_view wire);

}  // namespace qel::json::detail
