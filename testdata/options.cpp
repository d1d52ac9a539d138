// The tables of BatchInsertOptions for the json/ engine, plus its three number forms.
#include "testdata/options.h"

#include "json/record.h"

namespace qx::json {
namespace {

using namespace qx::testdata;

// These names go into the reader's errors as the expected type, so changing them changes the
// messages.
constexpr std::string_view kExpectF32 = "f32";
constexpr std::string_view kExpectUsize = "usize";

// Accepts integers from zero up and separates two failures: a number held as a float is the wrong
// type, while a negative integer has the right type but a wrong value. The first yields
// invalid_type, the second invalid_value.
std::uint64_t read_usize(Source& s) {
  Number n = s.take_number(kExpectUsize);
  if (n.kind == Number::Kind::Unsigned) return n.u;
  if (n.kind == Number::Kind::Signed && n.i >= 0) return static_cast<std::uint64_t>(n.i);
  if (n.kind == Number::Kind::Float) throw s.stamp(Error::invalid_type(n.describe(), kExpectUsize));
  throw s.stamp(Error::invalid_value(n.describe(), kExpectUsize));
}

// Any JSON number, rounded to the nearest f32; magnitudes beyond its range become infinity.
float read_f32(Source& s) {
  // Integers are converted straight from their 64-bit form; f32 has 24 bits of precision, so
  // 16777217 becomes 16777216.
  Number n = s.take_number(kExpectF32);
  switch (n.kind) {
    case Number::Kind::Unsigned:
      return static_cast<float>(n.u);
    case Number::Kind::Signed:
      return static_cast<float>(n.i);
    case Number::Kind::Float:
      break;
  }
  return static_cast<float>(n.f);
}

// The options are only read, never written back: the number fields have no writer.
template <class R, auto M, auto Read>
FieldDesc<R> number_field(std::string_view key) {
  // The member pointer and the reader are template arguments, so the lambda captures nothing. The
  // field is required: the default in the struct does not make its key optional.
  return {key, Presence::Required, [](Source& s, R& r) { r.*M = Read(s); }, nullptr};
}

}  // namespace

// The specializations run from inner types to outer ones. C++ wants an explicit specialization
// declared before any use that would instantiate it, so a new nested type belongs above the record
// that contains it.
template <>
struct Describe<IpAddressKind> {
  static const EnumDesc& names() {
    static constexpr std::string_view kNames[] = {"IPv4/IPv6", "IPv4", "IPv6"};
    // Numbers pair with names by position and must equal the enum's values: "IPv4" is at index 1,
    // which is IpAddressKind::V4.
    static constexpr int kVariants[] = {0, 1, 2};
    static const EnumDesc d{{kNames, kVariants, 3}, kNames};
    return d;
  }
};

template <>
struct Describe<Custom> {
  // The descriptor is a function-local static, built on the first call and shared afterwards; C++
  // makes that initialization thread-safe. The other record() functions follow the same pattern.
  static const RecordDesc<Custom>& record() {
    using F = Fields<Custom>;
    static const RecordDesc<Custom> d{
        "struct variant InsertValue::Custom",
        "",
        {F::required<&Custom::value>("value"), F::required<&Custom::raw>("raw")}};
    return d;
  }
};

template <>
struct Describe<RandomInteger> {
  using R = RandomInteger;
  static const RecordDesc<R>& record() {
    // The bounds are read independently and not compared here, so a min above max passes this
    // step.
    static const RecordDesc<R> d{
        "struct variant InsertValue::RandomInteger",
        "",
        {number_field<R, &R::min, read_i64>("min"), number_field<R, &R::max, read_i64>("max")}};
    return d;
  }
};

template <>
struct Describe<RandomFloat> {
  using R = RandomFloat;
  static const RecordDesc<R>& record() {
    // Unlike the bounds, decimals may be absent, which leaves the optional empty. It needs its own
    // reader because number_field makes a field required and applies no cap.
    static const RecordDesc<R> d{"struct variant InsertValue::RandomFloat",
                                 "",
                                 {number_field<R, &R::min, read_f32>("min"),
                                  number_field<R, &R::max, read_f32>("max"),
                                  {"decimals", Presence::Optional, read_decimals, nullptr}}};
    return d;
  }
  // A float holds no more than 9 significant digits: more decimals would only write its binary noise.
  static void read_decimals(Source& s, R& r) {
    // The cap is applied in 64 bits before narrowing. Narrowing first would turn 4294967297 into
    // 1, whereas this gives 9.
    r.decimals = static_cast<std::uint32_t>(std::min<std::uint64_t>(read_usize(s), 9));
  }
};

template <>
struct Describe<RandomText> {
  using R = RandomText;
  static const RecordDesc<R>& record() {
    // Lengths go through read_usize, so a negative or fractional length is an error, not a wrapped
    // or rounded number.
    static const RecordDesc<R> d{
        "struct variant InsertValue::RandomText",
        "",
        {number_field<R, &R::min, read_usize>("min"), number_field<R, &R::max, read_usize>("max")}};
    return d;
  }
};

template <>
struct Describe<RandomIpAddress> {
  using R = RandomIpAddress;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct variant InsertValue::RandomIpAddress", "", {Fields<R>::required<&R::contain>("contain")}};
    return d;
  }
};

template <>
struct Describe<RandomUnixTimestamp> {
  using R = RandomUnixTimestamp;
  static const RecordDesc<R>& record() {
    static const RecordDesc<R> d{
        "struct variant InsertValue::RandomUnixTimestamp", "", {Fields<R>::required<&R::ms>("ms")}};
    return d;
  }
};

template <>
struct Describe<InsertValue> {
  static const TaggedDesc& tagged() {
    // The position of a name must match its alternative's index in the InsertValue variant:
    // "RandomFloat" is at 4, as RandomFloat is there. A new alternative has to be inserted at the
    // same place in the variant and in all three arrays.
    static constexpr std::string_view kNames[] = {
        "Default",    "Null",          "Custom",         "RandomInteger",      "RandomFloat",
        "RandomText", "RandomBoolean", "RandomUuid",     "RandomEmail",        "RandomIpAddress",
        "RandomDate", "RandomTime",    "RandomDatetime", "RandomUnixTimestamp"};
    static constexpr int kVariants[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};
    // Runs parallel to kNames and describes the alternatives without fields. The six that have
    // fields (Custom, RandomInteger, RandomFloat, RandomText, RandomIpAddress and
    // RandomUnixTimestamp) have their description in their own record() instead.
    static constexpr std::string_view kUnit[] = {"unit variant InsertValue::Default",
                                                 "unit variant InsertValue::Null",
                                                 "",
                                                 "",
                                                 "",
                                                 "",
                                                 "unit variant InsertValue::RandomBoolean",
                                                 "unit variant InsertValue::RandomUuid",
                                                 "unit variant InsertValue::RandomEmail",
                                                 "",
                                                 "unit variant InsertValue::RandomDate",
                                                 "unit variant InsertValue::RandomTime",
                                                 "unit variant InsertValue::RandomDatetime",
                                                 ""};
    // The count 14 is written by hand and must follow the length of the arrays.
    static const TaggedDesc d{"adjacently tagged enum InsertValue", {kNames, kVariants, 14}, kNames, kUnit};
    return d;
  }
};

template <>
struct Describe<InsertColumn> {
  static const RecordDesc<InsertColumn>& record() {
    // The second text states the number of fields, so it has to change when a field is added or
    // removed; the same goes for BatchInsertOptions.
    static const RecordDesc<InsertColumn> d{"struct InsertColumn",
                                            "struct InsertColumn with 2 elements",
                                            {Fields<InsertColumn>::required<&InsertColumn::name>("name"),
                                             list_field<InsertColumn, &InsertColumn::values>("values")}};
    return d;
  }
};

template <>
struct Describe<BatchInsertOptions> {
  using R = BatchInsertOptions;
  static const RecordDesc<R>& record() {
    // A count of 0 is accepted, and no upper limit is set here; code that generates the rows has
    // to bound it.
    static const RecordDesc<R> d{
        "struct BatchInsertOptions",
        "struct BatchInsertOptions with 3 elements",
        {Fields<R>::required<&R::entry>("entry"), list_field<R, &R::columns>("columns"),
         number_field<R, &R::count, read_usize>("count")}};
    return d;
  }
};

}  // namespace qx::json

namespace qx::testdata {

// Starts the read at the outermost type; the tables above lead from there to the columns and their
// values.
BatchInsertOptions read_batch_insert_options(json::Source& source) {
  return json::read_value<BatchInsertOptions>(source);
}

}  // namespace qx::testdata
