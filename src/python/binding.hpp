#pragma once
// The binding layer over the limited C API (3.11 floor): owned references,
// GIL guards, instances that carry a C++ payload, getters, the argument
// matcher and conversions (declaration.hpp declares the callables) and the
// guard of every entry point.
//
// An instance is a PyObject header followed by one C++ value (the payload),
// built by placement new once the interpreter has allocated the object and
// destroyed in tp_dealloc, which then frees through the type's tp_free and
// drops the instance's reference to its heap type.
//
// Failures: an entry point returns nullptr (or -1) with a Python exception
// set. A QelError becomes that exception only through raise_qel_error
// (exception.hpp); an internal fault becomes SystemError through
// raise_internal_fault; a C++ exception never crosses into the interpreter.
//
// Interpreter exit: once the interpreter finalises, a thread other than the
// finalising one that takes the GIL (back) is ended inside that call by a
// forced unwind (pthread_exit). In 3.11 any allocating call can hand the GIL
// over (the collector runs finalisers there), so the unwind can start in any
// C API call; the limited API cannot tell a thread whether it still holds
// its thread state. So the module never calls the C API where the thread
// may be unwinding: no destructor calls it (a PyRef's reference is queued,
// then released by release_queued_references), and an unwind handler calls
// it only after seeing that it caught a C++ exception. The C API is reached
// only on paths that the last call returned to normally, so with the GIL
// held. The forced unwind must pass every frame of ours (no noexcept frame
// on the way, every catch-all rethrows it); an ended thread's queued
// references are released by the next thread that drains the queue, or never.
#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "platform/thread.hpp"

namespace qel::python {

// Drops a Python reference from code that may not hold the GIL (a
// destructor, a thread of ours, a thread being ended): it is queued and
// released by the module with the GIL held, at the end of the entry point,
// deallocation or with_gil on whose thread it was queued, or else at the
// start of the next one.
void queue_reference_release(PyObject* object) noexcept;

// Releases the queued references; needs the GIL. Runs Python code (finalisers).
void release_queued_references();

// An owned (strong) reference; empty when the call that made it failed.
// Dropping it queues the reference (see above): the destructor may run on a
// thread that the interpreter is ending.
class PyRef {
 public:
  PyRef() = default;
  explicit PyRef(PyObject* owned) noexcept : ptr_(owned) {}
  static PyRef borrow(PyObject* borrowed) noexcept { return PyRef(Py_XNewRef(borrowed)); }
  PyRef(PyRef&& other) noexcept : ptr_(std::exchange(other.ptr_, nullptr)) {}
  PyRef& operator=(PyRef&& other) {
    PyRef(std::move(other)).swap(*this);
    return *this;
  }
  PyRef(const PyRef&) = delete;
  PyRef& operator=(const PyRef&) = delete;
  ~PyRef() { queue_reference_release(ptr_); }

  [[nodiscard]] PyObject* get() const noexcept { return ptr_; }
  explicit operator bool() const noexcept { return ptr_ != nullptr; }
  // Hands the reference over to the caller.
  [[nodiscard]] PyObject* release() noexcept { return std::exchange(ptr_, nullptr); }
  void swap(PyRef& other) noexcept { std::swap(ptr_, other.ptr_); }

 private:
  PyObject* ptr_ = nullptr;
};

// Runs `body` (a blocking call) with the GIL released and takes the GIL back
// afterwards, also when `body` throws a C++ exception; a thread that the
// interpreter ends (in the take-back) just unwinds.
template <class F>
auto without_gil(F&& body) -> decltype(body()) {
  PyThreadState* const state = PyEval_SaveThread();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      PyEval_RestoreThread(state);
    } else {
      auto result = body();
      PyEval_RestoreThread(state);
      return result;
    }
  } catch (...) {
    if (platform::caught_thread_unwind()) throw;  // the GIL is not ours
    PyEval_RestoreThread(state);
    throw;
  }
}

// Runs `body` holding the GIL, from any thread (when the thread holds it
// already, only counts up), and releases what it queued before giving the
// GIL back. A thread that the interpreter ends inside gives nothing back.
template <class F>
auto with_gil(F&& body) -> decltype(body()) {
  const PyGILState_STATE state = PyGILState_Ensure();
  try {
    if constexpr (std::is_void_v<decltype(body())>) {
      body();
      release_queued_references();
      PyGILState_Release(state);
    } else {
      auto result = body();
      release_queued_references();
      PyGILState_Release(state);
      return result;
    }
  } catch (...) {
    if (platform::caught_thread_unwind()) throw;  // the thread state is no longer current
    release_queued_references();
    PyGILState_Release(state);
    throw;
  }
}

// Sets SystemError with the fault's text and returns nullptr.
PyObject* raise_internal_fault(std::string_view text);

// Runs an entry point's body; a C++ exception becomes SystemError (the
// failure value is returned), so nothing unwinds into the interpreter but
// the interpreter's own forced unwind. The references queued before and
// during the body are released on the way in and out.
template <class F>
auto guard_entry(F&& body) -> decltype(body()) {
  using R = decltype(body());
  R result = [] {
    if constexpr (std::is_pointer_v<R>) return R{nullptr};
    else return R{-1};
  }();
  try {
    release_queued_references();
    result = body();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& error) {
    raise_internal_fault(error.what());
  } catch (...) {
    if (platform::caught_thread_unwind()) throw;
    raise_internal_fault("unexpected native exception");
  }
  release_queued_references();
  return result;
}

// --- Instances with a C++ payload -------------------------------------------

template <class T>
struct NativeObject {
  PyObject_HEAD
  alignas(T) unsigned char storage[sizeof(T)];
};

template <class T>
[[nodiscard]] T& payload_of(PyObject* self) noexcept {
  return *std::launder(reinterpret_cast<T*>(reinterpret_cast<NativeObject<T>*>(self)->storage));
}

// tp_dealloc of a class whose payload is T (untracked first when the class
// supports the cycle collector); what the payload queued on its way out is
// released before the object is freed.
template <class T>
void dealloc_native(PyObject* self) {
  PyTypeObject* type = Py_TYPE(self);
  if ((PyType_GetFlags(type) & Py_TPFLAGS_HAVE_GC) != 0) PyObject_GC_UnTrack(self);
  std::destroy_at(&payload_of<T>(self));
  release_queued_references();
  auto free_object = reinterpret_cast<freefunc>(PyType_GetSlot(type, Py_tp_free));
  free_object(self);
  Py_DECREF(type);
}

// A new instance of `type` holding `value`, allocated with the type's own
// tp_alloc; on allocation failure the value is dropped and the interpreter's
// error (normally MemoryError) is left set.
template <class T>
[[nodiscard]] PyObject* wrap_payload(PyTypeObject* type, T value) {
  static_assert(std::is_nothrow_move_constructible_v<T>);
  if (type == nullptr) return nullptr;
  auto allocate = reinterpret_cast<allocfunc>(PyType_GetSlot(type, Py_tp_alloc));
  PyObject* self = allocate(type, 0);
  if (self == nullptr) return nullptr;
  ::new (static_cast<void*>(reinterpret_cast<NativeObject<T>*>(self)->storage)) T(std::move(value));
  return self;
}

// --- Python values from C++ values ------------------------------------------

[[nodiscard]] PyObject* py_str(std::string_view text);
[[nodiscard]] PyObject* py_optional_str(const std::optional<std::string>& text);
[[nodiscard]] PyObject* py_bool(bool value);
[[nodiscard]] PyObject* py_u64(unsigned long long value);

// A read-only attribute: Get(const T&) builds a new Python object.
template <class T, auto Get>
PyObject* native_getter(PyObject* self, void*) {
  return guard_entry([&]() -> PyObject* { return Get(payload_of<T>(self)); });
}

// One row of a getter table: a read-only attribute `name` of a class whose
// payload is T, computing `expr` from the payload `v`.
#define QEL_PY_GETTER(T, name, expr) \
  PyGetSetDef { name, &::qel::python::native_getter<T, +[](const T& v) -> PyObject* { return expr; }>, nullptr, nullptr, nullptr }
inline constexpr PyGetSetDef kGetSetEnd{nullptr, nullptr, nullptr, nullptr, nullptr};

// --- Arguments ----------------------------------------------------------------

// Matches positional and keyword arguments to the parameters `names`
// (`count` of them) by the interpreter's own matcher with `format` (see
// declaration.hpp, which makes both), so missing, surplus, unknown or doubled
// arguments get the interpreter's own wording; `out[i]` is the borrowed
// argument, or nullptr when left out. At most kMaxMatchedArguments.
inline constexpr int kMaxMatchedArguments = 8;
[[nodiscard]] bool match_arguments(const char* format, const char* const* names, int count, PyObject* args,
                                   PyObject* kwargs, PyObject** out);

// Adds the note "while processing '<name>'" to the exception that is set
// (where the interpreter supports notes); a failure to add it is ignored.
void note_while_processing(const char* name);

// Sets TypeError "'<type name>' object is not an instance of '<expected>'",
// or "'None' is not an instance of '<expected>'" for None.
void raise_not_instance(PyObject* value, std::string_view expected);

// Conversion of one argument: ArgConverter<T>::convert(value, out) returns
// false with the Python error set. Specialised for the types parameters take.
template <class T>
struct ArgConverter;

template <>
struct ArgConverter<std::string> {
  static bool convert(PyObject* value, std::string& out);
};
template <>
struct ArgConverter<std::optional<std::string>> {
  static bool convert(PyObject* value, std::optional<std::string>& out);
};
// A str that names a file-system path. One holding a NUL character is refused
// with ValueError "embedded null byte", as the interpreter's own path
// functions refuse it, so a path is never cut short at the NUL.
struct PathText {
  std::string text;
};
template <>
struct ArgConverter<PathText> {
  static bool convert(PyObject* value, PathText& out);
};
template <>
struct ArgConverter<bool> {
  static bool convert(PyObject* value, bool& out);
};
// A non-negative int that fits in 64 bits, or None. A negative or too large
// int is the interpreter's OverflowError.
template <>
struct ArgConverter<std::optional<std::uint64_t>> {
  static bool convert(PyObject* value, std::optional<std::uint64_t>& out);
};
// Any object, kept by a new reference.
template <>
struct ArgConverter<PyRef> {
  static bool convert(PyObject* value, PyRef& out);
};

}  // namespace qel::python
