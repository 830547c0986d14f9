/*
 * Writes a TimeSpan's debug form as its seconds and nanos fields, in struct notation.
 */
#include "status/vantry_state.hpp"

namespace qel::status {

void detail::debug_time_span(std::string& out, const TimeSpan& span) {
  out += "TimeSpan { seconds: ";
  json::debug(out, span.seconds);
  out += ", nanos: ";
  json::debug(out, span.nanos);
  out += " }";
}

}  // namespace qel::status
