#pragma once
// Spawning and reading the fake daemon (tests/fakes/fake_daemon.py) from C++
// tests and benchmarks. Each FakeDaemon is its own process with its own
// temporary folder; it stops when the object is destroyed (its standard
// input closes), when the test process dies, or after its maximum lifetime.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "eventually.hpp"
#include "temp_folder.hpp"

namespace qel::testing {

// One scripted reply; see fake_daemon.py for the meaning of each field.
struct FakeStep {
  enum class Action : std::uint8_t { Reply, Close, Hang };
  Action action = Action::Reply;
  int delay_ms = 0;
  int status = 200;
  std::string reason = "OK";
  std::vector<std::string> header_lines;  // raw bytes allowed
  std::string body;
  std::optional<std::size_t> body_size;  // when set, the body is that many bytes of "x" instead
  bool content_length = true;
  bool keep_alive = true;
};

// ASCII lower case of one byte; other bytes (those >= 0x80 included) as they are.
[[nodiscard]] inline char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct FakeRequest {
  int connection = 0;
  int index = 0;
  std::string request_line;
  std::vector<std::string> header_lines;  // wire order
  std::string body;

  // The value of the first header line with this name (ASCII case ignored),
  // blanks around it removed.
  [[nodiscard]] std::optional<std::string> header(std::string_view name) const {
    for (const auto& line : header_lines) {
      const auto colon = line.find(':');
      if (colon != name.size()) continue;
      bool same = true;
      for (std::size_t i = 0; i < colon && same; ++i) same = ascii_lower(line[i]) == ascii_lower(name[i]);
      if (!same) continue;
      std::string value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
      while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
      return value;
    }
    return std::nullopt;
  }
};

struct FakeLog {
  int connections = 0;
  int closed = 0;
  std::vector<FakeRequest> requests;
  bool truncated = false;  // the fake's log reached its size limit
};

struct FakeDaemonOptions {
  std::vector<FakeStep> steps;  // empty: every request gets 200 with an empty body
  int max_lifetime_s = 60;
  bool ipv6 = true;
  // When set, the fake writes local-http.json and owner.lock there, naming
  // its "ipv4", "ipv6" or "both" addresses.
  std::optional<std::filesystem::path> records_daemon_dir;
  std::string records_address = "ipv4";
  // When set (a JSON object such as "{}" or {"delay_ms":200}), the lease
  // routes are answered from the fake's lease table (see fake_daemon.py).
  std::optional<std::string> leases;
};

// One lease call as the fake saw it.
struct FakeLeaseCall {
  std::string route;  // "register", "refresh", "unregister", "lookup"
  long millis = 0;    // since the fake started
  std::string team, agent, owner_generation;
  int status = 0;
};

// A reply of one of the fake's routes.
struct FakeReply {
  int status = 0;  // 0: no reply could be read
  std::string body;
};

class FakeDaemon {
 public:
  // Starts the fake and waits (at most 10 s) until it listens. nullptr on
  // failure, with the reason in *error.
  static std::unique_ptr<FakeDaemon> start(const FakeDaemonOptions& options, std::string* error = nullptr) {
    std::unique_ptr<FakeDaemon> fake(new FakeDaemon());
    const auto fail = [&](std::string why) -> std::unique_ptr<FakeDaemon> {
      if (error) *error = std::move(why);
      return nullptr;
    };
    if (!fake->folder_.ready()) return fail("no temporary folder");
    {
      std::ofstream script(fake->dir_ / "script.json", std::ios::binary);
      script << script_json(options);
      if (!script) return fail("cannot write the script");
    }
    const std::string command = "exec /usr/bin/python3 " + quoted(fake_script_path().string()) + " --script " +
                                quoted((fake->dir_ / "script.json").string()) + " --state-dir " +
                                quoted(fake->dir_.string());
    fake->stdin_ = ::popen(command.c_str(), "we");
    if (fake->stdin_ == nullptr) return fail("popen failed");
    if (eventually([&] { return fake->read_ready(); }, std::chrono::seconds(10))) return fake;
    return fail("the fake daemon did not become ready");
  }

  ~FakeDaemon() {
    if (stdin_ != nullptr) ::pclose(stdin_);  // end of input: the fake exits, pclose waits for it
  }

  FakeDaemon(const FakeDaemon&) = delete;
  FakeDaemon& operator=(const FakeDaemon&) = delete;

  [[nodiscard]] std::uint16_t port() const { return ipv4_port_; }
  [[nodiscard]] std::uint16_t ipv6_port() const { return ipv6_port_; }        // 0: no IPv6 listener
  [[nodiscard]] std::uint16_t refused_port() const { return refused_port_; }  // connecting is refused
  [[nodiscard]] const std::string& capability() const { return capability_; }
  [[nodiscard]] const std::string& instance_id() const { return instance_id_; }
  [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }

  // One request to the fake on a connection of its own (lease mode's control
  // routes, for instance).
  [[nodiscard]] FakeReply call(std::string_view method, std::string_view path, std::string_view body = {}) const {
    FakeReply out;
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return out;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ipv4_port_);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string request = std::string(method) + " " + std::string(path) + " HTTP/1.1\r\nHost: fake\r\n" +
                          "Connection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
    request += body;
    std::string reply;
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0 &&
        ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
      // The fake keeps connections alive: read up to the end of the body.
      char buffer[4096];
      for (ssize_t n; !reply_complete(reply) && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0;) {
        reply.append(buffer, static_cast<std::size_t>(n));
      }
    }
    ::close(fd);
    if (!reply_complete(reply)) return out;
    out.status = std::stoi(reply.substr(9, 3));
    out.body = reply.substr(reply.find("\r\n\r\n") + 4);
    return out;
  }

  // The lease calls seen so far, in arrival order (lease mode).
  [[nodiscard]] std::vector<FakeLeaseCall> lease_calls() const {
    std::vector<FakeLeaseCall> out;
    std::stringstream lines(call("GET", "/fake/leases/history").body);
    for (std::string line; std::getline(lines, line);) {
      FakeLeaseCall entry;
      std::stringstream words(line);
      if (words >> entry.route >> entry.millis >> entry.team >> entry.agent >> entry.owner_generation >> entry.status) {
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

  // Everything logged so far. A request is logged before it is answered.
  [[nodiscard]] FakeLog log() const {
    FakeLog out;
    std::ifstream in(dir_ / "log", std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    const std::string text = buffer.str();
    std::size_t at = 0;
    for (std::size_t end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      std::vector<std::string> parts;
      std::stringstream words(text.substr(at, end - at));
      for (std::string word; words >> word;) parts.push_back(word);
      if (parts.empty()) continue;
      if (parts[0] == "connection") ++out.connections;
      if (parts[0] == "closed") ++out.closed;
      if (parts[0] == "truncated") out.truncated = true;
      if (parts[0] == "request" && parts.size() == 6) {
        FakeRequest request{std::stoi(parts[1]), std::stoi(parts[2]), unhex(parts[3]), {}, unhex(parts[5])};
        if (parts[4] != "-") {
          std::stringstream lines(parts[4]);
          for (std::string line; std::getline(lines, line, ',');) request.header_lines.push_back(unhex(line));
        }
        out.requests.push_back(std::move(request));
      }
    }
    return out;
  }

 private:
  FakeDaemon() = default;

  static std::filesystem::path fake_script_path() {
    return QEL_FAKE_DAEMON_SCRIPT;
  }

  // A status line, a head and as many body bytes as its Content-Length says.
  static bool reply_complete(const std::string& reply) {
    const auto head_end = reply.find("\r\n\r\n");
    if (reply.rfind("HTTP/1.1 ", 0) != 0 || head_end == std::string::npos) return false;
    const auto length_at = reply.find("Content-Length: ");
    if (length_at == std::string::npos || length_at > head_end) return true;
    return reply.size() - (head_end + 4) >= std::stoul(reply.substr(length_at + 16));
  }

  static std::string quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
  }

  static std::string hex(std::string_view bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
      out += digits[c >> 4];
      out += digits[c & 15];
    }
    return out;
  }

  static std::string unhex(const std::string& text) {
    if (text == "-") return {};
    const auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string out(text.size() / 2, '\0');
    for (std::size_t i = 0; i < out.size(); ++i) {
      out[i] = static_cast<char>(nibble(text[2 * i]) * 16 + nibble(text[2 * i + 1]));
    }
    return out;
  }

  static std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += static_cast<char>(c);
      } else if (c < 0x20) {
        static constexpr char digits[] = "0123456789abcdef";
        out += "\\u00";
        out += digits[c >> 4];
        out += digits[c & 15];
      } else {
        out += static_cast<char>(c);
      }
    }
    return out + "\"";
  }

  static std::string script_json(const FakeDaemonOptions& options) {
    std::string out = "{\"max_lifetime_s\":" + std::to_string(options.max_lifetime_s) +
                      ",\"ipv6\":" + (options.ipv6 ? "true" : "false") + ",\"steps\":[";
    for (std::size_t i = 0; i < options.steps.size(); ++i) {
      const FakeStep& step = options.steps[i];
      static constexpr const char* actions[] = {"reply", "close", "hang"};
      out += i == 0 ? "{" : ",{";
      out += "\"action\":\"" + std::string(actions[static_cast<int>(step.action)]) + "\"";
      out += ",\"delay_ms\":" + std::to_string(step.delay_ms);
      out += ",\"status\":" + std::to_string(step.status);
      out += ",\"reason\":" + json_string(step.reason);
      out += ",\"header_lines_hex\":[";
      for (std::size_t h = 0; h < step.header_lines.size(); ++h) {
        out += (h == 0 ? "\"" : ",\"") + hex(step.header_lines[h]) + "\"";
      }
      out += "]";
      out += step.body_size ? ",\"body_size\":" + std::to_string(*step.body_size)
                            : ",\"body_hex\":\"" + hex(step.body) + "\"";
      out += std::string(",\"content_length\":") + (step.content_length ? "true" : "false");
      out += std::string(",\"keep_alive\":") + (step.keep_alive ? "true" : "false") + "}";
    }
    out += "]";
    if (options.records_daemon_dir) {
      out += ",\"records\":{\"daemon_dir\":" + json_string(options.records_daemon_dir->string()) +
             ",\"address\":" + json_string(options.records_address) + "}";
    }
    if (options.leases) out += ",\"leases\":" + *options.leases;
    return out + "}";
  }

  bool read_ready() {
    std::ifstream in(dir_ / "ready");
    if (!in) return false;
    std::string key, value;
    bool complete = false;
    while (in >> key) {
      if (key == "end") {
        complete = true;
        break;
      }
      if (!(in >> value)) break;
      if (key == "ipv4_port") ipv4_port_ = static_cast<std::uint16_t>(std::stoi(value));
      if (key == "ipv6_port") ipv6_port_ = static_cast<std::uint16_t>(std::stoi(value));
      if (key == "refused_port") refused_port_ = static_cast<std::uint16_t>(std::stoi(value));
      if (key == "capability") capability_ = value;
      if (key == "instance_id") instance_id_ = value;
    }
    return complete;
  }

  TempFolder folder_{"qel-fake-daemon"};  // removed after the fake has exited
  const std::filesystem::path& dir_ = folder_.path();
  FILE* stdin_ = nullptr;
  std::uint16_t ipv4_port_ = 0;
  std::uint16_t ipv6_port_ = 0;
  std::uint16_t refused_port_ = 0;
  std::string capability_;
  std::string instance_id_;
};

}  // namespace qel::testing
