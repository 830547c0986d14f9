#include "wire/envelope.hpp"

#include <string_view>
#include <utility>

namespace qel::wire {

MessageEnvelope envelope_from_wire(MessageEnvelopeWire wire) {
  MessageEnvelope held;
  held.requires_ack = wire.requires_ack.has_value()
                          ? *wire.requires_ack
                          : wire.pending_ack_at.has_value() && !wire.acknowledges_message_id.has_value();
  if (!wire.task_op && wire.task_complete) {
    held.task_id = std::move(wire.task_complete);
    held.task_op = TaskOp{TaskOp::Close{TaskCloseOutcome::Completed, std::nullopt}};
  } else {
    held.task_id = std::move(wire.task_id);
    held.task_op = std::move(wire.task_op);
  }
  held.from = std::move(wire.from);
  held.source_chat_id = std::move(wire.source_chat_id);
  held.text = std::move(wire.text);
  held.timestamp = wire.timestamp;
  held.read = wire.read;
  held.source_team = std::move(wire.source_team);
  held.destination_chat_id = std::move(wire.destination_chat_id);
  held.summary = std::move(wire.summary);
  held.message_id = wire.message_id;
  held.pending_ack_at = wire.pending_ack_at;
  held.acknowledged_at = wire.acknowledged_at;
  held.acknowledges_message_id = wire.acknowledges_message_id;
  held.parent_message_id = wire.parent_message_id;
  held.thread_mode = wire.thread_mode;
  held.expires_at = wire.expires_at;
  held.placement = std::move(wire.placement);
  held.extra = std::move(wire.extra);
  return held;
}

}  // namespace qel::wire

namespace qel::json {

namespace {

constexpr std::string_view kBucket = "bucket";
constexpr std::string_view kClass = "class";
constexpr std::string_view kExpected = "struct ClassifiedMessage";

// The envelope from the members other than "bucket" and "class", in document
// order (a repeated key kept twice, so that the envelope can refuse it).
bool finish(wire::ClassifiedMessage& out, BufferedValue::Object rest, Error& e) {
  if (!json::read(BufferedValue(std::move(rest)), out.envelope, e)) return false;
  out.source_index = {};
  out.source_path.clear();
  return true;
}

}  // namespace

bool Codec<wire::ClassifiedMessage>::read(Reader& r, wire::ClassifiedMessage& out) {
  const int c = r.peek();
  if (c < 0) return r.eof_value();
  if (c != '{') return r.invalid_type(kExpected);
  if (!r.begin_object()) return false;
  bool has_bucket = false;
  bool has_class = false;
  BufferedValue::Object rest;
  for (;;) {
    std::string_view key;
    const Step step = r.next_key(key);
    if (step == Step::Fail) return false;
    if (step == Step::End) break;
    if (key == kBucket || key == kClass) {
      const bool bucket = key == kBucket;
      bool& seen = bucket ? has_bucket : has_class;
      if (seen) {
        (void)r.fail(duplicate_field(key));
        r.settle_object();
        return false;
      }
      if (!r.key_colon()) return false;
      if (!(bucket ? json::read(r, out.bucket) : json::read(r, out.class_))) {
        r.settle_object();
        return false;
      }
      seen = true;
      continue;
    }
    rest.emplace_back(std::string(key), BufferedValue());
    if (!r.key_colon() || !r.read_value(rest.back().second)) return false;
  }
  Error e;
  if (!has_bucket || !has_class) {
    e.text = missing_field(has_bucket ? kClass : kBucket);
  } else if (finish(out, std::move(rest), e)) {
    return r.end_object();
  }
  (void)r.fail(std::move(e.text));
  r.settle_object();
  return false;
}

bool Codec<wire::ClassifiedMessage>::read(const BufferedValue& v, wire::ClassifiedMessage& out, Error& e) {
  if (v.kind() != BufferedValue::Kind::Object) return detail::fail(e, invalid_type(found_of(v), kExpected));
  bool has_bucket = false;
  bool has_class = false;
  BufferedValue::Object rest;
  for (const auto& [key, item] : v.as_object()) {
    if (key == kBucket || key == kClass) {
      const bool bucket = key == kBucket;
      bool& seen = bucket ? has_bucket : has_class;
      if (seen) return detail::fail(e, duplicate_field(key));
      if (!(bucket ? json::read(item, out.bucket, e) : json::read(item, out.class_, e))) return false;
      seen = true;
      continue;
    }
    rest.emplace_back(key, item);
  }
  if (!has_bucket || !has_class) return detail::fail(e, missing_field(has_bucket ? kClass : kBucket));
  return finish(out, std::move(rest), e);
}

void Codec<wire::ClassifiedMessage>::write(std::string& out, const wire::ClassifiedMessage& v) {
  out += "{\"bucket\":";
  json::write_json(out, v.bucket);
  out += ",\"class\":";
  json::write_json(out, v.class_);
  bool first = false;
  json::write_members(out, v.envelope, first);
  out += '}';
}

}  // namespace qel::json
