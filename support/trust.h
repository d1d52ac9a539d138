#pragma once
// A server whose host key or certificate nothing trusts yet (first contact), or whose recorded one has
// changed. The connect fails with a TrustQuestion; the page shows the fingerprints and asks the user, and
// the answer (answer_trust_question) records the new key through what the question keeps, or drops it.
// Nothing is recorded unless the user agrees.

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace qx {

enum class TrustSubject { SshHostKey, SqlServerCertificate };

class TrustQuestion : public std::exception {
 public:
  // `record` writes the new key or certificate in place of any recorded one; it runs at most once, when
  // the user accepts.
  TrustQuestion(TrustSubject subject, std::string host, std::uint16_t port, std::string fingerprint,
                std::optional<std::string> previous, std::function<void()> record);

  std::uint64_t id() const noexcept { return id_; }
  TrustSubject subject() const noexcept { return subject_; }
  const std::string& host() const noexcept { return host_; }
  std::uint16_t port() const noexcept { return port_; }
  const std::string& fingerprint() const noexcept { return fingerprint_; }
  // The recorded fingerprint when the key has changed; none at first contact.
  const std::optional<std::string>& previous() const noexcept { return previous_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  std::uint64_t id_;
  TrustSubject subject_;
  std::string host_;
  std::uint16_t port_;
  std::string fingerprint_;
  std::optional<std::string> previous_;
  std::string text_;
};

// Runs the recording of question `id` when `accept`, and forgets the question either way. False when no
// question of that id is waiting (answered already, or too old: only the latest few are kept).
bool answer_trust_question(std::uint64_t id, bool accept);

}  // namespace qx
