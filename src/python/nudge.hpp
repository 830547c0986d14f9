#pragma once
// PyNudge: a short notice of new work for the host, made by the receiver's
// nudge bridge or by the host itself through the constructor.
#include <Python.h>

#include <string>

#include "python/agent_address.hpp"

namespace qel::python {

// PyNudge: the texts as passed or as the nudge bridge made them.
struct NudgeTexts {
  std::string message_id;
  AgentAddressTexts source;
  std::string body;
  std::string notice_text;
  std::string kind;  // "steer" or "queue"
};

[[nodiscard]] PyObject* new_nudge(NudgeTexts texts);

}  // namespace qel::python
