#pragma once
// One deadline over a connect's whole way in (the TCP connect, the greeting, the TLS handshake and the
// login), kept by one thread for all connects of the process.

#include "mysql/client.h"

namespace qx::mysql {

// The text of a refusal of a server that offers no TLS where the options ask for it.
inline constexpr const char* kNoTlsText =
    "the TLS mode requires an encrypted connection, but the server does not offer TLS";

// Connects `m` (set up with `options`' settings) within `options.connect_timeout`; once connected, the
// library's waits are its own again. Throws ClientError: the library's, the refusal above, or
// "timed out after {limit} {step}", the step being the answer that never came.
void connect_within(MYSQL* m, const ClientOptions& options, unsigned long flags);

}  // namespace qx::mysql
