#pragma once
// PyRadizSessionSnapshot: the state of a session's receiver as activation
// leaves it.
#include <Python.h>

#include <string>

namespace qel::python {

struct SessionSnapshotTexts {
  std::string agent;
  std::string team;
  std::string state;
};

[[nodiscard]] PyObject* new_session_snapshot(SessionSnapshotTexts texts);

}  // namespace qel::python
