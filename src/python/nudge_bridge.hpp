#pragma once
// The nudge bridge: the receiver's HostNudgeInjector that hands each nudge to
// the host's Python callable, and the interpreter-exit gate that keeps every
// thread of ours out of Python once the interpreter starts to shut down.
//
// A foreign thread that takes the GIL while the interpreter finalises is
// ended by the interpreter (or blocked for good), so:
//   - a helper enters the interpreter only through the gate; once the exit
//     hook has closed it, the nudge is refused with an error for the daemon;
//   - the exit hook (registered when the module loads) closes every receiver
//     still active, then waits with the GIL released for callbacks already
//     running, at most 5 s;
//   - a Python reference dropped on a thread without the GIL is queued and
//     released the next time the module holds the GIL (never after exit);
//   - a thread that the interpreter ends while it runs the callable (once
//     finalisation has begun) unwinds without touching the interpreter.
#include <Python.h>

#include <memory>

#include "core/error.hpp"
#include "python/binding.hpp"
#include "radiz/nudge_sink.hpp"

namespace qel::python {

// The injector around `callable` (any object; it is called with one PyNudge).
// The callable raising, or failing to be called, gives QEL_INTERNAL_ERROR
// "Python radiz nudge callback failed" with the cause "<type qualname>: <str>";
// nothing stays set in the interpreter. After interpreter exit began:
// QEL_DAEMON_UNAVAILABLE "Python interpreter is exiting; the radiz nudge was
// not delivered", without entering Python. Once its receiver is closed, a nudge
// that has not reached the callable is refused as the closed receiver refuses
// it (QEL_DAEMON_UNAVAILABLE), also when it was already waiting for the GIL.
[[nodiscard]] std::shared_ptr<radiz::HostNudgeInjector> new_python_nudge_callback(PyRef callable);

// The callable of an injector made by new_python_nudge_callback (borrowed:
// the injector holds it), or nullptr for any other injector.
[[nodiscard]] PyObject* nudge_callable(const radiz::HostNudgeInjector& injector) noexcept;

// QEL_INTERNAL_ERROR "Python radiz nudge callback failed" from the Python
// exception that is set (consumed); the cause is the exception type's qualified
// name, ": " and its str(), or "<exception str() failed>" in place of the
// latter.
[[nodiscard]] QelError nudge_callback_error();

// Whether the exit hook has begun. It closes the receivers active then, so
// none may start from then on.
[[nodiscard]] bool exit_hook_began();

// Registers the exit hook with the interpreter's atexit; false with a Python
// exception set on failure.
[[nodiscard]] bool register_exit_hook(PyObject* module);

}  // namespace qel::python
