#pragma once
// The float rendering of the error texts, beside the writer's and the debug form's.

#include <string>

namespace qel::json::detail {

// A float as the error texts show it: every digit of the shortest round-trip
// form written out, never an exponent, no fraction part when there is none
// (1.5, 3, 100000000000000000000, 0.0000001, -0). Unlike the writer's form.
void float_display(std::string& out, double f);

}  // namespace qel::json::detail
