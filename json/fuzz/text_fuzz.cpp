// Fuzzes the text reader over a small schema that uses every feature of the table engine: records in
// object and array form, defaults, optional values, ports, enumerations, a union with a data-less
// variant and buffered options. Also checks that skipping accepts whatever a reference parser does.

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <variant>

#include "json/record.h"
#include "json/testing/pieces.h"
#include "json/text_source.h"
#include "json/tree_source.h"

namespace fz {
struct Inner {
  std::string name;
  std::optional<std::uint16_t> port;
  bool operator==(const Inner&) const = default;
};
struct Nothing {
  bool operator==(const Nothing&) const = default;
};
struct Payload {
  std::variant<Nothing, Inner> value;
  bool operator==(const Payload&) const = default;
};
enum class Mode { A, B };
struct Outer {
  Mode mode = Mode::A;
  std::optional<std::string> text;
  bool flag = false;
  Payload payload;
  std::optional<Inner> inner;
  bool operator==(const Outer&) const = default;
};
}  // namespace fz

namespace qx::json {
template <>
struct Describe<fz::Inner> {
  static const RecordDesc<fz::Inner>& record() {
    using F = Fields<fz::Inner>;
    static const RecordDesc<fz::Inner> d{
        "struct Inner",
        "struct Inner with 2 elements",
        {F::required<&fz::Inner::name>("name"), F::optional<&fz::Inner::port>("port")}};
    return d;
  }
};
template <>
struct Describe<fz::Payload> {
  static const TaggedDesc& tagged() {
    static constexpr std::string_view kNames[] = {"none", "inner"};
    static constexpr int kVariants[] = {0, 1};
    static constexpr std::string_view kUnit[] = {"unit variant Payload::None", ""};
    static const TaggedDesc d{"adjacently tagged enum Payload", {kNames, kVariants, 2}, kNames, kUnit};
    return d;
  }
};
template <>
struct Describe<fz::Mode> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"A", "B"};
    static constexpr int kVariants[] = {0, 1};
    static const EnumDesc d{{kNames, kVariants, 2}, kNames};
    return d;
  }
};
template <>
struct Describe<fz::Outer> {
  static const RecordDesc<fz::Outer>& record() {
    using F = Fields<fz::Outer>;
    using O = fz::Outer;
    static const RecordDesc<O> d{
        "struct Outer",
        "struct Outer with 5 elements",
        {F::required<&O::mode>("mode"), F::optional<&O::text>("text"), F::defaulted<&O::flag>("flag"),
         F::required<&O::payload>("payload"), F::optional<&O::inner>("inner")}};
    return d;
  }
};
}  // namespace qx::json

using namespace qx::json;

namespace {

using qx::json::testing::Pieces;

// The value read, or the error's text with its position.
template <class Read>
std::optional<fz::Outer> read_outer(Source& s, std::string& error, Read finish) {
  try {
    fz::Outer o = read_value<fz::Outer>(s);
    finish();
    return o;
  } catch (const Error& e) {
    error = e.what();
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Whatever reads must write and read back to the same value.
  try {
    TextSource s(text);
    fz::Outer o = read_value<fz::Outer>(s);
    s.finish();
    std::string out;
    Writer w(out);
    write_value(w, o);
    TextSource again(out);
    if (!(read_value<fz::Outer>(again) == o)) std::abort();
  } catch (const Error&) {
  }

  // Pulled in pieces (their size from the first byte), the text reads and fails exactly as whole.
  if (size > 0) {
    std::string whole_error, piece_error;
    TextSource whole(text);
    const auto whole_value = read_outer(whole, whole_error, [&] { whole.finish(); });
    Pieces pieces(text, data[0] % 19 + 1);
    TextSource streamed(pieces);
    const auto piece_value = read_outer(streamed, piece_error, [&] { streamed.finish(); });
    if (whole_value != piece_value || whole_error != piece_error) std::abort();
  }

  // The same input buffered first, and as a parsed value.
  try {
    TextSource s(text);
    auto held = s.buffer();
    s.finish();
    read_value<fz::Outer>(*held);
  } catch (const Error&) {
  }
  bool skipped = true;
  try {
    TextSource s(text);
    s.skip();
    s.finish();
  } catch (const Error&) {
    skipped = false;
  }
  auto parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_discarded()) {
    // Strict JSON that the reference parser accepts must be skippable (it stops at a NUL byte).
    if (!skipped && text.find('\0') == std::string_view::npos) std::abort();
    try {
      TreeSource t(Form::Parsed, parsed);
      read_value<fz::Outer>(t);
    } catch (const Error&) {
    }
  }
  return 0;
}
