// The daemon's endpoint record and owner record, read from a temporary
// profile folder: every way they can be unusable (and that nothing reaches
// the daemon then), what is accepted and which address is chosen, that a
// FIFO never blocks the reader, and a round trip through the transport with
// the records that the fake daemon writes itself.

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "core/error.hpp"
#include "core/ulid.hpp"
#include "daemon/daemon_client.hpp"
#include "daemon/endpoint_record.hpp"
#include "daemon/loopback_transport.hpp"
#include "fake_daemon.hpp"
#include "profile_folder.hpp"

namespace qel::daemon {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::FakeDaemon;
using testing::FakeDaemonOptions;
using testing::Profile;

// Written into both the good record and the default owner text, so they match unless a case
// changes one side; the other instance catches comparisons that stop short of the end.
constexpr std::string_view kInstance = "01HZY3K8M6Q7R8S9T0V1W2X3Y4";
constexpr std::string_view kOtherInstance = "01HZY3K8M6Q7R8S9T0V1W2X3Y5";  // differs in the last digit
// A 43-character base64url text used as the record's capability; failure cases make padded and
// shortened forms of it.
constexpr std::string_view kCapability = "q1w2e3r4t5y6u7i8o9p0a1s2d3f4g5h6j7k8l9z0x1c";

// Quotes without escaping, so it is used only for texts free of quotes and backslashes.
std::string str(std::string_view text) { return "\"" + std::string(text) + "\""; }

// Expected causes are built through io_error_text from an errc value rather than written out.
std::string os_text(std::errc error) { return io_error_text(std::make_error_code(error)); }

// The good record as (key, raw JSON value) pairs in declared order, changed
// by `changes`: a value replaces the key's (or is appended), nullopt drops it.
using Changes = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The good record has five keys in this order; ipv6_loopback and revoked_at are absent unless a
// change adds them. A changed key keeps its place and a new key goes last, which fixes the column
// numbers in the expected parse errors.
std::string record_json(std::uint16_t port, const Changes& changes = {}) {
  std::vector<std::pair<std::string, std::string>> fields = {
      {"schema_version", "1"},
      {"daemon_instance_id", str(kInstance)},
      {"ipv4_loopback", str("127.0.0.1:" + std::to_string(port))},
      {"capability_base64url", str(kCapability)},
      {"issued_at", str("2025-03-04T05:06:07.250Z")},
  };
  for (const auto& [key, value] : changes) {
    // Finds the first field with the change's key, so later changes also see keys that earlier
    // changes appended.
    auto at = std::find_if(fields.begin(), fields.end(), [&name = key](const auto& f) { return f.first == name; });
    if (!value) {
      if (at != fields.end()) fields.erase(at);
    } else if (at != fields.end()) {
      at->second = *value;
    } else {
      fields.emplace_back(key, *value);
    }
  }
  std::string out = "{";
  // A comma goes before every key but the first. No blanks are written, so expected columns count
  // exact characters.
  for (const auto& [key, value] : fields) out += (out.size() > 1 ? "," : "") + str(key) + ":" + value;
  return out + "}";
}

// Three colon-separated fields with the instance last. The accepted cases show that the first two
// fields are not checked and that a fourth is ignored.
std::string owner_text(std::string_view instance = kInstance) { return "4242:1741064767250:" + std::string(instance); }

// Releases a reader stuck on a FIFO in the daemon folder after 5 s (by
// opening it for writing and closing it again) and remembers that it had to.
class FifoWatchdog {
 public:
  // The thread starts in the initializer list after dir_; members are built in declaration order
  // and thread_ is declared last, so dir_ and the lock state exist before watch() runs.
  explicit FifoWatchdog(fs::path dir) : dir_(std::move(dir)), thread_([this] { watch(); }) {}
  // done_ is set under the lock before the notify, so the watcher cannot miss the wake-up; join
  // waits for a release already under way.
  ~FifoWatchdog() {
    {
      std::lock_guard lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  [[nodiscard]] bool fired() const {
    std::lock_guard lock(mutex_);
    return fired_;
  }

 private:
  void watch() {
    std::unique_lock lock(mutex_);
    // The predicate form returns true when done_ was set within 5 s, the normal path. Only a
    // timeout falls through to the release.
    if (wake_.wait_for(lock, 5s, [this] { return done_; })) return;
    fired_ = true;
    for (const char* name : {"local-http.json", "owner.lock", "owner.lock.meta"}) {
      // O_NONBLOCK makes the open return at once, and opening a FIFO for writing frees a reader
      // blocked in its own open. A regular file opens without truncation and is closed at once; a
      // missing path or a folder just fails.
      const int fd = ::open((dir_ / name).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd >= 0) ::close(fd);
    }
  }

  fs::path dir_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  bool fired_ = false;
  std::thread thread_;
};

// fired() is checked before the watchdog's destructor stops it, so a read that blocked and was
// freed is still reported. The result sits in an optional so it can be set inside the scope and
// returned after the join.
HttpResult<LocalHttpEndpoint> read_guarded(const Profile& profile) {
  std::optional<HttpResult<LocalHttpEndpoint>> result;
  {
    FifoWatchdog watchdog(profile.daemon_dir());
    result.emplace(read_local_http_endpoint(profile.record_path()));
    EXPECT_FALSE(watchdog.fired()) << "the reader blocked on a FIFO";
  }
  return std::move(*result);
}

// An encoder that uses only the request id, put into a header; the body is an empty JSON object.
RequestEncoder encoder() {
  return [](std::string_view id) -> Result<SharedHttpRequest> {
    return SharedHttpRequest{"POST",
                             "/v1/qel/messages",
                             {"Content-Type: application/json", "X-QEL-Request-Id: " + std::string(id)},
                             "{}"};
  };
}

// A failed start is recorded with its error text, but the null pointer is still returned, so each
// caller asserts on it itself.
std::unique_ptr<FakeDaemon> start_fake(FakeDaemonOptions options = {}) {
  std::string error;
  auto fake = FakeDaemon::start(options, &error);
  EXPECT_NE(fake, nullptr) << error;
  return fake;
}

// ------------------------------------------------------------ failures

using Setup = std::function<void(const Profile&, std::uint16_t port)>;

void write_record(const Profile& p, std::uint16_t port, const Changes& changes) {
  p.write("local-http.json", record_json(port, changes));
}

// A repeated key: the record written with "schema_version" twice.
void write_repeated_key(const Profile& p, std::uint16_t port) {
  std::string text = record_json(port);
  // Inserted right after the opening brace, so the extra copy is the first key and the one at its
  // usual place is refused as the duplicate.
  text.insert(1, "\"schema_version\":1,");
  p.write("local-http.json", text);
}

struct FailureCase {
  std::string_view name;
  Setup setup;  // applied to a folder that holds the good record and owner record
  // ConnectFailed rows carry no QelError, so their code is not checked.
  HttpFailureKind kind;
  QelErrorCode code;
  std::string message;               // ConnectFailed: the detail
  std::optional<std::string> cause;  // a prefix of the cause; nullopt: no cause
};

// Builds every way a record can be unusable, each as a Setup applied on top of the good files.
std::vector<FailureCase> failure_cases() {
  using K = HttpFailureKind;
  using C = QelErrorCode;
  // Each helper captures its argument by value because the returned Setup runs later, after
  // failure_cases has returned.
  const auto rec = [](Changes changes) -> Setup {
    return [changes](const Profile& p, std::uint16_t port) { write_record(p, port, changes); };
  };
  const auto raw = [](std::string text) -> Setup {
    return [text](const Profile& p, std::uint16_t) { p.write("local-http.json", text); };
  };
  // owner.lock.meta is written only when given; the folder starts without it. The rows show a
  // fallback to the meta file when owner.lock is absent, not UTF-8 or a FIFO, with the cause then
  // coming from that second read. A blank owner.lock does not fall back and fails as empty.
  const auto owner = [](std::optional<std::string> lock, std::optional<std::string> meta) -> Setup {
    return [lock, meta](const Profile& p, std::uint16_t) {
      if (lock) p.write("owner.lock", *lock);
      else p.remove("owner.lock");
      if (meta) p.write("owner.lock.meta", *meta);
    };
  };
  const std::string read_failed = "failed to read local HTTP endpoint record";
  const std::string parse_failed = "failed to parse local HTTP endpoint record";
  const std::string owner_unavailable = "daemon owner record is unavailable while local HTTP metadata is present";
  const std::string no_instance = "daemon owner record has no instance identifier";
  const std::string bad_instance = "daemon owner record has an invalid instance identifier";
  // The record's instance is compared with the one in the owner record, whichever file supplied
  // it.
  const std::string other_instance = "local HTTP endpoint record belongs to a different daemon instance";
  // Shared by three rows: an address outside 127/8, an IPv4-mapped loopback, and a good IPv4
  // beside a non-loopback IPv6. The last shows that every present address is checked, not just the
  // one that would be chosen.
  const std::string non_loopback = "local HTTP endpoint record contains a non-loopback address";
  const std::string v4 = R"("127.0.0.1:1")";

  // Rows follow the reader's stages: reading the file, parsing the JSON, checking its values, then
  // the owner record. "schema 2 and revoked" fails on the schema, so the version is checked before
  // revocation.
  return {
      // Reading the record.
      {"record absent", [](const Profile& p, std::uint16_t) { p.remove("local-http.json"); }, K::ConnectFailed,
       C::DaemonUnavailable, "", std::nullopt},
      {"daemon folder absent", [](const Profile& p, std::uint16_t) { fs::remove_all(p.daemon_dir()); },
       K::ConnectFailed, C::DaemonUnavailable, "", std::nullopt},
      {"record is a folder",
       [](const Profile& p, std::uint16_t) {
         // The file is removed first, since create_directory does not replace an existing file.
         p.remove("local-http.json");
         fs::create_directory(p.file("local-http.json"));
       },
       K::Local, C::DaemonUnavailable, read_failed, os_text(std::errc::invalid_argument)},
      {"record is a FIFO", [](const Profile& p, std::uint16_t) { p.fifo("local-http.json"); }, K::Local,
       C::DaemonUnavailable, read_failed, os_text(std::errc::invalid_argument)},
      {"record is a device",
       [](const Profile& p, std::uint16_t) {
         p.remove("local-http.json");
         // The symlink is followed to a character device. The expected cause matches the folder
         // and FIFO rows, not the size row.
         fs::create_symlink("/dev/zero", p.file("local-http.json"));
       },
       K::Local, C::DaemonUnavailable, read_failed, os_text(std::errc::invalid_argument)},
      {"record above 64 KiB",
       [](const Profile& p, std::uint16_t port) {
         const std::string text = record_json(port);
         // Pads with blanks to one byte over kDaemonRecordMaxBytes; the accepted row pads to
         // exactly the limit, so a record at the limit passes.
         p.write("local-http.json", text + std::string(kDaemonRecordMaxBytes + 1 - text.size(), ' '));
       },
       K::Local, C::DaemonUnavailable, read_failed, os_text(std::errc::file_too_large)},
      // Parsing it.
      {"empty record", raw(""), K::Local, C::DaemonUnavailable, parse_failed, "EOF while parsing a value at line 1 column 0"},
      {"second JSON value", [](const Profile& p, std::uint16_t port) { p.write("local-http.json", record_json(port) + "\n{}"); },
       K::Local, C::DaemonUnavailable, parse_failed, "trailing characters at line 2 column 1"},
      {"text after the value", [](const Profile& p, std::uint16_t port) { p.write("local-http.json", record_json(port) + " x"); },
       K::Local, C::DaemonUnavailable, parse_failed, "trailing characters at line 1 column 214"},
      {"schema version above u8", rec({{"schema_version", "300"}}), K::Local, C::DaemonUnavailable, parse_failed,
       "invalid value: integer `300`, expected u8 at line 1 column 21"},
      {"missing capability", rec({{"capability_base64url", std::nullopt}}), K::Local, C::DaemonUnavailable,
       parse_failed, "missing field `capability_base64url` at line 1 column 143"},
      {"repeated key", write_repeated_key, K::Local, C::DaemonUnavailable, parse_failed,
       "duplicate field `schema_version` at line 1 column 36"},
      {"array of five elements", raw(R"([1,"01HZY3K8M6Q7R8S9T0V1W2X3Y4","127.0.0.1:1",null,"x"])"), K::Local,
       C::DaemonUnavailable, parse_failed,
       "invalid length 5, expected struct LocalHttpEndpointRecord with 7 elements at line 1 column 55"},
      {"instance id too short", rec({{"daemon_instance_id", str("01HZY3K8M6Q7R8S9T0V1W2X3Y")}}), K::Local,
       C::DaemonUnavailable, parse_failed, "invalid length at line 1 column 68"},
      {"instance id with a U", rec({{"daemon_instance_id", str("01HZY3K8M6Q7R8S9T0V1W2X3YU")}}), K::Local,
       C::DaemonUnavailable, parse_failed, "invalid character at line 1 column 69"},
      {"address without a port", rec({{"ipv4_loopback", str("127.0.0.1")}}), K::Local, C::DaemonUnavailable,
       parse_failed, "invalid socket address syntax at line 1 column 97"},
      {"IPv6 address without brackets", rec({{"ipv6_loopback", str("::1:80")}}), K::Local, C::DaemonUnavailable,
       parse_failed, "invalid socket address syntax at line 1 column 237"},
      {"address as a number", rec({{"ipv4_loopback", "80"}}), K::Local, C::DaemonUnavailable, parse_failed,
       "invalid type: integer `80`, expected socket address at line 1 column 88"},
      {"issued_at not a date-time", rec({{"issued_at", str("yesterday")}}), K::Local, C::DaemonUnavailable,
       parse_failed, "input contains invalid characters at line 1 column 197"},
      {"revoked_at not a date-time", rec({{"revoked_at", str("2025-03-04")}}), K::Local, C::DaemonUnavailable,
       parse_failed, "premature end of input at line 1 column 238"},
      // Checking it.
      {"schema 2 and revoked", rec({{"schema_version", "2"}, {"revoked_at", str("2020-01-01T00:00:00Z")}}),
       K::Local, C::LocalHttpEndpointSchemaUnsupported, "unsupported local HTTP endpoint record schema version 2",
       std::nullopt},
      {"schema 0", rec({{"schema_version", "0"}}), K::Local, C::LocalHttpEndpointSchemaUnsupported,
       "unsupported local HTTP endpoint record schema version 0", std::nullopt},
      {"revoked in the future", rec({{"revoked_at", str("2999-01-01T00:00:00Z")}}), K::Local,
       C::LocalHttpCapabilityRevoked, "local HTTP endpoint record is revoked", std::nullopt},
      {"no address", rec({{"ipv4_loopback", "null"}}), K::Local, C::LocalHttpEndpointMissing,
       "local HTTP endpoint record has no loopback endpoint", std::nullopt},
      {"IPv4 outside 127/8", rec({{"ipv4_loopback", str("10.0.0.1:80")}}), K::Local,
       C::LocalHttpEndpointNonLoopback, non_loopback, std::nullopt},
      {"IPv4-mapped loopback", rec({{"ipv4_loopback", std::nullopt}, {"ipv6_loopback", str("[::ffff:127.0.0.1]:80")}}),
       K::Local, C::LocalHttpEndpointNonLoopback, non_loopback, std::nullopt},
      {"loopback IPv4 beside a non-loopback IPv6", rec({{"ipv6_loopback", str("[::2]:80")}}), K::Local,
       C::LocalHttpEndpointNonLoopback, non_loopback, std::nullopt},
      {"padded capability", rec({{"capability_base64url", str(std::string(kCapability) + "=")}}), K::Local,
       C::LocalHttpCapabilityInvalid, "local HTTP capability is not base64url", "padding character at offset 43"},
      {"capability of 42 characters", rec({{"capability_base64url", str(kCapability.substr(0, 42))}}), K::Local,
       C::LocalHttpCapabilityInvalid, "local HTTP capability is not base64url", "non-zero unused bits in the last character at offset 41"},
      {"capability of 30 bytes", rec({{"capability_base64url", str(std::string(40, 'A'))}}), K::Local,
       C::LocalHttpCapabilityInvalid, "local HTTP capability must decode to exactly 32 bytes", std::nullopt},
      // The owner record.
      {"owner.lock blank, meta good", owner("  \n\t", owner_text()), K::Local, C::DaemonUnavailable,
       "daemon owner record is empty while local HTTP metadata is present", std::nullopt},
      {"owner.lock and meta absent", owner(std::nullopt, std::nullopt), K::Local, C::DaemonUnavailable,
       owner_unavailable, os_text(std::errc::no_such_file_or_directory)},
      {"owner.lock not UTF-8, meta absent", owner("1:2:\xff", std::nullopt), K::Local, C::DaemonUnavailable,
       owner_unavailable, os_text(std::errc::no_such_file_or_directory)},
      {"owner.lock absent, meta not UTF-8", owner(std::nullopt, "1:2:\xc3"), K::Local, C::DaemonUnavailable,
       owner_unavailable, "stream did not contain valid UTF-8"},
      {"owner.lock a FIFO, meta absent", [](const Profile& p, std::uint16_t) { p.fifo("owner.lock"); }, K::Local,
       C::DaemonUnavailable, owner_unavailable, os_text(std::errc::no_such_file_or_directory)},
      {"owner.lock.meta blank", owner(std::nullopt, " "), K::Local, C::DaemonUnavailable, no_instance, std::nullopt},
      {"two fields", owner("4242:1741064767250", std::nullopt), K::Local, C::DaemonUnavailable, no_instance,
       std::nullopt},
      {"blank before the instance", owner("4242:1: " + std::string(kInstance), std::nullopt), K::Local,
       C::DaemonUnavailable, bad_instance, "invalid length"},
      {"instance with an O", owner("4242:1:01HZY3K8M6Q7R8S9T0V1W2X3YO", std::nullopt), K::Local,
       C::DaemonUnavailable, bad_instance, "invalid character"},
      {"other instance", owner(owner_text(kOtherInstance), std::nullopt), K::Local, C::DaemonUnavailable,
       other_instance, std::nullopt},
      {"other instance in meta", owner(std::nullopt, owner_text(kOtherInstance)), K::Local, C::DaemonUnavailable,
       other_instance, std::nullopt},
  };
}

// One transport is built before the loop and reused. Because it must report each row's own error,
// it reads the records again for every request.
TEST(EndpointRecord, EveryUnusableRecordFailsAsItsKindAndNothingIsSent) {
  auto fake = start_fake();
  ASSERT_NE(fake, nullptr);
  Profile profile;
  ASSERT_TRUE(profile.ready());
  auto transport = new_loopback_http_transport(profile.record_path(), 3250ms);
  ASSERT_TRUE(transport.ok()) << transport.error().message;

  for (const FailureCase& c : failure_cases()) {
    SCOPED_TRACE(std::string(c.name));
    // Each row starts from a cleared folder with the good record and owner.lock, then its setup
    // breaks one thing.
    profile.clear();
    write_record(profile, fake->port(), {});
    profile.write("owner.lock", owner_text());
    c.setup(profile, fake->port());

    auto result = read_guarded(profile);
    ASSERT_FALSE(result.ok());
    const HttpRuntimeError& error = result.error();
    EXPECT_EQ(error.kind, c.kind);
    // An absent record or folder is a connect failure that carries only a detail naming the path.
    // Every other row carries a QelError.
    if (c.kind == HttpFailureKind::ConnectFailed) {
      EXPECT_EQ(error.detail, "local HTTP endpoint record " + profile.record_path().string() +
                                  " is absent: " + os_text(std::errc::no_such_file_or_directory));
      EXPECT_FALSE(error.error.has_value());
    } else {
      ASSERT_TRUE(error.error.has_value());
      EXPECT_EQ(error.error->code, c.code);
      EXPECT_EQ(error.error->message, message_with_recovery(c.code, c.message));
      if (c.cause) {
        ASSERT_TRUE(error.error->cause.has_value());
        EXPECT_EQ(*error.error->cause, *c.cause);
      } else {
        // The streamed cause is evaluated only when the expectation fails, that is, when a cause
        // is present.
        EXPECT_FALSE(error.error->cause.has_value()) << *error.error->cause;
      }
    }

    // Through the transport: probed once more, then the same error, mapped.
    const auto expected = http_runtime_error_to_qel_error(error);
    // A second watchdog covers the transport's own read of the same files, FIFOs included.
    FifoWatchdog watchdog(profile.daemon_dir());
    auto reply = transport.value()->execute(encoder());
    EXPECT_FALSE(watchdog.fired());
    ASSERT_FALSE(reply.ok());
    EXPECT_EQ(reply.error(), expected);
  }
  // No row may open a connection, so every failure is found before the daemon is contacted.
  EXPECT_EQ(fake->log().connections, 0);

  // The same folder with good records does reach the fake.
  profile.clear();
  write_record(profile, fake->port(), {});
  profile.write("owner.lock", owner_text());
  auto reply = transport.value()->execute(encoder());
  ASSERT_TRUE(reply.ok()) << reply.error().message;
  const auto log = fake->log();
  ASSERT_EQ(log.requests.size(), 1U);
  // The capability read from the record is sent in the X-QEL-Local-Capability header.
  EXPECT_EQ(log.requests[0].header("X-QEL-Local-Capability"), std::string(kCapability));
}

// ------------------------------------------------------------ accepted

struct AcceptedCase {
  std::string_view name;
  std::function<void(const Profile&)> setup;  // applied as for the failures, port 1
  std::string address;                        // the chosen address's text
};

// Every row uses port 1, which is only read from the record here and never connected to.
TEST(EndpointRecord, AcceptedRecordsAndTheChosenAddress) {
  const auto rec = [](Changes changes) {
    return [changes](const Profile& p) { write_record(p, 1, changes); };
  };
  const auto owner = [](std::optional<std::string> lock, std::optional<std::string> meta) {
    return [lock, meta](const Profile& p) {
      if (lock) p.write("owner.lock", *lock);
      else p.remove("owner.lock");
      if (meta) p.write("owner.lock.meta", *meta);
    };
  };
  // Rows show that an IPv6 loopback is accepted even in the IPv4 field and that IPv4 wins when
  // both are present. An instance in lower case still matches the upper-case owner text.
  const AcceptedCase cases[] = {
      {"the good record", [](const Profile&) {}, "127.0.0.1:1"},
      {"any address of 127/8, any port", rec({{"ipv4_loopback", str("127.1.2.3:65535")}}), "127.1.2.3:65535"},
      {"IPv6 loopback only", rec({{"ipv4_loopback", std::nullopt}, {"ipv6_loopback", str("[::1]:9")}}), "[::1]:9"},
      {"IPv6 loopback written in full", rec({{"ipv4_loopback", "null"}, {"ipv6_loopback", str("[0:0:0:0:0:0:0:1]:9")}}),
       "[0:0:0:0:0:0:0:1]:9"},
      {"IPv6 loopback in the IPv4 field", rec({{"ipv4_loopback", str("[::1]:7")}}), "[::1]:7"},
      {"both present: IPv4 chosen", rec({{"ipv6_loopback", str("[::1]:9")}}), "127.0.0.1:1"},
      {"revoked_at null", rec({{"revoked_at", "null"}}), "127.0.0.1:1"},
      {"unknown keys skipped", rec({{"comment", R"({"nested":[1,2]})"}}), "127.0.0.1:1"},
      {"issued_at with an offset", rec({{"issued_at", str("2025-03-04T07:06:07+02:00")}}), "127.0.0.1:1"},
      {"array form of six elements",
       [](const Profile& p) {
         // Six elements are accepted although the five-element row reports 7 expected, so the last
         // element may be left out.
         p.write("local-http.json", R"([1,"01HZY3K8M6Q7R8S9T0V1W2X3Y4","127.0.0.1:1",null,")" +
                                        std::string(kCapability) + R"(","2025-03-04T05:06:07Z"])");
       },
       "127.0.0.1:1"},
      {"lower-case instance in the record",
       rec({{"daemon_instance_id", str("01hzy3k8m6q7r8s9t0v1w2x3y4")}}), "127.0.0.1:1"},
      {"record of exactly 64 KiB",
       [](const Profile& p) {
         const std::string text = record_json(1);
         // Pads with newlines to exactly kDaemonRecordMaxBytes; white space after the value is
         // allowed.
         p.write("local-http.json", text + std::string(kDaemonRecordMaxBytes - text.size(), '\n'));
       },
       "127.0.0.1:1"},
      {"owner.lock absent, meta with the instance", owner(std::nullopt, "a:b:" + std::string(kInstance)),
       "127.0.0.1:1"},
      {"owner.lock not UTF-8, meta good", owner("\xff", owner_text()), "127.0.0.1:1"},
      {"owner.lock a FIFO, meta good",
       [](const Profile& p) {
         // A FIFO owner.lock must not block; the meta file supplies the instance instead.
         p.fifo("owner.lock");
         p.write("owner.lock.meta", owner_text());
       },
       "127.0.0.1:1"},
      {"four fields, the fourth ignored", owner(owner_text() + ":whatever", std::nullopt), "127.0.0.1:1"},
      {"white space around the owner text", owner("\xc2\xa0 \n" + owner_text() + "\r\n\xe3\x80\x80", std::nullopt),
       "127.0.0.1:1"},
  };
  Profile profile;
  ASSERT_TRUE(profile.ready());
  for (const AcceptedCase& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    profile.clear();
    write_record(profile, 1, {});
    profile.write("owner.lock", owner_text());
    c.setup(profile);
    auto result = read_guarded(profile);
    // The failure message prefers the QelError text and falls back to the detail for connect
    // failures.
    ASSERT_TRUE(result.ok()) << (result.error().error ? result.error().error->message : result.error().detail);
    EXPECT_EQ(socket_address_text(result->address), c.address);
    EXPECT_EQ(result->capability_text, kCapability);
    // The instance comes back as two halves, rebuilt into a Ulid whose upper-case text must equal
    // kInstance, even for the lower-case row.
    EXPECT_EQ(Ulid(result->daemon_instance_id.high, result->daemon_instance_id.low).text(), kInstance);
  }
}

// Both an empty path and the root path are refused with the runtime-directory error, not with an
// I/O error.
TEST(EndpointRecord, OwnerRecordNeedsAFolder) {
  for (const fs::path& path : {fs::path(), fs::path("/")}) {
    SCOPED_TRACE(path.string());
    auto result = read_daemon_owner_instance_id(path);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), QelError::make(QelErrorCode::LocalHttpRuntimeDirectoryMissing,
                                             "local HTTP endpoint record has no runtime directory"));
  }
}

// The debug form hides the capability but still shows the address, so the hiding is field by
// field.
TEST(EndpointRecord, CapabilityNeverShowsInTheRecordsDebugForm) {
  auto record = parse_local_http_endpoint_record(record_json(1));
  ASSERT_TRUE(record.ok()) << record.error().display();
  const std::string shown = json::debug_string(record.value());
  EXPECT_EQ(shown.find(kCapability), std::string::npos) << shown;
  EXPECT_NE(shown.find("127.0.0.1:1"), std::string::npos) << shown;
}

// ------------------------------------------------------------ socket addresses

TEST(SocketAddressText, ParseAndLoopback) {
  // Ports may carry leading zeros but no sign and no value above 65535, and IPv4 octets may not
  // have leading zeros. IPv6 needs brackets, allows one '::' and an IPv4 tail, and rejects zones.
  // Only 127/8 and ::1 count as loopback; the IPv4-mapped form does not.
  const struct {
    std::string_view text;
    std::optional<std::string_view> ip;  // nullopt: refused
    std::uint16_t port;
    bool loopback;
  } cases[] = {
      {"127.0.0.1:80", "127.0.0.1", 80, true},
      {"127.255.255.255:0", "127.255.255.255", 0, true},
      {"128.0.0.1:80", "128.0.0.1", 80, false},
      {"0.0.0.0:1", "0.0.0.0", 1, false},
      {"127.0.0.1:065535", "127.0.0.1", 65535, true},
      {"[::1]:80", "::1", 80, true},
      {"[0::1]:80", "0::1", 80, true},
      {"[::]:80", "::", 80, false},
      {"[::2]:80", "::2", 80, false},
      {"[1::]:80", "1::", 80, false},
      {"[::ffff:127.0.0.1]:80", "::ffff:127.0.0.1", 80, false},
      {"[1:2:3:4:5:6:7:8]:80", "1:2:3:4:5:6:7:8", 80, false},
      {"[1:2:3:4:5:6:1.2.3.4]:80", "1:2:3:4:5:6:1.2.3.4", 80, false},
      {"[ABCD::Ef]:1", "ABCD::Ef", 1, false},
      {"127.0.0.1", std::nullopt, 0, false},
      {"127.0.0.1:", std::nullopt, 0, false},
      {"127.0.0.1:65536", std::nullopt, 0, false},
      {"127.0.0.1:+1", std::nullopt, 0, false},
      {"127.0.0.01:80", std::nullopt, 0, false},
      {"127.0.0.256:80", std::nullopt, 0, false},
      {"127.0.0:80", std::nullopt, 0, false},
      {"127.0.0.1.1:80", std::nullopt, 0, false},
      {" 127.0.0.1:80", std::nullopt, 0, false},
      {"127.0.0.1:80 ", std::nullopt, 0, false},
      {"localhost:80", std::nullopt, 0, false},
      {"::1:80", std::nullopt, 0, false},
      {"[::1]", std::nullopt, 0, false},
      {"[::1]80", std::nullopt, 0, false},
      {"[::1%1]:80", std::nullopt, 0, false},
      {"[1::2::3]:80", std::nullopt, 0, false},
      {"[1:2:3:4:5:6:7:8:9]:80", std::nullopt, 0, false},
      {"[1:2:3:4:5:6:7::8]:80", std::nullopt, 0, false},
      {"[1:2:3:4:5:6:7]:80", std::nullopt, 0, false},
      {"[:1]:80", std::nullopt, 0, false},
      {"[1:]:80", std::nullopt, 0, false},
      {"[12345::]:80", std::nullopt, 0, false},
      {"[127.0.0.1]:80", std::nullopt, 0, false},
      {"[1.2.3.4::]:80", std::nullopt, 0, false},
      {"", std::nullopt, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto parsed = parse_socket_address(c.text);
    ASSERT_EQ(parsed.has_value(), c.ip.has_value());
    if (!parsed) continue;
    EXPECT_EQ(parsed->ip, *c.ip);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(is_loopback(*parsed), c.loopback);
  }
  // An ip text that does not parse is never loopback.
  EXPECT_FALSE(is_loopback(SocketAddress{"not an address", 1}));
}

// ------------------------------------------------------------ against the fake's own records

TEST(EndpointRecord, RoundTripWithTheRecordsTheFakeWrites) {
  // The fake writes its own records into the profile folder for the named family, so the reader is
  // checked against the writer's format.
  for (const std::string family : {"ipv4", "ipv6"}) {
    SCOPED_TRACE(family);
    Profile profile;
    ASSERT_TRUE(profile.ready());
    FakeDaemonOptions options;
    options.records_daemon_dir = profile.daemon_dir();
    options.records_address = family;
    auto fake = start_fake(options);
    ASSERT_NE(fake, nullptr);
    // Skipped when the fake reports no IPv6 port.
    if (family == "ipv6" && fake->ipv6_port() == 0) GTEST_SKIP() << "no IPv6 loopback on this machine";

    auto transport = new_loopback_http_transport(profile.record_path(), 3250ms);
    ASSERT_TRUE(transport.ok()) << transport.error().message;
    auto reply = transport.value()->execute(encoder());
    ASSERT_TRUE(reply.ok()) << reply.error().message;
    EXPECT_EQ(reply->status, 200);
    auto log = fake->log();
    ASSERT_EQ(log.requests.size(), 1U);
    EXPECT_EQ(log.requests[0].header("X-QEL-Local-Capability"), fake->capability());

    // Read afresh for every request: another owner stops the next one before
    // anything is sent, the right one lets the one after through again.
    const std::string owner = "1:2:" + fake->instance_id();
    // Replaces the instance's last character with '0', or with '1' if it already is '0', giving an
    // instance that differs only there.
    profile.write("owner.lock", owner.substr(0, owner.size() - 1) + (owner.back() == '0' ? "1" : "0"));
    auto refused = transport.value()->execute(encoder());
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), QelError::make(QelErrorCode::DaemonUnavailable,
                                              "local HTTP endpoint record belongs to a different daemon instance"));
    // The count stays at 1 because the refusal came before anything was sent.
    EXPECT_EQ(fake->log().requests.size(), 1U);
    profile.write("owner.lock", owner);
    auto again = transport.value()->execute(encoder());
    ASSERT_TRUE(again.ok()) << again.error().message;
    EXPECT_EQ(fake->log().requests.size(), 2U);
  }
}

}  // namespace
}  // namespace qel::daemon
