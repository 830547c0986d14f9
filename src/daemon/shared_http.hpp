#pragma once
// The encoded daemon request and the collected reply, as one HTTP attempt
// sends and receives them. A header line is the name, a colon, one blank and
// the value.

#include <cstdint>
#include <string>
#include <vector>

namespace qel::daemon {

// An encoded request. The encoder puts "Content-Type: application/json"
// first and the request id line second; the path begins with "/" and carries
// the query where the route has one; the body may be empty.
struct SharedHttpRequest {
  std::string method;
  std::string path;
  std::vector<std::string> headers;
  std::string body;
  friend bool operator==(const SharedHttpRequest&, const SharedHttpRequest&) = default;
};

// A reply collected whole, whatever its status. Header names are lower case
// and grouped: names in the order each first arrived, the values of a repeated
// name one line each in arrival order. A value that is not visible ASCII (or
// tab) reads "<non-UTF-8 header value>".
struct SharedHttpResponse {
  std::uint16_t status = 0;
  std::vector<std::string> headers;
  std::string body;
  friend bool operator==(const SharedHttpResponse&, const SharedHttpResponse&) = default;
};

}  // namespace qel::daemon
