/*
 * Turns the host's list, peek, read and send arguments into daemon request records. Each build_*
 * function parses its optional filter texts in a fixed order, stops at the first failure, and only
 * then fills a fresh record. Peek and read both go through build_read_query, so they check their
 * selectors the same way. The *_with_* functions and send_request_acknowledging take a finished
 * record by value, change one or two fields and return it, so they chain after a builder.
 * with_caller_chat_id reads caller_identity from the record, so it only works on a record whose
 * builder has already set that field.
 */
#include "daemon/query_builders.hpp"

#include <utility>
#include <variant>

#include "core/address.hpp"
#include "core/text.hpp"

namespace qel::daemon {
namespace {

// Every validation error raised in this file carries QelErrorCode::MessageValidationFailed; only
// the text differs.
QelError validation_failed(std::string text) {
  return QelError::make(QelErrorCode::MessageValidationFailed, text);
}

// Parses a given text with `parse`; none stays none.
template <class T, class Parse>
Result<std::optional<T>> parse_if_given(std::optional<std::string_view> text, Parse parse) {
  if (!text) return std::optional<T>();
  // If the parse fails, the parser's own error is returned as it is, unlike
  // parse_message_id_filter below.
  QEL_ASSIGN_OR_RETURN(auto parsed, parse(*text));
  return std::optional<T>(std::move(parsed));
}

// Unlike parse_if_given, this drops the parser's error and replaces it with a validation error
// that quotes the text exactly as given, untrimmed: a text "abc" fails as "invalid message id:
// abc".
Result<std::optional<QelMessageId>> parse_message_id_filter(std::optional<std::string_view> text) {
  if (!text) return std::optional<QelMessageId>();
  auto parsed = parse_message_id(*text);
  if (parsed.ok()) return std::optional<QelMessageId>(*parsed);
  return validation_failed("invalid message id: " + std::string(*text));
}

// The direction is always To; peek and read callers differ only in the chat id they pass.
ParticipantFilter participant_to(const std::string& caller_identity, std::optional<ChatId> chat_id) {
  return ParticipantFilter{caller_identity, std::move(chat_id), ParticipantDirection::To};
}

// The one rule of peek and read: a chat id puts the participant filter of
// the caller and that chat id in place, none removes the filter.
template <class Request>
Request with_caller_chat_id(Request request, std::optional<ChatId> chat_id) {
  // Both PeekRequest and ReceiveRequest have the mailbox, caller_identity and caller_chat_id
  // fields this template uses, and caller_identity must already be set by the builder.
  if (chat_id) {
    request.mailbox.participant_filter = participant_to(request.caller_identity, chat_id);
  } else {
    request.mailbox.participant_filter.reset();
  }
  // Set after the filter, so caller_chat_id and the filter's chat id always match when this
  // returns.
  request.caller_chat_id = std::move(chat_id);
  return request;
}

}  // namespace

Result<std::optional<std::string>> normalize_contains_filter(std::optional<std::string_view> text) {
  if (!text) return std::optional<std::string>();
  // The size is checked on the trimmed text, so surrounding blanks never count: 1030 bytes with 10
  // leading spaces is 1020 after trimming and passes.
  const std::string_view trimmed = trim_white_space(*text);
  // Text made only of white space gives none, the same as no text at all, never an empty filter.
  if (trimmed.empty()) return std::optional<std::string>();
  if (trimmed.size() > kMaxContainsFilterBytes) {
    return validation_failed("contains filter exceeds the " + std::to_string(kMaxContainsFilterBytes) +
                             "-byte maximum");
  }
  std::string lowered(trimmed);
  // Only the bytes A to Z change. Bytes of multi-byte UTF-8 sequences are all 0x80 or above, so
  // they pass through untouched and the length stays within the limit checked above.
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return std::optional<std::string>(std::move(lowered));
}

Result<ListRequest> build_list_query(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                     std::string caller_identity, std::string caller_team, const ListQuery& query) {
  // The limit is checked before any text is parsed, so a bad limit is reported even when the
  // target is also bad. For example, none becomes 200 and passes, 0 fails the minimum, 10000
  // passes and 10001 fails.
  const std::uint64_t limit = query.limit.value_or(kDefaultListLimit);
  if (limit < kMinListLimit) return validation_failed("list limit must be at least 1");
  if (limit > kMaxListLimit) {
    return validation_failed("list limit exceeds the " + std::to_string(kMaxListLimit) + " row maximum");
  }
  QEL_ASSIGN_OR_RETURN(auto target, parse_if_given<AgentAddress>(query.target, parse_agent_address));
  QEL_ASSIGN_OR_RETURN(auto sender, parse_if_given<AgentName>(query.sender, parse_agent_name));
  QEL_ASSIGN_OR_RETURN(auto task, parse_if_given<TaskId>(query.task, parse_task_id));
  QEL_ASSIGN_OR_RETURN(auto contains, normalize_contains_filter(query.contains));

  // Filled only after every check has passed, so no partial record escapes; fields not set here
  // keep their default values.
  ListRequest request;
  request.home_dir = std::move(home_dir);
  request.current_dir = std::move(current_dir);
  request.caller_identity = std::move(caller_identity);
  request.caller_team = std::move(caller_team);
  request.target_address = std::move(target);
  request.selection_mode = query.selection_mode;
  request.seen_state_filter = query.seen_state_filter;
  request.limit = limit;
  request.sender_filter = std::move(sender);
  request.timestamp_filter = query.since;
  request.task_filter = std::move(task);
  request.contains_filter = std::move(contains);
  return request;
}

Result<MailboxSelector> build_read_query(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                         const ReadQuery& query) {
  QEL_ASSIGN_OR_RETURN(auto target, parse_if_given<AgentAddress>(query.target, parse_agent_address));
  QEL_ASSIGN_OR_RETURN(auto message_id, parse_message_id_filter(query.message_id));
  QEL_ASSIGN_OR_RETURN(auto sender, parse_if_given<AgentName>(query.sender, parse_agent_name));
  QEL_ASSIGN_OR_RETURN(auto task, parse_if_given<TaskId>(query.task, parse_task_id));
  QEL_ASSIGN_OR_RETURN(auto contains, normalize_contains_filter(query.contains));
  // Checked after all the parses, so a bad target is reported before an overlong timeout. For
  // example, 0 and 3600 pass, 3601 fails, and no timeout skips the check and stays none.
  if (query.timeout_secs && *query.timeout_secs > kMaxReadTimeoutSecs) {
    return validation_failed("timeout exceeds the " + std::to_string(kMaxReadTimeoutSecs) + " second maximum");
  }

  MailboxSelector selector;
  selector.home_dir = std::move(home_dir);
  selector.current_dir = std::move(current_dir);
  selector.target_address = std::move(target);
  selector.selection_mode = query.selection_mode;
  selector.seen_state_filter = query.seen_state_filter;
  selector.message_id_filter = std::move(message_id);
  selector.sender_filter = std::move(sender);
  selector.timestamp_filter = query.since;
  selector.task_filter = std::move(task);
  selector.contains_filter = std::move(contains);
  selector.timeout_secs = query.timeout_secs;
  return selector;
}

Result<PeekRequest> build_peek_request(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                       std::string caller_identity, std::string caller_team, const ReadQuery& query) {
  // A failure in the shared selector checks returns before the request is created.
  QEL_ASSIGN_OR_RETURN(auto selector, build_read_query(std::move(home_dir), std::move(current_dir), query));
  PeekRequest request;
  request.mailbox = std::move(selector);
  // Must run before the next line, which moves caller_identity away; the filter takes its own copy
  // of the identity, with no chat id.
  request.mailbox.participant_filter = participant_to(caller_identity, std::nullopt);
  request.caller_identity = std::move(caller_identity);
  request.caller_team = std::move(caller_team);
  return request;
}

Result<ReceiveRequest> build_read_request(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                          std::string caller_identity, std::string caller_team, const ReadQuery& query,
                                          bool seen_state_update) {
  // Unlike peek, no participant filter is set here; one appears only if
  // read_request_with_caller_chat_id is given a chat id.
  QEL_ASSIGN_OR_RETURN(auto selector, build_read_query(std::move(home_dir), std::move(current_dir), query));
  ReceiveRequest request;
  request.mailbox = std::move(selector);
  request.caller_identity = std::move(caller_identity);
  request.caller_team = std::move(caller_team);
  request.seen_state_update = seen_state_update;
  return request;
}

Result<SendRequest> build_send_request(std::filesystem::path home_dir, std::filesystem::path current_dir,
                                       std::string caller_identity, std::string_view target, std::string caller_team,
                                       MessageSource message_source, std::optional<std::string> summary_override,
                                       bool requires_ack, std::optional<std::string> task_id, bool dry_run) {
  // The only check in this builder. A bad target returns parse_agent_address's error;
  // summary_override and task_id are stored as given, unchecked.
  QEL_ASSIGN_OR_RETURN(auto to, parse_agent_address(target));
  SendRequest request;
  request.home_dir = std::move(home_dir);
  request.current_dir = std::move(current_dir);
  request.caller_identity = std::move(caller_identity);
  request.caller_team = std::move(caller_team);
  request.to = std::move(to);
  request.message_source = std::move(message_source);
  // Fixed values the caller cannot choose here: a 1048576-byte message cap and immediate nudging.
  request.max_message_bytes = kDefaultMaxMessageBytes;
  request.summary_override = std::move(summary_override);
  request.requires_ack = requires_ack;
  request.task_id = std::move(task_id);
  request.dry_run = dry_run;
  request.nudge_mode = NudgeMode::Immediate;
  return request;
}

PeekRequest peek_request_with_caller_chat_id(PeekRequest request, std::optional<ChatId> chat_id) {
  return with_caller_chat_id(std::move(request), std::move(chat_id));
}

ReceiveRequest read_request_with_caller_chat_id(ReceiveRequest request, std::optional<ChatId> chat_id) {
  return with_caller_chat_id(std::move(request), std::move(chat_id));
}

// Only this field changes; a send has no participant filter to keep in step.
SendRequest send_request_with_caller_chat_id(SendRequest request, std::optional<ChatId> chat_id) {
  request.caller_chat_id = std::move(chat_id);
  return request;
}

ReceiveRequest read_request_with_activity_observation(ReceiveRequest request, std::optional<CallerContext> context) {
  request.activity_observation = std::move(context);
  return request;
}

SendRequest send_request_with_activity_observation(SendRequest request, std::optional<CallerContext> context) {
  request.activity_observation = std::move(context);
  return request;
}

// requires_ack is forced to false even if the send was built with true. The caller chat id and
// activity observation set by earlier steps are kept.
SendRequest send_request_acknowledging(SendRequest request, QelMessageId message_id) {
  request.acknowledges_message_id = message_id;
  request.to.reset();
  request.requires_ack = false;
  return request;
}

}  // namespace qel::daemon
