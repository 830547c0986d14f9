#pragma once
// The requests behind a session's read and list methods, built from the
// host's arguments, and the blocking runs that send them on the session's
// client. Building needs the environment captured while the GIL was held;
// the runs go without the GIL. Every check failure is
// QEL_MESSAGE_VALIDATION_FAILED.
#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/address.hpp"
#include "core/error.hpp"
#include "daemon/requests.hpp"
#include "platform/environment.hpp"
#include "session/session.hpp"
#include "wire/outcomes.hpp"

namespace qel::session {

// One read (with the seen-state update) or one peek.
using ReadOrPeek = std::variant<daemon::ReceiveRequest, daemon::PeekRequest>;

// The arguments of the read tool, as the host gave them.
struct ReadToolArguments {
  std::string selection;
  std::optional<std::string> message_id;
  std::optional<std::string> task;
  std::optional<std::string> contains;
  std::optional<std::string> since;
  std::optional<std::string> from_agent;
  bool peek = false;
};

// The arguments of the list tool, as the host gave them.
struct ListToolArguments {
  std::string selection;
  std::optional<std::uint64_t> limit;
  std::optional<std::string> task;
  std::optional<std::string> contains;
  std::optional<std::string> since;
  std::optional<std::string> from_agent;
};

// What read() (seen-state update) and mailbox_work_counts() (none) send:
// selection "all", no filter.
[[nodiscard]] Result<daemon::ReceiveRequest> build_session_read_query(const AgentAddress& caller,
                                                                      bool seen_state_update,
                                                                      const platform::Environment& env);

// The read tool's read or peek. Checks in order: directories, team, since,
// selection, then the query's own (message id, sender, task, contains). The
// caller's chat id goes along only when no message id was given.
[[nodiscard]] Result<ReadOrPeek> build_read_tool_query(const AgentAddress& caller, const ReadToolArguments& arguments,
                                                       const platform::Environment& env);

// The list of list() and the list tool. Checks in order: directories, team,
// since, selection, then the query's own (limit, sender, task, contains).
[[nodiscard]] Result<daemon::ListRequest> build_session_list_query(const AgentAddress& caller,
                                                                   const ListToolArguments& arguments,
                                                                   const platform::Environment& env);

// The blocking runs (without the GIL); each takes its own copy of the request.
[[nodiscard]] Result<wire::ReadOutcome> run_read_query(RadizSession& session, ReadOrPeek query);
[[nodiscard]] Result<wire::ListOutcome> run_list_query(RadizSession& session, daemon::ListRequest request);

}  // namespace qel::session
