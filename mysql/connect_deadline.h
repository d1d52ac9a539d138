#pragma once
// One deadline over a connect's whole way in (the TCP connect, the greeting, the TLS handshake and the
// login), kept by one thread for all connects of the process.

#include "mysql/client_types.h"

namespace qx::mysql {

// Connects `m` (set up with `options`' settings) within `options.connect_timeout`; once connected, the
// library's waits are its own again. Throws ClientError: the library's, the refusal kNoTlsText, or
// "timed out after {limit} {step}", the step being the answer that never came.
void connect_within(MYSQL* m, const ClientOptions& options, unsigned long flags);

}  // namespace qx::mysql
