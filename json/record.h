#pragma once
// Records, tagged unions and enumerations described by tables. A type opts in by specialising
// Describe<T> with one of:
//   static const RecordDesc<T>& record();   a record: object or array of fields
//   static const TaggedDesc& tagged();      a union {"type":name,"options":payload} (the payload key
//                                           is per type); T is a std::variant or has one as its
//                                           member `value`, one alternative per variant
//   static const EnumDesc& names();         an enumeration without data, written as its name
//   static T read(Source&); static void write(Writer&, const T&);   a value read and written by hand
// read_value<T> and write_value<T> then read T from any Source and write it compactly.

#include <concepts>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "json/source.h"
#include "json/writer.h"

namespace qx::json {

template <class T>
struct Describe;

enum class Presence : std::uint8_t {
  Required,   // missing key: "missing field"
  Optional,   // missing key: absent (the member's type is std::optional)
  Defaulted,  // missing key, or missing array element: the value the record is constructed with
};

template <class R>
struct FieldDesc {
  std::string_view key;
  Presence presence;
  void (*read)(Source&, R&);
  void (*write)(Writer&, const R&);
};

template <class R>
struct RecordDesc {
  std::string_view expect;         // "struct SqliteConfig", "struct variant SshAuth::Key"
  std::string_view length_expect;  // "struct SqliteConfig with 3 elements"; empty: no array form
  std::vector<FieldDesc<R>> fields;
};

struct TaggedDesc {
  std::string_view expect;  // "adjacently tagged enum SshAuth"
  VariantNames names;
  std::span<const std::string_view> written;      // per variant: the name written in "type"
  std::span<const std::string_view> unit_expect;  // per variant: "unit variant U::V" for data-less ones
  std::string_view payload_key = "options";
};

struct EnumDesc {
  VariantNames names;
  std::span<const std::string_view> written;
};

template <class T>
concept RecordType = requires {
  Describe<T>::record();
};
template <class T>
concept TaggedType = requires {
  Describe<T>::tagged();
};
template <class T>
concept EnumType = requires {
  Describe<T>::names();
};
template <class T>
concept CustomType = requires(Source& s, Writer& w, const T& v) {
  { Describe<T>::read(s) } -> std::same_as<T>;
  Describe<T>::write(w, v);
};

// A tagged type's alternatives: the type itself when it is a std::variant, else its member `value`.
template <class T>
struct is_variant : std::false_type {};
template <class... A>
struct is_variant<std::variant<A...>> : std::true_type {};

template <class U>
auto& alternatives(U& u) {
  if constexpr (is_variant<std::remove_const_t<U>>::value) {
    return u;
  } else {
    return u.value;
  }
}
template <class U>
using alternatives_t = std::remove_reference_t<decltype(alternatives(std::declval<U&>()))>;

// An alternative without data, written without payload; an empty struct described as a record is
// still a record.
template <class A>
inline constexpr bool kUnitAlternative = std::is_empty_v<A> && !RecordType<A>;

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};

inline constexpr std::string_view kExpectString = "a string";
inline constexpr std::string_view kExpectBool = "a boolean";
inline constexpr std::string_view kExpectU16 = "u16";
inline constexpr std::string_view kExpectU8 = "u8";
inline constexpr std::string_view kExpectU64 = "u64";
inline constexpr std::string_view kExpectI64 = "i64";

std::uint16_t read_u16(Source& s);
std::uint8_t read_u8(Source& s);
std::uint64_t read_u64(Source& s);
std::int64_t read_i64(Source& s);

template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
std::vector<T> read_list(Source& s);
template <class T>
void write_list(Writer& w, const std::vector<T>& items);

template <class T>
T read_value(Source& s);
template <class T>
void write_value(Writer& w, const T& v);

template <class R>
void read_record_into(Source& s, const RecordDesc<R>& d, R& r);
template <class R>
R read_record(Source& s, const RecordDesc<R>& d);
template <class U>
U read_tagged(Source& s);

template <class T>
T read_value(Source& s) {
  if constexpr (CustomType<T>) {
    return Describe<T>::read(s);
  } else if constexpr (std::is_same_v<T, std::string>) {
    return s.take_string(kExpectString);
  } else if constexpr (std::is_same_v<T, bool>) {
    return s.take_bool(kExpectBool);
  } else if constexpr (std::is_same_v<T, std::uint16_t>) {
    return read_u16(s);
  } else if constexpr (std::is_same_v<T, std::uint8_t>) {
    return read_u8(s);
  } else if constexpr (std::is_same_v<T, std::uint64_t>) {
    return read_u64(s);
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return read_i64(s);
  } else if constexpr (is_vector<T>::value) {
    return read_list<typename T::value_type>(s);
  } else if constexpr (is_optional<T>::value) {
    if (s.take_null()) return std::nullopt;
    return read_value<typename T::value_type>(s);
  } else if constexpr (RecordType<T>) {
    return read_record(s, Describe<T>::record());
  } else if constexpr (TaggedType<T>) {
    return read_tagged<T>(s);
  } else {
    static_assert(EnumType<T>, "no reader for this type");
    return static_cast<T>(s.take_tag(Describe<T>::names().names));
  }
}

template <class R>
void write_record(Writer& w, const R& r, const RecordDesc<R>& d) {
  w.begin_object();
  for (const auto& f : d.fields) {
    w.key(f.key);
    f.write(w, r);
  }
  w.end_object();
}

template <class U>
void write_tagged(Writer& w, const U& u);

template <class T>
void write_value(Writer& w, const T& v) {
  if constexpr (CustomType<T>) {
    Describe<T>::write(w, v);
  } else if constexpr (std::is_same_v<T, std::string>) {
    w.string(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.boolean(v);
  } else if constexpr (std::is_same_v<T, std::uint16_t> || std::is_same_v<T, std::uint8_t> ||
                       std::is_same_v<T, std::uint64_t>) {
    w.number(std::uint64_t{v});
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    w.number(v);
  } else if constexpr (is_vector<T>::value) {
    write_list(w, v);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_value(w, *v);
    } else {
      w.null();
    }
  } else if constexpr (RecordType<T>) {
    write_record(w, v, Describe<T>::record());
  } else if constexpr (TaggedType<T>) {
    write_tagged(w, v);
  } else {
    static_assert(EnumType<T>, "no writer for this type");
    w.string(Describe<T>::names().written[static_cast<std::size_t>(v)]);
  }
}

// Field descriptors from member pointers: Fields<R>::required<&R::path>("path").
template <class M>
struct member_type;
template <class C, class T>
struct member_type<T C::*> {
  using type = T;
};

template <class R>
struct Fields {
  template <auto M>
  static void read(Source& s, R& r) {
    r.*M = read_value<typename member_type<decltype(M)>::type>(s);
  }
  template <auto M>
  static void write(Writer& w, const R& r) {
    write_value(w, r.*M);
  }
  template <auto M>
  static FieldDesc<R> required(std::string_view key) {
    return {key, Presence::Required, &read<M>, &write<M>};
  }
  template <auto M>
  static FieldDesc<R> optional(std::string_view key) {
    static_assert(is_optional<typename member_type<decltype(M)>::type>::value);
    return {key, Presence::Optional, &read<M>, &write<M>};
  }
  template <auto M>
  static FieldDesc<R> defaulted(std::string_view key) {
    return {key, Presence::Defaulted, &read<M>, &write<M>};
  }
};

template <class R>
int find_field(const RecordDesc<R>& d, std::string_view key) {
  for (std::size_t f = 0; f < d.fields.size(); ++f) {
    const auto& k = d.fields[f].key;
    if (k.size() == key.size() && k == key) return static_cast<int>(f);
  }
  return -1;
}

// Reads the fields into `r`, which keeps what it held for fields that are not read; a record whose
// readers need more than the JSON (where rows go, say) is prepared before the read.
template <class R>
void read_record_into(Source& s, const RecordDesc<R>& d, R& r) {
  const std::size_t n = d.fields.size();
  Shape shape = s.peek();
  if (shape == Shape::Object) {
    s.enter_object();
    try {
      std::uint64_t seen = 0;
      std::string_view key;
      bool first = true;
      while (s.next_key(first, key)) {
        first = false;
        auto index = s.key_index();
        int f = index ? (*index < n ? static_cast<int>(*index) : -1) : find_field(d, key);
        if (f < 0) {
          s.skip();
          continue;
        }
        if (seen & (std::uint64_t{1} << f)) throw Error::duplicate_field(d.fields[f].key);
        seen |= std::uint64_t{1} << f;
        d.fields[f].read(s, r);
      }
      for (std::size_t f = 0; f < n; ++f) {
        if (!(seen & (std::uint64_t{1} << f)) && d.fields[f].presence == Presence::Required) {
          throw Error::missing_field(d.fields[f].key);
        }
      }
    } catch (Error& e) {
      throw s.fail_in(Shape::Object, std::move(e));
    }
    s.leave_object();
    return;
  }
  if (shape == Shape::Array && !d.length_expect.empty()) {
    s.enter_array();
    try {
      bool ended = false;
      for (std::size_t f = 0; f < n; ++f) {
        if (!ended && s.next_element(f == 0)) {
          d.fields[f].read(s, r);
          continue;
        }
        ended = true;
        if (d.fields[f].presence != Presence::Defaulted) throw Error::invalid_length(f, d.length_expect);
      }
      s.leave_array(n);
    } catch (Error& e) {
      throw s.fail_in(Shape::Array, std::move(e));
    }
    return;
  }
  s.refuse(d.expect);
}

template <class R>
R read_record(Source& s, const RecordDesc<R>& d) {
  R r{};
  read_record_into(s, d, r);
  return r;
}

// Calls f(std::integral_constant<std::size_t, K>{}) for U's alternative K == v (nothing when v is out of
// range).
template <class U, class F>
void visit_alternative(std::size_t v, F&& f) {
  constexpr std::size_t n = std::variant_size_v<alternatives_t<U>>;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((I == v ? (f(std::integral_constant<std::size_t, I>{}), true) : false) || ...);
  }
  (std::make_index_sequence<n>{});
}

// Reads the payload of variant `v` of U from the source: null for a data-less variant, else the
// variant's record.
template <class U>
U read_payload(Source& s, int v) {
  const TaggedDesc& d = Describe<U>::tagged();
  U out{};
  auto read = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    using Alt = std::variant_alternative_t<K, alternatives_t<U>>;
    if constexpr (kUnitAlternative<Alt>) {
      if (!s.take_null()) s.refuse(d.unit_expect[K]);
      alternatives(out).template emplace<K>();
    } else {
      alternatives(out).template emplace<K>(read_value<Alt>(s));
    }
  };
  visit_alternative<U>(static_cast<std::size_t>(v), read);
  return out;
}

// Variant `v` of U when it is data-less (so it needs no payload), else nullopt.
template <class U>
std::optional<U> unit_value(int v) {
  std::optional<U> out;
  auto make = [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if constexpr (kUnitAlternative<std::variant_alternative_t<K, alternatives_t<U>>>)
      alternatives(out.emplace()).template emplace<K>();
  };
  visit_alternative<U>(static_cast<std::size_t>(v), make);
  return out;
}

template <class U>
U read_tagged(Source& s) {
  const TaggedDesc& d = Describe<U>::tagged();
  Shape shape = s.peek();
  if (shape == Shape::Object) {
    s.enter_object();
    std::optional<U> result;
    try {
      int variant = -1;
      bool have_payload = false;
      std::unique_ptr<Source> held;
      std::string_view key;
      bool first = true;
      while (s.next_key(first, key)) {
        first = false;
        if (key == "type") {
          if (variant >= 0) throw Error::duplicate_field("type");
          variant = s.take_tag(d.names);
          if (held) {
            result = read_payload<U>(*held, variant);
            held.reset();
          }
        } else if (key == d.payload_key) {
          if (have_payload) throw Error::duplicate_field(d.payload_key);
          have_payload = true;
          if (variant >= 0) {
            result = read_payload<U>(s, variant);
          } else {
            held = s.buffer();
          }
        } else {
          s.skip();
        }
      }
      if (variant < 0) throw Error::missing_field("type");
      if (!have_payload) {
        result = unit_value<U>(variant);
        if (!result) throw Error::missing_field(d.payload_key);
      }
    } catch (Error& e) {
      throw s.fail_in(Shape::Object, std::move(e));
    }
    s.leave_object();
    return std::move(*result);
  }
  if (shape == Shape::Array) {
    s.enter_array();
    try {
      if (!s.next_element(true)) throw Error::invalid_length(0, d.expect);
      int variant = s.take_identifier(d.names);
      if (!s.next_element(false)) throw Error::invalid_length(1, d.expect);
      U result = read_payload<U>(s, variant);
      s.leave_array(2);
      return result;
    } catch (Error& e) {
      throw s.fail_in(Shape::Array, std::move(e));
    }
  }
  s.refuse(d.expect);
}

template <class U>
void write_tagged(Writer& w, const U& u) {
  const TaggedDesc& d = Describe<U>::tagged();
  w.begin_object();
  w.key("type");
  const auto& value = alternatives(u);
  w.string(d.written[value.index()]);
  visit_alternative<U>(value.index(), [&]<std::size_t K>(std::integral_constant<std::size_t, K>) {
    if constexpr (!kUnitAlternative<std::variant_alternative_t<K, alternatives_t<U>>>) {
      w.key(d.payload_key);
      write_value(w, std::get<K>(value));
    }
  });
  w.end_object();
}

// Lists of values: a JSON array whose elements each read as T ("a sequence" otherwise).
inline constexpr std::string_view kExpectSequence = "a sequence";

template <class T>
std::vector<T> read_list(Source& s) {
  if (s.peek() != Shape::Array) s.refuse(kExpectSequence);
  std::vector<T> out;
  s.enter_array();
  try {
    while (s.next_element(out.empty())) out.push_back(read_value<T>(s));
  } catch (Error& e) {
    throw s.fail_in(Shape::Array, std::move(e));
  }
  s.leave_array(out.size());
  return out;
}

template <class T>
void write_list(Writer& w, const std::vector<T>& items) {
  w.begin_array();
  for (const auto& item : items) write_value(w, item);
  w.end_array();
}

template <class R, auto M>
FieldDesc<R> list_field(std::string_view key) {
  using T = typename member_type<decltype(M)>::type::value_type;
  return {key, Presence::Required, [](Source& s, R& r) { r.*M = read_list<T>(s); },
          [](Writer& w, const R& r) { write_list(w, r.*M); }};
}

}  // namespace qx::json
