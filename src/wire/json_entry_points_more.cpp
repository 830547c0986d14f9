// The JSON entry points of the heavy wire records, instantiated once.

#include "wire/envelope.hpp"
#include "wire/ledger.hpp"
#include "wire/nudge.hpp"
#include "wire/send_outcome.hpp"

// Each line instantiates the JSON entry points of one record, which its header declares through
// QEL_JSON_EXTERN_ENTRY_POINTS. The headers included above supply each record's description.
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::SendOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::AckOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ClassifiedMessage)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::MessageEnvelope)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskRow)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskEventRow)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::TaskMoveOutcome)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::QueueGetNextResponse)
