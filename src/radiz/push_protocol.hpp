#pragma once
// The radiz push protocol, receiver side: the daemon connects to the
// receiver's loopback listener, sends one frame (a 4-byte big-endian length
// and that many bytes of JSON, at most 1,048,576) holding the receiver's
// capability and a post-send event, and reads one reply frame, "Delivered"
// or {"Error": {...}}. One request and at most one reply per connection.
//
// Reading a request frame has one absolute deadline and writing the reply
// another, so a peer that trickles bytes is dropped when its deadline passes.
// A frame can be read a piece at a time as bytes arrive (RadizRequestFrame),
// so one reader can watch many connections at once.
// The presented capability is compared in constant time and never logged,
// echoed or kept.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/error_json.hpp"
#include "daemon/post_send_event.hpp"
#include "json/error.hpp"
#include "json/record.hpp"
#include "platform/loopback_tcp.hpp"
#include "radiz/receiver_endpoint.hpp"
#include "wire/enums.hpp"

namespace qel::radiz {

inline constexpr std::size_t kRadizPayloadCap = 1'048'576;
inline constexpr std::chrono::seconds kRadizIoTimeout{3};

// The push itself. An absent "kind" is "steer"; null is refused.
struct RadizPostSendRequest {
  daemon::PostSendHookEvent event;
  wire::NudgeKind kind = wire::NudgeKind::Steer;
  std::string rendered_nudge;
  friend bool operator==(const RadizPostSendRequest&, const RadizPostSendRequest&) = default;
};

constexpr auto describe_json(json::tag<RadizPostSendRequest>) {
  using R = RadizPostSendRequest;
  return json::record<R>("RadizPostSendRequest", json::field("event", &R::event),
                         json::field("kind", &R::kind).defaulted(),
                         json::field("rendered_nudge", &R::rendered_nudge));
}

// What the daemon sends: the capability as unpadded base64url and the push.
struct RadizPostSendWireRequest {
  std::string capability_base64url;
  RadizPostSendRequest request;
  friend bool operator==(const RadizPostSendWireRequest&, const RadizPostSendWireRequest&) = default;
};

constexpr auto describe_json(json::tag<RadizPostSendWireRequest>) {
  using W = RadizPostSendWireRequest;
  return json::record<W>("RadizPostSendWireRequest",
                         json::field("capability_base64url", &W::capability_base64url),
                         json::field("request", &W::request));
}

// The reply: the string "Delivered", or {"Error": {"code", "message"[, "cause"]}}.
struct RadizPostSendResponse {
  struct Delivered {
    friend bool operator==(const Delivered&, const Delivered&) = default;
  };
  struct Error {
    QelError payload;
    friend bool operator==(const Error&, const Error&) = default;
  };
  std::variant<Delivered, Error> value;
  friend bool operator==(const RadizPostSendResponse&, const RadizPostSendResponse&) = default;
};

constexpr auto describe_json(json::tag<RadizPostSendResponse>) {
  using R = RadizPostSendResponse;
  return json::external_enum("RadizPostSendResponse", &R::value, json::unit<R::Delivered>("Delivered"),
                             json::newtype<R::Error>("Error", &R::Error::payload));
}

// 127.0.0.0/8 or exactly ::1.
[[nodiscard]] bool is_loopback_peer(const platform::SocketAddress& peer) noexcept;

// One pending connection, switched to blocking mode; none when nothing is
// pending, the peer went away before the accept, or the peer is not a
// loopback address (closed at once, silently). Errors, QEL_DAEMON_UNAVAILABLE:
// "failed while accepting radiz receiver connection", "failed to configure
// blocking radiz receiver connection" (cause the OS error). Never waits.
[[nodiscard]] Result<std::optional<platform::TcpConnection>> accept_radiz_connection(
    const RadizReceiverEndpoint& endpoint);

// The request frame of one connection as it arrives (the 4-byte length, then
// the body), so that the receive loop can read many connections side by side
// and a peer that sends nothing holds nothing but its own connection. The body
// buffer is reserved only once the length has passed the cap, and exactly to
// that length.
class RadizRequestFrame {
 public:
  // Reads what the peer has sent so far, without waiting; true once the whole
  // frame is in. Errors, QEL_DAEMON_UNAVAILABLE: "failed to read radiz
  // post-send request" (cause the OS error, or "unexpected end of stream" when
  // the peer ends the stream early), "radiz post-send request exceeded the
  // bounded payload cap" (no body byte read).
  [[nodiscard]] Result<bool> read_available(const platform::TcpConnection& connection);

  // The whole frame's request, decoded, then its capability checked against
  // the endpoint's. Errors, QEL_MESSAGE_VALIDATION_FAILED: "failed to decode
  // radiz post-send message" (cause the reader's text), "radiz post-send
  // request presented an invalid local capability".
  [[nodiscard]] Result<RadizPostSendRequest> decode(const RadizReceiverEndpoint& endpoint) const;

 private:
  std::array<std::uint8_t, 4> prefix_{};
  std::size_t prefix_read_ = 0;
  std::size_t length_ = 0;  // known once the prefix is in
  std::vector<std::uint8_t> body_;
};

// QEL_DAEMON_UNAVAILABLE "failed to read radiz post-send request" with the
// given cause: the error of a connection whose request frame never came whole
// (its deadline passed, or the receiver dropped it).
[[nodiscard]] QelError radiz_request_unread_error(std::string cause);

// Reads one request frame within `timeout` from now, decodes it, then checks
// its capability against the endpoint's. Errors: QEL_DAEMON_UNAVAILABLE "failed
// to read radiz post-send request" (cause the OS error; also end of stream and
// the deadline), QEL_DAEMON_UNAVAILABLE "radiz post-send request exceeded the
// bounded payload cap" (no body byte read), QEL_MESSAGE_VALIDATION_FAILED
// "failed to decode radiz post-send message" (cause the reader's text),
// QEL_MESSAGE_VALIDATION_FAILED "radiz post-send request presented an invalid
// local capability".
[[nodiscard]] Result<RadizPostSendRequest> read_radiz_post_send_request(const RadizReceiverEndpoint& endpoint,
                                                                        const platform::TcpConnection& connection,
                                                                        std::chrono::milliseconds timeout);

// Writes one reply frame within `timeout` from now. Errors,
// QEL_DAEMON_UNAVAILABLE: "radiz post-send response exceeded the bounded
// payload cap", "failed to write radiz post-send response" (cause the OS
// error).
[[nodiscard]] Result<void> write_radiz_post_send_response(const platform::TcpConnection& connection,
                                                          const RadizPostSendResponse& response,
                                                          std::chrono::milliseconds timeout);

// Sets the cause to the reader error's display text; code and message kept.
[[nodiscard]] QelError with_display_cause(QelError error, const json::Error& reader_error);

}  // namespace qel::radiz

QEL_JSON_EXTERN_ENTRY_POINTS(::qel::radiz::RadizPostSendWireRequest)
QEL_JSON_EXTERN_ENTRY_POINTS(::qel::radiz::RadizPostSendResponse)
