#pragma once
// PyObservability: the note a result carries when a fallback log write
// failed.
#include <Python.h>

#include <optional>

#include "session/fallback_log.hpp"

namespace qel::python {

// PyObservability: what a result carries when a fallback log write failed.
using ObservabilityNote = session::RadizObservability;

[[nodiscard]] PyObject* new_observability(ObservabilityNote note);
// None for no note.
[[nodiscard]] PyObject* new_optional_observability(const std::optional<ObservabilityNote>& note);

}  // namespace qel::python
