/*
 * Checks the URL parser, its setters and the percent and form encoders against tables of inputs
 * and expected results. Most tests walk such a table and name the input in the failure message, so
 * one bad row does not hide the others. Parsing throws UrlError with a fixed text, while the
 * setters leave the URL as it was when they refuse a value. Two tests are about size: an input
 * beyond 4 GB, and a path with hundreds of thousands of segments.
 */
#include "net/url.h"

#include <gtest/gtest.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "net/url_encode.h"

namespace qx::net {
namespace {

// Turns either outcome into one string, the href or "error: " and the message, so that a single
// table can hold successes and failures.
std::string parse_or_error(std::string_view input, const char* base = nullptr) {
  try {
    if (base) {
      const Url b = Url::parse(base);
      return Url::parse(input, &b).href();
    }
    return Url::parse(input).href();
  } catch (const UrlError& e) {
    return std::string("error: ") + e.what();
  }
}

TEST(Url, EachFailureCarriesItsText) {
  struct Case {
    const char* input;
    const char* base;
    const char* expected;
  };
  // Several rows sit just past a limit: port 65536 is one above the 16-bit maximum, and
  // 0x100000000 is one above the largest IPv4 number. In "foo.09" the numeric last label makes the
  // whole host an IPv4 address, and 09 is not valid octal. "a%25b" decodes to "a%b", and a host
  // may not contain "%". The soft hyphen maps to nothing and leaves an empty domain. Against the
  // base "mailto:a", a lone fragment resolves but a relative path does not.
  const std::vector<Case> cases = {
      {"http:///", nullptr, "error: empty host"},
      {"http://user@/x", nullptr, "error: empty host"},
      {"sc://:5/", nullptr, "error: empty host"},
      {"http://\u2603.net/", nullptr, "error: invalid international domain name"},
      {"http://xn--a.com/", nullptr, "error: invalid international domain name"},
      {"http://\u00ad/", nullptr, "error: invalid international domain name"},
      {"http://a:65536/", nullptr, "error: invalid port number"},
      {"http://a:1x/", nullptr, "error: invalid port number"},
      {"http://1.2.3.256/", nullptr, "error: invalid IPv4 address"},
      {"http://1.2.3.4.5/", nullptr, "error: invalid IPv4 address"},
      {"http://0x100000000/", nullptr, "error: invalid IPv4 address"},
      {"http://foo.09/", nullptr, "error: invalid IPv4 address"},
      {"http://[::1/", nullptr, "error: invalid IPv6 address"},
      {"http://[1::2::3]/", nullptr, "error: invalid IPv6 address"},
      {"sc://[x]/", nullptr, "error: invalid IPv6 address"},
      {"http://a b/", nullptr, "error: invalid domain character"},
      {"http://a%25b/", nullptr, "error: invalid domain character"},
      {"sc://a<b/", nullptr, "error: invalid domain character"},
      {"db", nullptr, "error: relative URL without a base"},
      {"", nullptr, "error: relative URL without a base"},
      {"x", "mailto:a", "error: relative URL with a cannot-be-a-base base"},
      {"#f", "mailto:a", "mailto:a#f"},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_or_error(c.input, c.base), c.expected) << c.input;

  Url opaque = Url::parse("mailto:x");
  try {
    // replace_host throws on an opaque path, whereas set_host, tested further down with the same
    // URL, leaves it unchanged.
    opaque.replace_host(UrlHost{HostKind::Domain, "h"});
    ADD_FAILURE() << "a host was set on an opaque path";
  } catch (const UrlError& e) {
    EXPECT_STREQ(e.what(), "a cannot-be-a-base URL doesn\u2019t have a host to set");
  }
}

TEST(Url, InputsOf4GbAndMoreAreRefusedBeforeBeingRead) {
  // Address space only: nothing is touched, as the size is checked first.
  const std::size_t size = (std::size_t{1} << 32) + 1;
  // The size is 2^32 + 1, which would shrink to 1 if it were cut to 32 bits. MAP_NORESERVE asks
  // the system not to set aside swap for the range, so the mapping does not depend on 4 GB being
  // free.
  void* p = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(p, MAP_FAILED);
  EXPECT_EQ(parse_or_error(std::string_view(static_cast<const char*>(p), size)),
            "error: URLs more than 4 GB are not supported");
  munmap(p, size);
}

TEST(Url, HostForms) {
  struct Case {
    const char* input;
    const char* hostname;
  };
  const std::vector<Case> cases = {
      // IPv4 in every number form
      {"http://127.1/", "127.0.0.1"},
      {"http://0x7f.0.0.1/", "127.0.0.1"},
      {"http://0177.0.0.1/", "127.0.0.1"},
      {"http://2130706433/", "127.0.0.1"},
      {"http://127.0.0.1./", "127.0.0.1"},
      {"http://0x/", "0.0.0.0"},
      {"http://4294967295/", "255.255.255.255"},
      {"http://1.16777215/", "1.255.255.255"},
      {"http://%31%32%37.1/", "127.0.0.1"},
      {"http://\uff11\uff12\uff17.0.0.1/", "127.0.0.1"},
      // IPv6, compressed: the first longest run of zeros, never a single zero piece
      {"http://[0:0:0:0:0:0:0:1]/", "[::1]"},
      {"http://[1:0:0:1:0:0:0:1]/", "[1:0:0:1::1]"},
      {"http://[1:0:0:0:1:0:0:1]/", "[1::1:0:0:1]"},
      {"http://[1:0:1:0:1:0:1:0]/", "[1:0:1:0:1:0:1:0]"},
      {"http://[::ffff:192.168.0.1]/", "[::ffff:c0a8:1]"},
      {"http://[FFFF::]/", "[ffff::]"},
      {"http://[::]/", "[::]"},
      // Opaque hosts of other schemes: not numbers, not lower-cased, non-ASCII percent-encoded
      {"sc://127.1/", "127.1"},
      {"sc://MiXeD/", "MiXeD"},
      {"sc://\u00e9/", "%C3%A9"},
      {"sc://[::1]/", "[::1]"},
      // Domains
      {"http://EXAMPLE.com./", "example.com."},
      {"http://a%2Eb/", "a.b"},
      {"http://1.a/", "1.a"},
      {"file://LOCALHOST/x", ""},
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Url::parse(c.input).hostname(), c.hostname) << c.input;
    } catch (const UrlError& e) {
      // Catching inside the loop ties an unexpected exception to its input; otherwise it would end
      // the test and skip the later rows.
      ADD_FAILURE() << c.input << ": " << e.what();
    }
  }
}

TEST(Url, DomainsGoToAsciiByUts46NonTransitional) {
  struct Case {
    const char* input;
    const char* hostname;
  };
  // The capitalised Unicode name and its upper-case xn-- form both come out as xn--bcher-kva, so
  // one domain has one spelling. "%C3%A9xample" is percent-decoded to UTF-8 first and converted to
  // ASCII after that.
  const std::vector<Case> cases = {
      {"http://fa\u00df.de/", "xn--fa-hia.de"},  // non-transitional: ß stays, it does not become ss
      {"http://B\u00fccher.example/", "xn--bcher-kva.example"},
      {"http://XN--BCHER-KVA.example/", "xn--bcher-kva.example"},
      {"http://\u65e5\u672c\u8a9e\u3002\uff2a\uff30/",
       "xn--wgv71a119e.jp"},  // ideographic full stop splits labels
      {"http://\uff25\uff38\uff21\uff2d\uff30\uff2c\uff25.com/", "example.com"},
      {"http://ab\u00adc.com/", "abc.com"},  // soft hyphen maps to nothing
      {"http://%C3%A9xample.com/", "xn--xample-9ua.com"},
      {"http://a-.com/", "a-.com"},  // ASCII labels are only lower-cased: no hyphen rules
  };
  for (const auto& c : cases) {
    try {
      EXPECT_EQ(Url::parse(c.input).hostname(), c.hostname) << c.input;
    } catch (const UrlError& e) {
      ADD_FAILURE() << c.input << ": " << e.what();
    }
  }
}

TEST(Url, EachPercentEncodeSetTakesItsCharacters) {
  std::string printable;
  // Covers the 95 printable ASCII characters in code order, which is why the expected strings
  // below are in that order too.
  for (char c = 0x20; c < 0x7f; ++c) printable += c;
  auto encoded = [&](EncodeSet set) {
    std::string out;
    for (char c : printable) {
      if (in_encode_set(static_cast<unsigned char>(c), set)) out += c;
    }
    return out;
  };
  EXPECT_EQ(encoded(EncodeSet::C0Control), "");
  EXPECT_EQ(encoded(EncodeSet::Fragment), " \"<>`");
  EXPECT_EQ(encoded(EncodeSet::Query), " \"#<>");
  EXPECT_EQ(encoded(EncodeSet::SpecialQuery), " \"#'<>");
  EXPECT_EQ(encoded(EncodeSet::Path), " \"#<>?`{}");
  EXPECT_EQ(encoded(EncodeSet::Userinfo), " \"#/:;<=>?@[\\]^`{|}");
  EXPECT_EQ(encoded(EncodeSet::Component), " \"#$%&+,/:;<=>?@[\\]^`{|}");
  EXPECT_EQ(encoded(EncodeSet::Form), " !\"#$%&'()+,/:;<=>?@[\\]^`{|}~");
  // C0Control takes no printable character and Form takes the most, with every other set's
  // characters among them. Controls, DEL and non-ASCII bytes must be in both of these.
  for (auto set : {EncodeSet::C0Control, EncodeSet::Form}) {
    EXPECT_TRUE(in_encode_set(0x1f, set));
    EXPECT_TRUE(in_encode_set(0x7f, set));
    EXPECT_TRUE(in_encode_set(0x80, set));
  }
  // Encoding works byte by byte, so the two UTF-8 bytes of one letter become two escapes, in
  // upper-case hex.
  EXPECT_EQ(percent_encode("a\xc3\xa9 /", EncodeSet::Userinfo), "a%C3%A9%20%2F");
  // Decoding accepts hex digits of either case, so %4a gives J. A "%" without two hex digits after
  // it, as in "%zz" or the cut-off "%4", stays as it is.
  EXPECT_EQ(percent_decode("%41%4a%zz%4"), "AJ%zz%4");
}

TEST(Url, FormUrlencoded) {
  std::string query;
  // The pair separator is added by the function itself: none before the first pair, "&" before the
  // second. A space becomes "+", so a literal "+" has to become %2B to survive the way back.
  append_form_pair(query, "a b", "1+2=3");
  append_form_pair(query, "\xc3\xa9", "*-._~!");
  EXPECT_EQ(query, "a+b=1%2B2%3D3&%C3%A9=*-._%7E%21");

  // Empty stretches between "&" yield no pair, and "b" without "=" gets an empty value. Only the
  // first "=" splits, so "c=x=y" keeps "x=y". "+%41+" decodes to " A ", and the byte FF, which is
  // not valid UTF-8, becomes the replacement character U+FFFD.
  const auto pairs = parse_form("&a=1&&b&c=x=y&+%41+=%zz&d=%FF");
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"a", "1"}, {"b", ""}, {"c", "x=y"}, {" A ", "%zz"}, {"d", "\xef\xbf\xbd"}};
  EXPECT_EQ(pairs, expected);
}

TEST(Url, SettersFollowTheWebInterface) {
  struct Case {
    const char* href;
    bool (Url::*set)(std::string_view);
    const char* value;
    const char* expected;
  };
  const std::vector<Case> cases = {
      {"protoctl://localhost/", &Url::set_protocol, "postgres", "postgres://localhost/"},
      {"protoctl://localhost/", &Url::set_protocol, "http", "protoctl://localhost/"},  // special vs not
      {"http://a/", &Url::set_protocol, "wss", "wss://a/"},
      {"http://a:443/", &Url::set_protocol, "https", "https://a/"},  // the default port goes
      {"sc://h/", &Url::set_username, "u@:/", "sc://u%40%3A%2F@h/"},
      {"sc:///p", &Url::set_username, "u", "sc:///p"},  // an empty host has no user
      {"sc://u:p@h/", &Url::set_password, "", "sc://u@h/"},
      {"sc://h:1/", &Url::set_host, "[::1]:2", "sc://[::1]:2/"},
      {"http://h/", &Url::set_host, "", "http://h/"},
      {"http://h/", &Url::set_hostname, "x:1", "http://h/"},  // hostname refuses a port
      {"mailto:x", &Url::set_host, "h", "mailto:x"},
      {"sc://h/", &Url::set_port, "8080x", "sc://h:8080/"},
      {"sc://h:1/", &Url::set_port, "", "sc://h/"},
      {"sc://h/", &Url::set_port, "x", "sc://h/"},
      {"sc://h/", &Url::set_pathname, "a/../b c", "sc://h/b%20c"},
      {"sc://h/p", &Url::set_pathname, "", "sc://h"},
      {"sc:/p", &Url::set_pathname, "//x", "sc:/.//x"},
      {"http://h/", &Url::set_search, "?a b'#", "http://h/?a%20b%27%23"},
      {"sc://h/", &Url::set_search, "a'", "sc://h/?a'"},
      {"sc://h/?q", &Url::set_search, "", "sc://h/"},
  };
  for (const auto& c : cases) {
    // A fresh URL for each row, so no setter sees what an earlier one did. The setter's return
    // value is not checked, only the resulting href.
    Url url = Url::parse(c.href);
    (url.*c.set)(c.value);
    EXPECT_EQ(url.href(), c.expected) << c.href << " <- " << c.value;
  }
}

TEST(Url, DeepInputsRunWithoutRecursion) {
  std::string path = "sc://h";
  // Each "/a/.." adds a segment and removes it again, so 400,000 segments reduce to nothing and
  // only the final run of brackets is left.
  for (int i = 0; i < 200000; ++i) path += "/a/..";
  path += "/" + std::string(200000, '[');
  // "[" is not in the Path encode set, so the run comes back unescaped. EXPECT_TRUE keeps a
  // failure from printing two strings of 200,001 characters.
  EXPECT_TRUE(Url::parse(path).pathname() == "/" + std::string(200000, '['));
}

}  // namespace
}  // namespace qx::net
