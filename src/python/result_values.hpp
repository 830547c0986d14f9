#pragma once
// Converters shared by the result classes: enumeration wire names (from the
// JSON descriptions), the bucket counts as a dict and timestamps as "Z" texts.
#include <Python.h>

#include <string>
#include <string_view>

#include "core/names.hpp"
#include "json/record.hpp"
#include "wire/counts.hpp"

namespace qel::python {

using json::wire_name;

// A new dict {"unread", "pending_ack", "history"} of int values.
[[nodiscard]] PyObject* bucket_counts_to_dict(const wire::BucketCounts& counts);

// RFC 3339 in UTC, "+00:00" written as "Z" (2024-05-01T12:00:00.123Z).
[[nodiscard]] std::string format_utc_timestamp(const IsoTimestamp& timestamp);
// The same rewrite of a text: a trailing "+00:00" becomes "Z"; any other text
// comes back unchanged.
[[nodiscard]] std::string utc_offset_as_z(std::string text);

}  // namespace qel::python
