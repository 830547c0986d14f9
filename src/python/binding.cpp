/*
 * Implements the binding helpers: a process-wide queue of references dropped without the GIL, the
 * drain that releases them, builders of Python values, an argument matcher over
 * PyArg_ParseTupleAndKeywords, exception notes and type errors, and the ArgConverter
 * specialisations. Release happens in two steps. queue_reference_release may run on any thread and
 * only appends under the mutex. release_queued_references swaps the list out under that mutex and
 * drops each reference after unlocking, so no finaliser runs with the lock held.
 */
#include "python/binding.hpp"

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/fork.hpp"

namespace qel::python {

namespace {

// Never destroyed: threads may queue into it while static objects go away.
struct QueuedReleases {
  platform::ForkSafeMutex mutex;
  std::vector<PyObject*> objects;
  // Lets the drain skip the mutex when nothing is queued; it is set under the mutex after the push
  // and cleared under it with the swap.
  std::atomic<bool> pending{false};
};

QueuedReleases& queued_releases() {
  // The first call creates it; C++ runs this initialisation once even when threads reach it
  // together.
  static auto* queued = new QueuedReleases;
  return *queued;
}

}  // namespace

void queue_reference_release(PyObject* object) noexcept {
  if (object == nullptr) return;
  QueuedReleases& queued = queued_releases();
  // push_back may throw bad_alloc; catching it keeps this function noexcept.
  try {
    const std::lock_guard lock(queued.mutex);
    queued.objects.push_back(object);
    queued.pending.store(true);
  } catch (...) {  // NOLINT: out of memory: the reference is leaked, never dropped without the GIL
  }
}

void release_queued_references() {
  QueuedReleases& queued = queued_releases();
  // A stale false only delays the release: a reference queued after this check is drained on a
  // later call.
  if (!queued.pending.load()) return;
  std::vector<PyObject*> objects;
  {
    const std::lock_guard lock(queued.mutex);
    // Swapping takes the whole list, so the lock is released before any Py_DECREF runs Python code
    // that may queue again and need the lock.
    objects.swap(queued.objects);
    queued.pending.store(false);
  }
  // A release may run a finaliser that queues again; that waits for the next
  // round. A finaliser during which the interpreter ends the thread leaves
  // the rest unreleased.
  for (PyObject* object : objects) Py_DECREF(object);
}

PyObject* raise_internal_fault(std::string_view text) {
  PyErr_SetString(PyExc_SystemError, std::string(text).c_str());
  return nullptr;
}

PyObject* py_str(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

PyObject* py_optional_str(const std::optional<std::string>& text) {
  if (!text) Py_RETURN_NONE;
  return py_str(*text);
}

PyObject* py_bool(bool value) { return PyBool_FromLong(value ? 1 : 0); }

PyObject* py_u64(unsigned long long value) { return PyLong_FromUnsignedLongLong(value); }

bool match_arguments(const char* format, const char* const* names, int count, PyObject* args, PyObject* kwargs,
                     PyObject** out) {
  // Guards the fixed arrays below: a count above kMaxMatchedArguments would overrun slots and
  // keywords.
  if (count > kMaxMatchedArguments) {
    raise_internal_fault("too many parameters for the argument parser");
    return false;
  }
  PyObject* slots[kMaxMatchedArguments] = {};
  // The extra entry stays nullptr: it is the terminator the parser needs after the last name.
  char* keywords[kMaxMatchedArguments + 1] = {};
  for (int i = 0; i < count; ++i) keywords[i] = const_cast<char*>(names[i]);
  // Surplus pointers are never read: the format names `count` objects.
  static_assert(kMaxMatchedArguments == 8, "one slot pointer per argument below");
  const int matched = PyArg_ParseTupleAndKeywords(args, kwargs, format, keywords, &slots[0], &slots[1], &slots[2],
                                                  &slots[3], &slots[4], &slots[5], &slots[6], &slots[7]);
  if (matched == 0) return false;
  // An argument left out keeps its nullptr, since slots starts zeroed and the parser writes only
  // the objects it matches.
  for (int i = 0; i < count; ++i) out[i] = slots[i];
  return true;
}

void note_while_processing(const char* name) {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  // Fetching clears the error indicator; the same triple is restored at the end, so the caller
  // still sees its exception.
  PyErr_Fetch(&type, &value, &traceback);
  if (type == nullptr) return;
  // Normalising turns a lazily set exception into an instance, which add_note needs; the fetched
  // traceback is then attached to it.
  PyErr_NormalizeException(&type, &value, &traceback);
  if (value != nullptr) {
    if (traceback != nullptr) PyException_SetTraceback(value, traceback);
    PyRef note(PyUnicode_FromFormat("while processing '%s'", name));
    if (note) {
      PyRef added(PyObject_CallMethod(value, "add_note", "O", note.get()));
    }
    // Drops any error from building or adding the note, so the restore below brings back only the
    // original exception.
    PyErr_Clear();
  }
  PyErr_Restore(type, value, traceback);
}

void raise_not_instance(PyObject* value, std::string_view expected) {
  const std::string expected_text(expected);
  if (value == Py_None) {
    PyErr_Format(PyExc_TypeError, "'None' is not an instance of '%s'", expected_text.c_str());
    return;
  }
  PyRef name(PyType_GetName(Py_TYPE(value)));
  // When the type's name cannot be read, the error from PyType_GetName stays set instead of the
  // TypeError.
  if (!name) return;
  PyErr_Format(PyExc_TypeError, "'%U' object is not an instance of '%s'", name.get(), expected_text.c_str());
}

bool ArgConverter<std::string>::convert(PyObject* value, std::string& out) {
  if (!PyUnicode_Check(value)) {
    raise_not_instance(value, "str");
    return false;
  }
  Py_ssize_t size = 0;
  const char* data = PyUnicode_AsUTF8AndSize(value, &size);  // UnicodeEncodeError for lone surrogates
  if (data == nullptr) return false;
  out.assign(data, static_cast<std::size_t>(size));
  return true;
}

bool ArgConverter<std::optional<std::string>>::convert(PyObject* value, std::optional<std::string>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  std::string text;
  if (!ArgConverter<std::string>::convert(value, text)) return false;
  out = std::move(text);
  return true;
}

bool ArgConverter<PathText>::convert(PyObject* value, PathText& out) {
  if (!ArgConverter<std::string>::convert(value, out.text)) return false;
  // A str may contain U+0000, which UTF-8 encodes as a 0 byte; for example, 'a\x00b' becomes the
  // bytes a, 0, b and is refused.
  if (out.text.find('\0') == std::string::npos) return true;
  PyErr_SetString(PyExc_ValueError, "embedded null byte");
  return false;
}

bool ArgConverter<bool>::convert(PyObject* value, bool& out) {
  if (!PyBool_Check(value)) {
    raise_not_instance(value, "bool");
    return false;
  }
  // Only True and False pass PyBool_Check; an int 1 is refused with TypeError rather than taken as
  // true.
  out = value == Py_True;
  return true;
}

bool ArgConverter<std::optional<std::uint64_t>>::convert(PyObject* value, std::optional<std::uint64_t>& out) {
  if (value == Py_None) {
    out.reset();
    return true;
  }
  if (!PyLong_Check(value)) {
    raise_not_instance(value, "int");
    return false;
  }
  const unsigned long long number = PyLong_AsUnsignedLongLong(value);
  // The cast -1 is both the error marker and 2**64-1, so PyErr_Occurred tells them apart; the int
  // 18446744073709551615 is accepted.
  if (number == static_cast<unsigned long long>(-1) && PyErr_Occurred() != nullptr) return false;
  out = number;
  return true;
}

bool ArgConverter<PyRef>::convert(PyObject* value, PyRef& out) {
  // Always succeeds: the argument is borrowed from the call, so a new reference keeps it alive
  // past the call.
  out = PyRef::borrow(value);
  return true;
}

}  // namespace qel::python
