/*
 * Runs one console line against a store, from text to result. The line is parsed first, then a
 * write is refused on a read-only connection, and after that the one matching store operation is
 * started and awaited. Its outcome is put into the result alternative that fits the command.
 */
#include "kv/command_run.h"

#include "kv/command_line.h"

namespace qx::kv {
namespace {

constexpr std::uint64_t kSearchLimit = 1000;

}  // namespace

asio::awaitable<RunCommandResult> run_kv_command_line(const KvDatabase& store, std::string ns,
                                                      std::string line, bool readonly,
                                                      std::function<KvInput(InputValue)> input_of) {
  KvCommand parsed;
  try {
    parsed = parse_kv_command(line);
  } catch (const KvCommandError& e) {
    // Rewrapped with the same text, so a refused line reaches the caller as a KvError like the
    // store's own failures.
    throw KvError::command(e);
  }
  const bool writes =
      std::holds_alternative<SetCommand>(parsed) || std::holds_alternative<DeleteCommand>(parsed);
  // Must come before the branches below, which call `input_of` and start the store operation.
  if (readonly && writes) throw KvError::read_only();
  RunCommandResult result;
  if (auto* search = std::get_if<SearchCommand>(&parsed)) {
    // One page is asked for and its cursor is not followed; the pattern filters that page
    // afterwards, so fewer keys than the limit may remain.
    auto listing = store.keys(std::move(ns), std::nullopt, kSearchLimit, search->prefix);
    const KeysPage page = co_await std::move(listing);
    result.value.emplace<RunCommandResult::Keys>(filter_search_keys(page, search->pattern.get()));
  } else if (auto* get_line = std::get_if<GetCommand>(&parsed)) {
    // Kept as a local because the result needs the key too; it is moved out once the get has
    // finished.
    Key key = Key::text(get_line->key);
    auto getting = store.get(std::move(ns), key);
    KvOutput output = co_await std::move(getting);
    result.value.emplace<RunCommandResult::Get>(GetResult{std::move(key), std::move(output)});
  } else if (auto* set_line = std::get_if<SetCommand>(&parsed)) {
    auto setting = store.set(std::move(ns), Key::text(set_line->key), input_of(std::move(set_line->value)));
    co_await std::move(setting);
    result.value.emplace<RunCommandResult::Done>();
  } else {
    auto removing = store.remove(std::move(ns), Key::text(std::get<DeleteCommand>(parsed).key));
    co_await std::move(removing);
    result.value.emplace<RunCommandResult::Done>();
  }
  co_return result;
}

}  // namespace qx::kv
