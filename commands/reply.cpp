/*
 * Turns command results and exceptions into Reply values. Successes become JSON text;
 * failure_reply rethrows a captured exception and chooses the error reply by its type, adding a
 * JSON description when the exception is a trust question.
 */
#include "commands/reply.h"

#include "commands/error.h"
#include "json/writer.h"
#include "support/trust.h"

namespace qx::commands {
namespace {

// The writer appends to out, so the string is moved away only after the callback has returned.
template <class F>
Reply written(F write) {
  std::string out;
  json::Writer writer(out);
  write(writer);
  return JsonReply{std::move(out)};
}

// The same seven keys are written each time; previous is null when the question has none.
std::string question_json(const TrustQuestion& q) {
  std::string out;
  json::Writer w(out);
  w.begin_object();
  w.key("id");
  w.number(q.id());
  w.key("subject");
  w.string(q.subject() == TrustSubject::SshHostKey ? "ssh" : "mssql");
  w.key("host");
  w.string(q.host());
  w.key("port");
  w.number(std::uint64_t{q.port()});
  w.key("fingerprint");
  w.string(q.fingerprint());
  w.key("previous");
  if (q.previous())
    w.string(*q.previous());
  else
    w.null();
  w.key("message");
  w.string(q.what());
  w.end_object();
  return out;
}

}  // namespace

Reply json_null() {
  return JsonReply{"null"};
}
Reply json_text(std::string_view text) {
  return JsonReply{json::string_literal(text)};
}
Reply json_bool(bool value) {
  return JsonReply{value ? "true" : "false"};
}
Reply json_int(std::int64_t value) {
  return written([&](json::Writer& w) { w.number(value); });
}
Reply json_raw(std::string json) {
  return JsonReply{std::move(json)};
}

// The exception pointer must not be null. Handlers are tried in order, so the specific types have
// to stay above std::exception, or their special replies would be lost.
Reply failure_reply(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const CommandError& e) {
    if (e.kind() == CommandErrorKind::NullFailure) return ErrorReply{std::nullopt};
    return ErrorReply{e.what()};
  } catch (const TrustQuestion& q) {
    return ErrorReply{q.what(), question_json(q)};
  } catch (const std::exception& e) {
    // Every component's error type shows exactly its display text.
    return ErrorReply{e.what()};
  } catch (...) {
    return ErrorReply{"unknown error"};
  }
}

}  // namespace qx::commands
