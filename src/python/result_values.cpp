/*
 * Implements the shared converters: the bucket counts as a dict, and the rewrite of a UTC offset
 * to "Z".
 */
#include "python/result_values.hpp"

#include "python/binding.hpp"

namespace qel::python {

PyObject* bucket_counts_to_dict(const wire::BucketCounts& counts) {
  PyRef dict(PyDict_New());
  if (!dict) return nullptr;
  const std::pair<const char*, std::uint64_t> items[] = {
      {"unread", counts.unread}, {"pending_ack", counts.pending_ack}, {"history", counts.history}};
  for (const auto& [key, count] : items) {
    PyRef value(py_u64(count));
    if (!value) return nullptr;
    // A failed insert clears the set exception and raises an internal fault instead. The partly
    // filled dict is released by its PyRef on return.
    if (PyDict_SetItemString(dict.get(), key, value.get()) < 0) {
      PyErr_Clear();
      return raise_internal_fault("dict accepts integer");
    }
  }
  return dict.release();
}

std::string utc_offset_as_z(std::string text) {
  constexpr std::string_view kUtcOffset = "+00:00";
  // Only the exact suffix "+00:00" is rewritten: "12:00:00+00:00" becomes "12:00:00Z", while
  // "-00:00" or "+01:00" stay unchanged.
  if (text.size() >= kUtcOffset.size() && text.ends_with(kUtcOffset)) {
    text.replace(text.size() - kUtcOffset.size(), kUtcOffset.size(), "Z");
  }
  return text;
}

std::string format_utc_timestamp(const IsoTimestamp& timestamp) {
  return utc_offset_as_z(format_timestamp(timestamp));
}

}  // namespace qel::python
