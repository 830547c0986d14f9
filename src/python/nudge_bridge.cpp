// The nudge bridge and the interpreter-exit gate.
#include "python/nudge_bridge.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "core/names.hpp"
#include "daemon/post_send_event.hpp"
#include "platform/fork.hpp"
#include "python/agent_address.hpp"
#include "python/nudge.hpp"
#include "session/session.hpp"

namespace qel::python {
namespace {

using namespace std::chrono_literals;

// How long the exit hook waits for callbacks that are already running.
constexpr auto kExitCallbackWait = 5s;

// Counts the threads of ours inside the bridge (holding or waiting for the
// GIL). Once closed, no thread enters any more. Never destroyed: helper
// threads may still knock while static objects go away. In a child made by
// fork the parent's helpers do not exist: their count is dropped.
class ExitGate {
 public:
  // False once closed; the caller must not touch Python then.
  [[nodiscard]] bool enter() {
    const std::lock_guard lock(mutex_);
    forget_inherited_count();
    if (closed_) return false;
    ++inside_;
    return true;
  }
  void leave() {
    const std::lock_guard lock(mutex_);
    forget_inherited_count();
    if (inside_ > 0 && --inside_ == 0) idle_.notify_all();
  }
  void close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
  }
  [[nodiscard]] bool closed() {
    const std::lock_guard lock(mutex_);
    return closed_;
  }
  // True when nobody is inside any more.
  bool wait_idle(std::chrono::nanoseconds wait) {
    std::unique_lock lock(mutex_);
    forget_inherited_count();
    return idle_.wait_for(lock, wait, [this] { return inside_ == 0; });
  }

 private:
  // The first use in a child made by fork renews the count and the wake-up,
  // before any thread of the child can wait on it.
  void forget_inherited_count() {
    if (!counted_.inherited()) return;
    inside_ = 0;
    std::destroy_at(&idle_);
    std::construct_at(&idle_);
    counted_ = platform::ProcessStamp();
  }

  platform::ForkSafeMutex mutex_;
  std::condition_variable_any idle_;
  bool closed_ = false;
  unsigned inside_ = 0;
  platform::ProcessStamp counted_;  // the process whose threads inside_ counts
};

ExitGate& exit_gate() {
  static auto* gate = new ExitGate;
  return *gate;
}

class PythonNudgeCallback final : public radiz::HostNudgeInjector {
 public:
  explicit PythonNudgeCallback(PyRef callable) : callable_(callable.release()) {}
  // The last holder may be a thread without the GIL (a helper, the receive
  // loop), so the reference is queued; the module releases it as soon as it
  // holds the GIL: before the call or deallocation that let go returns, or
  // at the next one.
  ~PythonNudgeCallback() override { queue_reference_release(callable_); }
  PythonNudgeCallback(const PythonNudgeCallback&) = delete;
  PythonNudgeCallback& operator=(const PythonNudgeCallback&) = delete;

  Result<void> inject_nudge(const radiz::RadizNudge& nudge) override {
    if (!exit_gate().enter()) {
      return QelError::make(QelErrorCode::DaemonUnavailable,
                            "Python interpreter is exiting; the radiz nudge was not delivered");
    }
    struct Leave {
      ~Leave() { exit_gate().leave(); }
    } leave;  // after the GIL is given back
    return with_gil([&]() -> Result<void> {
      // close() keeps the GIL while it closes the receiver: a helper that was
      // already waiting for the GIL finds the receiver closed once it has it.
      if (receiver_closed_.load()) return radiz::closed_receiver_error();
      release_queued_references();
      return call(nudge);
    });
  }

  void receiver_closed() noexcept override { receiver_closed_.store(true); }

  [[nodiscard]] PyObject* callable() const noexcept { return callable_; }

 private:
  Result<void> call(const radiz::RadizNudge& nudge) const {
    QEL_ASSIGN_OR_RETURN(AgentAddressTexts source,
                         agent_address_to_py(daemon::post_send_event_sender_address(nudge.event)));
    PyRef py_nudge(new_nudge(NudgeTexts{format_message_id(nudge.event.message_id), std::move(source), nudge.body,
                                        nudge.notice_text,
                                        nudge.kind == wire::NudgeKind::Queue ? "queue" : "steer"}));
    if (!py_nudge) return nudge_callback_error();
    const PyRef returned(PyObject_CallFunctionObjArgs(callable_, py_nudge.get(), nullptr));
    if (!returned) return nudge_callback_error();
    return {};  // whatever it returned, the nudge was delivered
  }

  PyObject* callable_;
  std::atomic<bool> receiver_closed_{false};
};

// str(object), or none when that fails (the failure is cleared).
std::optional<std::string> str_of(PyObject* object) {
  PyRef text(PyObject_Str(object));
  if (!text) {
    PyErr_Clear();
    return std::nullopt;
  }
  Py_ssize_t size = 0;
  const char* utf8 = PyUnicode_AsUTF8AndSize(text.get(), &size);
  if (utf8 == nullptr) {
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string(utf8, static_cast<std::size_t>(size));
}

// The exit hook: close the gate, close every receiver still active (their
// loops stop; helpers that have not entered Python yet are refused), then
// wait with the GIL released for the callbacks already running.
PyObject* exit_hook(PyObject*, PyObject*) {
  return guard_entry([]() -> PyObject* {
    exit_gate().close();
    std::vector<radiz::RadizReceiverHandle> handles = session::take_active_receivers();
    without_gil([&] {
      handles.clear();  // each handle's drop cleanup closes its receiver
      (void)exit_gate().wait_idle(kExitCallbackWait);
    });
    Py_RETURN_NONE;  // what the closes let go of is released on the way out
  });
}

PyMethodDef exit_hook_def = {"_qel_radiz_exit", &exit_hook, METH_NOARGS, nullptr};

}  // namespace

std::shared_ptr<radiz::HostNudgeInjector> new_python_nudge_callback(PyRef callable) {
  return std::make_shared<PythonNudgeCallback>(std::move(callable));
}

PyObject* nudge_callable(const radiz::HostNudgeInjector& injector) noexcept {
  const auto* callback = dynamic_cast<const PythonNudgeCallback*>(&injector);
  return callback != nullptr ? callback->callable() : nullptr;
}

QelError nudge_callback_error() {
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  PyErr_Fetch(&type, &value, &traceback);
  PyErr_NormalizeException(&type, &value, &traceback);
  const PyRef owned_type(type), owned_value(value), owned_traceback(traceback);
  std::string name = "<unknown>";
  if (type != nullptr && PyType_Check(type)) {
    const PyRef qualname(PyType_GetQualName(reinterpret_cast<PyTypeObject*>(type)));
    if (!qualname) PyErr_Clear();
    else if (auto text = str_of(qualname.get())) name = std::move(*text);
  }
  const std::optional<std::string> text = value != nullptr ? str_of(value) : std::nullopt;
  return with_cause(QelError::make(QelErrorCode::InternalError, "Python radiz nudge callback failed"),
                    name + ": " + text.value_or("<exception str() failed>"));
}

bool exit_hook_began() { return exit_gate().closed(); }

bool register_exit_hook(PyObject* module) {
  PyRef atexit(PyImport_ImportModule("atexit"));
  if (!atexit) return false;
  PyRef hook(PyCFunction_NewEx(&exit_hook_def, module, nullptr));
  if (!hook) return false;
  PyRef registered(PyObject_CallMethod(atexit.get(), "register", "O", hook.get()));
  return static_cast<bool>(registered);
}

}  // namespace qel::python
