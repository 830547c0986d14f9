// BufferedValue: whole-document reading, normalising, writing and debug form.

#include "json/value.hpp"

#include <algorithm>

#include "json/debug.hpp"
#include "json/reader.hpp"
#include "json/writer.hpp"

namespace qel::json {

Result<BufferedValue> parse(std::string_view text) {
  Reader r(text);
  BufferedValue v;
  if (!r.read_value(v) || !r.finish()) return r.take_error();
  return v;
}

Found found_of(const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: return Found::null();
    case BufferedValue::Kind::Bool: return Found::of_bool(v.as_bool());
    case BufferedValue::Kind::Unsigned: return Found::of_unsigned(v.as_unsigned());
    case BufferedValue::Kind::Signed: return Found::of_signed(v.as_signed());
    case BufferedValue::Kind::Float: return Found::of_float(v.as_float());
    case BufferedValue::Kind::String: return Found::of_string(v.as_string());
    case BufferedValue::Kind::Array: return Found::sequence();
    case BufferedValue::Kind::Object: return Found::map();
  }
  return Found::null();
}

void normalize(BufferedValue& v) {
  if (v.kind() == BufferedValue::Kind::Array) {
    for (auto& item : v.as_array()) normalize(item);
    return;
  }
  if (v.kind() != BufferedValue::Kind::Object) return;
  auto& members = v.as_object();
  for (auto& m : members) normalize(m.second);
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // Of equal keys, keep the last.
  BufferedValue::Object unique;
  unique.reserve(members.size());
  for (auto& m : members) {
    if (!unique.empty() && unique.back().first == m.first) {
      unique.back().second = std::move(m.second);
    } else {
      unique.push_back(std::move(m));
    }
  }
  members = std::move(unique);
}

void write_value(std::string& out, const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: write_null(out); return;
    case BufferedValue::Kind::Bool: write_bool(out, v.as_bool()); return;
    case BufferedValue::Kind::Unsigned: write_unsigned(out, v.as_unsigned()); return;
    case BufferedValue::Kind::Signed: write_signed(out, v.as_signed()); return;
    case BufferedValue::Kind::Float: write_float(out, v.as_float()); return;
    case BufferedValue::Kind::String: write_string(out, v.as_string()); return;
    case BufferedValue::Kind::Array: {
      out += '[';
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ',';
        first = false;
        write_value(out, item);
      }
      out += ']';
      return;
    }
    case BufferedValue::Kind::Object: {
      out += '{';
      bool first = true;
      for (const auto& [key, value] : v.as_object()) {
        if (!first) out += ',';
        first = false;
        write_string(out, key);
        out += ':';
        write_value(out, value);
      }
      out += '}';
      return;
    }
  }
}

void debug_value(std::string& out, const BufferedValue& v) {
  switch (v.kind()) {
    case BufferedValue::Kind::Null: out += "Null"; return;
    case BufferedValue::Kind::Bool: out += v.as_bool() ? "Bool(true)" : "Bool(false)"; return;
    case BufferedValue::Kind::Unsigned:
    case BufferedValue::Kind::Signed:
    case BufferedValue::Kind::Float:
      out += "Number(";
      write_value(out, v);
      out += ')';
      return;
    case BufferedValue::Kind::String:
      out += "String(";
      debug_text(out, v.as_string());
      out += ')';
      return;
    case BufferedValue::Kind::Array: {
      out += "Array [";
      bool first = true;
      for (const auto& item : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        debug_value(out, item);
      }
      out += ']';
      return;
    }
    case BufferedValue::Kind::Object: {
      std::vector<const BufferedValue::Member*> order;
      order.reserve(v.as_object().size());
      for (const auto& m : v.as_object()) order.push_back(&m);
      std::stable_sort(order.begin(), order.end(), [](auto* a, auto* b) { return a->first < b->first; });
      out += "Object {";
      bool first = true;
      for (const auto* m : order) {
        if (!first) out += ", ";
        first = false;
        debug_text(out, m->first);
        out += ": ";
        debug_value(out, m->second);
      }
      out += '}';
      return;
    }
  }
}

}  // namespace qel::json
