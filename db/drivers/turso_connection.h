#pragma once
// A Turso connection: a local libSQL or Turso file through its driver library, or a remote database through
// the HTTP client. Exactly one of `driver` and `remote` is set; the arms choose by `remote`.

#include <asio.hpp>
#include <memory>
#include <optional>
#include <string>

#include "db/connection.h"
#include "drivers/bridge.h"
#include "services/turso-remote/turso_remote_client.h"
#include "settings/config.h"
#include "support/runtime.h"

namespace qx::db {

struct TursoConnection {
  TursoConnection(Runtime& rt, drivers::SharedDriverConnection d) : runtime(rt), driver(std::move(d)) {}
  TursoConnection(Runtime& rt, services::TursoRemoteClient c) : runtime(rt), remote(std::move(c)) {}
  ~TursoConnection();  // a local file's close goes to the blocking pool when dropped on an io thread
  Runtime& runtime;
  drivers::SharedDriverConnection driver;
  std::optional<services::TursoRemoteClient> remote;
};
using TursoPtr = std::shared_ptr<TursoConnection>;

// Connect and test rows: a remote database through the HTTP client, a file through its driver library.
asio::awaitable<DatabaseConnection> connect_turso(Runtime& runtime, settings::ConnectionConfig config);
asio::awaitable<std::optional<std::string>> test_turso(Runtime& runtime, settings::ConnectionConfig config);

}  // namespace qx::db
