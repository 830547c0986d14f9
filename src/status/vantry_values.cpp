/*
 * Checks the two kinds of Vantry text. parse_vantry_version turns a semantic version into a
 * VantryVersion whose display is the parsed value rendered back. check_vantry_endpoint_display
 * strips an optional pipe prefix, requires a known root and clean slash-separated components, and
 * then keeps the whole text as received.
 */
#include "status/vantry_values.hpp"

#include <array>
#include <variant>

namespace qel::status {

Result<VantryVersion> parse_vantry_version(std::string_view text) {
  auto parsed = SemanticVersion::parse(text);
  if (parsed.ok()) {
    VantryVersion out{parsed->text(), std::move(*parsed)};
    return out;
  }
  return QelError::make(QelErrorCode::VantryUnavailable, "Vantry returned an invalid semantic version");
}

namespace {

constexpr std::string_view kPipePrefix = "\\\\.\\pipe\\";
constexpr std::array<std::string_view, 4> kRoots = {"$HOME", "%APPDATA%", "<configured>", "$XDG_CONFIG_HOME"};

bool is_symbolic_path(std::string_view path) {
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return false;
  bool known_root = false;
  // The text before the first slash must equal one of the roots exactly: "$HOME/a" matches, while
  // "$HOMEX/a" and "/a" do not.
  for (const std::string_view root : kRoots) known_root = known_root || path.substr(0, slash) == root;
  if (!known_root) return false;
  std::string_view rest = path.substr(slash + 1);
  for (;;) {
    const std::size_t next = rest.find('/');
    const std::string_view component = rest.substr(0, next);
    // For "$HOME/a//b" the second component is empty and fails; a trailing slash fails the same
    // way.
    if (component.empty() || component == "." || component == ".." ||
        component.find('\\') != std::string_view::npos)
      return false;
    if (next == std::string_view::npos) return true;
    rest.remove_prefix(next + 1);
  }
}

}  // namespace

Result<VantryEndpointDisplay> check_vantry_endpoint_display(std::string_view text) {
  std::string_view path = text;
  if (path.starts_with(kPipePrefix)) path.remove_prefix(kPipePrefix.size());
  if (!is_symbolic_path(path)) {
    std::string message = "Vantry endpoint display is not a supported symbolic path: ";
    message += text;
    return QelError::make(QelErrorCode::ConfigParseFailed, message);
  }
  // The stored text still holds the pipe prefix that was skipped only for the check.
  return VantryEndpointDisplay(std::string(text));
}

}  // namespace qel::status
