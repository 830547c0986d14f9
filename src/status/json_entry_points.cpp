// The JSON entry points of the status replies and report sections, instantiated once.

#include "status/daemon_runtime_report.hpp"
#include "status/escalation_report.hpp"
#include "status/heartbeat.hpp"
#include "status/post_send_report.hpp"
#include "status/radiz_receivers_report.hpp"
#include "status/vantry_report.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::TeamMemberHeartbeatResponse)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::DaemonRuntimeDoctorReport)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::EscalationRecipientsDoctorReport)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::PostSendDoctorReport)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::status::RadizReceiversDoctorReport)
