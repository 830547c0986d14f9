/*
 * Checks the error-code table and the error value built on it. Every code from 0 up to
 * kErrorCodeCount must have a unique non-empty name that parse_error_code maps back to the same
 * number, a unique member name and a non-empty recovery hint. QelError::make appends a recovery
 * line chosen by the code, and message_without_recovery cuts at the first such line, so most tests
 * compare the stripped text. with_cause and with_io_error_cause set only the cause, and Result
 * holds either a value or a QelError.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/error.hpp"
#include "core/error_code.hpp"

namespace qel {
namespace {

// Casts a raw number to the enum so the tests can walk codes by position and reach codes that have
// no named enumerator here.
QelErrorCode code(unsigned v) { return static_cast<QelErrorCode>(v); }

TEST(ErrorCode, EveryCodeRoundTripsThroughItsName) {
  std::set<std::string_view> names;
  std::set<std::string_view> members;
  for (unsigned v = 0; v < kErrorCodeCount; ++v) {
    const std::string_view name = as_str(code(v));
    ASSERT_FALSE(name.empty()) << v;
    names.insert(name);
    members.insert(member_name(code(v)));
    // Parsing each name must give back the same number, so the name table and the parser agree
    // code by code.
    const auto parsed = parse_error_code(name);
    ASSERT_TRUE(parsed.ok()) << name;
    EXPECT_EQ(static_cast<unsigned>(*parsed), v);
    EXPECT_FALSE(recovery_hint(code(v)).empty());
  }
  // A name shared by two codes would shrink the set, so equal sizes prove that names and member
  // names are unique.
  EXPECT_EQ(names.size(), kErrorCodeCount);
  EXPECT_EQ(members.size(), kErrorCodeCount);
}

TEST(ErrorCode, MemberNamesFollowTheNameExceptTwo) {
  for (unsigned v = 0; v < kErrorCodeCount; ++v) {
    std::string_view name = as_str(code(v));
    // Member names are the CamelCase form of the name: drop an optional "QEL_" prefix and the
    // underscores, and lower every letter except the first of each word, so QEL_WAIT_TIMEOUT gives
    // WaitTimeout.
    if (name.starts_with("QEL_")) name.remove_prefix(4);
    std::string expected;
    bool start = true;
    for (char c : name) {
      if (c == '_') {
        start = true;
        continue;
      }
      // tolower takes the char through unsigned char, because passing a negative char value to it
      // is undefined.
      expected += start ? c : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      start = false;
    }
    // Codes 1 and 66 are the two whose member names break the rule, so the expected text is pinned
    // directly.
    if (v == 1) expected = "QelHomeUnresolved";
    if (v == 66) expected = "EmptyNudgeTemplateBody";
    EXPECT_EQ(member_name(code(v)), expected) << v;
  }
  // Code 25 has no prefix, so its member name comes straight from REMOTE_DELIVERY_UNCONFIRMED.
  EXPECT_EQ(member_name(code(25)), "RemoteDeliveryUnconfirmed");
  EXPECT_EQ(member_name(QelErrorCode::MailboxLockReadOnlyFilesystem), "MailboxLockReadOnlyFilesystem");
  EXPECT_EQ(member_name(QelErrorCode::TemplateContentNotUtf8), "TemplateContentNotUtf8");
  EXPECT_EQ(member_name(QelErrorCode::WarningMalformedQelFieldIgnored), "WarningMalformedQelFieldIgnored");
}

TEST(ErrorCode, ThirteenNamesHaveNoQelPrefix) {
  std::set<unsigned> without;
  for (unsigned v = 0; v < kErrorCodeCount; ++v) {
    if (!as_str(code(v)).starts_with("QEL_")) without.insert(v);
  }
  // The unprefixed codes are 25, 68, 69 and 70 through 79: three plus ten makes thirteen.
  std::set<unsigned> expected = {25, 68, 69};
  for (unsigned v = 70; v <= 79; ++v) expected.insert(v);
  EXPECT_EQ(without, expected);
  EXPECT_EQ(as_str(code(25)), "REMOTE_DELIVERY_UNCONFIRMED");
  EXPECT_EQ(as_str(code(86)), "QEL_WAIT_TIMEOUT");
}

TEST(ErrorCode, UnknownNamesFailWithTheInputQuoted) {
  const std::string_view cases[] = {
      "qel_wait_timeout",    "QEL_Wait_Timeout", " QEL_WAIT_TIMEOUT", "QEL_WAIT_TIMEOUT ", "WAIT_TIMEOUT",
      "86",                  "",                 "QEL_REMOTE_DELIVERY_UNCONFIRMED",     "QEL_DECOMPOSED_TEMPLATE_INCLUDE_FORBIDDEN",
      "QEL_TEMPLATE_LOAD_FAILED", "QEL_TEMPLATE_CONTENT_NOT_UTF8",
  };
  // Parsing is exact and case-sensitive. Lowercase, mixed case, outer spaces, a missing or an
  // added prefix, the number itself and names not in the table all fail.
  for (const auto input : cases) {
    const auto parsed = parse_error_code(input);
    ASSERT_FALSE(parsed.ok()) << input;
    // The error text is a fixed prefix followed by the input verbatim, with no quoting or
    // trimming.
    EXPECT_EQ(parsed.error().text(), "unknown QEL error code: " + std::string(input));
  }
  EXPECT_EQ(parse_error_code("").error().text(), "unknown QEL error code: ");
}

TEST(ErrorCode, HintsByCode) {
  // Fallback hint for codes with no specific recovery text. The table expects it for several
  // codes, including 255.
  const std::string_view diagnostic = "Inspect the logged diagnostic context before retrying.";
  const struct {
    unsigned code;
    std::string_view hint;
  } cases[] = {
      {0, "Repair the active QEL configuration and retry."},
      {6, "Repair the active QEL configuration and retry."},
      {16, "Inspect the mailbox or daemon-side effects before attempting this request again."},
      {49, diagnostic},
      {95, diagnostic},
      {100, diagnostic},
      {107, diagnostic},
      {128, diagnostic},
      {63, "Re-read local endpoint metadata and authenticate with the newly published capability."},
      {113, "assign one lead: qel teams update-member <team> <member> --agent-type lead"},
      {131, "Use `qel help --list` to inspect available topics."},
      {132, diagnostic},
      {255, diagnostic},
  };
  for (const auto& c : cases) EXPECT_EQ(recovery_hint(code(c.code)), c.hint) << c.code;
}

TEST(ErrorValue, MessageCarriesOneRecoveryLine) {
  const QelError home = home_unavailable_error();
  EXPECT_EQ(home.code, QelErrorCode::ConfigHomeUnavailable);
  EXPECT_FALSE(home.cause.has_value());
  EXPECT_EQ(home.message,
            "home directory is unavailable\n  Recovery: Repair the active QEL configuration and retry.");
  // With no cause, display gives back the message unchanged.
  EXPECT_EQ(display(home), home.message);

  // Even empty text gets the recovery line, so the message starts with the newline and stripping
  // returns the empty text.
  const QelError empty = QelError::make(QelErrorCode::WaitTimeout, "");
  EXPECT_TRUE(empty.message.starts_with("\n  Recovery: "));
  EXPECT_EQ(message_without_recovery(empty), "");
}

TEST(ErrorValue, FixedConstructors) {
  const struct {
    QelError error;
    QelErrorCode code;
    std::string_view text;
  } cases[] = {
      {error_from_json("EOF while parsing"), QelErrorCode::SerializationFailed, "json error: EOF while parsing"},
      {address_parse_error("bad"), QelErrorCode::AddressParseFailed, "address parse failed: bad"},
      {endpoint_record_revoked_error(), QelErrorCode::LocalHttpCapabilityRevoked,
       "local HTTP endpoint record is revoked"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    // Each fixed constructor puts its prefix before the text shown and then builds the message as
    // make does, so stripping returns the prefixed text.
    EXPECT_EQ(c.error.message, message_with_recovery(c.code, c.text));
    EXPECT_EQ(message_without_recovery(c.error), c.text);
  }
}

TEST(ErrorValue, MessageWithoutRecovery) {
  const struct {
    std::string_view message;
    std::string_view expected;
  } cases[] = {
      {"plain message", "plain message"},
      {"first\n  Recovery: a\n  Recovery: b", "first"},
      {"line\r\n  Recovery: x", "line\r"},
      {"\n  Recovery: only", ""},
      {"near miss\n Recovery: x", "near miss\n Recovery: x"},
  };
  // The cut happens at the first newline followed by two spaces and "Recovery: ". A carriage
  // return before it is kept, and a near miss with one space leaves the message whole.
  for (const auto& c : cases) EXPECT_EQ(message_without_recovery(c.message), c.expected);
  // A text that already has a recovery line gets a second one.
  const QelError twice = QelError::make(QelErrorCode::InternalError, "a\n  Recovery: b");
  // Cutting at the first marker drops both the embedded recovery line and the appended one.
  EXPECT_EQ(message_without_recovery(twice), "a");
}

TEST(ErrorValue, WithCauseKeepsTheLastCause) {
  // Each with_cause replaces the cause and leaves the code and message untouched.
  QelError error = with_cause(QelError::make(QelErrorCode::InternalError, "x"), "first");
  error = with_cause(std::move(error), "second");
  EXPECT_EQ(error.cause, "second");
  EXPECT_EQ(error.code, QelErrorCode::InternalError);
  EXPECT_EQ(message_without_recovery(error), "x");
}

TEST(ErrorValue, IoErrorCauseNamesTheSystemError) {
  const QelError error = with_io_error_cause(QelError::make(QelErrorCode::RuntimeRootInvalid, "x"),
                                             std::make_error_code(std::errc::no_such_file_or_directory));
  // The cause is the system message followed by the raw error number, in the form shown.
  EXPECT_EQ(error.cause, "No such file or directory (os error 2)");
  EXPECT_EQ(message_without_recovery(error), "x");
}

TEST(ErrorValue, ResultCarriesValueOrError) {
  // Result is built implicitly from a value or a QelError, and a default Result<void> counts as
  // success.
  Result<int> good = 5;
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 5);
  Result<int> bad = home_unavailable_error();
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().code, QelErrorCode::ConfigHomeUnavailable);
  Result<void> done;
  EXPECT_TRUE(done.ok());
  Result<void> failed = home_unavailable_error();
  EXPECT_FALSE(failed.ok());
}

}  // namespace
}  // namespace qel
