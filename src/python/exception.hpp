#pragma once
// QelRadizError and the one conversion of a QelError into it.
//
// The exception type (qualified name "qel_radiz.QelRadizError", base
// Exception) is made once per process, on first use. An instance made from a
// QelError has args == (message,) and the plain attributes code (the code's
// name), message (the whole message, recovery line included) and cause (text
// or None).
#include <Python.h>

#include <type_traits>

#include "core/error.hpp"
#include "python/binding.hpp"

namespace qel::python {

// The exception type (borrowed, process lifetime); nullptr with an error set
// when it cannot be made.
[[nodiscard]] PyObject* radiz_error_type();

// A ready QelRadizError instance for `error` (empty with the Python error set
// when the interpreter failed). Takes the GIL for itself, so it may be called
// with or without it.
[[nodiscard]] PyRef radiz_error_to_py(QelError error);

// The one place where a QelError becomes the raised Python exception; returns
// nullptr for the entry point to return.
PyObject* raise_qel_error(QelError error);

// The entry point's result of a Result<T>: the value made into a Python
// object by `make`, or the raised error.
template <class T, class Make>
[[nodiscard]] PyObject* to_python(Result<T> result, Make&& make) {
  if (!result.ok()) return raise_qel_error(std::move(result).error());
  if constexpr (std::is_void_v<T>) return make();
  else return make(std::move(result).value());
}

}  // namespace qel::python
