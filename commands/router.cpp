/*
 * Finds a command by name and runs it in one of three ways: at once on the caller's thread,
 * through a quick path that may answer without a task, or as a coroutine on the runtime.
 * Exceptions from immediate bodies and tasks become replies through failure_reply. A task's
 * callback sits in a Responder, whose destructor answers if the task did not.
 */
#include "commands/router.h"

#include "commands/error.h"
#include "commands/reply.h"
#include "commands/table.h"

namespace qx::commands {
namespace {

// Answers the call once. A task destroyed before it answered (the runtime stopping) still answers.
class Responder {
 public:
  Responder(std::string name, ReplyFn done) : name_(std::move(name)), done_(std::move(done)) {}
  // A moved-from std::function has an unspecified state, so it is cleared; otherwise the source's
  // destructor could answer too.
  Responder(Responder&& other) noexcept : name_(std::move(other.name_)), done_(std::move(other.done_)) {
    other.done_ = nullptr;
  }
  Responder& operator=(Responder&&) = delete;
  ~Responder() {
    if (done_) answer(ErrorReply{"Command " + name_ + " was stopped before it finished"});
  }

  // The callback is taken out before it is called, so a second answer, or the destructor's, does
  // nothing.
  void answer(Reply reply) {
    auto done = std::move(done_);
    done_ = nullptr;
    if (done) done(std::move(reply));
  }

 private:
  std::string name_;
  ReplyFn done_;
};

// Call and responder are held by value in the coroutine frame, so they survive suspension, and
// destroying an unfinished frame releases the responder.
asio::awaitable<void> run_task(TaskBody body, Context& ctx, Call call, std::shared_ptr<Responder> responder) {
  Reply reply;
  try {
    reply = co_await body(ctx, call);
  } catch (...) {
    reply = failure_reply(std::current_exception());
  }
  responder->answer(std::move(reply));
}

void spawn_task(Context& ctx, const CommandEntry& entry, Call call, ReplyFn done) {
  auto responder = std::make_shared<Responder>(call.name, std::move(done));
  ctx.runtime.spawn(run_task(entry.task, ctx, std::move(call), std::move(responder)),
                    [](std::exception_ptr) {});
}

}  // namespace

const store::Client& Context::client(std::string_view command) const {
  if (!client_) throw CommandError::state_missing(command, "client");
  return *client_;
}

Router::Router(Services services) : context_(std::make_unique<Context>(std::move(services))) {}

Router::~Router() = default;

bool Router::invoke(Call call, ReplyFn done) {
  const CommandEntry* entry = find_command(call.name);
  if (!entry) return false;
  if (entry->immediate) {
    Reply reply;
    try {
      reply = entry->immediate(*context_, call);
    } catch (...) {
      reply = failure_reply(std::current_exception());
    }
    done(std::move(reply));
    return true;
  }
  if (entry->quick) {
    // Copies the call, because the fallback below still needs the original.
    RunTask as_task = [ctx = context_.get(), entry, call](ReplyFn later) {
      spawn_task(*ctx, *entry, call, std::move(later));
    };
    try {
      // True means the quick body has taken over answering. On false or an exception, done must
      // still hold the callback, since the spawn below moves it.
      if (entry->quick(*context_, call, done, std::move(as_task))) return true;
    } catch (...) {
      // The task meets the same fault and reports it.
    }
  }
  spawn_task(*context_, *entry, std::move(call), std::move(done));
  return true;
}

void Router::release_window(const std::string& label) {
  context_->runtime.spawn(context_->connections.remove(label), [](std::exception_ptr) {});
}

std::string not_found_text(std::string_view name) {
  std::string text = "Command ";
  text.append(name).append(" not found");
  return text;
}

}  // namespace qx::commands
