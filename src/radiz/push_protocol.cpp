/*
 * Carries one post-send request and its response over a loopback TCP connection. Each is framed as
 * a 4-byte big-endian length followed by JSON and capped at kRadizPayloadCap.
 * accept_radiz_connection admits only loopback peers. read_radiz_post_send_request feeds a
 * RadizRequestFrame until it holds a whole frame; decode then parses it and checks the local
 * capability before the request is returned. The response is written with the same framing under
 * its own deadline.
 */
#include "radiz/push_protocol.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "json/codec.hpp"

QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::radiz::RadizPostSendWireRequest)
QEL_JSON_INSTANTIATE_ENTRY_POINTS(::qel::radiz::RadizPostSendResponse)

namespace qel::radiz {
namespace {

QelError unavailable(std::string_view text) { return QelError::make(QelErrorCode::DaemonUnavailable, text); }

QelError read_failed(const std::error_code& ec) { return radiz_request_unread_error(io_error_text(ec)); }

platform::MonotonicInstant deadline_in(std::chrono::milliseconds timeout) {
  return platform::monotonic_now() + timeout;
}

}  // namespace

bool is_loopback_peer(const platform::SocketAddress& peer) noexcept {
  // A V4 peer counts when its first byte is 127; a peer of any other family must equal the 16-byte
  // table exactly.
  if (peer.family == platform::SocketAddress::Family::V4) return peer.bytes[0] == 127;
  constexpr std::array<std::uint8_t, 16> kLoopbackV6 = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return peer.bytes == kLoopbackV6;
}

Result<std::optional<platform::TcpConnection>> accept_radiz_connection(const RadizReceiverEndpoint& endpoint) {
  auto accepted = endpoint.listener.accept();
  if (!accepted.ok()) {
    return with_io_error_cause(unavailable("failed while accepting radiz receiver connection"), accepted.error());
  }
  auto& connection = *accepted;
  // Nothing waiting and a non-loopback peer both give an empty optional rather than an error.
  if (!connection) return std::optional<platform::TcpConnection>{};
  if (!is_loopback_peer(connection->peer())) return std::optional<platform::TcpConnection>{};  // closed here
  if (const auto ec = connection->set_blocking()) {
    return with_io_error_cause(unavailable("failed to configure blocking radiz receiver connection"), ec);
  }
  return std::move(connection);
}

Result<bool> RadizRequestFrame::read_available(const platform::TcpConnection& connection) {
  // The frame keeps its progress in prefix_read_ and body_, so each call resumes where the last
  // one stopped. A read of zero bytes returns false so that the caller waits and calls again.
  while (prefix_read_ < prefix_.size()) {
    auto got = connection.read_available(std::span(prefix_).subspan(prefix_read_));
    if (!got.ok()) return read_failed(got.error());
    if (*got == 0) return false;
    prefix_read_ += *got;
    if (prefix_read_ < prefix_.size()) continue;
    // The length is read big-endian: prefix bytes 0, 0, 1, 2 give 1*256 + 2 = 258.
    length_ = (std::size_t{prefix_[0]} << 24) | (std::size_t{prefix_[1]} << 16) | (std::size_t{prefix_[2]} << 8) |
              std::size_t{prefix_[3]};
    // The cap is checked before reserve, so reserve never asks for more than the cap.
    if (length_ > kRadizPayloadCap) return unavailable("radiz post-send request exceeded the bounded payload cap");
    body_.reserve(length_);
  }
  std::array<std::uint8_t, 16384> chunk{};
  while (body_.size() < length_) {
    // Each read asks for at most the bytes still missing, so it never reads past this frame's end;
    // with 258 bytes to go, one read takes up to 258.
    auto got = connection.read_available(std::span(chunk).first(std::min(chunk.size(), length_ - body_.size())));
    if (!got.ok()) return read_failed(got.error());
    if (*got == 0) return false;
    body_.insert(body_.end(), chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(*got));
  }
  return true;
}

Result<RadizPostSendRequest> RadizRequestFrame::decode(const RadizReceiverEndpoint& endpoint) const {
  auto decoded = json::from_json<RadizPostSendWireRequest>(
      std::string_view(reinterpret_cast<const char*>(body_.data()), body_.size()));
  if (!decoded.ok()) {
    QelError error = with_display_cause(
        QelError::make(QelErrorCode::MessageValidationFailed, "failed to decode radiz post-send message"),
        decoded.error());
    // The reader's text may quote a part of the frame; the receiver's own
    // capability never goes into a message or a log, wherever it stood.
    if (error.cause) {
      const std::string secret = encode_local_capability(endpoint.capability);
      // Every occurrence in the cause text is replaced.
      for (auto at = error.cause->find(secret); at != std::string::npos; at = error.cause->find(secret, at)) {
        error.cause->replace(at, secret.size(), "<redacted>");
      }
    }
    return error;
  }
  RadizPostSendWireRequest wire_request = std::move(decoded).value();
  // Only a frame that both decodes and carries the matching capability yields a request; the wire
  // wrapper holding the capability is dropped.
  if (!local_capability_matches(endpoint.capability, wire_request.capability_base64url)) {
    return QelError::make(QelErrorCode::MessageValidationFailed,
                          "radiz post-send request presented an invalid local capability");
  }
  return std::move(wire_request.request);
}

QelError radiz_request_unread_error(std::string cause) {
  return with_cause(unavailable("failed to read radiz post-send request"), std::move(cause));
}

Result<RadizPostSendRequest> read_radiz_post_send_request(const RadizReceiverEndpoint& endpoint,
                                                          const platform::TcpConnection& connection,
                                                          std::chrono::milliseconds timeout) {
  // One deadline covers the whole frame, so many short waits cannot stretch the read past timeout.
  const auto deadline = deadline_in(timeout);
  RadizRequestFrame frame;
  while (true) {
    QEL_ASSIGN_OR_RETURN(const bool whole, frame.read_available(connection));
    if (whole) break;
    // Any error from the wait becomes the generic read error, with its text as the cause.
    if (const auto ec = connection.wait_readable(deadline)) return read_failed(ec);
  }
  return frame.decode(endpoint);
}

Result<void> write_radiz_post_send_response(const platform::TcpConnection& connection,
                                            const RadizPostSendResponse& response,
                                            std::chrono::milliseconds timeout) {
  // Four zero bytes hold the prefix's place, so the JSON is appended straight after them and its
  // length is known only afterward.
  std::string frame(4, '\0');
  frame.reserve(4 + 128);
  json::write_json(frame, response);
  const std::size_t length = frame.size() - 4;
  if (length > kRadizPayloadCap) return unavailable("radiz post-send response exceeded the bounded payload cap");
  // Shifts of 24, 16, 8 and 0 write the length big-endian: 300 becomes 0, 0, 1, 44.
  for (int i = 0; i < 4; ++i) frame[static_cast<std::size_t>(i)] = static_cast<char>((length >> (24 - 8 * i)) & 0xFF);
  const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(frame.data()), frame.size());
  // A failed write is reported as unavailable, with the I/O error as its cause.
  if (const auto ec = connection.write_all(bytes, deadline_in(timeout))) {
    return with_io_error_cause(unavailable("failed to write radiz post-send response"), ec);
  }
  return {};
}

QelError with_display_cause(QelError error, const json::Error& reader_error) {
  return with_cause(std::move(error), reader_error.display());
}

}  // namespace qel::radiz
