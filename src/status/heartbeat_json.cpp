// The JSON entry points of the member heartbeat reply, instantiated once.

#include "status/heartbeat.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::TeamMemberHeartbeatResponse)
