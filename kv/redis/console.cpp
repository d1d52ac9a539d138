#include "kv/redis/console.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <string_view>

#include "kv/command_line.h"
#include "kv/error.h"
#include "kv/redis/console_view.h"
#include "support/ascii.h"
#include "support/shell_words.h"

namespace qx::kv::redis {
namespace {

using RK = RespValue::Kind;

// Flags of a COMMAND INFO entry (element 2), and its subcommands (element 9).
const RespValue* info_element(const RespValue& info, std::size_t i) {
  if (info.kind != RK::Array || info.items.size() <= i) return nullptr;
  return &info.items[i];
}

bool has_item(const RespValue* list, std::string_view word) {
  if (!list) return false;
  return std::any_of(list->items.begin(), list->items.end(),
                     [&](const RespValue& item) { return to_ascii_upper(item.text) == word; });
}

// A script may write whatever its flags say, so only the scripting commands marked read-only pass.
bool writes_by_flags(const RespValue& info) {
  const RespValue* flags = info_element(info, 2);
  if (!flags) return true;  // unknown command
  for (std::string_view f : {"WRITE", "ADMIN", "PUBSUB", "MAY_REPLICATE"}) {
    if (has_item(flags, f)) return true;
  }
  return has_item(info_element(info, 6), "@SCRIPTING") && !has_item(flags, "READONLY");
}

// Asks the server what the command does; refuses anything that is not known to only read.
asio::awaitable<void> check_read_only(std::shared_ptr<Connection> conn,
                                      const std::vector<std::string>& words) {
  std::string batch;
  const std::string name = words.front();
  std::vector<std::string> ask{"COMMAND", "INFO", name};
  if (words.size() > 1) ask.push_back(name + "|" + words[1]);
  append_command(batch, ask);
  auto asking = conn->exec(std::move(batch), 1);
  auto replies = co_await std::move(asking);
  const RespValue& reply = replies.front();
  if (reply.is_error() || reply.kind != RK::Array || reply.items.empty()) throw KvError::read_only();
  const RespValue& command = reply.items[0];
  const RespValue* subcommands = info_element(command, 9);
  const bool container = subcommands && subcommands->kind == RK::Array && !subcommands->items.empty();
  if (container) {
    if (reply.items.size() < 2 || writes_by_flags(reply.items[1])) throw KvError::read_only();
  } else if (writes_by_flags(command)) {
    throw KvError::read_only();
  }
}

// What the command's reply may carry, for its first-byte allowance: the server's memory use of the keys it
// names (the server finds them, whatever the command). Nothing is known of a command without keys, or of a
// line too long to be sent twice (one that writes a large value, whose reply is short).
asio::awaitable<std::uint64_t> bytes_read_by(std::shared_ptr<Connection> conn, const std::string& ns,
                                             const std::vector<std::string>& words) {
  constexpr std::size_t kMaxAsked = 64 << 10;
  constexpr std::size_t kMaxKeys = 64;
  std::vector<std::string> ask{"COMMAND", "GETKEYS"};
  std::size_t size = 0;
  for (const auto& w : words) size += w.size();
  if (size > kMaxAsked) co_return 0;
  ask.insert(ask.end(), words.begin(), words.end());
  std::string batch;
  append_command(batch, ask);
  auto asking = conn->exec(std::move(batch), 1);
  const auto named = co_await std::move(asking);
  const RespValue& keys = named.front();
  if (keys.kind != RK::Array || keys.items.empty()) co_return 0;
  std::string measure;
  std::vector<std::string> select{"SELECT", ns};
  append_command(measure, select);
  const std::size_t n = std::min(keys.items.size(), kMaxKeys);
  for (std::size_t i = 0; i < n; ++i) {
    std::vector<std::string> usage{"MEMORY", "USAGE", keys.items[i].text};
    append_command(measure, usage);
  }
  auto measuring = conn->exec(std::move(measure), n + 1);
  const auto sizes = co_await std::move(measuring);
  // Sizes the server reports may be anything: their sum must not wrap to a small one.
  std::uint64_t total = 0;
  for (std::size_t i = 1; i < sizes.size(); ++i) total = owed_together(total, owed_by_size(sizes[i]));
  co_return total;
}

// Longer waits count as this one: nobody waits a year at a console, and a deadline this far off cannot
// overflow.
constexpr std::chrono::milliseconds kLongestWait = std::chrono::hours(24 * 365);

// A time-out in seconds as the server reads it: a decimal or hexadecimal float with an optional sign and no
// spaces, rounded up to the millisecond. None when the server refuses it (not a number, negative, out of
// range).
std::optional<std::chrono::milliseconds> seconds_timeout(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  auto format = std::chars_format::general;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    format = std::chars_format::hex;
    text.remove_prefix(2);
  }
  if (text.empty() || text[0] == '+' || text[0] == '-') return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value, format);
  if (ec != std::errc() || end != text.data() + text.size() || std::isnan(value)) return std::nullopt;
  // As the server rounds it: a negative time-out that rounds to 0 waits for ever too.
  const double ms = std::ceil((negative ? -value : value) * 1000.0);
  if (ms < 0 || ms > 9.2e18) return std::nullopt;
  if (ms >= static_cast<double>(kLongestWait.count())) return kLongestWait;
  return std::chrono::milliseconds(static_cast<std::int64_t>(ms));
}

// A time-out in milliseconds as the server reads it: a decimal integer without sign, spaces or leading
// zeros. None when the server refuses it (negative, not an integer).
std::optional<std::chrono::milliseconds> milliseconds_timeout(std::string_view text) {
  if (text.empty() || (text.size() > 1 && text[0] == '0') || text[0] < '0' || text[0] > '9') {
    return std::nullopt;
  }
  std::int64_t ms = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return std::min(std::chrono::milliseconds(ms), kLongestWait);
}

// How a blocking command's time-out is written.
enum class WaitUnit : std::uint8_t { None, Seconds, Milliseconds };

// Where the time-out is: the index of its word (1 is the first argument), or one of these.
constexpr int kLastWord = -1;
constexpr int kBlockOption = -2;  // the argument of the BLOCK option before STREAMS

// The commands the console treats apart: those that would change or block the shared connection, and the
// time-out of those that block.
struct ConsoleCommand {
  std::string_view name;
  std::string_view sub;  // a subcommand of the name, else empty for every form
  bool own_connection;   // one whose time-out is the BLOCK option needs it only when it blocks
  int timeout;
  WaitUnit unit;
};

constexpr ConsoleCommand kConsoleCommands[] = {
    {"MULTI", "", true, 0, WaitUnit::None},
    {"EXEC", "", true, 0, WaitUnit::None},
    {"DISCARD", "", true, 0, WaitUnit::None},
    {"WATCH", "", true, 0, WaitUnit::None},
    {"UNWATCH", "", true, 0, WaitUnit::None},
    {"SUBSCRIBE", "", true, 0, WaitUnit::None},
    {"PSUBSCRIBE", "", true, 0, WaitUnit::None},
    {"SSUBSCRIBE", "", true, 0, WaitUnit::None},
    {"UNSUBSCRIBE", "", true, 0, WaitUnit::None},
    {"PUNSUBSCRIBE", "", true, 0, WaitUnit::None},
    {"SUNSUBSCRIBE", "", true, 0, WaitUnit::None},
    {"MONITOR", "", true, 0, WaitUnit::None},
    {"HELLO", "", true, 0, WaitUnit::None},
    {"RESET", "", true, 0, WaitUnit::None},
    {"QUIT", "", true, 0, WaitUnit::None},
    {"AUTH", "", true, 0, WaitUnit::None},
    {"READONLY", "", true, 0, WaitUnit::None},
    {"READWRITE", "", true, 0, WaitUnit::None},
    {"SHUTDOWN", "", true, 0, WaitUnit::None},
    {"CLIENT", "REPLY", true, 0, WaitUnit::None},
    {"CLIENT", "SETNAME", true, 0, WaitUnit::None},
    {"CLIENT", "SETINFO", true, 0, WaitUnit::None},
    {"CLIENT", "TRACKING", true, 0, WaitUnit::None},
    {"CLIENT", "CACHING", true, 0, WaitUnit::None},
    {"CLIENT", "NO-EVICT", true, 0, WaitUnit::None},
    {"CLIENT", "NO-TOUCH", true, 0, WaitUnit::None},
    {"BLPOP", "", true, kLastWord, WaitUnit::Seconds},
    {"BRPOP", "", true, kLastWord, WaitUnit::Seconds},
    {"BRPOPLPUSH", "", true, kLastWord, WaitUnit::Seconds},
    {"BLMOVE", "", true, kLastWord, WaitUnit::Seconds},
    {"BZPOPMIN", "", true, kLastWord, WaitUnit::Seconds},
    {"BZPOPMAX", "", true, kLastWord, WaitUnit::Seconds},
    {"BLMPOP", "", true, 1, WaitUnit::Seconds},
    {"BZMPOP", "", true, 1, WaitUnit::Seconds},
    {"WAIT", "", true, 2, WaitUnit::Milliseconds},
    {"WAITAOF", "", true, 3, WaitUnit::Milliseconds},
    {"XREAD", "", true, kBlockOption, WaitUnit::Milliseconds},
    {"XREADGROUP", "", true, kBlockOption, WaitUnit::Milliseconds},
};

const ConsoleCommand* find_command(const std::vector<std::string>& words) {
  if (words.empty()) return nullptr;
  const std::string name = to_ascii_upper(words.front());
  const std::string sub = words.size() > 1 ? to_ascii_upper(words[1]) : std::string();
  for (const ConsoleCommand& command : kConsoleCommands) {
    if (command.name == name && (command.sub.empty() || command.sub == sub)) return &command;
  }
  return nullptr;
}

// The index of the BLOCK option's argument among XREAD's or XREADGROUP's options before STREAMS, as the
// server reads them (a stream or group may be called BLOCK); the last one given counts.
std::optional<std::size_t> block_argument(const std::vector<std::string>& words) {
  const bool group = to_ascii_upper(words.front()) == "XREADGROUP";
  std::optional<std::size_t> at;
  for (std::size_t i = 1; i + 1 < words.size(); ++i) {
    const std::string option = to_ascii_upper(words[i]);
    if (option == "STREAMS") break;
    if (option == "BLOCK") {
      at = ++i;
    } else if (option == "COUNT") {
      ++i;
    } else if (option == "GROUP" && group) {
      i += 2;
    }
  }
  return at;
}

// The reply is kept as it came, for its structured text, made only when asked. A list or set is read
// again from its bytes, its view written as its items come; any other reply is moved into the view, never
// copied.
RunCommandResult result_of(RespValue reply, WireBytes wire, KeptReplies& kept) {
  if (reply.is_ok()) return {Done{}};
  RedisCommandResult result;
  if (is_long_list(wire)) {
    result.written = written_list_view(wire);
  } else {
    // Its value came without the elements of its outermost aggregate.
    if (reply.kind == RK::Array || reply.kind == RK::Set || reply.kind == RK::Map || reply.kind == RK::Push ||
        reply.kind == RK::Attribute) {
      reply = whole_reply(wire);
    }
    result.response = response_view(to_raw_value(std::move(reply)));
  }
  result.reply = kept.keep(std::move(wire));
  return {std::move(result)};
}

}  // namespace

bool needs_own_connection(const std::vector<std::string>& words) {
  const ConsoleCommand* command = find_command(words);
  if (!command) return false;
  return command->timeout == kBlockOption ? block_argument(words).has_value() : command->own_connection;
}

std::optional<std::chrono::milliseconds> blocking_wait(const std::vector<std::string>& words) {
  const ConsoleCommand* command = find_command(words);
  if (!command || command->unit == WaitUnit::None) return std::nullopt;
  std::optional<std::size_t> at;
  if (command->timeout == kBlockOption) {
    at = block_argument(words);
  } else if (command->timeout == kLastWord) {
    // The keys come first: a command of its name alone and a time-out has no key.
    if (words.size() > 2) at = words.size() - 1;
  } else if (static_cast<std::size_t>(command->timeout) < words.size()) {
    at = static_cast<std::size_t>(command->timeout);
  }
  if (!at) return std::nullopt;
  return command->unit == WaitUnit::Seconds ? seconds_timeout(words[*at]) : milliseconds_timeout(words[*at]);
}

asio::awaitable<RunCommandResult> run_console_command(std::shared_ptr<Connection> conn, std::string ns,
                                                      std::string line, bool readonly, KeptReplies& kept) {
  auto words = split_shell_words(line);
  if (!words) throw KvError::command(KvCommandError::parse_failed());
  if (words->empty()) throw KvError::command(KvCommandError::empty());
  if (unicode_upper(words->front()) == "SELECT") {
    throw KvError::custom(
        "The 'SELECT' command has been disabled, please select directly from the database list.");
  }
  if (readonly) {
    auto checking = check_read_only(conn, *words);
    co_await std::move(checking);
  }
  // A wait for ever (0) is left by the user's stop, which closes the command's own connection.
  auto held = blocking_wait(*words);
  if (held && held->count() == 0) held = kLongestWait;
  auto measuring = bytes_read_by(conn, ns, *words);
  const std::uint64_t owed = co_await std::move(measuring);
  std::string batch;
  std::vector<std::string> select{"SELECT", ns};
  append_command(batch, select);
  append_command(batch, *words);

  std::vector<RespValue> replies;
  WireBytes wire;  // the command's reply as it came
  if (needs_own_connection(*words)) {
    auto opening = open_redis_stream(conn->endpoint());
    net::StreamPtr stream = co_await std::move(opening);
    RespReader reader;
    std::exception_ptr failure;
    try {
      auto exchanging = exchange_once(*stream, reader, batch, 2, conn->endpoint().waits, owed,
                                      held.value_or(std::chrono::milliseconds{0}), &wire);
      replies = co_await std::move(exchanging);
    } catch (...) {
      failure = std::current_exception();
    }
    stream->close();
    if (failure) std::rethrow_exception(failure);
  } else {
    auto sending = conn->exec(std::move(batch), 2, owed, &wire);
    replies = co_await std::move(sending);
  }
  check_replies(replies);
  RespValue reply = std::move(replies[1]);
  replies.clear();
  co_return result_of(std::move(reply), std::move(wire), kept);
}

}  // namespace qx::kv::redis
