// Where the daemon's endpoint record is looked for, the refusal of a socket
// override, and the check of the requested local transport.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"
#include "daemon/daemon_client.hpp"
#include "platform/environment.hpp"
#include "platform/events.hpp"
#include "event_capture.hpp"

namespace qel::daemon {
namespace {

namespace events = platform::events;

// Every environment has HOME; an empty optional name leaves only HOME, which the unset rows use.
platform::Environment env_with(std::optional<std::string_view> name, std::string_view value) {
  platform::Environment env{{"HOME", "/home/ann"}};
  if (name) env.set(std::string(*name), std::string(value));
  return env;
}

TEST(LocalHttpEndpointRecordPath, UnderTheProfileFolderWhateverQelHomeSays) {
  // QEL_HOME and a foreign QEL_LOCAL_TRANSPORT are set to show that the record path comes from
  // HOME alone.
  platform::Environment env{{"HOME", "/home/ann"}, {"QEL_HOME", "/elsewhere"}, {"QEL_LOCAL_TRANSPORT", "udp"}};
  auto path = local_http_endpoint_record_path(env);
  ASSERT_TRUE(path.ok()) << path.error().message;
  EXPECT_EQ(path.value(), "/home/ann/.qel/daemon/local-http.json");
}

TEST(LocalHttpEndpointRecordPath, SocketOverrideAndPathChecks) {
  const QelError forbidden = QelError::make(QelErrorCode::SocketOverrideForbidden,
                                            "QEL_DAEMON_SOCKET cannot override the host singleton endpoint");
  // An empty override counts as unset and yields a path. Any non-empty value, even one blank or
  // bytes that are not UTF-8, is refused with the same error. A HOME that is not UTF-8 fails
  // validation instead.
  const struct {
    std::string_view name;
    platform::Environment env;
    std::optional<QelError> error;  // nullopt: a path
  } cases[] = {
      {"socket override empty", env_with("QEL_DAEMON_SOCKET", ""), std::nullopt},
      {"socket override a blank", env_with("QEL_DAEMON_SOCKET", " "), forbidden},
      {"socket override a path", env_with("QEL_DAEMON_SOCKET", "/tmp/qel.sock"), forbidden},
      {"socket override not UTF-8", env_with("QEL_DAEMON_SOCKET", "\xff"), forbidden},
      {"profile not UTF-8", platform::Environment{{"HOME", "/home/\xff"}},
       QelError::make(QelErrorCode::MessageValidationFailed,
                      "daemon local IPC endpoint must be valid UTF-8 at the QEL boundary")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name));
    auto path = local_http_endpoint_record_path(c.env);
    // Success must match the absence of an expected error; successful rows do not check the path
    // text here.
    ASSERT_EQ(path.ok(), !c.error.has_value());
    if (c.error) {
      EXPECT_EQ(path.error(), *c.error);
    }
  }
}

// A value that is not text passes as unset. Other values are matched exactly, so a different case,
// surrounding blanks or another transport name is refused.
TEST(LocalTransportOverride, OnlyTcpUnsetOrEmptyPass) {
  const struct {
    std::optional<std::string_view> value;  // nullopt: unset
    std::optional<std::string_view> label;  // nullopt: refused
  } cases[] = {
      {std::nullopt, "unset"},
      {"\xff", "unset"},  // not text: counts as unset
      {"", "explicitly_empty"},
      {"tcp", "explicit"},
      {"TCP", std::nullopt},
      {" tcp", std::nullopt},
      {"tcp ", std::nullopt},
      {"unix", std::nullopt},
      {"pipe", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value ? "`" + std::string(*c.value) + "`" : "unset");
    // A new capture for each row, so emitted holds only that row's events.
    const qel::testing::EventCapture capture;
    auto result = check_local_transport_override(c.value ? env_with("QEL_LOCAL_TRANSPORT", *c.value) : env_with({}, ""));
    const auto emitted = capture.events();
    if (!c.label) {
      ASSERT_FALSE(result.ok());
      // The refusal quotes the received value between backticks, and a refusal emits no event.
      EXPECT_EQ(result.error(), QelError::make(QelErrorCode::MessageValidationFailed,
                                               "QEL_LOCAL_TRANSPORT must be `tcp` on this platform; received `" +
                                                   std::string(*c.value) + "`"));
      EXPECT_TRUE(emitted.empty());
      continue;
    }
    ASSERT_TRUE(result.ok()) << result.error().message;
    // Each accepted value emits exactly one debug event. transport is always tcp, and
    // local_transport_override tells unset, explicitly empty and explicit apart.
    ASSERT_EQ(emitted.size(), 1U);
    EXPECT_EQ(emitted[0].level, events::Level::Debug);
    EXPECT_EQ(emitted[0].target, "qel_daemon_client::local_transport");
    EXPECT_EQ(emitted[0].message, "selected daemon local transport");
    const std::vector<events::Field> fields = {{"transport", "tcp"},
                                               {"local_transport_override", std::string(*c.label)}};
    EXPECT_EQ(emitted[0].fields, fields);
  }
}

}  // namespace
}  // namespace qel::daemon
