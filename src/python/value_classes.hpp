#pragma once
// The small read-only records the host hands in or gets back: agent address,
// receiver options, receiver snapshot, mailbox work counts, observability note
// and retained-log locations. Each is the payload of its class; the
// constructors check what the host passed and keep the texts as passed.
#include <Python.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "core/address.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "platform/environment.hpp"
#include "python/binding.hpp"
#include "session/fallback_log.hpp"

namespace qel::python {

// PyAgentAddress: the three texts as the host wrote them (never a host part).
struct AgentAddressTexts {
  std::string agent;
  std::optional<std::string> chat_id;
  std::string team;
};

// PyRadizSessionOptions: the texts as passed and the validated names used for
// activation.
struct SessionOptionsFields {
  std::string workspace_root;
  std::string agent;
  std::string team;
  TeamName validated_team;
  AgentName validated_agent;
};

// PyNudge: the texts as passed or as the nudge bridge made them.
struct NudgeTexts {
  std::string message_id;
  AgentAddressTexts source;
  std::string body;
  std::string notice_text;
  std::string kind;  // "steer" or "queue"
};

struct SessionSnapshotTexts {
  std::string agent;
  std::string team;
  std::string state;
};

struct MailboxWorkCounts {
  std::uint64_t unread = 0;
  std::uint64_t pending_ack = 0;
};

// PyObservability: what a result carries when a fallback log write failed.
using ObservabilityNote = radiz::RadizObservability;

struct ObservabilityPaths {
  std::string log_dir;
  std::string canonical_log_path;
  std::string fallback_log_path;
  std::string log_dir_source;
};

// Checks agent, chat id (when present), then team, each by the name rule, and
// builds the address without a host.
[[nodiscard]] Result<AgentAddress> agent_address_from_py(const AgentAddressTexts& texts);
// The texts of an address that has a team (a host is dropped);
// QEL_MESSAGE_VALIDATION_FAILED "QEL address requires a team" otherwise.
[[nodiscard]] Result<AgentAddressTexts> agent_address_to_py(const AgentAddress& address);

// Argument converters: an instance of the class (or a subclass) gives a copy
// of its data; anything else is TypeError "'<type>' object is not an instance
// of '<class>'".
template <>
struct ArgConverter<AgentAddressTexts> {
  static bool convert(PyObject* value, AgentAddressTexts& out);
};
template <>
struct ArgConverter<SessionOptionsFields> {
  static bool convert(PyObject* value, SessionOptionsFields& out);
};

// New instances of the classes that the module hands out.
[[nodiscard]] PyObject* new_agent_address(AgentAddressTexts texts);
[[nodiscard]] PyObject* new_observability(ObservabilityNote note);
// None for no note.
[[nodiscard]] PyObject* new_optional_observability(const std::optional<ObservabilityNote>& note);
[[nodiscard]] PyObject* new_session_snapshot(SessionSnapshotTexts texts);
[[nodiscard]] PyObject* new_nudge(NudgeTexts texts);
[[nodiscard]] PyObject* new_mailbox_work_counts(MailboxWorkCounts counts);

// The retained-log directory and the label of the rule that chose it:
// "env:QEL_LOG_DIR", "env:QEL_HOME" or "default". Computes paths only.
struct RetainedLogDir {
  std::filesystem::path dir;
  const char* source;
};
[[nodiscard]] Result<RetainedLogDir> resolve_retained_log_dir(const platform::Environment& env);

// The module function observability_paths() (METH_NOARGS).
PyObject* observability_paths(PyObject* module, PyObject* unused);

}  // namespace qel::python
