// simdjson on-demand readers of the benchmark documents (see the header).

#include "json_anchor_simdjson.hpp"

#include <simdjson.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#include "bench_documents.hpp"

namespace qel::bench {
namespace {

namespace od = simdjson::ondemand;

// Holds the fields of one row of the list reply. In the generated reply, message_id is null on
// every odd row and task_id is null unless the row index divides by 3, so both are optionals that
// a JSON null resets.
struct PlainRow {
  std::optional<std::string> message_id;
  std::string summary;
  std::string from;
  std::string timestamp;
  bool read = false;
  bool pending_ack = false;
  std::optional<std::string> task_id;
};
// Holds the fields of the list reply that the typed decode reads. The three counts at the end come
// from the nested bucket_counts object, not from top-level keys.
struct PlainList {
  std::string action, team, agent, selection_mode;
  bool history_collapsed = false;
  std::uint64_t count = 0;
  std::vector<PlainRow> rows;
  std::uint64_t unread = 0, pending_ack = 0, history = 0;
};

// Each get overload returns false when the value has the wrong JSON type. The string is copied out
// because the view points into the parser's buffer, which the next iterate reuses.
bool get(od::value v, std::string& out) {
  std::string_view s;
  if (v.get_string().get(s)) return false;
  out.assign(s);
  return true;
}
// Null is tested first. A value that is neither null nor a string fails in the string overload
// after the optional has already been engaged.
bool get(od::value v, std::optional<std::string>& out) {
  bool null = false;
  if (v.is_null().get(null)) return false;
  if (null) {
    out.reset();
    return true;
  }
  return get(v, out.emplace());
}
bool get(od::value v, bool& out) { return !v.get_bool().get(out); }
// The exact overloads above win for strings, optionals and bools, so only unsigned integers reach
// this. It reads as uint64 and then casts to the target type.
template <class N>
bool get(od::value v, N& out) {
  std::uint64_t n = 0;
  if (v.get_uint64().get(n)) return false;
  out = static_cast<N>(n);
  return true;
}

// Reads each member of an object through on_field(key, value) -> bool.
template <class F>
bool each_field(od::value v, F&& on_field) {
  od::object object;
  if (v.get_object().get(object)) return false;
  for (auto member : object) {
    od::field field;
    std::string_view key;
    if (std::move(member).get(field) || field.unescaped_key().get(key)) return false;
    if (!on_field(key, field.value())) return false;
  }
  return true;
}

template <class F>
bool each_element(od::value v, F&& on_element) {
  od::array array;
  if (v.get_array().get(array)) return false;
  for (auto element : array) {
    od::value item;
    if (std::move(element).get(item) || !on_element(item)) return false;
  }
  return true;
}

bool read_records(od::parser& parser, const simdjson::padded_string& text, std::vector<Item>& out) {
  od::document doc;
  if (parser.iterate(text).get(doc)) return false;
  od::value root;
  if (doc.get_value().get(root)) return false;
  // clear keeps the vector's room, so only the first read grows it.
  out.clear();
  // The element is placed in the vector before its fields are read, so a record that fails
  // part-way stays in the output. The whole read still returns false.
  return each_element(root, [&](od::value v) {
    auto& item = out.emplace_back();
    return each_field(v, [&](std::string_view key, od::value f) {
      if (key == "id") return get(f, item.id);
      if (key == "name") return get(f, item.name);
      if (key == "team") return get(f, item.team);
      if (key == "active") return get(f, item.active);
      if (key == "score") return get(f, item.score);
      if (key == "tags") return each_element(f, [&](od::value t) { return get(t, item.tags.emplace_back()); });
      return true;
    });
  });
}

bool read_list(od::parser& parser, const simdjson::padded_string& text, PlainList& out) {
  od::document doc;
  if (parser.iterate(text).get(doc)) return false;
  od::value root;
  if (doc.get_value().get(root)) return false;
  // Resets every field so that a key absent from this document cannot keep a value from an earlier
  // read.
  out = PlainList{};
  return each_field(root, [&](std::string_view key, od::value f) {
    if (key == "action") return get(f, out.action);
    if (key == "team") return get(f, out.team);
    if (key == "agent") return get(f, out.agent);
    if (key == "selection_mode") return get(f, out.selection_mode);
    if (key == "history_collapsed") return get(f, out.history_collapsed);
    if (key == "count") return get(f, out.count);
    if (key == "bucket_counts") {
      return each_field(f, [&](std::string_view k, od::value n) {
        if (k == "unread") return get(n, out.unread);
        if (k == "pending_ack") return get(n, out.pending_ack);
        if (k == "history") return get(n, out.history);
        return true;
      });
    }
    // Every other key is skipped, which leaves rows as the only array walked.
    if (key != "rows") return true;
    return each_element(f, [&](od::value v) {
      auto& row = out.rows.emplace_back();
      return each_field(v, [&](std::string_view k, od::value x) {
        if (k == "message_id") return get(x, row.message_id);
        if (k == "summary") return get(x, row.summary);
        if (k == "from") return get(x, row.from);
        if (k == "timestamp") return get(x, row.timestamp);
        if (k == "read") return get(x, row.read);
        if (k == "pending_ack") return get(x, row.pending_ack);
        if (k == "task_id") return get(x, row.task_id);
        return true;
      });
    });
  });
}

}  // namespace

// The parser is reused for every read. The padded copies and the result records live here so that
// a read's output outlives the call.
struct OnDemandReads::State {
  od::parser parser;
  simdjson::padded_string records_text;
  simdjson::padded_string list_text;
  std::vector<Item> items;
  PlainList list;
};

// Both documents are copied once here, so the copy is never part of a timed read.
OnDemandReads::OnDemandReads(const std::string& records, const std::string& list_reply)
    : state_(new State{od::parser{}, simdjson::padded_string(records), simdjson::padded_string(list_reply), {}, {}}) {}
OnDemandReads::~OnDemandReads() = default;

bool OnDemandReads::records() { return read_records(state_->parser, state_->records_text, state_->items); }
bool OnDemandReads::list() { return read_list(state_->parser, state_->list_text, state_->list); }
const char* OnDemandReads::kernel() { return SIMDJSON_STRINGIFY(SIMDJSON_BUILTIN_IMPLEMENTATION); }

}  // namespace qel::bench
