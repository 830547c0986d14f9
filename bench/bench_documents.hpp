#pragma once
// The documents the JSON benchmarks read, built once per process:
//   records_document()  a 10,000-element array of small Item records
//   list_reply_body()   a list reply of 10,000 rows, each with a 1 KiB summary
//                       holding a few escapes, ids on half of the rows
// and list and search replies of any length, appended to a text
// (append_list_reply, append_search_reply).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/record.hpp"

namespace qel::bench {

struct Item {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> team;
  bool active = false;
  std::uint32_t score = 0;
  std::vector<std::string> tags;
};
constexpr auto describe_json(json::tag<Item>) {
  return json::record<Item>("Item", json::field("id", &Item::id), json::field("name", &Item::name),
                            json::field("team", &Item::team), json::field("active", &Item::active),
                            json::field("score", &Item::score), json::field("tags", &Item::tags).defaulted());
}

inline constexpr int kDocumentRows = 10'000;
inline constexpr std::size_t kSummaryBytes = 1024;

inline const std::string& records_document() {
  static const std::string text = [] {
    std::vector<Item> items;
    for (std::uint64_t i = 0; i < kDocumentRows; ++i) {
      Item item;
      item.id = 1'000'000 + i * 7919;
      item.name = "agent-" + std::to_string(i);
      if (i % 3 != 0) item.team = "core";
      item.active = i % 2 == 0;
      item.score = static_cast<std::uint32_t>(i * 31 % 1000);
      item.tags = {"inbox", "task"};
      items.push_back(std::move(item));
    }
    return json::to_json(items);
  }();
  return text;
}

// A list reply of `rows` rows, each with a summary of `summary_bytes` bytes
// holding a few escapes, ids on half of the rows, appended to `out`.
inline void append_list_reply(std::string& out, int rows, std::size_t summary_bytes) {
  const std::string piece = R"(status of the nightly build \"green\" \n )";
  std::string summary;
  while (summary.size() + piece.size() <= summary_bytes) summary += piece;
  summary.resize(summary_bytes, '.');
  out += R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,)";
  out += R"("count":)" + std::to_string(rows) + R"(,"rows":[)";
  for (int i = 0; i < rows; ++i) {
    if (i > 0) out += ',';
    out += R"({"message_id":)";
    out += i % 2 == 0 ? R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")" : "null";
    out += R"(,"summary":")" + summary + R"(","from":"lead","timestamp":"2026-01-05T09:30:00.250Z",)";
    out += R"("read":false,"pending_ack":true,"task_id":)";
    out += i % 3 == 0 ? R"("task-)" + std::to_string(i) + "\"" : "null";
    out += '}';
  }
  out += R"(],"bucket_counts":{"unread":)" + std::to_string(rows) + R"(,"pending_ack":)" + std::to_string(rows) +
         R"(,"history":0}})";
}

inline const std::string& list_reply_body() {
  static const std::string text = [] {
    std::string out;
    append_list_reply(out, kDocumentRows, kSummaryBytes);
    return out;
  }();
  return text;
}

// A search reply of `hits` hits, each with a snippet of about 160 bytes (one
// hit in eight carries its workflow metadata), appended to `out`.
inline void append_search_reply(std::string& out, int hits) {
  const std::string snippet =
      "deploy of the nightly build finished: 412 tests passed, 3 skipped; the release notes are in the usual "
      "place and the next window opens on Monday";
  out += R"({"hits":[)";
  for (int i = 0; i < hits; ++i) {
    if (i > 0) out += ',';
    const std::string n = std::to_string(i);
    out += R"({"key":{"team":"core","agent":"ann","message_key":"msg-)" + n + R"("},)";
    out += R"("message_id":"01ARZ3NDEKTSV4RRFFQ69G5FAV","message_at":"2026-01-05T09:30:00.250Z",)";
    out += R"("from_agent":{"agent":"lead","team":"core","chat_id":null},)";
    out += R"("to_agent":{"agent":"ann","team":"core","chat_id":"chat-7"},)";
    out += R"("template_type":"status","category":"builds","snippet":")" + snippet + " #" + n + R"(",)";
    if (i % 8 == 0) {
      out += R"("workflow":{"snapshot":{"scope_kind":"task","scope_id":"T-)" + n +
             R"(","state":"open","stage":"review","transition":"opened"},)"
             R"("tag_provenance":{"instance_tags":[],"applied_template_tags":[],"derived_tags":[],)"
             R"("effective_tags":[]}}})";
    } else {
      out += R"("workflow":null})";
    }
  }
  out += R"(],"next_cursor":"c-2"})";
}

}  // namespace qel::bench
