/*
 * Turns the raw bytes of one column value into a typed Cell, and converts text between the wire's
 * encodings and UTF-8. decode_value switches on the type byte, checks the size and hands dates,
 * decimals and text to helpers; decode_variant reads a value's own small header, builds a TypeInfo
 * from it and goes back through decode_value. Malformed input ends in a TdsError rather than a
 * partial cell. The state kept between calls is a table of iconv converters in decode_text,
 * guarded by locks.
 */
#include "tds/types.h"

#include <iconv.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "support/utf8.h"
#include "tds/error.h"

namespace qx::tds {
namespace {

// Reads n bytes from offset at, least significant first: 25 00 00 00 gives 37. There is no bounds
// check, so callers must have verified the size, and n must not exceed 8.
std::uint64_t le(std::span<const std::uint8_t> b, std::size_t at, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v |= std::uint64_t{b[at + i]} << (8 * i);
  return v;
}

// Being noreturn lets callers use it as the end of a branch, as the inner switch for type 0x26
// does without a return or break. The type is printed as two hex digits, such as 0x3d.
[[noreturn]] void bad_size(const TypeInfo& type, std::size_t size) {
  throw TdsError::protocol("a value of type 0x" +
                           [&] {
                             static const char* hex = "0123456789abcdef";
                             return std::string{hex[type.type >> 4], hex[type.type & 15]};
                           }() +
                           " cannot have " + std::to_string(size) + " bytes");
}

// Bytes of a time(n) value: 3 up to scale 2, 4 up to scale 4, else 5.
std::size_t time_size(std::uint8_t scale) {
  // The widths hold a full day of units: at scale 2 that is 8,640,000, below 2^24, and at scale 7
  // it is 864,000,000,000, below 2^40.
  return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// The wire counts units of 10^-scale seconds, so scale 7 multiplies by 100 and scale 0 by
// 1,000,000,000. The largest products, about 1.7e16, fit in 64 bits, so the midnight check sees
// the true value. The caller must have checked that the time bytes are present.
std::uint64_t time_nanos(std::span<const std::uint8_t> b, std::uint8_t scale) {
  std::uint64_t count = le(b, 0, time_size(scale));
  std::uint64_t factor = 1;
  for (int i = scale; i < 9; ++i) factor *= 10;
  std::uint64_t nanos = count * factor;
  if (nanos >= 86'400'000'000'000ull) throw TdsError::protocol("a time of day past midnight");
  return nanos;
}

// The size selects the layout: 4 bytes are an unsigned 16-bit day count and minutes, 8 bytes a
// signed 32-bit day count and ticks of 1/300 second. Both are rebased from 1900 to the year 1.
Cell decode_datetime(const TypeInfo& type, std::span<const std::uint8_t> b) {
  if (b.size() == 4) {
    auto days = static_cast<std::int32_t>(le(b, 0, 2));
    std::uint64_t minutes = le(b, 2, 2);
    if (minutes >= 1440) throw TdsError::protocol("a smalldatetime past midnight");
    return DateTime{kDays1900 + days, minutes * 60'000'000'000ull};
  }
  if (b.size() != 8) bad_size(type, b.size());
  // Narrowing to 32 bits before the signed cast restores negative days: FF FF FF FF becomes -1,
  // the last day of 1899.
  auto days = static_cast<std::int32_t>(static_cast<std::uint32_t>(le(b, 0, 4)));
  std::uint64_t ticks = le(b, 4, 4);
  if (ticks >= 300ull * 86400) throw TdsError::protocol("a datetime past midnight");
  // The bounds keep the rebased count between 0 and 3652058, which is 9999-12-31, and keep the
  // addition below from overflowing.
  if (days < -kDays1900 || days > 2958463) throw TdsError::protocol("a datetime outside the years 1 to 9999");
  // Multiplying before dividing keeps the precision: 37 ticks give 123333333 ns, where 37 times a
  // truncated 3333333 would give 123333321. The tick check above keeps the product far below 2^64.
  return DateTime{kDays1900 + days, ticks * 1'000'000'000ull / 300};
}

// A sign byte, where 0 means negative, precedes a little-endian magnitude of 4, 8, 12 or 16 bytes.
// With scale 2, the bytes 00 7B 00 00 00 are -1.23.
Cell decode_decimal(const TypeInfo& type, std::span<const std::uint8_t> b) {
  if (b.size() != 5 && b.size() != 9 && b.size() != 13 && b.size() != 17) bad_size(type, b.size());
  if (type.scale > 38) throw TdsError::protocol("a decimal scale above 38");
  unsigned __int128 magnitude = 0;
  // Walks from the most significant byte down and stops before index 0, which is the sign.
  for (std::size_t i = b.size() - 1; i >= 1; --i) magnitude = (magnitude << 8) | b[i];
  // Zero is stored as non-negative whatever its sign byte, so two zeros of equal scale compare
  // equal.
  return Decimal{magnitude, type.scale, b[0] == 0 && magnitude != 0};
}

std::string hex2(std::uint8_t t) {
  static const char* hex = "0123456789abcdef";
  return std::string{hex[t >> 4], hex[t & 15]};
}

}  // namespace

// Tries the UTF-8 flag, then a nonzero sort id, then the locale. The order matters because a
// collation with a sort id also carries a locale, which must not override it.
unsigned Collation::code_page() const {
  if (utf8()) return 65001;
  // SQL collations name their code page by sort id.
  if (sort_id != 0) {
    std::uint8_t s = sort_id;
    if (s >= 30 && s <= 34) return 437;
    if (s >= 40 && s <= 49) return 850;
    if (s >= 50 && s <= 61) return 1252;
    if (s >= 80 && s <= 96) return 1250;
    if (s >= 104 && s <= 108) return 1251;
    if (s >= 112 && s <= 124) return 1253;
    if (s >= 128 && s <= 130) return 1254;
    if (s >= 136 && s <= 138) return 1255;
    if (s >= 144 && s <= 146) return 1256;
    if (s >= 152 && s <= 160) return 1257;
    if (s >= 183 && s <= 186) return 1252;
    if (s >= 192 && s <= 193) return 932;
    if (s >= 194 && s <= 197) return 949;
    if (s >= 198 && s <= 199) return 936;
    if (s >= 200 && s <= 203) return 950;
    if (s >= 204 && s <= 206) return 874;
    if (s >= 210 && s <= 217) return 1252;
    // A sort id outside the listed ranges ends here and does not fall through to the locale.
    return 1252;
  }
  // Windows collations: the locale's ANSI code page, by language and (for Chinese) sub-language.
  std::uint32_t lcid = info & 0xFFFFF;
  // The low ten bits are the primary language. For info 0x00D00419 the locale is 0x0419 and the
  // language 0x19, hence 1251.
  switch (lcid & 0x3FF) {
    case 0x05:
    case 0x0E:
    case 0x15:
    case 0x18:
    case 0x1A:
    case 0x1B:
    case 0x1C:
    case 0x24:
      return lcid == 0x0C1A || lcid == 0x1C1A ? 1251 : 1250;  // Serbian and Bosnian Cyrillic
    case 0x02:
    case 0x19:
    case 0x22:
    case 0x23:
    case 0x2F:
    case 0x3F:
    case 0x40:
    case 0x43:
    case 0x44:
    case 0x50:
    case 0x6D:
      return 1251;
    case 0x08:
      return 1253;
    case 0x1F:
    case 0x2C:
      return lcid == 0x082C ? 1251 : 1254;
    case 0x0D:
      return 1255;
    case 0x01:
    case 0x20:
    case 0x29:
    case 0x80:
    case 0x8C:
      return 1256;
    case 0x25:
    case 0x26:
    case 0x27:
      return 1257;
    case 0x2A:
      return 1258;
    case 0x1E:
      return 874;
    case 0x11:
      return 932;
    case 0x12:
      return 949;
    case 0x04:
      // Chinese splits by script: these two locales use the simplified page 936, the others the
      // traditional page 950.
      return lcid == 0x0804 || lcid == 0x1004 ? 936 : 950;
    default:
      return 1252;
  }
}

// Maps the type byte to a category, using the declared length where one byte covers several
// widths. An unknown byte throws.
Category TypeInfo::category() const {
  using C = Category;
  switch (type) {
    case 0x1F:
      return C::Null;
    case 0x32:
      return C::Bit;
    case 0x30:
      return C::Int1;
    case 0x34:
      return C::Int2;
    case 0x38:
      return C::Int4;
    case 0x7F:
      return C::Int8;
    case 0x3A:
      return C::Datetime4;
    case 0x3B:
      return C::Float4;
    case 0x3E:
      return C::Float8;
    case 0x3C:
    case 0x6E:
      return C::Money;
    case 0x3D:
      return C::Datetime;
    case 0x7A:
      return C::Money4;
    case 0x24:
      return C::Guid;
    case 0x26:
      // A nullable integer column counts as the fixed type of its width: length 4 gives Int4.
      // Other lengths stay Intn; the float case below works alike.
      return length == 1   ? C::Int1
             : length == 2 ? C::Int2
             : length == 4 ? C::Int4
             : length == 8 ? C::Int8
                           : C::Intn;
    case 0x68:
      return C::Bitn;
    case 0x6A:
      return C::Decimal;
    case 0x6C:
      return C::Numeric;
    case 0x6D:
      return length == 4 ? C::Float4 : length == 8 ? C::Float8 : C::Floatn;
    case 0x6F:
      return C::Datetimen;
    case 0x28:
      return C::Date;
    case 0x29:
      return C::Time;
    case 0x2A:
      return C::Datetime2;
    case 0x2B:
      return C::DatetimeOffset;
    case 0xA5:
      return C::BigVarBin;
    case 0xA7:
      return C::BigVarChar;
    case 0xAD:
      return C::BigBinary;
    case 0xAF:
      return C::BigChar;
    case 0xE7:
      return C::NVarChar;
    case 0xEF:
      return C::NChar;
    case 0xF1:
      return C::Xml;
    case 0xF0:
      return C::Udt;
    case 0x23:
      return C::Text;
    case 0x22:
      return C::Image;
    case 0x63:
      return C::NText;
    case 0x62:
      return C::Variant;
    default:
      throw TdsError::protocol("unknown column type 0x" + hex2(type));
  }
}

// Reads little-endian 16-bit units, joins surrogate pairs and writes UTF-8. An odd byte count or
// an unpaired surrogate throws, so no replacement character is put in; empty input gives an empty
// string.
std::string decode_utf16(std::span<const std::uint8_t> b) {
  if (b.size() % 2 != 0) throw TdsError::utf16();
  std::string out;
  out.reserve(b.size() / 2 + b.size() / 4);
  for (std::size_t i = 0; i < b.size(); i += 2) {
    std::uint32_t c = b[i] | (std::uint32_t{b[i + 1]} << 8);
    if (c >= 0xD800 && c <= 0xDFFF) {
      // A low surrogate may not come first, and a high one needs two more bytes. Testing i + 3
      // here keeps the next read in bounds.
      if (c >= 0xDC00 || i + 3 >= b.size()) throw TdsError::utf16();
      std::uint32_t low = b[i + 2] | (std::uint32_t{b[i + 3]} << 8);
      if (low < 0xDC00 || low > 0xDFFF) throw TdsError::utf16();
      // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200 = 0x1F600.
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      // Skips the low half; the loop's own step skips the high one.
      i += 2;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Appends without clearing what out holds. Invalid UTF-8 throws midway, leaving the units written
// so far in out.
void append_utf16(Bytes& out, std::string_view s) {
  // Twice the byte count is an upper bound: one ASCII byte becomes two bytes, and longer sequences
  // become no more than their own length doubled.
  out.reserve(out.size() + s.size() * 2);
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n = utf8_sequence_length(s, i);
    if (n == 0) throw TdsError::utf8();
    // The step through uint8_t prevents sign extension where char is signed; 0xC3 would otherwise
    // widen to 0xFFFFFFC3.
    auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<std::uint8_t>(s[i + k])); };
    std::uint32_t c =
        n == 1   ? at(0)
        : n == 2 ? ((at(0) & 0x1F) << 6) | (at(1) & 0x3F)
        : n == 3 ? ((at(0) & 0x0F) << 12) | ((at(1) & 0x3F) << 6) | (at(2) & 0x3F)
                 : ((at(0) & 0x07) << 18) | ((at(1) & 0x3F) << 12) | ((at(2) & 0x3F) << 6) | (at(3) & 0x3F);
    i += n;
    auto unit = [&](std::uint32_t u) {
      out.push_back(static_cast<std::uint8_t>(u));
      out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    if (c >= 0x10000) {
      // Reverses the joining in decode_utf16: 0x1F600 leaves 0xF600, whose upper bits 0x3D give
      // D83D and lower bits 0x200 give DE00.
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  }
}

// Plain ASCII is copied as it is, UTF-8 is validated and copied, and other pages go through iconv.
// The ASCII shortcut also spares such text the locks.
std::string decode_text(const Collation& collation, std::span<const std::uint8_t> b) {
  std::string_view raw(reinterpret_cast<const char*>(b.data()), b.size());
  bool ascii = true;
  for (std::uint8_t c : b)
    if (c >= 0x80) {
      ascii = false;
      break;
    }
  unsigned page = collation.code_page();
  if (ascii && page != 1200) return std::string(raw);
  if (page == 65001) {
    if (!is_valid_utf8(raw)) throw TdsError::utf8();
    return std::string(raw);
  }
  // One converter per code page, shared: iconv descriptors keep state, so each use holds its lock.
  struct Converter {
    std::mutex lock;
    iconv_t cd;
    ~Converter() { iconv_close(cd); }
  };
  // Guards the table alone and is released before converting, so texts in different code pages can
  // convert at the same time. The pointer taken out stays valid because the converters sit behind
  // unique_ptr and a filled slot is not erased.
  static std::mutex table_lock;
  static std::map<unsigned, std::unique_ptr<Converter>> table;
  Converter* conv = nullptr;
  {
    std::lock_guard guard(table_lock);
    auto& slot = table[page];
    if (!slot) {
      std::string name = "CP" + std::to_string(page);
      iconv_t cd = iconv_open("UTF-8", name.c_str());
      if (cd == reinterpret_cast<iconv_t>(-1)) {
        // Indexing has already inserted an empty slot; it is removed so that a failed open leaves
        // no entry. The reference slot is dead from here on.
        table.erase(page);
        throw TdsError::encoding("code page " + std::to_string(page) + " is not supported");
      }
      slot = std::make_unique<Converter>();
      slot->cd = cd;
    }
    conv = slot.get();
  }
  std::lock_guard guard(conv->lock);
  // Null arguments return the descriptor to its initial state, so a conversion that failed halfway
  // cannot affect this one.
  iconv(conv->cd, nullptr, nullptr, nullptr, nullptr);
  // Allows four output bytes per input byte. In code page 1252, the six bytes of "caf\xe9 \x80"
  // get 28 and use 9.
  std::string out(b.size() * 4 + 4, '\0');
  char* in = const_cast<char*>(raw.data());
  std::size_t in_left = raw.size();
  char* dst = out.data();
  std::size_t out_left = out.size();
  if (iconv(conv->cd, &in, &in_left, &dst, &out_left) == static_cast<std::size_t>(-1))
    throw TdsError::encoding("the text is not valid in code page " + std::to_string(page));
  // iconv has lowered out_left to the unused room; cutting it off leaves just the converted text.
  out.resize(out.size() - out_left);
  return out;
}

// The size of b, not the declared length, decides among widths, which is why decode_variant can
// leave the length unset. NULL has to be handled by the caller, since empty input is an error for
// the fixed-size types but an empty value for text and binary.
Cell decode_value(const TypeInfo& type, std::span<const std::uint8_t> b) {
  const std::size_t n = b.size();
  auto need = [&](std::size_t size) {
    if (n != size) bad_size(type, n);
  };
  switch (type.type) {
    case 0x30:
      need(1);
      return b[0];
    case 0x32:
    case 0x68:
      need(1);
      return b[0] != 0;
    case 0x34:
      need(2);
      return static_cast<std::int16_t>(le(b, 0, 2));
    case 0x38:
      need(4);
      return static_cast<std::int32_t>(le(b, 0, 4));
    case 0x7F:
      need(8);
      return static_cast<std::int64_t>(le(b, 0, 8));
    case 0x26:
      switch (n) {
        case 1:
          return b[0];
        case 2:
          return static_cast<std::int16_t>(le(b, 0, 2));
        case 4:
          return static_cast<std::int32_t>(le(b, 0, 4));
        case 8:
          return static_cast<std::int64_t>(le(b, 0, 8));
        default:
          bad_size(type, n);
      }
    case 0x3B:
    case 0x3E:
    case 0x6D: {
      if (n == 4) {
        auto bits = static_cast<std::uint32_t>(le(b, 0, 4));
        float f;
        // Copies the bit pattern; a cast would convert the integer's numeric value instead.
        std::memcpy(&f, &bits, 4);
        return f;
      }
      need(8);
      std::uint64_t bits = le(b, 0, 8);
      double d;
      std::memcpy(&d, &bits, 8);
      return d;
    }
    case 0x7A:
    case 0x3C:
    case 0x6E:
      if (n == 4) return Money{static_cast<std::int32_t>(le(b, 0, 4))};
      need(8);  // the high half first
      // The two halves are each little-endian, but the upper comes first: 01 00 00 00 02 00 00 00
      // is 2^32 + 2 units.
      return Money{static_cast<std::int64_t>((le(b, 0, 4) << 32) | le(b, 4, 4))};
    case 0x3A:
      need(4);
      return decode_datetime(type, b);
    case 0x3D:
      need(8);
      return decode_datetime(type, b);
    case 0x6F:
      return decode_datetime(type, b);
    case 0x24: {
      need(16);
      Guid g;
      std::memcpy(g.wire.data(), b.data(), 16);
      return g;
    }
    case 0x6A:
    case 0x6C:
      return decode_decimal(type, b);
    case 0x28:
      need(3);
      // These days already count from the year 1, so kDays1900 is not added, unlike for datetime.
      return Date{static_cast<std::int32_t>(le(b, 0, 3))};
    case 0x29:
      need(time_size(type.scale));
      return Time{time_nanos(b, type.scale)};
    case 0x2A: {
      std::size_t t = time_size(type.scale);
      need(t + 3);
      // The time comes first, its width set by the scale, so the date starts at offset t.
      return DateTime{static_cast<std::int32_t>(le(b, t, 3)), time_nanos(b, type.scale)};
    }
    case 0x2B: {
      std::size_t t = time_size(type.scale);
      need(t + 5);
      // The signed cast restores offsets west of UTC: C4 FF is -60 minutes.
      auto offset = static_cast<std::int16_t>(le(b, t + 3, 2));
      if (offset < -840 || offset > 840) throw TdsError::protocol("a time zone offset beyond 14 hours");
      return DateTimeOffset{static_cast<std::int32_t>(le(b, t, 3)), time_nanos(b, type.scale), offset};
    }
    case 0xA7:
    case 0xAF:
    case 0x23:
      return decode_text(type.collation, b);
    case 0xE7:
    case 0xEF:
    case 0x63:
      return decode_utf16(b);
    case 0xF1: {
      std::span<const std::uint8_t> text = b;
      // Drops a leading byte order mark, which would otherwise become a character of the text.
      if (text.size() >= 2 && text[0] == 0xFF && text[1] == 0xFE) text = text.subspan(2);
      return Xml{decode_utf16(text)};
    }
    case 0xA5:
    case 0xAD:
    case 0x22:
    case 0xF0:
      return Bytes(b.begin(), b.end());
    case 0x62:
      return decode_variant(b);
    default:
      throw TdsError::protocol("unknown column type 0x" + hex2(type.type));
  }
}

// The layout is a type byte, a property count, the properties and the data up to the end: 38 00 2A
// 00 00 00 is the integer 42. The type switch refuses 0x62, so a variant inside a variant cannot
// recurse.
Cell decode_variant(std::span<const std::uint8_t> b) {
  if (b.size() < 2) throw TdsError::protocol("a truncated sql_variant");
  TypeInfo inner;
  inner.type = b[0];
  std::size_t props = b[1];
  if (b.size() < 2 + props) throw TdsError::protocol("a truncated sql_variant");
  auto p = b.subspan(2, props);
  auto data = b.subspan(2 + props);
  // Must run before p is indexed, as it proves that the property bytes exist.
  auto want = [&](std::size_t size) {
    if (props != size) throw TdsError::protocol("a sql_variant with wrong properties");
  };
  switch (inner.type) {
    case 0x30:
    case 0x32:
    case 0x34:
    case 0x38:
    case 0x7F:
    case 0x3B:
    case 0x3E:
    case 0x3C:
    case 0x7A:
    case 0x3A:
    case 0x3D:
    case 0x24:
    case 0x28:
      want(0);
      break;
    case 0x6A:
    case 0x6C:
      want(2);
      inner.precision = p[0];
      inner.scale = p[1];
      break;
    case 0x29:
    case 0x2A:
    case 0x2B:
      want(1);
      inner.scale = p[0];
      if (inner.scale > 7) throw TdsError::protocol("a time scale above 7");
      break;
    case 0xA7:
    case 0xAF:
    case 0xE7:
    case 0xEF:
      // The first five bytes are the collation word and sort id; the remaining two are counted but
      // not read, since the data's own size is used.
      want(7);
      inner.collation = {static_cast<std::uint32_t>(le(p, 0, 4)), p[4]};
      break;
    case 0xA5:
    case 0xAD:
      // The two property bytes are required but not read.
      want(2);
      break;
    default:
      throw TdsError::protocol("a sql_variant of type 0x" + hex2(inner.type));
  }
  return decode_value(inner, data);
}

}  // namespace qx::tds
