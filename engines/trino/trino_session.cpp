/*
 * Carries the session changes that a reply announces in its headers over into the headers kept for
 * later requests. Control enters at apply_session_updates, which copies single-valued headers
 * across and treats the session, role and prepared-statement headers as comma-separated lists of
 * form-encoded name=value entries. Writes pass through insert_session_header, so a value with a
 * forbidden control byte leaves the stored header as it was. List entries are merged in before
 * others are removed, so a name that one reply both sets and clears ends up absent.
 */
#include "engines/trino/trino_session.h"

#include <algorithm>

#include "httpsql/http_common.h"
#include "httpsql/text.h"
#include "net/url_encode.h"

namespace qx::engines {
namespace {

std::string name_of(TrinoFamily family, std::string_view rest) {
  return std::string(family == TrinoFamily::Trino ? "X-Trino-" : "X-Presto-") + std::string(rest);
}

// The decoded name of the first form-urlencoded pair, or nullopt when there is none.
std::optional<std::string> first_pair_name(std::string_view text) {
  auto pairs = net::parse_form(text);
  if (pairs.empty()) return std::nullopt;
  return std::move(pairs.front().first);
}

// The pieces are views into text, which has to outlive them. Empty pieces are kept: a=1,,b=2 gives
// three, and an empty text gives one empty piece.
std::vector<std::string_view> split_commas(std::string_view text) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto comma = text.find(',');
    pieces.push_back(text.substr(0, comma));
    if (comma == std::string_view::npos) return pieces;
    text.remove_prefix(comma + 1);
  }
}

std::string join(const std::vector<std::string>& pieces) {
  std::string out;
  for (const auto& p : pieces) {
    if (!out.empty()) out += ',';
    out += p;
  }
  return out;
}

}  // namespace

std::optional<std::string> SessionHeaders::get(std::string_view name) const {
  for (const auto& [n, v] : fields_) {
    if (net::header_name_equal(n, name)) return v;
  }
  return std::nullopt;
}

void SessionHeaders::set(std::string_view name, std::string value) {
  for (auto& [n, v] : fields_) {
    if (net::header_name_equal(n, name)) {
      // The entry keeps its place and the spelling its name was first stored with; only the value
      // changes.
      v = std::move(value);
      return;
    }
  }
  fields_.emplace_back(std::string(name), std::move(value));
}

std::optional<std::string> SessionHeaders::remove(std::string_view name) {
  for (auto it = fields_.begin(); it != fields_.end(); ++it) {
    if (net::header_name_equal(it->first, name)) {
      std::string value = std::move(it->second);
      fields_.erase(it);
      return value;
    }
  }
  return std::nullopt;
}

bool insert_session_header(SessionHeaders& headers, std::string_view name, std::string value) {
  if (!httpsql::header_value_allowed(value)) return false;
  headers.set(name, std::move(value));
  return true;
}

void build_session_header_value(SessionHeaders& headers, std::string_view name,
                                const std::vector<std::string_view>& values) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (auto value : values) {
    if (!httpsql::visible_ascii(value)) continue;
    // Only the first pair of each value counts, and a value without one is passed over.
    auto parsed = net::parse_form(value);
    if (parsed.empty()) continue;
    pairs.push_back(std::move(parsed.front()));
  }
  if (pairs.empty()) return;
  // Each name's last pair, in the order of those last occurrences.
  std::vector<std::pair<std::string, std::string>> last;
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    // With a=1, b=2, a=3 the first a is passed over because a later one exists, which leaves b=2,
    // a=3.
    const bool later = std::any_of(pairs.begin() + static_cast<std::ptrdiff_t>(i) + 1, pairs.end(),
                                   [&](const auto& p) { return p.first == pairs[i].first; });
    if (!later) last.push_back(pairs[i]);
  }
  std::vector<std::string> pieces;
  // A stored value with bytes outside visible ASCII is not merged: the header is then rebuilt from
  // the new pairs alone.
  if (auto current = headers.get(name); current && httpsql::visible_ascii(*current)) {
    for (auto piece : split_commas(*current)) {
      auto piece_name = first_pair_name(piece);
      if (!piece_name) continue;
      const bool replaced =
          std::any_of(last.begin(), last.end(), [&](const auto& p) { return p.first == *piece_name; });
      // Surviving entries keep their encoded text as it stands and come ahead of the new ones:
      // a=1,b=2 with a new a=3 becomes b=2,a=3.
      if (!replaced) pieces.emplace_back(piece);
    }
  }
  for (const auto& [n, v] : last) {
    std::string entry;
    // Form encoding turns a comma inside a name or value into %2C, so the entry is not split apart
    // when the list is next read.
    net::append_form_pair(entry, n, v);
    pieces.push_back(std::move(entry));
  }
  insert_session_header(headers, name, join(pieces));
}

void remove_session_header_entries(SessionHeaders& headers, std::string_view name,
                                   const std::vector<std::string>& names) {
  if (names.empty()) return;
  auto current = headers.get(name);
  if (!current || !httpsql::visible_ascii(*current)) return;
  std::vector<std::string> kept;
  for (auto piece : split_commas(*current)) {
    auto piece_name = first_pair_name(piece);
    // An entry with no readable name cannot match and stays, whereas the merge above drops it.
    if (!piece_name || std::find(names.begin(), names.end(), *piece_name) == names.end())
      kept.emplace_back(piece);
  }
  if (kept.empty()) {
    headers.remove(name);
    return;
  }
  insert_session_header(headers, name, join(kept));
}

void apply_session_updates(TrinoFamily family, SessionHeaders& headers, const net::HttpHeaders& reply) {
  const bool trino = family == TrinoFamily::Trino;
  // Every update is a header of the family's prefix, which most replies (each page of a result) carry none
  // of: those are passed over without a lookup per update.
  const std::string_view prefix = trino ? "X-Trino-" : "X-Presto-";
  const bool any = std::any_of(reply.fields().begin(), reply.fields().end(), [&](const auto& field) {
    return field.first.size() > prefix.size() &&
           net::header_name_equal(std::string_view(field.first).substr(0, prefix.size()), prefix);
  });
  if (!any) return;
  const auto header = [&](std::string_view rest) { return name_of(family, rest); };
  const auto first = [&](std::string_view rest) { return reply.first(header(rest)); };
  const auto copy_first = [&](std::string_view from, std::string_view to) {
    if (auto v = first(from)) insert_session_header(headers, header(to), std::string(*v));
  };

  copy_first("Set-Catalog", "Catalog");
  copy_first("Set-Schema", "Schema");
  if (trino) {
    copy_first("Set-Path", "Path");
    // With User alice, a reply naming bob moves alice to Original-User and stores bob as User.
    // Without a stored User, Original-User is left alone.
    if (auto user = first("Set-Authorization-User")) {
      if (auto was = headers.remove(header("User")))
        insert_session_header(headers, header("Original-User"), *was);
      insert_session_header(headers, header("User"), std::string(*user));
    }
    // The reverse step: Original-User becomes User again and is removed. Without a stored
    // Original-User, User stays as it is, but the original roles go either way.
    if (first("Reset-Authorization-User")) {
      if (auto was = headers.remove(header("Original-User")))
        insert_session_header(headers, header("User"), *was);
      headers.remove(header("Original-Roles"));
    }
  }
  copy_first("Started-Transaction-Id", "Transaction-Id");
  // Checked after the start header, so a reply with both ends in NONE.
  if (first("Clear-Transaction-Id")) insert_session_header(headers, header("Transaction-Id"), "NONE");
  if (trino) {
    std::string joined;
    for (auto v : reply.all(header("Set-Original-Roles"))) {
      if (!httpsql::visible_ascii(v)) continue;
      if (!joined.empty()) joined += ',';
      joined += v;
    }
    if (!joined.empty()) {
      // New roles are appended to the stored ones, not merged by name: r1 stored and r2, r3 sent
      // give r1,r2,r3.
      auto current = headers.get(header("Original-Roles"));
      insert_session_header(headers, header("Original-Roles"), current ? *current + "," + joined : joined);
    }
  }
  build_session_header_value(headers, header("Session"), reply.all(header("Set-Session")));
  build_session_header_value(headers, header("Role"), reply.all(header("Set-Role")));
  build_session_header_value(headers, header("Prepared-Statement"), reply.all(header("Added-Prepare")));

  std::vector<std::string> cleared;
  for (auto v : reply.all(header("Clear-Session"))) {
    // These names are trimmed but not form-decoded, then compared with the decoded names of the
    // stored entries.
    if (httpsql::visible_ascii(v)) cleared.emplace_back(httpsql::trim_white_space(v));
  }
  remove_session_header_entries(headers, header("Session"), cleared);
  std::vector<std::string> deallocated;
  for (auto v : reply.all(header("Deallocated-Prepare"))) {
    // A deallocated name is form-decoded first, as the stored entry names are for the comparison.
    if (httpsql::visible_ascii(v)) deallocated.push_back(first_pair_name(v).value_or(std::string()));
  }
  remove_session_header_entries(headers, header("Prepared-Statement"), deallocated);
}

}  // namespace qx::engines
