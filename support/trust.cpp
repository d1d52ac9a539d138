#include "support/trust.h"

#include <map>
#include <mutex>

namespace qx {
namespace {

// Questions waiting for an answer, oldest first. A page that never answers leaves its question here, so
// only the latest ones are kept.
constexpr std::size_t kWaitingQuestions = 32;

struct Waiting {
  std::mutex mutex;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::function<void()>> records;
};

Waiting& waiting() {
  static Waiting* w = new Waiting;  // never destroyed: a connection thread may still ask at exit
  return *w;
}

std::string question_text(TrustSubject subject, const std::string& name, const std::string& fingerprint,
                          const std::optional<std::string>& previous) {
  std::string what = subject == TrustSubject::SshHostKey ? "The SSH host key of " : "The certificate of ";
  if (previous) return what + name + " has changed: it is now " + fingerprint + ", it was " + *previous;
  return what + name + " is not known yet: " + fingerprint;
}

}  // namespace

TrustQuestion::TrustQuestion(TrustSubject subject, std::string host, std::uint16_t port,
                             std::string fingerprint, std::optional<std::string> previous,
                             std::function<void()> record)
    : subject_(subject),
      host_(std::move(host)),
      port_(port),
      fingerprint_(std::move(fingerprint)),
      previous_(std::move(previous)) {
  // A bare IPv6 literal is bracketed for the text, so the port stays readable.
  const bool bare_ipv6 = host_.find(':') != std::string::npos && !host_.starts_with('[');
  const std::string shown = bare_ipv6 ? "[" + host_ + "]" : host_;
  text_ = question_text(subject_, shown + ":" + std::to_string(port_), fingerprint_, previous_);
  Waiting& w = waiting();
  std::lock_guard guard(w.mutex);
  id_ = w.next++;
  w.records.emplace(id_, std::move(record));
  while (w.records.size() > kWaitingQuestions) w.records.erase(w.records.begin());
}

bool answer_trust_question(std::uint64_t id, bool accept) {
  std::function<void()> record;
  {
    Waiting& w = waiting();
    std::lock_guard guard(w.mutex);
    auto node = w.records.extract(id);
    if (!node) return false;
    record = std::move(node.mapped());
  }
  if (accept && record) record();
  return true;
}

}  // namespace qx
