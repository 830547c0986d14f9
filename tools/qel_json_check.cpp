// qel_json_check FILE: reads the whole file as one JSON document into a
// BufferedValue. Exit status 0 when it is accepted, 1 when it is rejected (the
// reader's error is printed), 2 when the file cannot be read.

#include <cstdio>
#include <string>
#include <system_error>
#include <variant>

#include "json/value.hpp"
#include "platform/files.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qel_json_check FILE\n");
    return 2;
  }
  constexpr std::size_t kMaxBytes = std::size_t{1} << 30;
  auto content = qel::platform::read_regular_file(argv[1], kMaxBytes);
  if (!content.ok()) {
    std::fprintf(stderr, "qel_json_check: cannot read %s: %s\n", argv[1], content.error().message().c_str());
    return 2;
  }
  const auto value = qel::json::parse(*content);
  if (!value.ok()) {
    std::printf("%s\n", value.error().display().c_str());
    return 1;
  }
  return 0;
}
