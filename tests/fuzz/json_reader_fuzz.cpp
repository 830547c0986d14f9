// libFuzzer target over the JSON reader: whole documents, skipping, buffered
// values written back and read again, and typed reads of small records from
// text and from buffered values. Any inconsistency aborts.

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "json/detail/utf8.hpp"
#include "json_test_types.hpp"

namespace {

namespace json = qel::json;

void check(bool condition) {
  if (!condition) std::abort();
}

// A value read from text writes itself, and what it writes reads back the same.
template <class T>
void typed(std::string_view text, const std::optional<json::BufferedValue>& buffered) {
  auto value = json::from_json<T>(text);
  if (value.ok()) {
    const std::string written = json::to_json(*value);
    auto again = json::from_json<T>(written);
    check(again.ok());
    check(json::to_json(*again) == written);
    (void)json::debug_string(*value);
  } else {
    (void)value.error().display();
  }
  if (buffered) {
    auto from_buffer = json::from_value<T>(*buffered);
    check(from_buffer.ok() || !from_buffer.error().at.has_value());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  std::optional<json::BufferedValue> buffered;
  auto parsed = json::parse(text);
  if (parsed.ok()) {
    std::string out;
    json::write_value(out, *parsed);
    auto again = json::parse(out);
    check(again.ok() && *again == *parsed);
    std::string debug;
    json::debug_value(debug, *parsed);
    json::BufferedValue normalized = *parsed;
    json::normalize(normalized);
    // What is read whole is also skipped whole.
    json::Reader skip(text);
    check(skip.skip_value() && skip.finish());
    // Outside strings a document is ASCII, so a document read whole is
    // well-formed UTF-8 throughout; one refused for its UTF-8 is not.
    check(json::detail::valid_utf8(text));
    buffered = std::move(*parsed);
  } else {
    check(parsed.error().at.has_value());
    if (parsed.error().text == "invalid unicode code point") check(!json::detail::valid_utf8(text));
  }

  json::Reader skip(text);
  (void)(skip.skip_value() && skip.finish());

  typed<jt::Rec>(text, buffered);
  typed<jt::Small>(text, buffered);
  typed<jt::TaskTransition>(text, buffered);
  typed<jt::TaskOp>(text, buffered);
  typed<jt::MoveTarget>(text, buffered);
  typed<jt::Actor>(text, buffered);
  typed<jt::Envelope>(text, buffered);
  typed<jt::HoldT>(text, buffered);
  typed<jt::HoldA>(text, buffered);
  typed<jt::Classified>(text, buffered);
  typed<jt::Pinboard>(text, buffered);
  typed<std::vector<jt::Window>>(text, buffered);
  typed<std::vector<jt::Range>>(text, buffered);
  typed<jt::Sparse>(text, buffered);
  typed<jt::MailEvent>(text, buffered);
  typed<std::optional<jt::CloseOutcome>>(text, buffered);
  typed<std::vector<std::int64_t>>(text, buffered);
  typed<std::map<std::string, double>>(text, buffered);
  return 0;
}
