// The JSON entry points of the Vantry report sections, instantiated once.

#include "status/vantry_report.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::VantryDoctorReport)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::VantryBreakerDoctorReport)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::VantryQueuePumpDoctorReport)
