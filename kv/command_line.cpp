/*
 * Turns a console line into a typed command and narrows a listed page to the keys a search wants.
 * The line is split into shell words, the first word is lower-cased to choose the verb, and the
 * number of remaining words is checked before they are moved into the command. Refusals are thrown
 * as KvCommandError, so a returned search holds either no pattern or one that compiled.
 */
#include "kv/command_line.h"

#include <glib.h>
#include <re2/re2.h>

#include "kv/error.h"
#include "support/shell_words.h"
#include "support/tilde.h"

namespace qx::kv {
namespace {

using GString = std::unique_ptr<gchar, decltype(&g_free)>;

std::string cased(std::string_view word, gchar* (*change)(const gchar*, gssize)) {
  // GLib wants valid UTF-8; split words of a line taken as text always are, but keep bytes as they are.
  if (!g_utf8_validate(word.data(), static_cast<gssize>(word.size()), nullptr)) return std::string(word);
  // The casing call returns a new string that the caller must free with g_free; the owner frees it
  // even if the copy below throws.
  GString out(change(word.data(), static_cast<gssize>(word.size())), &g_free);
  return out ? std::string(out.get()) : std::string(word);
}

}  // namespace

std::string unicode_lower(std::string_view word) {
  return cased(word, &g_utf8_strdown);
}
std::string unicode_upper(std::string_view word) {
  return cased(word, &g_utf8_strup);
}

KvCommand parse_kv_command(std::string_view line) {
  auto words = split_shell_words(line);
  if (!words) throw KvCommandError::parse_failed();
  if (words->empty()) throw KvCommandError::empty();
  const std::string verb = unicode_lower(words->front());
  // Skipping the verb with begin() + 1 relies on the empty check above.
  std::vector<std::string> args(std::make_move_iterator(words->begin() + 1),
                                std::make_move_iterator(words->end()));
  const std::size_t n = args.size();
  if (verb == "get" || verb == "delete") {
    if (n != 1) throw KvCommandError::wrong_arg_count(1, n);
    if (verb == "get") return GetCommand{std::move(args[0])};
    return DeleteCommand{std::move(args[0])};
  }
  if (verb == "search") {
    if (n != 1 && n != 2) throw KvCommandError::wrong_arg_range(1, 2, n);
    SearchCommand search{std::move(args[0]), nullptr};
    if (n == 2) {
      RE2::Options options;
      // A bad pattern is reported by the throw below, so RE2 need not log it too.
      options.set_log_errors(false);
      auto pattern = std::make_shared<re2::RE2>(args[1], options);
      if (!pattern->ok()) throw KvCommandError::invalid_pattern(pattern->error());
      search.pattern = std::move(pattern);
    }
    return search;
  }
  if (verb == "set") {
    if (n != 2 && n != 3) throw KvCommandError::wrong_arg_range(2, 3, n);
    // The count decides before the word "from" is looked at: `set k from` stores the text "from",
    // while `set k from ~/a` reads a path.
    if (n == 2) {
      return SetCommand{std::move(args[0]), InputValue{GenericValue{std::move(args[1])}}};
    }
    if (unicode_lower(args[1]) != "from") throw KvCommandError::set_syntax();
    InputValue file;
    file.value.emplace<InputValue::Path>(expand_tilde(args[2]));
    return SetCommand{std::move(args[0]), std::move(file)};
  }
  throw KvCommandError::unknown_command(verb);
}

std::vector<std::string> filter_search_keys(const KeysPage& page, const re2::RE2* pattern) {
  std::vector<std::string> out;
  for (const Key& key : page.keys) {
    if (!pattern || RE2::PartialMatch(key.str(), *pattern)) out.push_back(key.str());
  }
  // Added even when no key matched, so a lone "..." means later pages may still hold matches.
  if (page.cursor) out.emplace_back("...");
  return out;
}

}  // namespace qx::kv
