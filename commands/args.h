#pragma once
// Reading a call's named arguments. Every reader names the command and key in its error
// ("invalid args `key` for command `name`: reason"); the reasons are the JSON engine's. Commands read
// their arguments one at a time in declared order, so the first failing one is the one reported.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/call.h"
#include "commands/error.h"
#include "json/source.h"
#include "settings/config.h"

namespace qx::commands {

class Args {
 public:
  explicit Args(const Call& call) : call_(call) {}

  // The member stored under key; throws the bytes-payload or missing-key argument error.
  const nlohmann::json& find(std::string_view key) const;

  std::string text(std::string_view key) const;
  // The same text, borrowed from the payload (which the call owns).
  std::string_view borrowed_text(std::string_view key) const;
  // False when the member is absent or null; a raw-bytes payload counts as present (reading it fails).
  bool present(std::string_view key) const;
  // Absent or null: none. A raw-bytes payload still fails.
  std::optional<std::string> optional_text(std::string_view key) const;
  bool boolean(std::string_view key) const;
  std::uint32_t u32(std::string_view key) const;
  std::int32_t i32(std::string_view key) const;
  std::int64_t i64(std::string_view key) const;
  std::vector<std::string> texts(std::string_view key) const;
  nlohmann::json object(std::string_view key) const;
  nlohmann::json array(std::string_view key) const;
  settings::SqlDatabaseKind sql_kind(std::string_view key) const;

  // A record read by `read` from the parsed value; any exception it throws becomes this argument's error
  // with the exception's text as the reason.
  template <class F>
  auto record(std::string_view key, F read) const -> decltype(read(std::declval<const nlohmann::json&>())) {
    const nlohmann::json& value = find(key);
    try {
      return read(value);
    } catch (const std::exception& e) {
      throw fail(key, e.what());
    }
  }
  // A record read from a json::Source over the value (records described by the JSON engine's tables).
  template <class F>
  auto from_source(std::string_view key, F read) const {
    return record(key, [&](const nlohmann::json& value) { return read_from_source(value, read); });
  }

  CommandError fail(std::string_view key, std::string_view reason) const {
    return CommandError::argument(call_.name, key, reason);
  }

 private:
  template <class F>
  static auto read_from_source(const nlohmann::json& value, F& read);

  template <class T>
  T integer(std::string_view key, std::string_view expected) const;
  std::string_view borrowed_text(std::string_view key, std::string_view expected) const;

  const Call& call_;
};

}  // namespace qx::commands

#include "json/tree_source.h"

namespace qx::commands {

template <class F>
auto Args::read_from_source(const nlohmann::json& value, F& read) {
  json::TreeSource source(json::Form::Parsed, value);
  return read(static_cast<json::Source&>(source));
}

}  // namespace qx::commands
