// Generated outcomes: read(write(x)) == x, and writing what was read from a
// reshuffled text gives the same text again.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "wire/outcomes.hpp"
#include "wire/send_outcome.hpp"

namespace {

namespace json = qel::json;
namespace wire = qel::wire;

// Draws every value from one seeded mt19937_64, so on a given standard library a seed repeats the
// same cases; make builds whole outcomes and reshuffled re-encodes their written text.
class Gen {
 public:
  explicit Gen(std::uint64_t seed) : rng_(seed) {}

  // The distribution's upper bound is inclusive, so below(4) yields 0 to 3.
  std::uint64_t below(std::uint64_t n) { return std::uniform_int_distribution<std::uint64_t>(0, n - 1)(rng_); }
  bool coin() { return below(2) == 1; }
  // Zero and the maximum each come a quarter of the time, keeping both edges frequent; the other
  // half is a raw draw.
  std::uint64_t u64() {
    switch (below(4)) {
      case 0: return 0;
      case 1: return std::numeric_limits<std::uint64_t>::max();
      default: return rng_();
    }
  }
  // Keeps the low 32 bits, so the u64 maximum becomes 4294967295 and zero stays zero.
  std::uint32_t u32() { return static_cast<std::uint32_t>(u64()); }

  template <class T>
  std::optional<T> maybe(T value) {
    if (coin()) return value;
    return std::nullopt;
  }

  // Any text: escapes, control characters, non-ASCII, blanks at the ends.
  std::string text() {
    static constexpr std::string_view kPieces[] = {"a", "Z", " ", "\"", "\\", "\n", "\t", "\x01", "\x7f",
                                                   "\xc3\xa9", "\xf0\x9f\x98\x80", "/", "{", "}", "\xe2\x80\xa8"};
    std::string out;
    // Zero to eleven pieces, so the empty text is among the draws.
    for (std::uint64_t n = below(12); n > 0; --n) out += kPieces[below(std::size(kPieces))];
    return out;
  }
  std::string name() {
    // Only letters, digits, '-' and '_', so the parse results dereferenced below hold a value.
    static constexpr std::string_view kAlphabet = "abcXYZ019-_";
    std::string out;
    // One to eight characters, never empty.
    for (std::uint64_t n = 1 + below(8); n > 0; --n) out += kAlphabet[below(kAlphabet.size())];
    return out;
  }
  qel::TeamName team() { return *qel::parse_team_name(name()); }
  qel::AgentName agent() { return *qel::parse_agent_name(name()); }
  qel::ChatId chat() { return *qel::parse_chat_id(name()); }
  // Two names joined by a blank, so task ids with an inner blank are produced.
  qel::TaskId task() { return *qel::parse_task_id(name() + " " + name()); }
  qel::HostName host() { return *qel::parse_host_name(coin() ? name() : name() + "." + name()); }
  qel::QelMessageId id() { return qel::QelMessageId(qel::Ulid(rng_(), rng_())); }
  qel::IsoTimestamp time() {
    static constexpr std::int64_t kFractions[] = {1'000'000'000, 1'000'000, 1'000, 1};
    // Seconds stay below four billion, so seconds times 10^9 is under 4e18, inside int64.
    const std::int64_t seconds = static_cast<std::int64_t>(below(4'000'000'000));
    const std::int64_t unit = kFractions[below(std::size(kFractions))];
    // Nanoseconds are cut to a multiple of the chosen unit, giving whole seconds, milli-, micro-
    // or nanoseconds: 123456789 with unit 1000000 becomes 123000000.
    return qel::IsoTimestamp::from_unix_nanos(seconds * 1'000'000'000 + static_cast<std::int64_t>(below(1'000'000'000)) / unit * unit);
  }
  // These casts rely on each enum's values running from 0 to the bound minus one: three close
  // outcomes, six actions, four selection modes.
  wire::TaskCloseOutcome close_outcome() { return static_cast<wire::TaskCloseOutcome>(below(3)); }
  wire::MailAction action() { return static_cast<wire::MailAction>(below(6)); }
  wire::SelectionMode selection() { return static_cast<wire::SelectionMode>(below(4)); }
  wire::BucketCounts counts() { return {u64(), u64(), u64()}; }

  std::vector<wire::WarningEntry> warnings() {
    // Zero to two warnings, each code and recovery present or absent independently.
    std::vector<wire::WarningEntry> out(below(3));
    for (auto& w : out) {
      w.message = text();
      w.code = maybe(static_cast<qel::QelErrorCode>(below(qel::kErrorCodeCount)));
      w.recovery = maybe(text());
    }
    return out;
  }

  // A JSON value as the reader keeps it: numbers in their three kinds, objects
  // ordered by key with no repeated key.
  json::BufferedValue value(int depth = 0) {
    // Beyond depth 2 only the six scalar kinds are drawn, which ends the recursion.
    switch (below(depth > 2 ? 6 : 8)) {
      case 0: return json::BufferedValue();
      case 1: return json::BufferedValue(coin());
      case 2: return json::BufferedValue(u64());
      // Non-negative integers come as u64 and negatives as int64 from -1 down to -(2^63-1), so the
      // two kinds never overlap.
      case 3: return json::BufferedValue(-1 - static_cast<std::int64_t>(below(std::numeric_limits<std::int64_t>::max())));
      // A 53-bit integer scaled by a power of two between 2^-100 and 2^99 is exact in a double.
      case 4: return json::BufferedValue(std::ldexp(static_cast<double>(rng_() >> 11), static_cast<int>(below(200)) - 100));
      case 5: return json::BufferedValue(text());
      case 6: {
        json::BufferedValue::Array items(below(4));
        for (auto& item : items) item = value(depth + 1);
        return json::BufferedValue(std::move(items));
      }
      default: {
        json::BufferedValue::Object members(below(4));
        for (auto& [key, item] : members) {
          key = text();
          item = value(depth + 1);
        }
        json::BufferedValue object(std::move(members));
        // Random keys may repeat; normalize brings the object to the form the reader keeps.
        json::normalize(object);
        return object;
      }
    }
  }

  wire::TaskOp task_op() {
    if (coin()) return wire::TaskOp{wire::TaskOp::Start{}};
    return wire::TaskOp{wire::TaskOp::Close{close_outcome(), maybe(text())}};
  }
  wire::MoveTarget placement() {
    switch (below(3)) {
      case 0: return wire::MoveTarget{wire::MoveTarget::Head{}};
      case 1: return wire::MoveTarget{wire::MoveTarget::End{}};
      default: return wire::MoveTarget{wire::MoveTarget::Before{task()}};
    }
  }

  wire::ClassifiedMessage message() {
    wire::ClassifiedMessage m;
    m.bucket = static_cast<wire::MessageBucket>(below(3));
    m.class_ = static_cast<wire::MessageClass>(below(4));
    auto& e = m.envelope;
    e.from = agent();
    e.source_chat_id = maybe(chat());
    e.text = text();
    e.timestamp = time();
    e.read = coin();
    e.source_team = maybe(team());
    e.destination_chat_id = maybe(chat());
    e.summary = maybe(text());
    e.message_id = maybe(id());
    e.requires_ack = coin();
    e.pending_ack_at = maybe(time());
    e.acknowledged_at = maybe(time());
    e.acknowledges_message_id = maybe(id());
    e.parent_message_id = maybe(id());
    e.thread_mode = maybe(static_cast<wire::ThreadMode>(below(2)));
    e.expires_at = maybe(time());
    e.task_id = maybe(task());
    e.placement = maybe(placement());
    e.task_op = maybe(task_op());
    // Extra keys begin with "x-", which no named envelope key set above does; a repeated key
    // overwrites, so fewer extras than drawn may remain.
    for (std::uint64_t n = below(4); n > 0; --n) e.extra["x-" + text()] = value();
    return m;
  }

  wire::TaskState state() {
    switch (below(3)) {
      case 0: return wire::TaskState{wire::TaskState::Assigned{}};
      case 1: return wire::TaskState{wire::TaskState::Active{}};
      default: return wire::TaskState{wire::TaskState::Complete{close_outcome()}};
    }
  }

  wire::TaskRow task_row() {
    wire::TaskRow r{team(), task(), agent(), agent(), state(), std::nullopt, id(), text(), time(), time(),
                    maybe(time()), u32(), u32()};
    // Only tasks that are not complete may get a queue position, drawn from 1 to the u32 maximum,
    // never 0.
    if (!std::holds_alternative<wire::TaskState::Complete>(r.state.value)) {
      if (coin()) r.position = wire::QueuePosition::of(1 + static_cast<std::uint32_t>(below(4294967295ULL)));
    }
    return r;
  }

  wire::TaskEventRow task_event() {
    wire::TaskEventRow e;
    e.team = team();
    e.task_id = task();
    e.assignee = agent();
    e.seq = u64();
    e.at = time();
    e.event = static_cast<wire::TaskEventKind>(below(13));
    // Both complete states carry one outcome; complete -> open is a reopening.
    const wire::TaskCloseOutcome outcome = close_outcome();
    // From and to states each may be absent; both Complete choices share the one outcome drawn
    // above.
    auto pick = [&]() -> std::optional<wire::TaskState> {
      switch (below(4)) {
        case 0: return std::nullopt;
        case 1: return wire::TaskState{wire::TaskState::Assigned{}};
        case 2: return wire::TaskState{wire::TaskState::Active{}};
        default: return wire::TaskState{wire::TaskState::Complete{outcome}};
      }
    };
    e.from_state = pick();
    e.to_state = pick();
    const bool from_complete = e.from_state && std::holds_alternative<wire::TaskState::Complete>(e.from_state->value);
    const bool to_open = e.to_state && !std::holds_alternative<wire::TaskState::Complete>(e.to_state->value);
    // A move from complete to an open state is labelled Reopened, whatever kind was drawn.
    if (from_complete && to_open) e.event = wire::TaskEventKind::Reopened;
    e.actor = coin() ? wire::TaskEventActor{wire::TaskEventActor::Daemon{}}
                     : wire::TaskEventActor{wire::TaskEventActor::Member{agent()}};
    e.message_id = maybe(id());
    e.outcome = maybe(static_cast<wire::TaskEventOutcome>(below(3)));
    e.marker = maybe(static_cast<wire::TaskEventMarker>(below(2)));
    e.detail = maybe(text());
    return e;
  }

  wire::PromptHandoff handoff() {
    return {team(), agent(), wire::MessageKey{text()}, static_cast<wire::NoticeKind>(below(11)), task(), u32(),
            static_cast<wire::HandoffTrigger>(below(2)), time()};
  }

  template <class T, class F>
  std::vector<T> list(F make, std::uint64_t max) {
    std::vector<T> out;
    // Zero up to max items, each built by make.
    for (std::uint64_t n = below(max + 1); n > 0; --n) out.push_back(make());
    return out;
  }

  // One make overload per outcome type, chosen by overload resolution on TypeParam in the typed
  // test.
  void make(wire::SendOutcome& o) {
    o = {action(), team(), agent(), agent(), static_cast<wire::SendOutcomeKind>(below(2)), id(), coin(),
         maybe(task()), maybe(task()), maybe(close_outcome()), maybe(text()), maybe(text()), warnings(), coin()};
  }
  void make(wire::AckOutcome& o) {
    wire::ReplyTarget target{agent(), team(), maybe(host())};
    o = {action(), team(), agent(), id(), maybe(task()),
         wire::AckReplyDisposition{wire::AckReplyDisposition::Sent{id(), target}}, text(), warnings()};
  }
  void make(wire::ReadOutcome& o) {
    // Message and selected id are drawn independently, since reading does not require them to
    // agree.
    o = {action(), team(), agent(), selection(), coin(), u64(), maybe(message()), maybe(id()), u64(), u64(), counts()};
  }
  void make(wire::ListOutcome& o) {
    o.action = action();
    o.team = team();
    o.agent = agent();
    o.selection_mode = selection();
    o.history_collapsed = coin();
    o.count = u64();
    o.rows = list<wire::ListRow>(
        [&] { return wire::ListRow{maybe(id()), text(), agent(), time(), coin(), coin(), maybe(task())}; }, 4);
    o.bucket_counts = counts();
    o.task_rows = list<wire::TaskRow>([&] { return task_row(); }, 3);
    o.task_event_rows = list<wire::TaskEventRow>([&] { return task_event(); }, 3);
    o.handoffs = list<wire::PromptHandoff>([&] { return handoff(); }, 2);
  }

  // The same JSON text with the members of every object shuffled (the
  // envelope's unknown keys are ordered again on reading), blanks added.
  std::string reshuffled(const std::string& text) {
    auto value = json::parse(text);
    EXPECT_TRUE(value.ok());
    shuffle(*value);
    std::string out;
    json::write_value(out, *value);
    // Blanks around the text check that the reader skips leading and trailing whitespace.
    return " \n" + out + "\t ";
  }

 private:
  // Array order is kept, since element positions carry meaning; only object members are shuffled,
  // at every depth.
  void shuffle(json::BufferedValue& v) {
    if (v.kind() == json::BufferedValue::Kind::Array) {
      for (auto& item : v.as_array()) shuffle(item);
    } else if (v.kind() == json::BufferedValue::Kind::Object) {
      auto& members = v.as_object();
      std::shuffle(members.begin(), members.end(), rng_);
      for (auto& member : members) shuffle(member.second);
    }
  }

  std::mt19937_64 rng_;
};

template <class T>
class WireRoundTrip : public ::testing::Test {};

using Outcomes = ::testing::Types<wire::SendOutcome, wire::AckOutcome, wire::ReadOutcome, wire::ListOutcome>;
// Each typed test runs once for each of the four outcome types.
TYPED_TEST_SUITE(WireRoundTrip, Outcomes);

TYPED_TEST(WireRoundTrip, ReadOfWriteIsTheValueAndWritingIsStable) {
  // A fixed seed makes every run generate the same 300 values per type.
  Gen gen(20260105);
  for (int i = 0; i < 300; ++i) {
    TypeParam x;
    gen.make(x);
    const std::string written = json::to_json(x);
    SCOPED_TRACE(written);
    auto back = json::from_json<TypeParam>(written);
    ASSERT_TRUE(back.ok()) << back.error().display();
    // Equality after the read shows writing loses nothing; both debug texts are printed to help
    // locate a mismatch.
    EXPECT_TRUE(*back == x) << json::debug_string(*back) << "\n" << json::debug_string(x);
    // Another member order (and blanks) reads as the same value and writes the same text.
    auto again = json::from_json<TypeParam>(gen.reshuffled(written));
    ASSERT_TRUE(again.ok()) << again.error().display();
    // Matching text after reshuffling shows writing depends only on the value, not on member order
    // or blanks in the input.
    EXPECT_EQ(json::to_json(*again), written);
  }
}

}  // namespace
