// JSON entry points of the daemon records (send request, receiver lease,
// post-send hook event, compatibility verdict), instantiated here only.

#include "daemon/compatibility.hpp"
#include "daemon/post_send_event.hpp"
#include "daemon/receiver_lease.hpp"
#include "daemon/requests.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::daemon::RadizReceiverLease)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::daemon::PostSendHookEvent)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::daemon::CompatibilityVerdict)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::daemon::SendRequest)
