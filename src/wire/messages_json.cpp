// JSON entry points of the message records: the envelope, the classified
// message and the read outcome that carries one, instantiated here only.

#include "wire/envelope.hpp"
#include "wire/outcomes.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::MessageEnvelope)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ClassifiedMessage)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::wire::ReadOutcome)
