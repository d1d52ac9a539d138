#pragma once
// One deadline over a connect's whole way in (the TCP connect, the greeting, the TLS handshake and the
// login), kept by one thread for all connects of the process.

#include <optional>
#include <string_view>

#include "mysql/client_types.h"

namespace qx::mysql {

// Connects `m` (set up with `options`' settings) within `options.connect_timeout`; once connected, the
// library's waits are its own again. Throws ClientError: the library's, the refusal kNoTlsText, or
// "timed out after {limit} {step}", the step being the answer that never came.
void connect_within(MYSQL* m, const ClientOptions& options, unsigned long flags);

// The answer a connect was waiting for (a read or not) when its deadline passed; empty once past the
// greeting, where connect_failure tells the step from how the connect failed.
std::string_view step_at_wait(MYSQL* m, bool is_read);

// The error of a connect that failed (`ok` false) or met its deadline (`timed_out`; `step_at_deadline` from
// step_at_wait): the refusal kNoTlsText, the library's own, or "timed out after {limit} {step}".
ClientError connect_failure(MYSQL* m, const ClientOptions& options, bool ok, bool timed_out,
                            std::optional<std::string_view> step_at_deadline);

}  // namespace qx::mysql
