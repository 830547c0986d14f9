#include "daemon/local_http_endpoint.hpp"

namespace qel::daemon {

std::string socket_address_text(const SocketAddress& address) {
  const bool v6 = address.ip.find(':') != std::string::npos;
  std::string out;
  out.reserve(address.ip.size() + 8);
  if (v6) out.push_back('[');
  out += address.ip;
  if (v6) out.push_back(']');
  out.push_back(':');
  out += std::to_string(address.port);
  return out;
}

}  // namespace qel::daemon
