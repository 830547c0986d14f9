#pragma once
// The builders that turn the host's mailbox call arguments into daemon
// request payloads: they check and normalise the filters, put the row and
// time limits in place and give every field the caller does not supply its
// fixed default. Pure: no clock, no environment (the caller context is read
// by caller_context_from_env and handed in).
//
// A builder takes the directories and the caller identity and team texts by
// value (they move into the record) and only reads the filter texts. The
// caller identity and team are not validated. A failing builder returns no
// partial record; the step functions (with_*, acknowledging) cannot fail.
//
// Sequences the session uses:
//   list:             build_list_query
//   peek:             build_peek_request, peek_request_with_caller_chat_id
//   read, work count: build_read_request, read_request_with_caller_chat_id,
//                     read_request_with_activity_observation
//   send:             build_send_request, send_request_with_caller_chat_id,
//                     send_request_with_activity_observation, and for an
//                     acknowledgement send_request_acknowledging last

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/caller_context.hpp"
#include "core/error.hpp"
#include "core/names.hpp"
#include "daemon/requests.hpp"
#include "wire/enums.hpp"

namespace qel::daemon {

inline constexpr std::uint64_t kDefaultListLimit = 200;
inline constexpr std::uint64_t kMinListLimit = 1;
inline constexpr std::uint64_t kMaxListLimit = 10000;
inline constexpr std::uint64_t kMaxReadTimeoutSecs = 3600;  // no minimum: 0 is accepted
inline constexpr std::size_t kMaxContainsFilterBytes = 1024;
inline constexpr std::uint64_t kDefaultMaxMessageBytes = 1048576;

// The host's arguments of a list.
struct ListQuery {
  std::optional<std::string_view> target{};  // an agent address text
  wire::SelectionMode selection_mode = wire::SelectionMode::Actionable;
  bool seen_state_filter = false;
  std::optional<std::uint64_t> limit{};      // none: 200
  std::optional<std::string_view> sender{};  // an agent name text
  std::optional<IsoTimestamp> since{};
  std::optional<std::string_view> task{};  // a task id text
  std::optional<std::string_view> contains{};
};

// The host's arguments of a peek or read selection.
struct ReadQuery {
  std::optional<std::string_view> target{};
  wire::SelectionMode selection_mode = wire::SelectionMode::Actionable;
  bool seen_state_filter = false;
  std::optional<std::string_view> message_id{};
  std::optional<std::string_view> sender{};
  std::optional<IsoTimestamp> since{};
  std::optional<std::string_view> task{};
  std::optional<std::string_view> contains{};
  std::optional<std::uint64_t> timeout_secs{};
};

// None for none or blank text; otherwise the trimmed text with its ASCII
// letters lower-cased (other bytes unchanged). Trimmed text over 1024 bytes
// fails with QEL_MESSAGE_VALIDATION_FAILED "contains filter exceeds the
// 1024-byte maximum".
[[nodiscard]] Result<std::optional<std::string>> normalize_contains_filter(std::optional<std::string_view> text);

// Checks, first failure returned: the limit (0: QEL_MESSAGE_VALIDATION_FAILED
// "list limit must be at least 1"; above 10000: QEL_MESSAGE_VALIDATION_FAILED
// "list limit exceeds the 10000 row maximum"), the target
// (parse_agent_address), the sender (parse_agent_name), the task
// (parse_task_id), the contains filter. The parsers' errors pass unchanged. The
// limit is always set (200 when none was given); task_ledger is absent.
[[nodiscard]] Result<ListRequest> build_list_query(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                                   std::string caller_identity, std::string caller_team,
                                                   const ListQuery& query);

// Checks, first failure returned: the target, the message id (a text that is
// no message id fails with QEL_MESSAGE_VALIDATION_FAILED "invalid message id:
// {text as given}"), the sender, the task, the contains filter, the timeout
// (above 3600: QEL_MESSAGE_VALIDATION_FAILED "timeout exceeds the 3600 second
// maximum"). No participant filter.
[[nodiscard]] Result<MailboxSelector> build_read_query(std::filesystem::path home_dir,
                                                       std::filesystem::path current_dir, const ReadQuery& query);

// build_read_query, then the participant filter {caller identity, no chat id,
// "to"}; no caller chat id.
[[nodiscard]] Result<PeekRequest> build_peek_request(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                                     std::string caller_identity, std::string caller_team,
                                                     const ReadQuery& query);

// build_read_query (no participant filter); no caller chat id, no activity
// observation.
[[nodiscard]] Result<ReceiveRequest> build_read_request(std::filesystem::path home_dir,
                                                        std::filesystem::path current_dir, std::string caller_identity,
                                                        std::string caller_team, const ReadQuery& query,
                                                        bool seen_state_update);

// Parses the target with parse_agent_address (its error passes unchanged).
// Everything not given is absent, except: no category, tags or content
// format; max_message_bytes 1048576; nudge_mode immediate.
[[nodiscard]] Result<SendRequest> build_send_request(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                                     std::string caller_identity, std::string_view target,
                                                     std::string caller_team, MessageSource message_source,
                                                     std::optional<std::string> summary_override, bool requires_ack,
                                                     std::optional<std::string> task_id, bool dry_run);

// With a chat id: the participant filter becomes {caller identity, that chat
// id, "to"}; without: the filter is removed. caller_chat_id is set to the
// given value either way.
[[nodiscard]] PeekRequest peek_request_with_caller_chat_id(PeekRequest request, std::optional<ChatId> chat_id);
[[nodiscard]] ReceiveRequest read_request_with_caller_chat_id(ReceiveRequest request, std::optional<ChatId> chat_id);

// Sets caller_chat_id; a send has no filter.
[[nodiscard]] SendRequest send_request_with_caller_chat_id(SendRequest request, std::optional<ChatId> chat_id);

// Sets activity_observation (absent leaves the key out of the body).
[[nodiscard]] ReceiveRequest read_request_with_activity_observation(ReceiveRequest request,
                                                                    std::optional<CallerContext> context);
[[nodiscard]] SendRequest send_request_with_activity_observation(SendRequest request,
                                                                 std::optional<CallerContext> context);

// Turns the send into the acknowledgement of `message_id`: the id set, the
// destination cleared, requires_ack false; nothing else changes.
[[nodiscard]] SendRequest send_request_acknowledging(SendRequest request, QelMessageId message_id);

}  // namespace qel::daemon
