// The JSON entry points of the heavy wire records, instantiated once.

#include "wire/envelope.hpp"
#include "wire/ledger.hpp"
#include "wire/nudge.hpp"
#include "wire/outcomes.hpp"
#include "wire/send_outcome.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ReadOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ListOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ClearOutcome)
