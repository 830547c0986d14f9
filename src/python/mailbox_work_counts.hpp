#pragma once
// PyMailboxWorkCounts: how much mailbox work waits, as counts only.
#include <Python.h>

#include <cstdint>

namespace qel::python {

struct MailboxWorkCounts {
  std::uint64_t unread = 0;
  std::uint64_t pending_ack = 0;
};

[[nodiscard]] PyObject* new_mailbox_work_counts(MailboxWorkCounts counts);

}  // namespace qel::python
