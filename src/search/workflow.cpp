/*
 * Implements the six workflow value checks using two shared rules. Scope kind, state, stage and
 * transition go through lower_kebab and fail with TemplateWorkflowInvalid. Scope id and iteration
 * go through bounded_scalar and fail with TemplateWorkflowValueInvalid. In either case a passing
 * text is copied exactly as received.
 */
#include "search/workflow.hpp"

#include "core/text.hpp"

namespace qel::search {
namespace {

constexpr std::size_t kMaxScalarBytes = 256;

Result<std::string> lower_kebab(std::string_view text, std::string_view message) {
  if (!is_lower_kebab_identifier(text)) return QelError::make(QelErrorCode::TemplateWorkflowInvalid, message);
  return std::string(text);
}

bool is_bounded_scalar_text(std::string_view text) noexcept {
  // Blankness is judged as if the text were trimmed, but the 256-byte bound and the control test
  // apply to the untrimmed bytes. So "  a  " passes and keeps its spaces, while "   " fails.
  return !is_blank(text) && text.size() <= kMaxScalarBytes && !holds_control_character(text);
}

Result<std::string> bounded_scalar(std::string_view text, std::string_view message) {
  if (!is_bounded_scalar_text(text)) return QelError::make(QelErrorCode::TemplateWorkflowValueInvalid, message);
  return std::string(text);
}

}  // namespace

namespace detail {

Result<std::string> check_workflow_scope_kind(std::string_view text) {
  return lower_kebab(text, "workflow scope kind must be a bounded lower-kebab-case identifier");
}

Result<std::string> check_workflow_scope_id(std::string_view text) {
  return bounded_scalar(text, "workflow scope id must be non-empty bounded scalar text");
}

Result<std::string> check_workflow_state(std::string_view text) {
  return lower_kebab(text, "workflow state must be a bounded lower-kebab-case identifier");
}

Result<std::string> check_workflow_stage(std::string_view text) {
  return lower_kebab(text, "workflow stage must be a bounded lower-kebab-case identifier");
}

Result<std::string> check_workflow_transition(std::string_view text) {
  return lower_kebab(text, "workflow transition must be a bounded lower-kebab-case identifier");
}

Result<std::string> check_workflow_iteration(std::string_view text) {
  return bounded_scalar(text, "workflow iteration must be non-empty bounded scalar text");
}

}  // namespace detail

Result<WorkflowScopeId> validate_workflow_scope_id(std::string_view text) { return WorkflowScopeId::parse(text); }

Result<WorkflowIteration> validate_workflow_iteration(std::string_view text) {
  return WorkflowIteration::parse(text);
}

}  // namespace qel::search
