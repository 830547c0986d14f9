#pragma once
// The documents the JSON benchmarks read, built once per process:
//   records_document()  a 10,000-element array of small Item records
//   list_reply_body()   a list reply of 10,000 rows, each with a 1 KiB summary
//                       holding a few escapes, ids on half of the rows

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

inline const std::string& list_reply_body() {
  static const std::string text = [] {
    const std::string piece = R"(status of the nightly build \"green\" \n )";
    std::string summary;
    while (summary.size() + piece.size() <= kSummaryBytes) summary += piece;
    summary.resize(kSummaryBytes, '.');
    std::string out =
        R"({"action":"list","team":"core","agent":"ann","selection_mode":"all","history_collapsed":false,)"
        R"("count":10000,"rows":[)";
    for (int i = 0; i < kDocumentRows; ++i) {
      if (i > 0) out += ',';
      out += R"({"message_id":)";
      out += i % 2 == 0 ? R"("01ARZ3NDEKTSV4RRFFQ69G5FAV")" : "null";
      out += R"(,"summary":")" + summary + R"(","from":"lead","timestamp":"2026-01-05T09:30:00.250Z",)";
      out += R"("read":false,"pending_ack":true,"task_id":)";
      out += i % 3 == 0 ? R"("task-)" + std::to_string(i) + "\"" : "null";
      out += '}';
    }
    out += R"(],"bucket_counts":{"unread":10000,"pending_ack":10000,"history":0}})";
    return out;
  }();
  return text;
}

}  // namespace qel::bench
