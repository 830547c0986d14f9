/*
 * Reads the daemon's endpoint record and the owner record beside it and turns them into a
 * LocalHttpEndpoint. read_local_http_endpoint drives the steps: read the record file, parse it as
 * JSON, check schema, revocation and loopback addresses, and decode the capability. It then reads
 * the owner record and requires its instance identifier to match the record's. Both files go
 * through read_regular_file with the same size cap, and nothing is kept between calls. An absent
 * record file becomes a connect failure; every other failure is a local error.
 */
#include "daemon/endpoint_record.hpp"

#include <system_error>
#include <utility>
#include <variant>

#include "core/text.hpp"
#include "core/ulid.hpp"
#include "platform/files.hpp"

namespace qel::daemon {
namespace {

constexpr std::string_view kOwnerFileName = "owner.lock";
constexpr std::string_view kOwnerMetaSuffix = ".meta";
constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

QelError unavailable(std::string_view text) { return QelError::make(QelErrorCode::DaemonUnavailable, text); }

// A file read whole as UTF-8 text, or the text of why it could not be.
struct TextFile {
  // Set exactly when the file was read and is valid UTF-8; fault is then empty.
  std::optional<std::string> text;
  // When text is empty, this holds either the I/O error's text or the fixed invalid-UTF-8 message.
  std::string fault;
};

TextFile read_text_file(const std::filesystem::path& path) {
  auto read = platform::read_regular_file(path, kDaemonRecordMaxBytes);
  if (!read.ok()) return {std::nullopt, io_error_text(read.error())};
  std::string text = std::move(read).value();
  if (!is_valid_utf8(text)) return {std::nullopt, std::string(kInvalidUtf8Text)};
  return {std::move(text), {}};
}

}  // namespace

json::Result<LocalHttpEndpointRecord> parse_local_http_endpoint_record(std::string_view bytes) {
  return json::from_json<LocalHttpEndpointRecord>(bytes);
}

Result<LocalCapability> validate_local_http_endpoint_record(const LocalHttpEndpointRecord& record) {
  // Only version 1 is accepted. For example, schema_version 2 fails with the number 2 in the
  // message.
  if (record.schema_version != 1) {
    return QelError::make(QelErrorCode::LocalHttpEndpointSchemaUnsupported,
                          "unsupported local HTTP endpoint record schema version " +
                              std::to_string(record.schema_version));
  }
  // Revocation is checked before the addresses, so a revoked record with no address reports
  // revocation.
  if (record.revoked_at) return endpoint_record_revoked_error();
  if (!record.ipv4_loopback && !record.ipv6_loopback) {
    return QelError::make(QelErrorCode::LocalHttpEndpointMissing, "local HTTP endpoint record has no loopback endpoint");
  }
  // An absent address is not a fault here; only a present address that is not loopback is.
  const auto not_loopback = [](const std::optional<SocketAddress>& address) {
    return address && !is_loopback(*address);
  };
  if (not_loopback(record.ipv4_loopback) || not_loopback(record.ipv6_loopback)) {
    return QelError::make(QelErrorCode::LocalHttpEndpointNonLoopback,
                          "local HTTP endpoint record contains a non-loopback address");
  }
  return parse_local_capability(record.capability_base64url);
}

Result<DaemonInstanceId> read_daemon_owner_instance_id(const std::filesystem::path& record_path) {
  // "local-http.json" alone has a parent, the empty (current) folder; "" and
  // a bare root have none.
  if (!record_path.has_relative_path()) {
    return QelError::make(QelErrorCode::LocalHttpRuntimeDirectoryMissing,
                          "local HTTP endpoint record has no runtime directory");
  }
  // For example, "/run/qel/daemon/local-http.json" yields "/run/qel/daemon/owner.lock".
  const std::filesystem::path owner_path = record_path.parent_path() / kOwnerFileName;

  TextFile owner = read_text_file(owner_path);
  if (owner.text) {
    // Blank content fails at once without consulting the meta file.
    if (is_blank(*owner.text)) return unavailable("daemon owner record is empty while local HTTP metadata is present");
  } else {
    // Whatever made owner.lock unreadable is dropped; the meta file's own
    // failure is the one reported.
    std::filesystem::path meta_path = owner_path;
    // Appends to the file name itself, giving owner.lock.meta.
    meta_path += kOwnerMetaSuffix;
    owner = read_text_file(meta_path);
    if (!owner.text) {
      return with_cause(unavailable("daemon owner record is unavailable while local HTTP metadata is present"),
                        std::move(owner.fault));
    }
  }
  const std::string& text = *owner.text;

  // The third ':'-separated field, used as it is (no trim of its own).
  std::string_view rest = trim_white_space(text);
  // Skips two fields. For "a:b:X:c" the loop leaves "X:c", and the next line cuts at the following
  // colon, or keeps all of it if there is none. Fewer than two colons fails.
  for (int skip = 0; skip < 2; ++skip) {
    const std::size_t colon = rest.find(':');
    if (colon == std::string_view::npos) return unavailable("daemon owner record has no instance identifier");
    rest.remove_prefix(colon + 1);
  }
  const std::string_view field = rest.substr(0, rest.find(':'));

  // If parsing fails, the parse error's text becomes the cause of the unavailable error.
  auto parsed = Ulid::parse(field);
  if (!parsed.ok()) {
    return with_cause(unavailable("daemon owner record has an invalid instance identifier"),
                      std::string(qel::text(parsed.error())));
  }
  const Ulid& ulid = *parsed;
  return DaemonInstanceId{ulid.high(), ulid.low()};
}

HttpResult<LocalHttpEndpoint> read_local_http_endpoint(const std::filesystem::path& record_path) {
  auto bytes = platform::read_regular_file(record_path, kDaemonRecordMaxBytes);
  if (!bytes.ok()) {
    const std::error_code& error = bytes.error();
    // Only a missing file becomes a connect failure. Any other read error is a local failure.
    if (error == std::errc::no_such_file_or_directory) {
      return HttpRuntimeError::connect_failed("local HTTP endpoint record " + record_path.string() +
                                              " is absent: " + io_error_text(error));
    }
    return HttpRuntimeError::local(
        with_io_error_cause(unavailable("failed to read local HTTP endpoint record"), error));
  }

  auto record = parse_local_http_endpoint_record(*bytes);
  if (!record.ok()) {
    return HttpRuntimeError::local(
        with_cause(unavailable("failed to parse local HTTP endpoint record"), record.error().display()));
  }

  // Validation runs before the owner check, so a revoked or non-loopback record fails without
  // reading owner.lock.
  auto capability = validate_local_http_endpoint_record(record.value());
  if (!capability.ok()) return HttpRuntimeError::local(std::move(capability).error());

  auto owner = read_daemon_owner_instance_id(record_path);
  if (!owner.ok()) return HttpRuntimeError::local(std::move(owner).error());
  const DaemonInstanceId instance{record->daemon_instance_id.high(), record->daemon_instance_id.low()};
  // An owner record naming any other instance makes the endpoint record fail, even when the record
  // is otherwise valid.
  if (!(owner.value() == instance)) {
    return HttpRuntimeError::local(unavailable("local HTTP endpoint record belongs to a different daemon instance"));
  }

  // IPv4 wins when both addresses are present. Validation has already ensured at least one exists.
  SocketAddress address = record->ipv4_loopback ? *record->ipv4_loopback : *record->ipv6_loopback;
  // The capability is encoded again from its decoded form, not copied from the record's text.
  return LocalHttpEndpoint{std::move(address), encode_local_capability(capability.value()), instance};
}

}  // namespace qel::daemon
