/*
 * Builds the name, alias and spec tables by expanding classes.def once per table, so each ClassId
 * indexes the same row in all three. class_type creates a class's heap type from its spec on first
 * request and caches it in g_types for every later call.
 */
#include "python/class_registry.hpp"

#include <array>
#include <string>

#include "python/binding.hpp"

namespace qel::python {
namespace {

constexpr std::array<std::string_view, kClassCount> kNames = {
#define QEL_PY_CLASS(name, alias) #name,
#include "python/classes.def"
#undef QEL_PY_CLASS
};

constexpr std::array<std::string_view, kClassCount> kAliases = {
#define QEL_PY_CLASS(name, alias) #alias,
#include "python/classes.def"
#undef QEL_PY_CLASS
};

std::array<PyType_Spec*, kClassCount> specs() {
  return {
#define QEL_PY_CLASS(name, alias) &k##name##Spec,
#include "python/classes.def"
#undef QEL_PY_CLASS
  };
}

// Written and read under the GIL only.
std::array<PyObject*, kClassCount> g_types{};

}  // namespace

std::string_view class_name(ClassId id) noexcept { return kNames[static_cast<std::size_t>(id)]; }

std::string_view class_alias(ClassId id) noexcept { return kAliases[static_cast<std::size_t>(id)]; }

PyTypeObject* class_type(ClassId id) {
  PyObject*& slot = g_types[static_cast<std::size_t>(id)];
  if (slot == nullptr) {
    // specs() only collects addresses, so rebuilding it per call is cheap. A failed creation
    // leaves the slot null, so the next call tries again.
    slot = PyType_FromSpec(specs()[static_cast<std::size_t>(id)]);
    if (slot == nullptr) {
      // Reports and clears the interpreter's own error, so the internal fault raised next is the
      // only one pending.
      PyErr_WriteUnraisable(nullptr);
      raise_internal_fault("failed to create the class object " + std::string(class_name(id)));
      return nullptr;
    }
  }
  return reinterpret_cast<PyTypeObject*>(slot);
}

}  // namespace qel::python
