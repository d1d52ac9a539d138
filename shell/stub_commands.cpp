/*
 * Answers a fixed set of page commands by name: some just send back their input or a set failure,
 * some are passed to app_, and the others store or read values kept in this object. invoke parses
 * the arguments once, then walks a chain of name comparisons. Each branch hands its answer to
 * done, or passes done on, and returns at once, because a reply may be given only once.
 */
#include "shell/stub_commands.h"

#include <nlohmann/json.hpp>

namespace qx::shell {
namespace {

using json = nlohmann::json;
const JsonReply kNull{"null"};

ErrorReply argument_error(const std::string& command, const std::string& what) {
  return {"invalid args for command " + command + ": " + what};
}

}  // namespace

void StubCommandSink::invoke(const std::string& label, const std::string& command,
                             const std::string& args_json, ReplyFn done) {
  // An empty body counts as {}. The last argument turns parser exceptions off, so bad text comes
  // back as a discarded value; this line stands outside the try block and nothing here would catch
  // a throw.
  json args = json::parse(args_json.empty() ? std::string("{}") : args_json, nullptr, false);
  if (args.is_discarded() || !args.is_object())
    return done(argument_error(command, "arguments must be an object"));
  // An absent key and an explicit null both give nullopt; a value that is not a string makes get
  // throw, which the catch below answers as an argument error.
  const auto optional_string = [&](const char* key) -> std::optional<std::string> {
    if (!args.contains(key) || args[key].is_null()) return std::nullopt;
    return args[key].get<std::string>();
  };
  const auto as_reply = [](const std::optional<std::string>& error) -> CommandReply {
    if (error) return ErrorReply{*error};
    return kNull;
  };
  try {
    if (command == "ping") {
      return done(JsonReply{json{{"pong", true}, {"label", label}, {"args", args}}.dump()});
    } else if (command == "echo_bytes") {
      // Copies from the raw request text, not the parsed value, so spacing and key order come back
      // as sent.
      return done(BytesReply{
          ByteBuffer(std::span(reinterpret_cast<const std::uint8_t*>(args_json.data()), args_json.size()))});
    } else if (command == "fail") {
      return done(ErrorReply{"failed as asked"});
    } else if (command == "show_connections_window") {
      return done(as_reply(app_.show_connections_window()));
    } else if (command == "show_settings_window") {
      return done(as_reply(app_.show_settings_window(optional_string("tab"))));
    } else if (command == "show_backup_window" || command == "new_database_window") {
      if (!args.contains("connection")) return done(argument_error(command, "missing key `connection`"));
      // read_connection_item takes text, so the nested value is written out again; what it throws
      // on a malformed record ends in the catch below.
      const auto item = read_connection_item(args["connection"].dump());
      if (command == "show_backup_window") return done(as_reply(app_.show_backup_window(item)));
      if (!args.contains("closeConnectionsWindow") || !args["closeConnectionsWindow"].is_boolean() ||
          !args.contains("reopenIfExists") || !args["reopenIfExists"].is_boolean())
        return done(argument_error(command, "closeConnectionsWindow and reopenIfExists must be booleans"));
      // The callback holds copies of done and as_reply, so it stays valid if it runs after invoke
      // has returned.
      return app_.new_database_window(
          item, args["closeConnectionsWindow"].get<bool>(), args["reopenIfExists"].get<bool>(),
          [done, as_reply](std::optional<std::string> error) { done(as_reply(error)); });
    } else if (command == "get_theme") {
      return done(JsonReply{json(std::string(theme_name(app_.get_theme()))).dump()});
    } else if (command == "set_theme") {
      // A theme that is missing or not a string is passed on as an empty name, leaving the
      // decision to parse_theme.
      const auto name =
          args.contains("theme") && args["theme"].is_string() ? args["theme"].get<std::string>() : "";
      const auto theme = parse_theme(name);
      if (!theme)
        return done(argument_error(
            command, "unknown variant `" + name + "`, expected one of `auto`, `light`, `dark`"));
      return done(as_reply(app_.set_theme(*theme)));
    } else if (command == "set_connections_search") {
      std::lock_guard lock(search_lock_);
      // A missing key stores empty text, but a present value that is not a string throws and
      // leaves the old search as it was.
      search_ = args.value("value", std::string());
      return done(kNull);
    } else if (command == "get_connections_search") {
      std::lock_guard lock(search_lock_);
      return done(JsonReply{json(search_).dump()});
    } else if (command == "set_app_update_available") {
      if (!args.contains("available") || !args["available"].is_boolean())
        return done(argument_error(command, "`available` must be a boolean"));
      // Stored as 1 for true and 2 for false; the getter answers null for 0, which is never stored
      // here.
      update_available_ = args["available"].get<bool>() ? 1 : 2;
      return done(kNull);
    } else if (command == "get_app_update_available") {
      const auto value = update_available_.load();
      return done(JsonReply{value == 0 ? "null" : value == 1 ? "true" : "false"});
    } else if (command == "set_wait_app_restart") {
      wait_restart_ = true;
      return done(kNull);
    } else if (command == "get_wait_app_restart") {
      return done(JsonReply{wait_restart_ ? "true" : "false"});
    }
  } catch (const std::exception& e) {
    return done(argument_error(command, e.what()));
  }
  // Reached only when no name matched, since each branch above returns.
  done(ErrorReply{"unknown command: " + command});
}

}  // namespace qx::shell
