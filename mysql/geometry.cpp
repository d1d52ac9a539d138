// Geometry cells arrive in the server's storage form: a 4-byte little-endian SRID, then well-known binary.
// They are shown as well-known text without the SRID. Every count is checked against the bytes that remain
// before anything is reserved, and nesting is bounded, so a hostile value cannot exhaust memory or stack.

#include <charconv>
#include <cmath>
#include <cstring>

#include "mysql/value.h"

namespace qx::mysql {
namespace {

constexpr int kMaxDepth = 32;

[[noreturn]] void fail(std::string why) {
  throw ValueError(ValueErrorKind::ParseGeometry, std::move(why));
}

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}

  std::uint32_t u32() {
    need(4);
    std::uint32_t x;
    std::memcpy(&x, b_.data() + at_, 4);
    at_ += 4;
    return x;
  }
  double f64() {
    need(8);
    double x;
    std::memcpy(&x, b_.data() + at_, 8);
    at_ += 8;
    return x;
  }
  std::uint8_t u8() {
    need(1);
    return static_cast<std::uint8_t>(b_[at_++]);
  }
  // A count of items each at least `item_size` bytes long.
  std::uint32_t count(std::size_t item_size) {
    std::uint32_t n = u32();
    if (static_cast<std::uint64_t>(n) * item_size > b_.size() - at_)
      fail("count " + std::to_string(n) + " exceeds the value's length");
    return n;
  }
  bool done() const { return at_ == b_.size(); }

 private:
  void need(std::size_t n) {
    if (b_.size() - at_ < n) fail("unexpected end of value at byte " + std::to_string(at_));
  }
  std::string_view b_;
  std::size_t at_ = 0;
};

void number(std::string& out, double v) {
  if (v == 0) v = 0;  // no "-0"
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  out.append(buf, r.ptr);
}

void point(std::string& out, Reader& r) {
  double x = r.f64(), y = r.f64();
  number(out, x);
  out.push_back(' ');
  number(out, y);
}

// "(item,item,...)" for a counted list whose items take at least `item_size` bytes each.
template <class Item>
void list(std::string& out, Reader& r, std::size_t item_size, Item item) {
  std::uint32_t n = r.count(item_size);
  out.push_back('(');
  for (std::uint32_t i = 0; i < n; ++i) {
    if (i) out.push_back(',');
    item(out, r);
  }
  out.push_back(')');
}

void points(std::string& out, Reader& r) {
  list(out, r, 16, point);
}
void rings(std::string& out, Reader& r) {
  list(out, r, 4, points);
}

std::uint32_t header(Reader& r) {
  if (std::uint8_t order = r.u8(); order != 1)
    fail("byte order " + std::to_string(order) + " is not little-endian");
  return r.u32();
}

constexpr std::string_view kNames[] = {"",           "POINT",           "LINESTRING",   "POLYGON",
                                       "MULTIPOINT", "MULTILINESTRING", "MULTIPOLYGON", "GEOMETRYCOLLECTION"};

// A geometry whose header was read, with its type name in front.
void body(std::string& out, Reader& r, std::uint32_t type, int depth) {
  if (type < 1 || type > 7) fail("unknown geometry type " + std::to_string(type));
  out += kNames[type];
  auto empty_or = [&](std::uint32_t n) {
    if (n == 0) out += " EMPTY";
    return n != 0;
  };
  switch (type) {
    case 1: {
      Reader probe = r;
      double x = probe.f64(), y = probe.f64();
      if (std::isnan(x) && std::isnan(y)) {
        r = probe;
        out += " EMPTY";
        return;
      }
      out.push_back('(');
      point(out, r);
      out.push_back(')');
      return;
    }
    case 2:
    case 3: {
      Reader probe = r;
      if (!empty_or(probe.u32())) {
        r = probe;
        return;
      }
      return type == 2 ? points(out, r) : rings(out, r);
    }
    default: {
      std::uint32_t n = r.count(5);
      if (!empty_or(n)) return;
      out.push_back('(');
      for (std::uint32_t i = 0; i < n; ++i) {
        if (i) out.push_back(',');
        std::uint32_t inner = header(r);
        std::uint32_t want = type == 4 ? 1 : type == 5 ? 2 : type == 6 ? 3 : inner;
        if (inner != want)
          fail("a " + std::string(kNames[type]) + " holds geometry type " + std::to_string(inner));
        if (type == 7) {
          if (depth >= kMaxDepth) fail("geometry collections nested too deeply");
          body(out, r, inner, depth + 1);
          continue;
        }
        // Members of the multi types are written without their own type name.
        std::string member;
        body(member, r, inner, depth + 1);
        std::string_view m(member);
        m.remove_prefix(kNames[inner].size());
        if (m == " EMPTY") m = "EMPTY";
        out += m;
      }
      out.push_back(')');
      return;
    }
  }
}

void geometry(std::string& out, Reader& r, int depth) {
  body(out, r, header(r), depth);
}

}  // namespace

std::string geometry_wkt(std::string_view bytes) {
  if (bytes.size() < 9)
    fail("value of " + std::to_string(bytes.size()) + " bytes is shorter than a geometry header");
  Reader r(bytes);
  if (auto srid = static_cast<std::int32_t>(r.u32()); srid < 0) fail("negative SRID " + std::to_string(srid));
  std::string out;
  geometry(out, r, 0);
  if (!r.done()) fail("trailing bytes after the geometry");
  return out;
}

}  // namespace qx::mysql
