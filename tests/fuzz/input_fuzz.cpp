// libFuzzer target over every input the module reads from a local peer or a
// file: the radiz push frame as the receiver reads it off a connection, the
// push request and reply texts, the daemon's endpoint and owner records, the
// daemon's HTTP reply for each request kind, the ".qel.toml" file, and the
// parsers of addresses, names, timestamps, ULIDs, capabilities and versions.
//
// QEL_FUZZ_TARGET names the input to fuzz (see kTargets); without it the
// first byte of each input chooses one. Values that parse are written back
// and must read back the same; any inconsistency aborts, after a line on
// standard error that names the check that failed.

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/address.hpp"
#include "core/capability.hpp"
#include "core/config.hpp"
#include "core/names.hpp"
#include "core/rfc3339.hpp"
#include "core/semver.hpp"
#include "core/ulid.hpp"
#include "daemon/endpoint_record.hpp"
#include "daemon/reply_decoding.hpp"
#include "json/codec.hpp"
#include "json/debug.hpp"
#include "radiz/push_protocol.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "temp_folder.hpp"
#include "test_pusher.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each check names what it expects; a failed one says so and aborts (the
// crash libFuzzer reports and saves the input of).
void check(bool condition, const char* what) {
  if (condition) return;
  std::fprintf(stderr, "input_fuzz: check failed: %s\n", what);
  std::abort();
}

// A check on a system call's success: a failure adds the call's errno,
// taken before anything else can change it.
void check_call(bool succeeded, const char* what) {
  const int error = errno;
  if (succeeded) return;
  std::fprintf(stderr, "input_fuzz: check failed: %s: %s (errno %d)\n", what, std::strerror(error), error);
  std::abort();
}

// A check on one of the module's results: a failure adds its error.
template <class T>
void check_ok(const qel::Result<T>& result, const char* what) {
  if (result.ok()) return;
  std::fprintf(stderr, "input_fuzz: check failed: %s: %s (cause: %s)\n", what, result.error().message.c_str(),
               result.error().cause.value_or("none").c_str());
  std::abort();
}

// The capability that seeds carry in push frames; replaced by the live
// endpoint's own before a frame is sent, so valid pushes get past the check.
constexpr std::string_view kSeedCapability = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8";

// A private folder for the inputs that are files, removed at exit.
const fs::path& scratch() {
  static const qel::testing::TempFolder folder{"qel-fuzz"};
  check(folder.ready(), "the scratch folder is made");
  return folder.path();
}

void write_file(const fs::path& path, std::string_view bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  check_call(out.good(), "the input file is written");
}

// Splits at NUL bytes into at most `count` parts; missing parts are absent.
std::vector<std::optional<std::string_view>> split_parts(std::string_view text, std::size_t count) {
  std::vector<std::optional<std::string_view>> parts(count);
  for (std::size_t i = 0; i < count && text.data() != nullptr; ++i) {
    const auto end = i + 1 == count ? std::string_view::npos : text.find('\0');
    parts[i] = text.substr(0, end);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return parts;
}

template <class T>
void round_trip_json(std::string_view text) {
  auto value = qel::json::from_json<T>(text);
  if (!value.ok()) {
    check(!value.error().display().empty(), "a refused text has an error text");
    return;
  }
  const std::string written = qel::json::to_json(*value);
  auto again = qel::json::from_json<T>(written);
  check(again.ok(), "a decoded value's JSON decodes again");
  check(*again == *value, "a decoded value's JSON decodes to the same value");
  (void)qel::json::debug_string(*value);
}

// The receiver side of one push: the frame goes over a real loopback
// connection (write side closed after it) to the endpoint's reader.
void push_frame(std::string_view input) {
  static auto endpoint = [] {
    auto team = qel::parse_team_name("core");
    auto agent = qel::parse_agent_name("ann");
    check_ok(team, "the team name parses");
    check_ok(agent, "the agent name parses");
    auto opened = qel::radiz::open_radiz_receiver(scratch() / "workspace", *team, *agent);
    check_ok(opened, "the receiver opens");
    return std::move(opened).value();
  }();
  static const std::string capability = qel::encode_local_capability(endpoint.capability);
  static const std::uint16_t port = [] {
    auto address = qel::radiz::receiver_local_addr(endpoint);
    check_ok(address, "the receiver's address is known");
    return address->port;
  }();

  std::string frame(input);
  for (auto at = frame.find(kSeedCapability); at != std::string::npos; at = frame.find(kSeedCapability, at)) {
    frame.replace(at, kSeedCapability.size(), capability);
  }
  qel::testing::TestPusher pusher(port);
  check_call(pusher.connected(), "the pusher connects to the receiver");
  check_call(pusher.send_raw(frame), "the pusher sends the frame");
  pusher.close_write();

  std::optional<qel::platform::TcpConnection> connection;
  for (int tries = 0; !connection && tries < 1000; ++tries) {
    auto accepted = qel::radiz::accept_radiz_connection(endpoint);
    check_ok(accepted, "the receiver accepts");
    connection = std::move(*accepted);
    if (!connection) ::usleep(100);
  }
  check(connection.has_value(), "the receiver finds the pusher's connection pending");
  auto request = qel::radiz::read_radiz_post_send_request(endpoint, *connection, 2000ms);
  const qel::radiz::RadizPostSendResponse response =
      request.ok() ? qel::radiz::RadizPostSendResponse{qel::radiz::RadizPostSendResponse::Delivered{}}
                   : qel::radiz::RadizPostSendResponse{qel::radiz::RadizPostSendResponse::Error{request.error()}};
  if (!request.ok()) {
    // The presented capability is never quoted back.
    check(request.error().message.find(capability) == std::string::npos, "the error message hides the capability");
    check(!request.error().cause || request.error().cause->find(capability) == std::string::npos,
          "the error cause hides the capability");
  }
  (void)qel::radiz::write_radiz_post_send_response(*connection, response, 2000ms);
}

void push_texts(std::string_view text) {
  round_trip_json<qel::radiz::RadizPostSendWireRequest>(text);
  round_trip_json<qel::radiz::RadizPostSendResponse>(text);
}

void endpoint_record(std::string_view text) {
  auto record = qel::daemon::parse_local_http_endpoint_record(text);
  if (!record.ok()) return;
  (void)qel::json::debug_string(*record);
  auto capability = qel::daemon::validate_local_http_endpoint_record(*record);
  if (capability.ok()) {
    check(qel::encode_local_capability(*capability) == record->capability_base64url,
          "a valid record's capability encodes back to its text");
  }
}

// local-http.json, owner.lock and owner.lock.meta, NUL-separated; a part
// left off is a file that does not exist.
void record_files(std::string_view input) {
  const fs::path dir = scratch() / "daemon";
  fs::create_directories(dir);
  const char* names[] = {"local-http.json", "owner.lock", "owner.lock.meta"};
  const auto parts = split_parts(input, 3);
  for (std::size_t i = 0; i < 3; ++i) {
    std::error_code ignored;
    fs::remove(dir / names[i], ignored);
    if (parts[i]) write_file(dir / names[i], *parts[i]);
  }
  (void)qel::daemon::read_daemon_owner_instance_id(dir / names[0]);
  (void)qel::daemon::read_local_http_endpoint(dir / names[0]);
}

// Byte 0: the request kind; byte 1: odd for a send that acknowledges; bytes
// 2-3: the status; then header lines, one per line feed, up to an empty
// line; the rest is the body.
void daemon_reply(std::string_view input) {
  if (input.size() < 4) return;
  const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(input[i]); };
  qel::daemon::ExpectedReply expected{
      static_cast<qel::daemon::DaemonRequestKind>(byte(0) % qel::daemon::kDaemonRequestKindCount),
      (byte(1) & 1) != 0};
  qel::daemon::SharedHttpResponse reply;
  reply.status = static_cast<std::uint16_t>(byte(2) << 8 | byte(3));
  std::string_view rest = input.substr(4);
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    if (line.empty()) break;
    reply.headers.emplace_back(line);
  }
  reply.body = std::string(rest);
  auto decoded = qel::daemon::decode_daemon_response(expected, reply);
  if (decoded.ok()) {
    (void)qel::json::debug_string(*decoded);
  } else {
    check(decoded.error().message.find("\n  Recovery: ") != std::string::npos,
          "a refused reply's error has its recovery");
  }
}

void config_file(std::string_view text) {
  const fs::path dir = scratch() / "config";
  fs::create_directories(dir);
  write_file(dir / qel::kConfigFileName, text);
  static const qel::platform::Environment env{{"HOME", "/home/fuzz"}, {"USERPROFILE", "/home/fuzz"}};
  auto loaded = qel::load_config(dir, env);
  check(!loaded.ok() || loaded->has_value(), "a config file that exists loads to a value or an error");
}

// A value that parses must write back to a text that parses to the same value.
template <class T, class E, class Format>
void round_trip(std::string_view text, qel::Expected<T, E> (*parse)(std::string_view), Format format) {
  auto parsed = parse(text);
  if (parsed.ok()) {
    auto again = parse(format(*parsed));
    check(again.ok(), "a parsed value's text parses again");
    check(*again == *parsed, "a parsed value's text parses to the same value");
  } else if constexpr (std::is_same_v<E, qel::QelError>) {
    check(!parsed.error().message.empty(), "a refused text has an error message");
  }
}

void parsers(std::string_view text) {
  round_trip(text, &qel::parse_agent_address, [](const auto& v) { return qel::format_agent_address(v); });
  round_trip(text, &qel::parse_agent_identity, [](const auto& v) { return qel::format_agent_identity(v); });
  round_trip(text, &qel::parse_local_capability, [](const auto& v) { return qel::encode_local_capability(v); });
  round_trip(text, &qel::Ulid::parse, [](const auto& v) { return v.text(); });
  round_trip(text, &qel::SemanticVersion::parse, [](const auto& v) { return v.text(); });
  round_trip(text, &qel::parse_message_id, [](const auto& v) { return qel::format_message_id(v); });
  round_trip(text, &qel::parse_timestamp, [](const auto& v) { return qel::format_timestamp(v); });
  (void)qel::parse_rfc3339(text);
  (void)qel::parse_team_name(text);
  (void)qel::parse_agent_name(text);
  (void)qel::parse_chat_id(text);
  (void)qel::parse_task_id(text);
  (void)qel::parse_host_name(text);
  (void)qel::parse_pane_id(text);
  (void)qel::parse_model_name(text);
  (void)qel::parse_optional_session_id(text);
  (void)qel::parse_owner_generation(text);
}

struct Target {
  const char* name;
  void (*run)(std::string_view);
};

constexpr Target kTargets[] = {
    {"push-frame", push_frame},   {"push-texts", push_texts},     {"endpoint-record", endpoint_record},
    {"record-files", record_files}, {"daemon-reply", daemon_reply}, {"config", config_file},
    {"parsers", parsers},
};

const Target* chosen = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (const char* name = std::getenv("QEL_FUZZ_TARGET")) {
    for (const Target& target : kTargets) {
      if (std::strcmp(target.name, name) == 0) chosen = &target;
    }
    if (chosen == nullptr) {
      std::fprintf(stderr, "unknown QEL_FUZZ_TARGET %s\n", name);
      std::exit(2);
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const Target* target = chosen;
  if (target == nullptr) {
    if (input.empty()) return 0;
    target = &kTargets[static_cast<std::uint8_t>(input[0]) % std::size(kTargets)];
    input.remove_prefix(1);
  }
  target->run(input);
  return 0;
}
