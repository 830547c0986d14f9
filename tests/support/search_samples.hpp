/*
 * Builds the JSON fragments of a search reply, and their expected debug renderings, only from
 * adjacent string literals, so each macro expands to a single compile-time literal. Larger
 * fragments nest smaller ones: SR_FACT embeds SR_KEY, SR_TS, SR_SNAPSHOT and SR_TAGS, and SR_HIT
 * embeds SR_KEY, SR_TS, SR_FROM and SR_TO. Each *_SHOWN form nests the same way, so a value
 * changed in a JSON fragment needs the same change in its shown form.
 */
#pragma once
// JSON fragments of search replies shared by the search model tests.

#define SR_TS "2026-01-05T09:30:00Z"
#define SR_KEY R"({"team":"core","agent":"ann","message_key":"k1"})"
#define SR_FROM R"({"agent":"ann","team":"core"})"
#define SR_TO R"({"agent":"bob","team":"core","chat_id":"c1"})"
#define SR_TAGS R"({"instance_tags":[],"applied_template_tags":[],"derived_tags":[],"effective_tags":[]})"
#define SR_SNAPSHOT R"({"scope_kind":"task","scope_id":"T-1","state":"open","stage":"review","transition":"opened"})"
// A raw literal cannot contain a macro, so each one closes before an embedded fragment and a new
// one opens after it; the final "}" is an ordinary literal.
#define SR_FACT R"({"key":)" SR_KEY R"(,"message_id":"m1","message_at":")" SR_TS R"(","snapshot":)" SR_SNAPSHOT \
  R"(,"tag_provenance":)" SR_TAGS "}"
#define SR_HIT R"({"key":)" SR_KEY R"(,"message_at":")" SR_TS R"(","from_agent":)" SR_FROM R"(,"to_agent":)" SR_TO \
  R"(,"snippet":"hi"})"

// Debug forms of the fragments above.
#define SR_KEY_SHOWN R"(SearchResultKey { team: TeamName("core"), agent: AgentName("ann"), message_key: "k1" })"
#define SR_TS_SHOWN "IsoTimestamp(2026-01-05T09:30:00Z)"
#define SR_TAGS_SHOWN \
  "MessageTagProvenance { instance_tags: [], applied_template_tags: [], derived_tags: [], effective_tags: [] }"
// The shown snapshot ends with iteration: None, although the JSON snapshot carries no iteration
// key.
#define SR_SNAPSHOT_SHOWN                                                                                         \
  R"(WorkflowSnapshot { scope_kind: WorkflowScopeKind("task"), scope_id: WorkflowScopeId("T-1"), state: )" \
  R"(WorkflowState("open"), stage: WorkflowStage("review"), transition: WorkflowTransition("opened"), )"  \
  "iteration: None }"
#define SR_FACT_SHOWN                                                                                   \
  "WorkflowFact { key: " SR_KEY_SHOWN R"(, message_id: Some("m1"), message_at: )" SR_TS_SHOWN \
  ", snapshot: " SR_SNAPSHOT_SHOWN ", tag_provenance: " SR_TAGS_SHOWN " }"

// The recovery lines of the codes met in search replies.
#define SR_ADDRESS_RECOVERY "\n  Recovery: Correct the QEL address or team selection and retry."
// Each recovery text starts with a newline and two spaces because it is appended directly after
// the error message.
#define SR_TEMPLATE_RECOVERY "\n  Recovery: Correct the template source or its supplied variables before retrying."
#define SR_REQUEST_RECOVERY "\n  Recovery: Correct the invalid QEL request or state before retrying."
