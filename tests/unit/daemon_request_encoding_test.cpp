// The request side of the daemon protocol: one golden request of each of the
// sixteen kinds (method, path, header lines, body bytes), the route table,
// the encoder's edge cases, paths that are not UTF-8, the conversions to the
// transport form and back, and the encoder plugged into the transport.

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base64url.hpp"
#include "daemon/daemon_request.hpp"
#include "daemon/loopback_transport.hpp"
#include "daemon/request_encoding.hpp"
#include "daemon_request_samples.hpp"
#include "fake_daemon.hpp"

namespace qel::daemon {
namespace {

using K = DaemonRequestKind;

constexpr HeaderField kRequestId42[] = {{"X-QEL-Request-Id", "42"}};

// Wraps encode_daemon_request so a failure is reported through EXPECT_TRUE and the test keeps
// going. On failure it returns a default SharedHttpRequest, so any later comparison fails instead
// of reading a missing value. The default extra headers are the single request-id field.
SharedHttpRequest encoded(const DaemonRequest& request, std::span<const HeaderField> headers = kRequestId42) {
  auto result = encode_daemon_request(request, headers);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().message);
  return result.ok() ? std::move(result).value() : SharedHttpRequest{};
}

// Adjacent string literals join at compile time, so this macro pastes the two path fields into the
// start of each golden body that carries them.
#define HOME_CWD R"("home_dir":"/home/ann","current_dir":"/work/repo")"
// A whole mailbox selector with every filter null and mode "actionable". The Receive golden embeds
// it under "mailbox".
#define SELECTOR_EMPTY                                                                                       \
  "{" HOME_CWD R"(,"target_address":null,"selection_mode":"actionable","seen_state_filter":false,)"        \
  R"("message_id_filter":null,"sender_filter":null,"participant_filter":null,"timestamp_filter":null,)" \
  R"("task_filter":null,"contains_filter":null,"timeout_secs":null})"

// One expected request per kind. Header lines are left out because every kind shares the same two
// lines, given once in the test.
struct Golden {
  K kind;
  std::string_view method;
  std::string_view path;
  std::string_view body;
};

// ------------------------------------------------------------------ golden

TEST(DaemonRequestEncoding, GoldenRequestOfEachKind) {
  // Rows are listed in the kind's index order. The loop asserts this, so a row out of place fails
  // at index_of rather than comparing the wrong sample.
  static constexpr Golden kGolden[] = {
      {K::Send, "POST", "/v1/qel/messages",
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_chat_id":"c1","caller_team":"core",)"
       R"("activity_observation":{"team":"core","member":"ann","session_id":"s-1","pid":42},)"
       R"("to":{"agent":"bob","team":"core"},"message_source":{"Inline":"hi \"there\"\n"},)"
       R"("classification":{"category":"ops","tags":["a","b"],"content_format":null},)"
       R"("max_message_bytes":1048576,"summary_override":null,"requires_ack":true,"task_id":"t-1",)"
       R"("placement":{"to":"before","task_id":"t-0"},"task_op":{"op":"close","outcome":"refused","reason":"dup"},)"
       R"("parent_message_id":")" DT_ID_A R"(","thread_mode":"supersede","expires_at":")" DT_TS
       R"(","dry_run":false,"nudge_mode":"deferred"})"},
      {K::TaskMove, "POST", "/v1/qel/tasks/move",
       R"({"caller_identity":"lead","caller_team":"core","task_id":"t-7","target":{"to":"head"}})"},
      {K::Compatibility, "POST", "/v1/qel/compatibility",
       R"({"client_release":"0.4.1-rc.1","cli_schema_version":3,"http_api_version":"1.2.0"})"},
      {K::Heartbeat, "POST", "/v1/qel/heartbeat",
       R"({"team":"core","member":"ann","pid":4242,"observed_at":")" DT_TS
       R"(","activity":"idle","session_id":"s-1"})"},
      {K::QueueGetNext, "POST", "/v1/qel/queue/get-next", R"({"team":"core","member":"ann"})"},
      {K::RadizReceiverRegister, "POST", "/v1/qel/radiz/receiver/register",
       R"({"team":"core","agent":"ann","endpoint":"127.0.0.1:49152","capability":")" DT_CAPABILITY
       R"(","owner_generation":")" DT_ID_A R"("})"},
      {K::RadizReceiverRefresh, "POST", "/v1/qel/radiz/receiver/refresh",
       R"({"team":"core","agent":"ann","owner_generation":")" DT_ID_A R"("})"},
      {K::RadizReceiverUnregister, "POST", "/v1/qel/radiz/receiver/unregister",
       R"({"team":"core","agent":"ann","owner_generation":")" DT_ID_A R"("})"},
      {K::RadizReceiverLookup, "POST", "/v1/qel/radiz/receiver/lookup", R"({"team":"core","agent":"ann"})"},
      {K::List, "GET", "/v1/qel/messages",
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_team":"core","target_address":null,"selection_mode":"unread",)"
       R"("seen_state_filter":false,"limit":200,"sender_filter":"bob","timestamp_filter":null,"task_filter":null,)"
       R"("contains_filter":"deploy","task_ledger":{"Events":{"task_id":"t-1","member":"bob"}}})"},
      {K::Peek, "POST", "/v1/qel/messages/inspect",
       R"({"mailbox":{)" HOME_CWD
       R"(,"target_address":{"agent":"ann","chat_id":"c1","team":"core","host":"box.lan"},)"
       R"("selection_mode":"all","seen_state_filter":true,"message_id_filter":")" DT_ID_A
       R"(","sender_filter":null,"participant_filter":{"agent":"ann","chat_id":"c1","direction":"to"},)"
       R"("timestamp_filter":")" DT_TS
       R"(","task_filter":"t-1","contains_filter":null,"timeout_secs":30},)"
       R"("caller_identity":"ann","caller_chat_id":"c1","caller_team":"core"})"},
      {K::Receive, "POST", "/v1/qel/messages/read",
       R"({"mailbox":)" SELECTOR_EMPTY
       R"(,"caller_identity":"ann","caller_team":"core","seen_state_update":true,)"
       R"("activity_observation":{"team":"core","member":"ann"}})"},
      {K::Clear, "DELETE", "/v1/qel/messages",
       "{" HOME_CWD
       R"(,"caller_identity":"ann","caller_team":"core","older_than":{"secs":90,"nanos":500},)"
       R"("idle_only":true,"dry_run":false})"},
      {K::Doctor, "GET", "/v1/qel/doctor",
       "{" HOME_CWD
       R"(,"team_override":"ops","all_teams":true,"caller_team":"core","caller_identity":"ann"})"},
      {K::Search, "GET",
       "/v1/qel/messages/search?request="
       "eyJxdWVyeSI6eyJ0ZXh0IjoiZGVwbG95IiwicmF3X21hdGNoIjpmYWxzZSwidGVtcGxhdGVfbWV0YSI6W10sInZhcnMiOltdLCJ0YWdzIjpb"
       "InJlbGVhc2UiXSwiZWZmZWN0aXZlX3RhZ3MiOltdLCJjYXRlZ29yeSI6bnVsbCwid29ya2Zsb3dfc2NvcGVfa2luZCI6bnVsbCwid29ya2Zs"
       "b3dfc2NvcGVfaWQiOm51bGwsIndvcmtmbG93X3N0YXRlIjpudWxsLCJ3b3JrZmxvd19zdGFnZSI6bnVsbCwid29ya2Zsb3dfdHJhbnNpdGlv"
       "biI6bnVsbCwid29ya2Zsb3dfaXRlcmF0aW9uIjpudWxsLCJmcm9tIjpudWxsLCJ0ZWFtIjoiY29yZSIsImFnZW50IjpudWxsLCJ0ZW1wbGF0"
       "ZV9zaGEiOm51bGwsInNpbmNlIjpudWxsLCJ1bnRpbCI6bnVsbCwibGltaXQiOjI1LCJjdXJzb3IiOm51bGwsInBlcl9tYWlsYm94Ijp0cnVl"
       "LCJhZ2dyZWdhdGUiOnsiR3JvdXBCeSI6InRlYW0ifX0sImxpZmVjeWNsZSI6eyJzY29wZV9raW5kIjoidGFzayIsInNjb3BlX2lkIjpudWxs"
       "LCJzdGFydCI6eyJzdGF0ZSI6Im9wZW4iLCJzdGFnZSI6bnVsbCwidHJhbnNpdGlvbiI6bnVsbH0sImVuZCI6eyJzdGF0ZSI6ImRvbmUiLCJz"
       "dGFnZSI6InJldmlldyIsInRyYW5zaXRpb24iOm51bGx9LCJ0aW1lX3JhbmdlIjp7InNpbmNlIjoiMjAyNi0wMS0wNVQwOTozMDowMC4yNTBa"
       "IiwidW50aWwiOm51bGx9fX0",
       ""},
      {K::RuntimeReload, "POST", "/v1/qel/runtime/reload", "null"},
  };
  // Ties the table length to the number of kinds, so adding a kind stops the build until a golden
  // row is written for it.
  static_assert(std::size(kGolden) == kDaemonRequestKindCount);
  // Content-Type always comes first, followed by the extra fields from kRequestId42, written as
  // "name: value".
  const std::vector<std::string> headers = {"Content-Type: application/json", "X-QEL-Request-Id: 42"};
  for (std::size_t i = 0; i < std::size(kGolden); ++i) {
    const Golden& g = kGolden[i];
    SCOPED_TRACE(std::string(kind_name(g.kind)));
    ASSERT_EQ(index_of(g.kind), i);
    // Builds a fresh sample each time. The kind check below confirms that the samples helper built
    // the variant the row expects.
    const DaemonRequest request = dt::sample_request(g.kind);
    ASSERT_EQ(request.kind(), g.kind);
    // Compares method, path, header lines and body in one equality, so any single difference fails
    // the row.
    EXPECT_EQ(encoded(request), (SharedHttpRequest{std::string(g.method), std::string(g.path), headers,
                                                    std::string(g.body)}));
  }
}

// The search query decodes back to the compact JSON of the request.
TEST(DaemonRequestEncoding, SearchQueryIsUnpaddedBase64urlOfTheRequestJson) {
  const SharedHttpRequest request = encoded(dt::sample_request(K::Search));
  // The JSON travels in the query string under this prefix. The body stays empty.
  constexpr std::string_view kPrefix = "/v1/qel/messages/search?request=";
  ASSERT_TRUE(request.path.starts_with(kPrefix));
  const std::string_view text = std::string_view(request.path).substr(kPrefix.size());
  // Every character after the prefix must be a letter, a digit, '-' or '_'. This rules out '+',
  // '/' and '=' padding, so the text must be unpadded base64url.
  for (const char c : text) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') << "character " << c;
  }
  auto bytes = base64url_decode(text);
  ASSERT_TRUE(bytes.ok());
  const auto& raw = *bytes;
  const std::string json(raw.begin(), raw.end());
  // Only the head and tail of the decoded JSON are checked. Together they show the whole request,
  // query and lifecycle parts, was encoded compactly with no spaces.
  EXPECT_TRUE(json.starts_with(R"({"query":{"text":"deploy","raw_match":false,)")) << json;
  EXPECT_TRUE(json.ends_with(R"("time_range":{"since":")" DT_TS R"(","until":null}}})")) << json;

  // A query whose JSON length leaves a partial group, with bytes that map to
  // '-' and '_' (0xFB, 0xFF in "\u00fb\u00ff" as UTF-8: C3 BB C3 BF).
  DaemonRequest odd{DaemonRequest::Search{}};
  // Two two-byte UTF-8 characters followed by "?>", set on an otherwise default Search request.
  std::get<DaemonRequest::Search>(odd.value).payload.query.text = "\xC3\xBB\xC3\xBF?>";
  const SharedHttpRequest encoded_odd = encoded(odd);
  // The search starts after the prefix because the prefix itself ends in '='. No padding and no
  // standard-alphabet characters may follow it.
  EXPECT_EQ(encoded_odd.path.find_first_of("=+/", kPrefix.size()), std::string::npos) << encoded_odd.path;
  EXPECT_TRUE(encoded_odd.body.empty());
}

// ------------------------------------------------------------------ edge cases

TEST(DaemonRequestEncoding, HeaderLinesFollowTheContentTypeLineInOrder) {
  // Reload has a fixed path and the body "null", so each case here varies only the header lines.
  const DaemonRequest reload{DaemonRequest::RuntimeReload{}};
  struct Case {
    std::vector<HeaderField> extra;
    std::vector<std::string> lines;
  };
  // The cases are none, one, and two fields given in reverse name order with one empty value. The
  // expected lines keep the given order, not a sorted one, and an empty value still gets its ": "
  // separator.
  const Case cases[] = {
      {{}, {"Content-Type: application/json"}},
      {{{"X-QEL-Request-Id", "42"}}, {"Content-Type: application/json", "X-QEL-Request-Id: 42"}},
      {{{"X-B", "2"}, {"X-A", ""}}, {"Content-Type: application/json", "X-B: 2", "X-A: "}},
  };
  for (const Case& c : cases) {
    const SharedHttpRequest request = encoded(reload, c.extra);
    EXPECT_EQ(request.headers, c.lines);
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/qel/runtime/reload");
    EXPECT_EQ(request.body, "null");
  }
}

// List and Doctor are GETs with a JSON body, Clear a DELETE with one, Search
// a GET without one; every kind has the content-type line.
TEST(DaemonRequestEncoding, MethodsAndBodiesOfTheNonPostRoutes) {
  for (std::size_t i = 0; i < kDaemonRequestKindCount; ++i) {
    const auto kind = static_cast<K>(i);
    SCOPED_TRACE(std::string(kind_name(kind)));
    // Passing {} gives an empty span, so Content-Type is the only header line for every kind.
    const SharedHttpRequest request = encoded(dt::sample_request(kind), {});
    EXPECT_EQ(request.headers, std::vector<std::string>{"Content-Type: application/json"});
    switch (kind) {
      case K::List:
      case K::Doctor:
        EXPECT_EQ(request.method, "GET");
        // Only the braces are checked, which is enough to show a JSON object body is sent even on
        // a GET.
        EXPECT_TRUE(request.body.starts_with('{') && request.body.ends_with('}'));
        break;
      case K::Clear:
        EXPECT_EQ(request.method, "DELETE");
        EXPECT_TRUE(request.body.starts_with('{') && request.body.ends_with('}'));
        break;
      case K::Search:
        EXPECT_EQ(request.method, "GET");
        EXPECT_TRUE(request.body.empty());
        break;
      // Every other kind is expected to be a POST.
      default: EXPECT_EQ(request.method, "POST"); break;
    }
  }
}

// Every path of every payload is checked; the first kind of failure is the
// only one the encoder has.
TEST(DaemonRequestEncoding, PathThatIsNotUtf8FailsTheWholeRequest) {
  // The byte 0xFF never occurs in valid UTF-8, so this path cannot be written as a JSON string.
  const std::filesystem::path bad = "/home/\xFF\xFEnn";
  using R = DaemonRequest;
  // Each case carries a label for SCOPED_TRACE. One bad path is put into each path-bearing field
  // across Send, List, Peek, Receive, Clear and Doctor.
  std::vector<std::pair<std::string, DaemonRequest>> cases;
  const auto add = [&](std::string label, DaemonRequest request) {
    cases.emplace_back(std::move(label), std::move(request));
  };
  {
    SendRequest r = dt::full_send();
    r.home_dir = bad;
    add("send home", R{R::Send{std::move(r)}});
  }
  {
    SendRequest r = dt::full_send();
    r.current_dir = bad;
    add("send current", R{R::Send{std::move(r)}});
  }
  {
    SendRequest r = dt::full_send();
    // The path inside a file message source is checked as well, not only the payload's own
    // directory fields.
    r.message_source.value = MessageSource::File{bad, std::nullopt};
    add("send file", R{R::Send{std::move(r)}});
  }
  {
    SendRequest r = dt::full_send();
    // The bad path is the template's second field. The other fields use a readable path or
    // defaults, so only this one can fail.
    r.message_source.value = MessageSource::Template{"/t/a.md", bad, {}, {}, {}, {}, {}};
    add("send template root", R{R::Send{std::move(r)}});
  }
  {
    R r = dt::sample_request(K::List);
    std::get<R::List>(r.value).payload.home_dir = bad;
    add("list", std::move(r));
  }
  {
    R r = dt::sample_request(K::Peek);
    std::get<R::Peek>(r.value).payload.mailbox.current_dir = bad;
    add("peek", std::move(r));
  }
  {
    R r = dt::sample_request(K::Receive);
    std::get<R::Receive>(r.value).payload.mailbox.home_dir = bad;
    add("receive", std::move(r));
  }
  {
    R r = dt::sample_request(K::Clear);
    std::get<R::Clear>(r.value).payload.current_dir = bad;
    add("clear", std::move(r));
  }
  {
    R r = dt::sample_request(K::Doctor);
    std::get<R::Doctor>(r.value).payload.home_dir = bad;
    add("doctor", std::move(r));
  }
  // Every case must give this exact error: code SerializationFailed, with the message built by
  // message_with_recovery and no further detail.
  const QelError expected{
      QelErrorCode::SerializationFailed,
      message_with_recovery(QelErrorCode::SerializationFailed, "json error: path contains invalid UTF-8 characters"),
      std::nullopt};
  for (const auto& [label, request] : cases) {
    SCOPED_TRACE(label);
    // Calls the encoder directly rather than through encoded, because that helper would record the
    // expected failure as a test failure.
    auto result = encode_daemon_request(request, kRequestId42);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), expected);
  }
  // Non-ASCII UTF-8 paths are written as they are.
  SendRequest fine = dt::full_send();
  // C3 A5 is one valid two-byte UTF-8 character. It must appear in the body as the raw bytes, not
  // escaped.
  fine.home_dir = "/home/\xC3\xA5sa";
  const SharedHttpRequest ok = encoded(R{R::Send{std::move(fine)}});
  EXPECT_TRUE(ok.body.starts_with(R"({"home_dir":"/home/)" "\xC3\xA5" R"(sa",)")) << ok.body;
}

// ------------------------------------------------------------------ conversions

TEST(DaemonRequestConversion, RoundTripOfEachKindInBothDirections) {
  for (std::size_t i = 0; i < kDaemonRequestKindCount; ++i) {
    const auto kind = static_cast<K>(i);
    SCOPED_TRACE(std::string(kind_name(kind)));
    const DaemonRequest original = dt::sample_request(kind);

    // A fresh sample is converted, so original stays untouched for the final comparison.
    DaemonTransportRequest transport = convert_to_transport_request(dt::sample_request(kind));
    const bool mailbox = std::holds_alternative<DaemonTransportRequest::Mailbox>(transport.value);
    // Only List, Peek and Receive are wrapped in the Mailbox alternative. Every other kind keeps
    // its own alternative.
    EXPECT_EQ(mailbox, kind == K::List || kind == K::Peek || kind == K::Receive);
    if (mailbox) {
      const MailboxRequest& held = *std::get<DaemonTransportRequest::Mailbox>(transport.value);
      // Inside MailboxRequest the order is Receive, List, Peek, which differs from the order of
      // the kinds.
      const std::size_t expected_index = kind == K::Receive ? 0 : kind == K::List ? 1 : 2;
      EXPECT_EQ(held.value.index(), expected_index);
    }
    // into_transport_request must give a value equal to convert_to_transport_request for the same
    // input.
    const DaemonTransportRequest transport_copy = into_transport_request(dt::sample_request(kind));
    EXPECT_EQ(transport, transport_copy);

    // Converting back must restore both the kind and a value equal to the untouched sample.
    DaemonRequest back = from_transport_request(std::move(transport));
    EXPECT_EQ(back.kind(), kind);
    EXPECT_EQ(back, original);

    // And from the transport form: there and back gives an equal value.
    DaemonTransportRequest again = convert_to_transport_request(std::move(back));
    EXPECT_EQ(again, transport_copy);
  }
}

TEST(DaemonRequestConversion, SendHandsItsAllocationOver) {
  DaemonRequest request = dt::sample_request(K::Send);
  // The Send payload is held behind a pointer. Its address is recorded so the checks below can
  // show both conversions move the same allocation instead of building a new one.
  const SendRequest* held = std::get<DaemonRequest::Send>(request.value).payload.operator->();
  DaemonTransportRequest transport = convert_to_transport_request(std::move(request));
  ASSERT_TRUE(std::holds_alternative<DaemonRequest::Send>(transport.value));
  EXPECT_EQ(std::get<DaemonRequest::Send>(transport.value).payload.operator->(), held);
  const DaemonRequest back = from_transport_request(std::move(transport));
  EXPECT_EQ(std::get<DaemonRequest::Send>(back.value).payload.operator->(), held);
}

// Distinct kinds with the same payload type stay distinct.
TEST(DaemonRequestConversion, RefreshAndUnregisterKeepTheirKinds) {
  // Both kinds carry the same payload type, so this inequality shows the kind itself takes part in
  // equality.
  const DaemonRequest refresh = dt::sample_request(K::RadizReceiverRefresh);
  const DaemonRequest unregister = dt::sample_request(K::RadizReceiverUnregister);
  EXPECT_NE(refresh, unregister);
  // The round trip must come back as Unregister and not collapse into Refresh.
  EXPECT_EQ(from_transport_request(convert_to_transport_request(dt::sample_request(K::RadizReceiverUnregister))).kind(),
            K::RadizReceiverUnregister);
}

TEST(DaemonRequestConversion, OnlyASendThatAcknowledgesExpectsAnAcknowledgement) {
  DaemonRequest send = dt::sample_request(K::Send);
  // The sample Send sets no acknowledges_message_id, so it does not acknowledge anything until the
  // field is set below.
  EXPECT_FALSE(acknowledges_message(send));
  std::get<DaemonRequest::Send>(send.value).payload->acknowledges_message_id = dt::message_id();
  EXPECT_TRUE(acknowledges_message(send));
  EXPECT_FALSE(acknowledges_message(dt::sample_request(K::Receive)));
}

// ------------------------------------------------------------------ on the wire

TEST(DaemonRequestEncoding, EncoderPlugsIntoTheTransport) {
  std::string error;
  // Starts a fake daemon with default options. It returns null and fills error if it cannot start.
  auto fake = testing::FakeDaemon::start({}, &error);
  ASSERT_NE(fake, nullptr) << error;
  const std::string capability = "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c";
  const std::uint16_t port = fake->port();
  // The reader ignores the record path and returns a fixed endpoint, so the "/nowhere" record file
  // never has to exist.
  EndpointRecordReader reader = [&](const std::filesystem::path&) {
    return HttpResult<LocalHttpEndpoint>(
        LocalHttpEndpoint{SocketAddress{"127.0.0.1", port}, capability, DaemonInstanceId{1, 2}});
  };
  auto transport = new_loopback_http_transport("/nowhere/local-http.json", std::chrono::seconds(5), reader);
  ASSERT_TRUE(transport.ok());

  const DaemonRequest clear = dt::sample_request(K::Clear);
  const DaemonRequest search = dt::sample_request(K::Search);
  // daemon_request_encoder adapts a request for the transport's execute. Clear is sent first, then
  // Search, so the log order below is fixed.
  ASSERT_TRUE((*transport)->execute(daemon_request_encoder(clear)).ok());
  ASSERT_TRUE((*transport)->execute(daemon_request_encoder(search)).ok());

  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 2u);
  // Encoding again with the helper gives the body the transport should have sent, since encoding
  // the same request gives the same body.
  const SharedHttpRequest clear_encoded = encoded(clear);
  EXPECT_EQ(log.requests[0].request_line, "DELETE /v1/qel/messages HTTP/1.1");
  EXPECT_EQ(log.requests[0].body, clear_encoded.body);
  EXPECT_EQ(log.requests[0].header("Content-Type"), "application/json");
  // The capability header comes from the endpoint returned by the reader, not from the encoder.
  EXPECT_EQ(log.requests[0].header("X-QEL-Local-Capability"), capability);
  const auto first_id = log.requests[0].header("X-QEL-Request-Id");
  const auto second_id = log.requests[1].header("X-QEL-Request-Id");
  ASSERT_TRUE(first_id && second_id);
  // The two calls must carry different request ids, which shows an id is set per call.
  EXPECT_NE(*first_id, *second_id);
  // The request line for Search is its full encoded path, including the base64url query.
  EXPECT_EQ(log.requests[1].request_line, "GET " + encoded(search).path + " HTTP/1.1");
  EXPECT_EQ(log.requests[1].body, "");
}

}  // namespace
}  // namespace qel::daemon
