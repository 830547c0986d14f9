// JSON entry points of the flat outcomes: send, acknowledge and clear, and
// the queued nudges reply, instantiated here only.

#include "wire/nudge.hpp"
#include "wire/outcomes.hpp"
#include "wire/send_outcome.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::SendOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::AckOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ClearOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::QueueGetNextResponse)
