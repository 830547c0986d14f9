/*
 * Turns a DaemonRequest into the shared HTTP request in a fixed order: every path in the payload
 * is first checked for valid UTF-8, then the kind's route row supplies method and path, then the
 * payload becomes the body or the Search query, and last the header lines are built.
 * daemon_request_encoder wraps this in a closure that adds the request id header on each call.
 */
#include "daemon/request_encoding.hpp"

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/base64url.hpp"
#include "core/text.hpp"
#include "json/codec.hpp"

namespace qel::daemon {
namespace {

// Only a starting capacity; longer bodies grow the string as usual.
constexpr std::size_t kInitialBufferBytes = 128;
constexpr std::string_view kContentTypeLine = "Content-Type: application/json";
constexpr std::string_view kSearchQueryPrefix = "?request=";
constexpr std::string_view kInvalidPathText = "path contains invalid UTF-8 characters";

// ---- paths ------------------------------------------------------------------
// The JSON writer copies a path's bytes as they are, so every path is checked
// before anything is written. One overload per payload; those without paths
// pass.

bool utf8_path(const std::filesystem::path& path) { return is_valid_utf8(path.native()); }

// A Template carries two paths and both must be UTF-8; Inline text has no path and passes.
bool paths_are_utf8(const MessageSource& source) {
  if (const auto* file = std::get_if<MessageSource::File>(&source.value)) return utf8_path(file->path);
  if (const auto* tmpl = std::get_if<MessageSource::Template>(&source.value)) {
    return utf8_path(tmpl->canonical_template_path) && utf8_path(tmpl->canonical_template_root);
  }
  return true;
}
bool paths_are_utf8(const SendRequest& r) {
  return utf8_path(r.home_dir) && utf8_path(r.current_dir) && paths_are_utf8(r.message_source);
}
bool paths_are_utf8(const ListRequest& r) { return utf8_path(r.home_dir) && utf8_path(r.current_dir); }
bool paths_are_utf8(const MailboxSelector& s) { return utf8_path(s.home_dir) && utf8_path(s.current_dir); }
bool paths_are_utf8(const PeekRequest& r) { return paths_are_utf8(r.mailbox); }
bool paths_are_utf8(const ReceiveRequest& r) { return paths_are_utf8(r.mailbox); }
bool paths_are_utf8(const ClearRequest& r) { return utf8_path(r.home_dir) && utf8_path(r.current_dir); }
bool paths_are_utf8(const DoctorRequest& r) { return utf8_path(r.home_dir) && utf8_path(r.current_dir); }
bool paths_are_utf8(const TaskMoveRequest&) { return true; }
bool paths_are_utf8(const CompatibilityRequest&) { return true; }
bool paths_are_utf8(const TeamMemberHeartbeatRequest&) { return true; }
bool paths_are_utf8(const QueueGetNextRequest&) { return true; }
bool paths_are_utf8(const RadizReceiverRegisterRequest&) { return true; }
bool paths_are_utf8(const RadizReceiverLeaseRequest&) { return true; }
bool paths_are_utf8(const RadizReceiverLookupRequest&) { return true; }
bool paths_are_utf8(const SearchRequest&) { return true; }
bool paths_are_utf8(const NoPayload&) { return true; }

// These two overloads let one generic visitor reach the payload whether an alternative holds it
// directly or inside OnHeap, because overload resolution picks the OnHeap form for boxed payloads.
template <class P>
const P& unboxed(const P& payload) {
  return payload;
}
template <class P>
const P& unboxed(const OnHeap<P>& payload) {
  return *payload;
}

// ---- body and query ---------------------------------------------------------

std::string compact_json(const auto& payload) {
  std::string out;
  out.reserve(kInitialBufferBytes);
  json::write_json(out, payload);
  return out;
}

// The chars are viewed as bytes without copying, and the encoded text becomes the query value.
std::string base64url_of(std::string_view bytes) {
  return base64url_encode(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

}  // namespace

Result<SharedHttpRequest> encode_daemon_request(const DaemonRequest& request,
                                                std::span<const HeaderField> extra_headers) {
  SharedHttpRequest encoded;
  // The check runs before anything is built, so a failing request returns only the error.
  const bool valid = std::visit([](const auto& alt) { return paths_are_utf8(unboxed(alt.payload)); }, request.value);
  if (!valid) return error_from_json(kInvalidPathText);

  const DaemonRoute& route = daemon_route(request.kind());
  encoded.method = route.method;
  encoded.path = route.path;
  std::visit(
      [&](const auto& alt) {
        using A = std::remove_cvref_t<decltype(alt)>;
        // Search carries its payload in the path, so the JSON is base64url-encoded after
        // "?request=" and the body stays default-constructed.
        if constexpr (std::is_same_v<A, DaemonRequest::Search>) {
          encoded.path += kSearchQueryPrefix;
          encoded.path += base64url_of(compact_json(alt.payload));
        } else if constexpr (std::is_same_v<A, DaemonRequest::RuntimeReload>) {
          encoded.body = "null";
        } else {
          encoded.body = compact_json(unboxed(alt.payload));
        }
      },
      request.value);

  // One slot for the content type plus one for each extra header, so the loop never reallocates.
  encoded.headers.reserve(extra_headers.size() + 1);
  encoded.headers.emplace_back(kContentTypeLine);
  for (const HeaderField& header : extra_headers) {
    std::string line;
    // This is the exact length of "<name>: <value>", where the 2 counts the colon and the blank;
    // for example, X-QEL-Request-Id with 42 gives 16 + 2 + 2 = 20 bytes.
    line.reserve(header.name.size() + 2 + header.value.size());
    line += header.name;
    line += ": ";
    line += header.value;
    encoded.headers.push_back(std::move(line));
  }
  return encoded;
}

RequestEncoder daemon_request_encoder(const DaemonRequest& request) {
  // The request is captured by reference, so each call encodes it afresh with its own id. The
  // header only views request_id, which is enough because encode_daemon_request copies it into the
  // header line before returning.
  return [&request](std::string_view request_id) {
    const HeaderField id_header{kRequestIdHeaderName, request_id};
    return encode_daemon_request(request, std::span(&id_header, 1));
  };
}

}  // namespace qel::daemon
