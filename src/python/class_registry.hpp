#pragma once
// The module's class objects: one heap type per row of classes.def, made from
// its PyType_Spec on first use and kept for the life of the process (every module
// object gets the same ones). Each class's PyType_Spec is defined beside its code as
// `PyType_Spec k<Name>Spec`, named "_qel_radiz.<Name>".
//
// Shared rules of every PyType_Spec: base object, no base-type flag (no subclass),
// no instance dictionary or weak references (no new attributes), getters
// without setters; a class without tp_new carries
// Py_TPFLAGS_DISALLOW_INSTANTIATION.
#include <Python.h>

#include <cstddef>
#include <string_view>

#include "python/binding.hpp"

namespace qel::python {

enum class ClassId : std::size_t {
#define QEL_PY_CLASS(name, alias) name,
#include "python/classes.def"
#undef QEL_PY_CLASS
};

inline constexpr std::size_t kClassCount = 0
#define QEL_PY_CLASS(name, alias) +1
#include "python/classes.def"
#undef QEL_PY_CLASS
    ;

// The bare class name ("PyAgentAddress").
[[nodiscard]] std::string_view class_name(ClassId id) noexcept;

// The second name the module publishes the class under, or empty.
[[nodiscard]] std::string_view class_alias(ClassId id) noexcept;

// The class object (a borrowed reference that lives as long as the process),
// created on first use; nullptr with SystemError set when it cannot be made.
[[nodiscard]] PyTypeObject* class_type(ClassId id);

// Flags of a class with and without a constructor.
inline constexpr unsigned long kClassFlags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_IMMUTABLETYPE;
inline constexpr unsigned long kClassFlagsWithoutConstructor = kClassFlags | Py_TPFLAGS_DISALLOW_INSTANTIATION;

#define QEL_PY_CLASS(name, alias) extern PyType_Spec k##name##Spec;
#include "python/classes.def"
#undef QEL_PY_CLASS

// The argument conversion of a class whose payload is T: an instance of the
// class (or a subclass) gives a copy of its data in `out`; anything else is
// TypeError "'<type>' object is not an instance of '<class>'". False with the
// Python error set.
template <class T>
[[nodiscard]] bool copy_instance_of(ClassId id, PyObject* value, T& out) {
  PyTypeObject* type = class_type(id);
  if (type == nullptr) return false;
  if (!PyObject_TypeCheck(value, type)) {
    raise_not_instance(value, class_name(id));
    return false;
  }
  out = payload_of<T>(value);
  return true;
}

}  // namespace qel::python
