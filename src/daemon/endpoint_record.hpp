#pragma once
// The daemon's endpoint record, local-http.json in its runtime directory, and
// its owner record, owner.lock beside it (owner.lock.meta when owner.lock
// cannot be read). Both are read whole, never written and never cached:
// read_local_http_endpoint reads them afresh at every call, and it is the
// transport's default EndpointRecordReader.
//
// Both files are opened as regular files only and read up to
// kDaemonRecordMaxBytes, so a FIFO or a device at either path never blocks
// the reader; such a file, like one that is too large, fails as unreadable.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/capability.hpp"
#include "core/error.hpp"
#include "core/rfc3339.hpp"
#include "core/ulid.hpp"
#include "daemon/http_runtime_error.hpp"
#include "daemon/local_http_endpoint.hpp"
#include "json/codec.hpp"
#include "json/record.hpp"

namespace qel::daemon {

inline constexpr std::size_t kDaemonRecordMaxBytes = 64 * 1024;

// A text that is read and written as a plain JSON string but whose debug
// form hides it: the capability is a secret.
struct SecretTextCodec {
  static bool read(json::Reader& r, std::string& out) { return json::Codec<std::string>::read(r, out); }
  static bool read(const json::BufferedValue& v, std::string& out, json::Error& e) {
    return json::Codec<std::string>::read(v, out, e);
  }
  static void write(std::string& out, const std::string& v) { json::write_string(out, v); }
  static void debug(std::string& out, const std::string&) { out += "[REDACTED]"; }
};

// The JSON object of local-http.json (or the array of its fields in this
// order; "revoked_at" may be left off the end).
struct LocalHttpEndpointRecord {
  std::uint8_t schema_version = 0;             // must be 1 (checked by validate)
  Ulid daemon_instance_id;                     // ULID text
  std::optional<SocketAddress> ipv4_loopback;  // the field names do not restrict the family
  std::optional<SocketAddress> ipv6_loopback;
  std::string capability_base64url;      // checked by validate
  UtcInstant issued_at;                  // RFC 3339 date-time; not otherwise used
  std::optional<UtcInstant> revoked_at;  // present (whatever the instant) means revoked
};

constexpr auto describe_json(json::tag<LocalHttpEndpointRecord>) {
  using R = LocalHttpEndpointRecord;
  return json::record<R>(
      "LocalHttpEndpointRecord",  //
      json::field("schema_version", &R::schema_version),
      json::field("daemon_instance_id", &R::daemon_instance_id),
      json::field("ipv4_loopback", &R::ipv4_loopback),
      json::field("ipv6_loopback", &R::ipv6_loopback),
      json::field("capability_base64url", &R::capability_base64url).codec<SecretTextCodec>(),
      json::field("issued_at", &R::issued_at),
      json::field("revoked_at", &R::revoked_at).defaulted());  // may be left off the end of the array
}

// The file's bytes as a record: the JSON reading rules, nothing but blanks
// after the value.
[[nodiscard]] json::Result<LocalHttpEndpointRecord> parse_local_http_endpoint_record(std::string_view bytes);

// Checks in this order: schema version 1
// (QEL_LOCAL_HTTP_ENDPOINT_SCHEMA_UNSUPPORTED), not revoked
// (QEL_LOCAL_HTTP_CAPABILITY_REVOKED), an address present
// (QEL_LOCAL_HTTP_ENDPOINT_MISSING), every present address loopback
// (QEL_LOCAL_HTTP_ENDPOINT_NON_LOOPBACK), then decodes the capability
// (QEL_LOCAL_HTTP_CAPABILITY_INVALID, as parse_local_capability reports it).
[[nodiscard]] Result<LocalCapability> validate_local_http_endpoint_record(const LocalHttpEndpointRecord& record);

// The daemon instance that owns the folder of record_path: the third
// ':'-separated field of owner.lock there (trimmed of white space first), or
// of owner.lock.meta when owner.lock cannot be read as UTF-8 text.
// QEL_LOCAL_HTTP_RUNTIME_DIRECTORY_MISSING when record_path has no folder;
// QEL_DAEMON_UNAVAILABLE for every other failure.
[[nodiscard]] Result<DaemonInstanceId> read_daemon_owner_instance_id(const std::filesystem::path& record_path);

// Reads and checks the endpoint record and the owner record and yields the
// endpoint: the record's "ipv4_loopback" when present, else its
// "ipv6_loopback". An absent record is ConnectFailed ("local HTTP endpoint
// record {path} is absent: {os error}"); every other failure is Local.
// Blocks on file input; keeps no state, so any number may run at once.
[[nodiscard]] HttpResult<LocalHttpEndpoint> read_local_http_endpoint(const std::filesystem::path& record_path);

}  // namespace qel::daemon
