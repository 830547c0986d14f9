// JSON entry points of the task ledger: task rows, task events, the list
// outcome that carries them and the task move reply, instantiated here only.

#include "wire/ledger.hpp"
#include "wire/outcomes.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskRow)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskEventRow)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskMoveOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ListOutcome)
