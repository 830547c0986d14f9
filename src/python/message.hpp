#pragma once
// PyMessage: one mailbox message as the host sees it, made from the
// ClassifiedMessage of a read or peek outcome. Its data is plain text and
// flags, converted once; the envelope's placement, task operation and the
// keys it preserves stay in the outcome (and in the result's JSON).
#include <Python.h>

#include <optional>
#include <string>

#include "core/names.hpp"
#include "python/agent_address.hpp"
#include "wire/envelope.hpp"

namespace qel::python {

struct MessageData {
  std::optional<std::string> message_id;
  AgentAddressTexts source;
  std::string body;
  std::string bucket;
  std::string text;
  std::string timestamp;
  bool read = false;
  std::optional<std::string> source_team;
  std::optional<std::string> source_chat_id;
  std::optional<std::string> destination_chat_id;
  std::optional<std::string> summary;
  bool requires_ack = false;
  std::optional<std::string> pending_ack_at;
  std::optional<std::string> acknowledged_at;
  std::optional<std::string> acknowledges_message_id;
  std::optional<std::string> parent_message_id;
  std::optional<std::string> thread_mode;
  std::optional<std::string> expires_at;
  std::optional<std::string> task_id;
  std::string class_;
};

// The message's data. The sender's address takes its team from the envelope's
// "source_team", or from `mailbox_team` (the team of the mailbox that was
// read) when the envelope has none, so a message that the read already marked
// as seen always reaches the host; `source_team` stays None then. Never
// fails and touches no Python object.
[[nodiscard]] MessageData message_to_py(const wire::ClassifiedMessage& message, const TeamName& mailbox_team);

// A new PyMessage instance.
[[nodiscard]] PyObject* new_message(MessageData data);

}  // namespace qel::python
