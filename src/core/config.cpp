/*
 * Finds the nearest .qel.toml upward from a start directory, reads it as UTF-8 TOML and validates
 * it into a QelConfig. toml++ parses the text, and retired hook keys under [qel] are rejected.
 * RecordReader then turns the document into the Raw* structs, and load_config_file applies
 * defaults and range and name checks. RecordReader stops at the first failure and keeps its text,
 * which load_config_file prefixes with the file's name. Each record may be written as a table
 * keyed by field name or as an array of values in declared field order.
 */
#include "core/config.hpp"

#include <toml++/toml.h>

#include <limits>
#include <sstream>
#include <utility>

#include "core/detail/quote.hpp"
#include "core/text.hpp"
#include "json/error.hpp"
#include "platform/files.hpp"

namespace qel {
namespace {

// ---------------------------------------------------------------------------
// The file's record form, before validation. Absent keys stay absent here;
// defaults are applied while validating.

struct RawPostSendHookRule {
  std::string recipient;
  std::vector<std::string> command;
};

struct RawRadizSection {
  std::optional<bool> enabled;
};

struct RawQelSection {
  std::optional<std::string> identity;
  std::optional<std::string> default_team;
  std::vector<std::string> team_members;
  std::vector<RawPostSendHookRule> post_send_hooks;
  // Integers are kept as read here; their ranges are checked only during validation.
  std::optional<std::uint64_t> max_message_bytes;
  std::optional<std::uint64_t> claude_jsonl_body_export_max_bytes;
  std::optional<RawRadizSection> radiz;
  std::optional<std::uint64_t> sweep_interval_seconds;
  std::optional<std::uint32_t> sweep_ttl_days;
  std::optional<std::string> local_host;
};
// This is the longest array the array form of the qel section may hold, so it has to match the ten
// fields that read(RawQelSection) reads by position.
constexpr std::size_t kQelSectionFields = 10;

// The top-level identity and default_team serve only as fallbacks when the qel section lacks its
// own.
struct RawConfigFile {
  std::optional<RawQelSection> qel;
  std::optional<std::string> identity;
  std::optional<std::string> default_team;
};

// ---------------------------------------------------------------------------
// Reading TOML values into the record form. A failure's text names what was
// found, what was expected, the key and the position in the file, e.g.
// "invalid value: integer `-1`, expected u64 for key `qel.max_message_bytes`
// at line 3 column 21".

std::string describe(const toml::node& node) {
  // Produces the "found" part of an error message. A string is quoted through quote_text, arrays
  // and tables give only their kind, and dates and times use toml++'s stream output.
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + detail::quote_text(node.as_string()->get());
    case toml::node_type::integer:
      return "integer `" + std::to_string(node.as_integer()->get()) + "`";
    case toml::node_type::floating_point:
      return json::describe(json::Found::of_float(node.as_floating_point()->get()));
    case toml::node_type::boolean:
      return node.as_boolean()->get() ? "boolean `true`" : "boolean `false`";
    case toml::node_type::array:
      return "sequence";
    case toml::node_type::table:
      return "map";
    case toml::node_type::date: {
      std::ostringstream out;
      out << node.as_date()->get();
      return "date `" + out.str() + "`";
    }
    case toml::node_type::time: {
      std::ostringstream out;
      out << node.as_time()->get();
      return "time `" + out.str() + "`";
    }
    case toml::node_type::date_time: {
      std::ostringstream out;
      out << node.as_date_time()->get();
      return "date-time `" + out.str() + "`";
    }
    case toml::node_type::none:
      break;
  }
  // Reached only for node_type::none, which has no value to show.
  return "value";
}

// The fields of a record given either as a table (by name) or as an array of
// its values in declared order (by position).
class RecordFields {
 public:
  // Exactly one of table and array is expected to be non-null; get() dereferences array whenever
  // table is null.
  RecordFields(const toml::table* table, const toml::array* array, std::string key)
      : table_(table), array_(array), key_(std::move(key)) {}

  // The table form looks up by name and ignores index. The array form ignores name, and an index
  // past the end reads as an absent field, so a short array leaves its trailing fields unset.
  [[nodiscard]] const toml::node* get(std::size_t index, std::string_view name) const {
    if (table_ != nullptr) return table_->get(name);
    return index < array_->size() ? array_->get(index) : nullptr;
  }

  // Builds the key shown in errors. Key "qel" with name "max_message_bytes" gives
  // "qel.max_message_bytes", and at the top level, where key_ is empty, just the name. In array
  // form it gives the position, so "qel.post_send_hooks[0]" with index 1 gives
  // "qel.post_send_hooks[0][1]".
  [[nodiscard]] std::string key_of(std::size_t index, std::string_view name) const {
    if (table_ != nullptr) return key_.empty() ? std::string(name) : key_ + "." + std::string(name);
    return key_ + "[" + std::to_string(index) + "]";
  }

 private:
  const toml::table* table_;
  const toml::array* array_;
  std::string key_;
};

// Reads TOML nodes into the Raw* structs through read() and field() overloads chosen by the
// destination type. Each read returns false on its first failure after fail() has stored the
// message, and the && chains stop there, leaving later fields unread.
class RecordReader {
 public:
  // The text of the first failure, once a read has returned false.
  [[nodiscard]] const std::string& error() const noexcept { return error_; }

  // Top-level keys other than these three are not looked at.
  bool read_document(const toml::table& document, RawConfigFile& out) {
    const RecordFields fields(&document, nullptr, "");
    return field(fields, 0, "qel", out.qel) && field(fields, 1, "identity", out.identity) &&
           field(fields, 2, "default_team", out.default_team);
  }

 private:
  // Appends the key and the node's start position to the message. A line of 0 means the node
  // carries no source position, so none is added.
  bool fail(const toml::node& at, std::string_view key, std::string message) {
    error_ = std::move(message);
    if (!key.empty()) error_.append(" for key `").append(key).append("`");
    const toml::source_position& begin = at.source().begin;
    if (begin.line != 0) {
      error_.append(" at line ").append(std::to_string(begin.line));
      error_.append(" column ").append(std::to_string(begin.column));
    }
    return false;
  }

  bool invalid_type(const toml::node& at, std::string_view key, std::string_view expected) {
    return fail(at, key, "invalid type: " + describe(at) + ", expected " + std::string(expected));
  }

  bool invalid_length(const toml::node& at, std::string_view key, std::size_t length, std::string_view record,
                      std::size_t fields) {
    return fail(at, key,
                "invalid length " + std::to_string(length) + ", expected " + std::string(record) + " with " +
                    std::to_string(fields) + (fields == 1 ? " element" : " elements"));
  }

  // A record given as a table, or as an array of at most `count` values.
  std::optional<RecordFields> open_record(const toml::node& node, std::string_view key, std::string_view record,
                                          std::size_t count) {
    // Tables are accepted with any keys, and keys with no matching field() call go unreported;
    // only arrays are checked against the field count.
    if (const auto* table = node.as_table()) return RecordFields(table, nullptr, std::string(key));
    if (const auto* array = node.as_array()) {
      // An array may be shorter than count, its missing trailing fields staying absent, but never
      // longer.
      if (array->size() > count) {
        invalid_length(node, key, array->size(), record, count);
        return std::nullopt;
      }
      return RecordFields(nullptr, array, std::string(key));
    }
    invalid_type(node, key, record);
    return std::nullopt;
  }

  // An optional field: absent stays absent.
  template <class T>
  bool field(const RecordFields& fields, std::size_t index, std::string_view name, std::optional<T>& out) {
    const toml::node* node = fields.get(index, name);
    if (node == nullptr) return true;
    // The value is read into a temporary and stored only on success, so a failed read leaves out
    // as it was.
    T value{};
    if (!read(*node, fields.key_of(index, name), value)) return false;
    out = std::move(value);
    return true;
  }

  // A list field: absent is the empty list.
  template <class T>
  bool field(const RecordFields& fields, std::size_t index, std::string_view name, std::vector<T>& out) {
    const toml::node* node = fields.get(index, name);
    // Unlike the optional overload, this reads straight into out.
    return node == nullptr || read(*node, fields.key_of(index, name), out);
  }

  bool read(const toml::node& node, std::string_view key, std::string& out) {
    const auto* text = node.as_string();
    if (text == nullptr) return invalid_type(node, key, "a string");
    out = text->get();
    return true;
  }

  bool read(const toml::node& node, std::string_view key, bool& out) {
    const auto* flag = node.as_boolean();
    if (flag == nullptr) return invalid_type(node, key, "a boolean");
    out = flag->get();
    return true;
  }

  bool read_unsigned(const toml::node& node, std::string_view key, std::uint64_t max, std::string_view type,
                     std::uint64_t& out) {
    const auto* integer = node.as_integer();
    // toml++ holds every integer as int64_t, so a negative value can arrive here; it is rejected
    // along with any value above max.
    if (integer == nullptr) return invalid_type(node, key, type);
    const std::int64_t value = integer->get();
    // For u32, 5000000000 is above 4294967295 and fails with "invalid value: integer `5000000000`,
    // expected u32"; -1 fails for both widths.
    if (value < 0 || static_cast<std::uint64_t>(value) > max) {
      return fail(node, key, "invalid value: integer `" + std::to_string(value) + "`, expected " + std::string(type));
    }
    out = static_cast<std::uint64_t>(value);
    return true;
  }

  bool read(const toml::node& node, std::string_view key, std::uint64_t& out) {
    return read_unsigned(node, key, std::numeric_limits<std::uint64_t>::max(), "u64", out);
  }

  bool read(const toml::node& node, std::string_view key, std::uint32_t& out) {
    std::uint64_t value = 0;
    if (!read_unsigned(node, key, std::numeric_limits<std::uint32_t>::max(), "u32", value)) return false;
    // The range check in read_unsigned makes this narrowing lossless.
    out = static_cast<std::uint32_t>(value);
    return true;
  }

  template <class T>
  bool read(const toml::node& node, std::string_view key, std::vector<T>& out) {
    const auto* array = node.as_array();
    if (array == nullptr) return invalid_type(node, key, "a sequence");
    // The list is rebuilt on each read, and every item's key carries its index, e.g.
    // qel.team_members[2].
    out.clear();
    out.reserve(array->size());
    for (std::size_t i = 0; i < array->size(); ++i) {
      T item{};
      if (!read(*array->get(i), std::string(key) + "[" + std::to_string(i) + "]", item)) return false;
      out.push_back(std::move(item));
    }
    return true;
  }

  bool read(const toml::node& node, std::string_view key, RawRadizSection& out) {
    // enabled is the only field, so the array form holds at most one value.
    const auto fields = open_record(node, key, "struct RawRadizSection", 1);
    return fields && field(*fields, 0, "enabled", out.enabled);
  }

  bool read(const toml::node& node, std::string_view key, RawQelSection& out) {
    const auto fields = open_record(node, key, "struct RawQelSection", kQelSectionFields);
    // The positions 0 to 9 fix the order of the array form; reordering these calls would change
    // what each array slot means.
    return fields && field(*fields, 0, "identity", out.identity) &&
           field(*fields, 1, "default_team", out.default_team) &&
           field(*fields, 2, "team_members", out.team_members) &&
           field(*fields, 3, "post_send_hooks", out.post_send_hooks) &&
           field(*fields, 4, "max_message_bytes", out.max_message_bytes) &&
           field(*fields, 5, "claude_jsonl_body_export_max_bytes", out.claude_jsonl_body_export_max_bytes) &&
           field(*fields, 6, "radiz", out.radiz) &&
           field(*fields, 7, "sweep_interval_seconds", out.sweep_interval_seconds) &&
           field(*fields, 8, "sweep_ttl_days", out.sweep_ttl_days) && field(*fields, 9, "local_host", out.local_host);
  }

  // Both fields are required, in either form; a table admits no other key.
  bool read(const toml::node& node, std::string_view key, RawPostSendHookRule& out) {
    constexpr std::string_view kRecord = "struct RawPostSendHookRule";
    if (const auto* table = node.as_table()) {
      // Unknown keys are rejected before any field is read, so a misspelled key is reported even
      // when the other fields are valid.
      for (const auto& [name, value] : *table) {
        if (name.str() != "recipient" && name.str() != "command") {
          return fail(value, key,
                      "unknown field `" + std::string(name.str()) + "`, expected `recipient` or `command`");
        }
      }
      const RecordFields fields(table, nullptr, std::string(key));
      std::optional<std::string> recipient;
      std::optional<std::vector<std::string>> command;
      if (!field(fields, 0, "recipient", recipient) || !field(fields, 1, "command", command)) return false;
      // Both absence checks come after both reads, so a type error in either field is reported
      // before a missing field.
      if (!recipient) return fail(node, key, "missing field `recipient`");
      if (!command) return fail(node, key, "missing field `command`");
      out.recipient = std::move(*recipient);
      out.command = std::move(*command);
      return true;
    }
    if (const auto* array = node.as_array()) {
      // This array form needs exactly two values, unlike the qel and radiz sections, whose arrays
      // may be shorter.
      if (array->size() != 2) return invalid_length(node, key, array->size(), kRecord, 2);
      const RecordFields fields(nullptr, array, std::string(key));
      return read(*array->get(0), fields.key_of(0, "recipient"), out.recipient) &&
             read(*array->get(1), fields.key_of(1, "command"), out.command);
    }
    return invalid_type(node, key, kRecord);
  }

  std::string error_;
};

// ---------------------------------------------------------------------------
// Discovery.

// The path without its last component, from the text alone; nothing for a
// root or the empty path. Trailing separators name no component of their own.
std::optional<std::filesystem::path> textual_parent(const std::filesystem::path& dir) {
  // Works on the native text without touching the disk. "/a/b/" trims to "/a/b" with parent "/a".
  // "/" stays "/" because of the size > 1 guard, has no relative part, and ends the walk. A
  // relative "a" gives the empty path, whose own next step returns nothing.
  std::string text = dir.native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  const std::filesystem::path trimmed(std::move(text));
  if (!trimmed.has_relative_path()) return std::nullopt;
  std::filesystem::path parent = trimmed.parent_path();
  // Each step must shorten the text, so the walk always ends.
  if (parent.native().size() >= dir.native().size()) return std::nullopt;
  return parent;
}

std::optional<std::filesystem::path> find_config_file(std::filesystem::path dir) {
  for (;;) {
    // When dir is empty this yields just ".qel.toml", a path relative to the current directory.
    std::filesystem::path candidate = dir / kConfigFileName;
    std::error_code status_error;
    // is_regular_file follows symbolic links, and a status error counts as not found, so the
    // search goes on.
    if (std::filesystem::is_regular_file(candidate, status_error)) return candidate;
    auto parent = textual_parent(dir);
    if (!parent) return std::nullopt;
    dir = std::move(*parent);
  }
}

// ---------------------------------------------------------------------------
// Loading.

QelError config_error(std::string_view text) { return QelError::make(QelErrorCode::ConfigParseFailed, text); }

// These names are looked for only so that such files fail with a dedicated error code. The record
// reader would otherwise pass over them, since table keys with no field() call are ignored.
constexpr std::string_view kRetiredMembersKey = "post_send_hook_members";
constexpr std::string_view kRetiredLegacyKeys[] = {"post_send_hook", "post_send_hook_senders",
                                                   "post_send_hook_recipients"};

Result<QelConfig> load_config_file(const std::filesystem::path& path, const platform::Environment& env) {
  const std::string shown = to_utf8_lossy(path.native());

  // Reading stops at kConfigFileMaxBytes. UTF-8 validity is checked before parsing, so invalid
  // bytes get their own message.
  auto content = platform::read_regular_file(path, kConfigFileMaxBytes);
  if (!content.ok()) return config_error("failed to read config at " + shown + ": " + io_error_text(content.error()));
  const std::string& text = *content;
  if (!is_valid_utf8(text)) {
    return config_error("failed to read config at " + shown + ": stream did not contain valid UTF-8");
  }

  toml::table document;
  try {
    // toml::parse throws on a syntax error; the catch turns the error's description and start
    // position into a ConfigParseFailed error.
    document = toml::parse(text, path.native());
  } catch (const toml::parse_error& error) {
    const toml::source_position& at = error.source().begin;
    return config_error("failed to parse config at " + shown + ": " + std::string(error.description()) +
                        " at line " + std::to_string(at.line) + " column " + std::to_string(at.column));
  }

  // The retired-key check runs only when qel is a table.
  if (const toml::table* qel = document["qel"].as_table()) {
    if (qel->contains(kRetiredMembersKey)) {
      return QelError::make(QelErrorCode::ConfigRetiredHookMembersKey,
                            "error: '" + shown + "' field 'post_send_hook_members' is no longer supported.");
    }
    for (const std::string_view key : kRetiredLegacyKeys) {
      if (qel->contains(key)) {
        return QelError::make(QelErrorCode::ConfigRetiredLegacyHookKeys,
                              "error: '" + shown +
                                  "' uses retired post-send hook keys. Use [[qel.post_send_hooks]] with recipient "
                                  "and command entries instead.");
      }
    }
  }

  RawConfigFile raw;
  RecordReader reader;
  if (!reader.read_document(document, raw)) {
    return config_error("failed to parse config at " + shown + ": " + reader.error());
  }
  // A file without a qel section validates as a section with every field absent, so all defaults
  // apply.
  RawQelSection section = raw.qel ? std::move(*raw.qel) : RawQelSection{};

  QelConfig config;
  // For "/w/.qel.toml" this is "/w"; for a file found at the current directory as ".qel.toml" it
  // is the empty path.
  config.config_root = path.parent_path();

  // The rule count is checked before any rule is validated, so an oversized list fails before any
  // hook check runs.
  if (section.post_send_hooks.size() > kMaxPostSendHookRules) {
    return config_error("invalid [[qel.post_send_hooks]] count in " + shown + ": " +
                        std::to_string(section.post_send_hooks.size()) + " exceeds the maximum of " +
                        std::to_string(kMaxPostSendHookRules));
  }

  // A qel-section value wins even when the top-level one is also set; identity gets no further
  // check.
  config.identity = section.identity ? std::move(section.identity) : std::move(raw.identity);

  // Follows the same precedence as identity, but the chosen text must also parse as a team name.
  if (const auto& team = section.default_team ? section.default_team : raw.default_team) {
    auto parsed = parse_team_name(*team);
    if (!parsed) {
      return config_error("invalid default team in " + shown + ": " +
                          std::string(message_without_recovery(parsed.error())));
    }
    config.default_team = std::move(parsed).value();
  }

  for (const std::string& member : section.team_members) {
    // Blank or white-space-only entries are skipped; the trimmed text, not the original, is parsed
    // and kept.
    const std::string_view trimmed = trim_white_space(member);
    if (trimmed.empty()) continue;
    auto parsed = parse_team_name(trimmed);
    if (!parsed) {
      return config_error("invalid [qel].team_members entry in " + shown + ": " +
                          std::string(message_without_recovery(parsed.error())));
    }
    config.team_members.push_back(std::move(parsed).value());
  }

  for (RawPostSendHookRule& raw_rule : section.post_send_hooks) {
    // A failing recipient or command check ends the load with that check's error. The command
    // check is passed the file's directory and env.
    QEL_ASSIGN_OR_RETURN(auto recipient, validate_hook_recipient(raw_rule.recipient));
    QEL_TRY(validate_hook_command(raw_rule.command, config.config_root, env));
    config.post_send_hooks.push_back(PostSendHookRule{std::move(raw_rule.command), std::move(recipient)});
  }

  config.max_message_bytes = section.max_message_bytes.value_or(kDefaultMaxMessageBytes);
  // Both zero and any value above kMaxMessageBytesLimit are rejected. An absent key gives 1048576,
  // which passes, while 2000000 fails.
  if (config.max_message_bytes == 0 || config.max_message_bytes > kMaxMessageBytesLimit) {
    return config_error("invalid [qel].max_message_bytes in " + shown + ": " +
                        std::to_string(config.max_message_bytes) + " must be between 1 and " +
                        std::to_string(kMaxMessageBytesLimit) + " bytes");
  }

  config.claude_jsonl_body_export_max_bytes =
      section.claude_jsonl_body_export_max_bytes.value_or(kDefaultBodyExportMaxBytes);
  // Zero is accepted here, unlike max_message_bytes; only the upper limit applies.
  if (config.claude_jsonl_body_export_max_bytes > kMaxMessageBytesLimit) {
    return config_error("invalid [qel].claude_jsonl_body_export_max_bytes in " + shown + ": " +
                        std::to_string(config.claude_jsonl_body_export_max_bytes) + " exceeds the maximum of " +
                        std::to_string(kMaxMessageBytesLimit) + " bytes");
  }

  // The sweep settings take their defaults when absent and get no range check.
  config.sweep_interval_seconds = section.sweep_interval_seconds.value_or(kDefaultSweepIntervalSeconds);
  config.sweep_ttl_days = section.sweep_ttl_days.value_or(kDefaultSweepTtlDays);

  if (section.local_host) {
    auto parsed = parse_host_name(*section.local_host);
    if (!parsed) {
      return config_error("invalid local_host in " + shown + ": " +
                          std::string(message_without_recovery(parsed.error())));
    }
    config.local_host = std::move(parsed).value();
  }

  // Only an explicit enabled = false turns this off. An absent radiz section or an absent enabled
  // key both give true, since an empty optional<bool> does not compare equal to false.
  config.radiz_enabled = !(section.radiz && section.radiz->enabled == false);
  return config;
}

}  // namespace

Result<std::optional<QelConfig>> load_config(const std::filesystem::path& start_directory,
                                             const platform::Environment& env) {
  // Finding no file is a success that holds no configuration; errors come only from reading the
  // file that was found.
  const auto found = find_config_file(start_directory);
  if (!found) return std::optional<QelConfig>();
  QEL_ASSIGN_OR_RETURN(auto config, load_config_file(*found, env));
  return std::optional<QelConfig>(std::move(config));
}

}  // namespace qel
