// The S3 store against a fake service written from the S3 API's rules: the requests it sends (signed,
// encoded exactly), the bucket and object listings, an object's information and the failure texts.
#include "kv/s3/s3_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "engines/testing/fake_server.h"
#include "kv/testing/store_calls.h"
#include "testing/temp_folder.h"

namespace qx::kv {
namespace {

using engines::testing::FakeEngine;
using engines::testing::SeenRequest;

// The hex SHA-256 of zero bytes, which a request without a body carries as its payload hash.
const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Wraps `inner` in a root with the default namespace of S3 replies, so the parsers meet it in
// these tests. `inner` goes in as it is and must already be escaped XML.
std::string xml_reply(const std::string& root, const std::string& inner) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?><" + root +
         " xmlns=\"http://s3.amazonaws.com/doc/2006-03-01/\">" + inner + "</" + root + ">";
}

// Runs a store against a fake HTTP service. A test sets the answer with reply() or
// server.answer_with(), drives the store through run() or failure(), then checks the recorded
// requests in server.seen() or server.last().
class S3StoreTest : public ::testing::Test, protected StoreCalls {
 protected:
  void SetUp() override {
    const auto handler = server.answered();
    // One handler takes every path for the three methods the store uses, so a wrongly built path
    // is recorded and compared by the test instead of ending in a 404. The routes are set before
    // the server starts.
    server.server().Get(".*", handler);
    server.server().Put(".*", handler);
    server.server().Delete(".*", handler);
    server.start();
  }
  void reply(int status, std::string body, std::string type = "application/xml") {
    server.reply(status, std::move(body), std::move(type));
  }
  // An empty `endpoint` means the fake server, whose port is known once SetUp has started it. The
  // empty third field is the region, which leaves the store to use its fallback.
  KvDatabasePtr store(bool list_all = true, std::string bucket = "d", std::string endpoint = {}) {
    s3::S3ClientConfig c{"AKID", "secret-key", "", endpoint.empty() ? server.url("") : endpoint};
    return open_s3_store(std::move(c), list_all, std::move(bucket));
  }
  static std::vector<std::string> ids(const std::vector<NameSpace>& list) {
    std::vector<std::string> out;
    for (const auto& n : list) out.push_back(n.id);
    return out;
  }

  // GoogleTest builds a new fixture for each test, so recorded requests do not carry over from one
  // test to another.
  FakeEngine server;
};

TEST_F(S3StoreTest, NamespacesWithoutListingAreTheDefaultBucketAloneAndSendNothing) {
  // The default bucket is empty here as well, and it is still returned as the one namespace with
  // an empty id.
  const auto list = run(store(false, "")->namespaces());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, "");
  EXPECT_EQ(list[0].title, std::nullopt);
  EXPECT_TRUE(server.seen().empty());
}

TEST_F(S3StoreTest, NamespacesPageThroughTheBucketsAndPutTheDefaultFirst) {
  struct Case {
    std::vector<std::string> first, second;
    std::vector<std::string> expected;
  };
  // In turn: a default found on the second page moves to the front while the others keep their
  // order; a default missing from a listing that has buckets is not added; an empty listing gives
  // the default alone; and a bucket listed twice stays twice.
  const Case cases[] = {
      {{"b", "c"}, {"d", "x"}, {"d", "b", "c", "x"}},
      {{"b", "c"}, {}, {"b", "c"}},
      {{}, {}, {"d"}},
      {{"d"}, {"d"}, {"d", "d"}},
  };
  for (const auto& c : cases) {
    // Drops the requests of the case before, so that the count of two below belongs to this case.
    server.forget();
    server.answer_with([&](const httplib::Request& req, httplib::Response& res) {
      // The first request is known by its lack of a token; the reply to the second carries none,
      // which ends the paging.
      const bool first = !req.has_param("continuation-token");
      std::string inner = "<Owner><ID>o</ID></Owner><Buckets>";
      for (const auto& name : first ? c.first : c.second)
        inner += "<Bucket><Name>" + name + "</Name></Bucket>";
      inner += "</Buckets>";
      if (first) inner += "<ContinuationToken>p2+/=</ContinuationToken>";
      res.set_content(xml_reply("ListAllMyBucketsResult", inner), "application/xml");
    });
    EXPECT_EQ(ids(run(store()->namespaces())), c.expected);
    const auto sent = server.seen();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].target, "/");
    // The token "p2+/=" must be encoded in full, since a bare "+" in a query is often read as a
    // blank.
    EXPECT_EQ(sent[1].target, "/?continuation-token=p2%2B%2F%3D");
  }
}

TEST_F(S3StoreTest, NamespacesFailAsAWhole) {
  // The first page succeeds and the second fails. The call must report the failure and not return
  // bucket "a" as if the listing were complete.
  server.answer_with([](const httplib::Request& req, httplib::Response& res) {
    if (req.has_param("continuation-token")) {
      res.status = 500;
      res.set_content("<Error><Code>InternalError</Code><Message>try again</Message></Error>",
                      "application/xml");
      return;
    }
    res.set_content(
        xml_reply(
            "ListAllMyBucketsResult",
            "<Buckets><Bucket><Name>a</Name></Bucket></Buckets><ContinuationToken>t</ContinuationToken>"),
        "application/xml");
  });
  EXPECT_EQ(failure(store()->namespaces()),
            "Error: Status: 500, Source: service error: InternalError: try again");
  // An entry without a name fails the call too, even though the one before it is good.
  reply(200,
        xml_reply("ListAllMyBucketsResult", "<Buckets><Bucket><Name>a</Name></Bucket><Bucket/></Buckets>"));
  EXPECT_EQ(failure(store()->namespaces()), "Error: Bucket name should not be empty");
}

TEST_F(S3StoreTest, KeysSendOneSignedListingRequestWithItsQueryEncodedExactly) {
  reply(200, xml_reply("ListBucketResult",
                       "<Contents><Key>a b+1</Key></Contents><Contents><Key>a b/c</Key></Contents>"
                       "<NextContinuationToken>next+/=</NextContinuationToken>"));
  // Cursor and prefix hold characters that must be escaped. The reply's token comes back as the
  // cursor for the caller's next call; the store does not follow it by itself here, unlike when
  // listing buckets.
  const auto page = run(store()->keys("bkt", Cursor{std::string("t+/=")}, 100, std::string("a b+")));
  EXPECT_EQ(page.keys, (std::vector<Key>{Key::text("a b+1"), Key::text("a b/c")}));
  EXPECT_EQ(page.cursor, Cursor{std::string("next+/=")});

  const SeenRequest sent = server.seen().at(0);
  EXPECT_EQ(sent.method, "GET");
  // The parameters are in sorted order, as the signature needs them, and the blank is "%20", not
  // "+". The slash after the bucket stays although no key follows.
  EXPECT_EQ(sent.target, "/bkt/?continuation-token=t%2B%2F%3D&list-type=2&max-keys=100&prefix=a%20b%2B");
  EXPECT_EQ(sent.header("x-amz-content-sha256"), kEmptyHash);
  // The region falls back to us-east-1; the secret never travels.
  EXPECT_EQ(sent.header("Authorization").rfind("AWS4-HMAC-SHA256 Credential=AKID/", 0), 0u);
  // The signed header names are lower case, sorted and joined by ";". The signature itself changes
  // with the time, so the check stops before its value.
  EXPECT_NE(sent.header("Authorization")
                .find("/us-east-1/s3/aws4_request, SignedHeaders=host;x-amz-content-sha256;"
                      "x-amz-date, Signature="),
            std::string::npos);
  for (const auto& [name, value] : sent.headers)
    EXPECT_EQ(value.find("secret-key"), std::string::npos) << name;

  // Without a cursor and a prefix those parameters are left out, not sent empty, and a reply
  // without a next token gives no cursor.
  reply(200, xml_reply("ListBucketResult", "<KeyCount>0</KeyCount>"));
  const auto empty = run(store()->keys("bkt", std::nullopt, 10, std::nullopt));
  EXPECT_TRUE(empty.keys.empty());
  EXPECT_EQ(empty.cursor, std::nullopt);
  EXPECT_EQ(server.last().target, "/bkt/?list-type=2&max-keys=10");
}

TEST_F(S3StoreTest, FailureTexts) {
  // The first three calls must fail before anything is sent; the unchanged count after them shows
  // it.
  const std::size_t before = server.seen().size();
  EXPECT_EQ(failure(store()->keys("bkt", Cursor{std::uint64_t{5}}, 100, std::nullopt)),
            "Error: 'Cursor' should be a 'String', NOTE: this error should not occur.");
  // 0x61 is the letter "a", yet a key given as hex is of the type bytes and is refused by its
  // type, not by its content.
  EXPECT_EQ(failure(store()->get("bkt", Key::hex("0x61"))),
            "Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not "
            "occur.");
  EXPECT_EQ(failure(store()->remove("bkt", Key::hex("0x61"))),
            "Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not "
            "occur.");
  EXPECT_EQ(server.seen().size(), before);

  // One entry without a key fails the whole page, so the good key "a" is not returned either.
  reply(200, xml_reply("ListBucketResult",
                       "<Contents><Key>a</Key></Contents><Contents><Size>3</Size></Contents>"));
  EXPECT_EQ(failure(store()->keys("bkt", std::nullopt, 100, std::nullopt)), "Error: Key should not be empty");
  reply(403, "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>");
  EXPECT_EQ(failure(store()->keys("bkt", std::nullopt, 100, std::nullopt)),
            "Error: Status: 403, Source: service error: AccessDenied: Access Denied");
  // The body is not an error document, so the text falls back to the status and its reason phrase.
  reply(502, "<html>bad gateway</html>", "text/html");
  EXPECT_EQ(failure(store()->get("bkt", Key::text("k"))),
            "Error: Status: 502, Source: service error: unhandled reply 502 Bad Gateway");
  // The status is a success but the body cannot be read as a listing, so the failure still names
  // the status 200 and is not taken for an empty page.
  reply(200, "<html>not a listing</html>", "text/html");
  EXPECT_EQ(failure(store()->keys("bkt", std::nullopt, 100, std::nullopt))
                .rfind("Error: Status: 200, Source: unreadable reply: ", 0),
            0u);

  // Nothing listens on the port of a server that has gone: no reply, so no status.
  std::string closed;
  {
    // The inner block destroys the server at its end, which frees the port while its URL stays in
    // `closed`.
    net::testing::TestHttpServer gone;
    gone.start();
    closed = gone.url("");
  }
  EXPECT_EQ(
      failure(store(true, "d", closed)->namespaces()).rfind("Error: Status: None, Source: kind=connect", 0),
      0u);
  // An endpoint that is not a URL does not stop the store from opening; the failure comes from the
  // first call.
  EXPECT_EQ(failure(store(true, "d", "not a url")->namespaces())
                .rfind("Error: Status: None, Source: the endpoint is not", 0),
            0u);
}

TEST_F(S3StoreTest, AnEmptyEndpointIsRefusedWhenOpening) {
  try {
    // This overload takes the connection settings and throws at once, before any call is made.
    // FAIL() catches the case where it returns normally; another exception type would leave the
    // handler unmatched and fail the test as well.
    open_s3_store(settings::S3Config{"a", "s", "", "", "b", false, false});
    FAIL();
  } catch (const KvError& e) {
    EXPECT_STREQ(e.what(), "Error: S3 endpoint URL cannot be empty");
  }
}

TEST_F(S3StoreTest, GetReadsSmallObjectsAndOnlyAnnouncesLargeOnes) {
  server.answer_with([](const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/bkt/small") {
      res.set_header("x-amz-meta-owner", "ann");
      // The first byte, 0x89, cannot start a UTF-8 character, so the value must come back as bytes
      // and not as text.
      res.set_content(std::string("\x89PNG\r\n\x1a\n", 8), "image/png");
    } else if (req.path == "/bkt/empty") {
      res.set_content("", "text/plain");
    } else {
      // Far more than `get` reads: it must stop at the head.
      res.set_content_provider(1ull << 30, "application/octet-stream",
                               [](std::size_t, std::size_t length, httplib::DataSink& sink) {
                                 static const std::string block(64 * 1024, 'x');
                                 // A piece may not be longer than what is left of the declared
                                 // length, hence the minimum with the block's 64 KiB.
                                 return sink.write(block.data(), std::min(length, block.size()));
                               });
    }
  });
  auto s = store();
  const KvOutput small = run(s->get("bkt", Key::text("small")));
  ASSERT_TRUE(small.value && small.s3);
  EXPECT_EQ(small.value->value.index(), GenericValue::Bytes);
  EXPECT_EQ(small.s3->content_type, "image/png");
  EXPECT_EQ(small.s3->metadata.at("owner"), "ann");
  EXPECT_EQ(small.s3->raw.size(), 36u);
  EXPECT_EQ(run(s->get_content("bkt", Key::text("small"))).value.index(), GenericValue::Bytes);

  const KvOutput empty = run(s->get("bkt", Key::text("empty")));
  // An empty object has a value, the empty string; this is different from the large object below,
  // whose value is none because its body was not read.
  EXPECT_EQ(empty.value, GenericValue{std::string()});

  const KvOutput large = run(s->get("bkt", Key::text("large")));
  EXPECT_EQ(large.value, std::nullopt);
  // The size comes from the reply's head, so it is known even though the body was not read: 1 <<
  // 30 is 1,073,741,824 bytes.
  EXPECT_EQ(large.s3->content_length, 1ll << 30);
  // get_content() has only the value to return, so it must fail where get() can leave the value
  // out.
  EXPECT_EQ(failure(s->get_content("bkt", Key::text("large"))),
            "Error: Failed to get content: the object is larger than 64 MiB");
}

TEST_F(S3StoreTest, AnObjectStoredCompressedComesBackAsStored) {
  // gzip of three lines of text: undone on the way, it would come back as the text.
  const std::string gzip(
      "\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\x03\x2b\x2e\xc9\x2f\x4a\x4d\x51\x48\xce\xcf\x2d\x28\x4a\x2d\x2e"
      "\x4e\x4d"
      "\xd1\x51\xc8\x4e\x2d\x28\x41\x12\xe0\x2a\xa6\x8a\x12\x00\x51\xd1\xb2\x78\x69\x00\x00\x00",
      49);
  server.answer_with([&](const httplib::Request&, httplib::Response& res) {
    res.set_header("Content-Encoding", "gzip");
    res.set_content(gzip, "text/plain");
  });
  auto s = store();
  const Bytes stored(gzip.begin(), gzip.end());
  const KvOutput out = run(s->get("bkt", Key::text("notes.txt")));
  // The type says text/plain, but the compressed bytes are what is stored, so the value is bytes.
  EXPECT_EQ(out.value, GenericValue{stored});
  EXPECT_EQ(out.s3->raw.at("content_encoding"), "gzip");
  // Asks the service not to compress for the transfer, so any encoding in the reply belongs to the
  // stored object.
  EXPECT_EQ(server.last().header("Accept-Encoding"), "identity");
  EXPECT_EQ(run(s->get_content("bkt", Key::text("notes.txt"))), GenericValue{stored});
  test_support::TempFolder folder("qx-s3-gzip");
  const std::string target = folder.file("notes.txt.gz");
  // The download takes its own path to a file and must not decompress either.
  run(s->download_content("bkt", Key::text("notes.txt"), target));
  std::ifstream in(target, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), gzip);
}

// A download replaces the file it is saved over only once the whole object has arrived. The service declares
// 2,000,000 bytes (or sends chunks) and hangs up half way, or sends them all.
TEST_F(S3StoreTest, ACutDownloadLeavesTheFileItWouldReplace) {
  static constexpr std::size_t kSize = 2000000;
  // The pattern repeats every 23 bytes, which does not divide 65536: the second piece starts at
  // "j", not "a". A piece lost, repeated or misplaced therefore changes the content.
  const std::string object = [] {
    std::string bytes(kSize, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>('a' + i % 23);
    return bytes;
  }();
  server.answer_with([&](const httplib::Request& req, httplib::Response& res) {
    const bool whole = req.path.ends_with("-whole");
    // A cut body ends at byte 1,000,000: fifteen full pieces and one of 16,960 bytes.
    const std::size_t end = whole ? kSize : kSize / 2;
    // Pieces of 64 KiB; a cut body is one that stops (the provider answers false) before its end.
    auto piece = [&object, end](std::size_t offset, httplib::DataSink& sink) {
      if (offset >= end) return false;
      return sink.write(object.data() + offset, std::min<std::size_t>(65536, end - offset));
    };
    if (req.path.starts_with("/bkt/chunked")) {
      res.set_chunked_content_provider("application/octet-stream",
                                       [piece, whole](std::size_t offset, httplib::DataSink& sink) {
                                         // Chunked framing declares no length, so the end has to
                                         // be announced with done(). Answering false here, as
                                         // piece() does at its end, would cut the whole object
                                         // too.
                                         if (whole && offset >= kSize) {
                                           sink.done();
                                           return true;
                                         }
                                         return piece(offset, sink);
                                       });
    } else {
      // Here the declared length is the full size even for a cut body, so the client can tell that
      // bytes are missing.
      res.set_content_provider(
          kSize, "application/octet-stream",
          [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) { return piece(offset, sink); });
    }
  });
  const auto read = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  // Lists the folder so that a partial file left beside the target would show up.
  const auto names = [](const test_support::TempFolder& folder) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::directory_iterator(folder.path()))
      out.push_back(entry.path().filename().string());
    return out;
  };
  auto s = store();
  // The framing is the start of the key, and the handler picks the kind of reply from it:
  // "chunked-cut" is sent in chunks, "length-cut" with a declared length.
  for (const std::string framing : {"length", "chunked"}) {
    test_support::TempFolder folder("qx-s3-cut");
    const std::string target = folder.file("object.bin");
    // The temporary stream closes at the end of this statement, so the old content is on disk
    // before the download starts.
    std::ofstream(target) << "the file that was there";
    const std::string error = failure(s->download_content("bkt", Key::text(framing + "-cut"), target));
    EXPECT_TRUE(error.starts_with("IO error: ")) << framing << ": " << error;
    EXPECT_NE(error.find("transfer closed"), std::string::npos) << framing << ": " << error;
    const std::string left = read(target);
    // Compared inside EXPECT_TRUE and reported by size, because EXPECT_EQ would print up to
    // megabytes of content on a failure.
    EXPECT_TRUE(left == "the file that was there") << framing << ": " << left.size() << " bytes in its place";
    EXPECT_EQ(names(folder), std::vector<std::string>{"object.bin"}) << framing;

    // The same store and target then take the whole object, which shows that the cut transfer left
    // nothing in the way and that an existing file does get replaced.
    run(s->download_content("bkt", Key::text(framing + "-whole"), target));
    EXPECT_TRUE(read(target) == object) << framing;
    EXPECT_EQ(names(folder), std::vector<std::string>{"object.bin"}) << framing;
  }
}

TEST_F(S3StoreTest, ObjectKeysAreOnePathEachWhateverTheyHold) {
  reply(200, "x", "text/plain");
  // Slashes separate and stay, while other reserved bytes are encoded. A component that is just
  // "." or ".." has its dots encoded as well, or the path could be folded and "../x" would leave
  // the bucket. The dot in ".txt" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"dir/a+b c=%.txt", "/bkt/dir/a%2Bb%20c%3D%25.txt"},
      {"../x", "/bkt/%2E%2E/x"},
      {"a/./b/", "/bkt/a/%2E/b/"},
      {"\xc3\xa4?#", "/bkt/%C3%A4%3F%23"},
  };
  for (const auto& [key, target] : cases) {
    run(store()->get("bkt", Key::text(key)));
    EXPECT_EQ(server.last().target, target) << key;
  }
}

TEST_F(S3StoreTest, SetSendsTheBodyWithItsTypeAndMetadata) {
  reply(200, "");
  auto s = store();
  test_support::TempFolder dir;
  const std::string pdf = dir.file("report.PDF");
  // Ten bytes with a zero and a 0xff among them, so a body cut at the zero or treated as text
  // would be noticed.
  std::ofstream(pdf, std::ios::binary) << std::string("%PDF-1.4\0\xff", 10);

  KvInput with_info;
  with_info.value = InputValue{GenericValue{std::string("hello")}};
  // The type and metadata given with the value are the ones to send; the checks below expect them
  // unchanged.
  with_info.s3 = S3Data{std::nullopt, "text/x-own", {{"owner", "ann"}}, {}};
  run(s->set("bkt", Key::text("a"), with_info));
  SeenRequest sent = server.last();
  EXPECT_EQ(sent.method, "PUT");
  EXPECT_EQ(sent.body, "hello");
  EXPECT_EQ(sent.header("Content-Type"), "text/x-own");
  EXPECT_EQ(sent.header("x-amz-meta-owner"), "ann");

  KvInput bare;
  // Bytes without any information get no type: none is guessed from the content.
  bare.value = InputValue{GenericValue{Bytes{1, 2, 255}}};
  run(s->set("bkt", Key::text("b"), bare));
  sent = server.last();
  EXPECT_EQ(sent.body, std::string("\x01\x02\xff", 3));
  EXPECT_EQ(sent.header("Content-Type"), "<none>");

  KvInput file;
  // The value is a path, so the type comes from the file name, and the upper-case ".PDF" still
  // counts.
  file.value.value.emplace<InputValue::Path>(pdf);
  run(s->set("bkt", Key::text("c"), file));
  EXPECT_EQ(server.last().header("Content-Type"), "application/pdf");

  // Through the command line a plain text value is sent as text/plain, although no type was given.
  run(s->run_command("bkt", "set k v", false));
  EXPECT_EQ(server.last().header("Content-Type"), "text/plain");
  // With "from" the third argument names a file. Its body is streamed, so the payload hash is the
  // fixed text for an unsigned payload instead of a digest.
  run(s->run_command("bkt", "set k from '" + pdf + "'", false));
  sent = server.last();
  EXPECT_EQ(sent.target, "/bkt/k");
  EXPECT_EQ(sent.header("Content-Type"), "application/pdf");
  EXPECT_EQ(sent.header("x-amz-content-sha256"), "UNSIGNED-PAYLOAD");
  EXPECT_EQ(sent.body, std::string("%PDF-1.4\0\xff", 10));

  // None of the three failures below may reach the service: a missing file, a value of a type S3
  // cannot store and a key given as bytes are all found beforehand.
  const std::size_t before = server.seen().size();
  EXPECT_EQ(failure(s->run_command("bkt", "set k from " + dir.file("missing"), false)),
            "Error: Read file failed: No such file or directory");
  KvInput redis;
  redis.value = InputValue{GenericValue{redis_text()}};
  EXPECT_EQ(failure(s->set("bkt", Key::text("k"), redis)),
            "Error: Data type mismatch, expected 'Bytes|String' but received 'Redis Value', NOTE: this error "
            "should not "
            "occur.");
  EXPECT_EQ(failure(s->set("bkt", Key::hex("0x6b"), bare)),
            "Error: Data type mismatch, expected 'String' but received 'Bytes', NOTE: this error should not "
            "occur.");
  EXPECT_EQ(server.seen().size(), before);
}

TEST_F(S3StoreTest, TheCommandLineRefusesWritesOnAReadOnlyConnection) {
  reply(204, "");
  auto s = store();
  // The last argument is the read-only flag; with it set, both kinds of write are refused before a
  // request is sent.
  EXPECT_EQ(failure(s->run_command("bkt", "set k v", true)),
            "Error: The current connection is 'Read-only' mode");
  EXPECT_EQ(failure(s->run_command("bkt", "delete k", true)),
            "Error: The current connection is 'Read-only' mode");
  // The arguments are counted before the read-only check, so an incomplete write reports its
  // length even here. This text has no "Error: " in front.
  EXPECT_EQ(failure(s->run_command("bkt", "set k", true)),
            "Wrong argument length, expected 2 or 3 but found 1");
  EXPECT_TRUE(server.seen().empty());
  // The quotes make "my key" one argument, and the blank is encoded in the path.
  const RunCommandResult done = run(s->run_command("bkt", "delete 'my key'", false));
  EXPECT_EQ(done.value.index(), RunCommandResult::Done);
  EXPECT_EQ(server.last().method, "DELETE");
  EXPECT_EQ(server.last().target, "/bkt/my%20key");

  reply(200, "body", "text/plain");
  // Reading is allowed on a read-only connection, and the command word may be in upper case.
  const RunCommandResult got = run(s->run_command("bkt", "GET k", true));
  ASSERT_EQ(got.value.index(), RunCommandResult::Get);
  EXPECT_EQ(std::get<RunCommandResult::Get>(got.value).key, Key::text("k"));
  EXPECT_EQ(std::get<RunCommandResult::Get>(got.value).output.value, GenericValue{std::string("body")});

  reply(200, xml_reply("ListBucketResult",
                       "<Contents><Key>logs/a.json</Key></Contents><Contents><Key>logs/b.txt</Key>"
                       "</Contents><NextContinuationToken>more</NextContinuationToken>"));
  // The prefix goes to the service, while the pattern is applied to the keys that come back:
  // "logs/b.txt" is dropped by it. The reply has a next token, so "..." is added to say that there
  // is more.
  const RunCommandResult found = run(s->run_command("bkt", "search logs/ '\\.json$'", true));
  EXPECT_EQ(std::get<RunCommandResult::Keys>(found.value), (std::vector<std::string>{"logs/a.json", "..."}));
  EXPECT_EQ(server.last().target, "/bkt/?list-type=2&max-keys=1000&prefix=logs%2F");
}

TEST_F(S3StoreTest, HttpsEndpointsAreVerifiedAgainstTheTrustedRoots) {
  net::testing::TestCa ca;
  // The certificate is issued for the address the client connects to, so the name check passes and
  // trust in the issuer alone decides between the two stores.
  net::testing::TestHttpServer tls(ca.issue("127.0.0.1", {"IP:127.0.0.1"}));
  tls.server().Get("/", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(xml_reply("ListAllMyBucketsResult", "<Buckets><Bucket><Name>t</Name></Bucket></Buckets>"),
                    "application/xml");
  });
  tls.start();
  s3::S3ClientConfig trusted{"AKID", "secret-key", "eu-west-1", tls.url("", "127.0.0.1", true)};
  // The test authority is in no system store, so its certificate has to be handed over as a
  // trusted root.
  trusted.trusted_roots_pem = ca.certificate_pem();
  EXPECT_EQ(ids(run(open_s3_store(trusted, true, "d")->namespaces())), std::vector<std::string>{"t"});
  // The same server without that root: the handshake fails, so there is no reply and no status,
  // and the failure counts as one of connecting.
  s3::S3ClientConfig untrusted{"AKID", "secret-key", "eu-west-1", tls.url("", "127.0.0.1", true)};
  EXPECT_EQ(failure(open_s3_store(untrusted, true, "d")->namespaces())
                .rfind("Error: Status: None, Source: kind=connect", 0),
            0u);
}

TEST(S3Addressing, BucketsThatCanBeAHostName) {
  // Each case is a bucket, whether TLS is used and whether the bucket fits. A dot is fine over
  // plain HTTP but not over TLS, because a wildcard certificate covers a single label. The rest
  // fail without TLS already: upper case, two characters, a leading hyphen, an underscore, the
  // form of an IPv4 address and an empty label.
  const std::tuple<const char*, bool, bool> cases[] = {
      {"my-bucket", true, true},   {"my.bucket", false, true}, {"my.bucket", true, false},
      {"My-Bucket", false, false}, {"ab", false, false},       {"-ab", false, false},
      {"a_b", false, false},       {"1.2.3.4", false, false},  {"a..b", false, false},
  };
  for (const auto& [bucket, tls, fits] : cases)
    EXPECT_EQ(s3::bucket_fits_host(bucket, tls), fits) << bucket << tls;
}

}  // namespace
}  // namespace qx::kv
