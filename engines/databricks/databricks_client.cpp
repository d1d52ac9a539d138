/*
 * Opens a session on a Databricks SQL warehouse and closes it again. Connecting builds an HTTP
 * client, wraps it with the URL and token in a shared transport, then sends OpenSession over it.
 * The returned client holds the session handle and that transport. Releasing the client on a
 * runtime thread passes copies of both to a background CloseSession.
 */
#include "engines/databricks/databricks_client.h"

#include "httpsql/http_common.h"

namespace qx::engines {
namespace {

// Both arguments are taken by value so the coroutine frame owns them: the client they came from is
// already gone while the call runs.
asio::awaitable<void> close_session(TransportPtr transport, tcli::TSessionHandle handle) {
  tcli::TCloseSessionReq request{std::move(handle)};
  auto calling = databricks_call(transport, "CloseSession", std::move(request), &tcli::read_close_resp);
  co_await std::move(calling);
}

}  // namespace

// A destructor cannot await, so the close is handed to the runtime as a separate task.
DatabricksClient::~DatabricksClient() {
  if (!runtime_->in_io_thread()) return;
  // The task keeps the transport; its outcome, whatever it is, is nobody's concern.
  runtime_->spawn(close_session(session.transport, session.handle), [](std::exception_ptr) {});
}

std::string databricks_url(const settings::DatabricksConfig& config) {
  const bool https = config.protocol == settings::HttpProtocol::Https;
  // An unset port follows the scheme: plain HTTP with http_path "/sql" ends in ":80/sql". No slash
  // is inserted, so http_path must bring its own.
  const std::uint16_t port = config.port.value_or(https ? 443 : 80);
  return std::string(https ? "https" : "http") + "://" + httpsql::url_host_text(config.host) + ":" +
         std::to_string(port) + config.http_path;
}

// The client keeps a pointer to `runtime`, which must therefore outlive it.
asio::awaitable<DatabricksClientPtr> databricks_connect(Runtime& runtime, settings::DatabricksConfig config,
                                                        std::shared_ptr<DatabricksClock> clock) {
  net::HttpClientOptions options;
  options.total_timeout = std::chrono::seconds(60);
  // Any chain is accepted, but the certificate must still name the host.
  if (config.allow_invalid_certs) options.tls_verify = net::TlsVerify::HostOnly;
  options.connector = httpsql::tunnel_connector(config.proxy);
  // Optional so that construction can sit inside the try block while the client outlives it.
  std::optional<net::HttpClient> http;
  try {
    http.emplace(runtime.executor(), std::move(options));
  } catch (const net::HttpError& e) {
    throw DatabricksError::http(e);
  }
  // Throws std::bad_variant_access if the config holds another kind of authentication.
  auto& token = std::get<settings::DatabricksAuth::Token>(config.auth.value).token;
  auto transport =
      std::make_shared<ThriftHttpTransport>(databricks_url(config), std::move(token), std::move(*http),
                                            clock ? std::move(clock) : steady_databricks_clock());

  tcli::TOpenSessionReq request;
  request.client_protocol = kDatabricksClientProtocol;
  request.client_protocol_i64 = kDatabricksClientProtocol;
  // Either name alone is enough to send a namespace; the other then stays unset.
  if (config.catalog || config.schema)
    request.initial_namespace = tcli::TNamespace{config.catalog, config.schema};
  request.can_use_multiple_catalogs = true;
  auto opening = databricks_call(transport, "OpenSession", std::move(request), &tcli::read_open_session_resp);
  tcli::TOpenSessionResp reply = co_await std::move(opening);
  if (reply.status.status_code != 0) {
    const auto& s = reply.status;
    throw DatabricksError::status(s.status_code, s.display_message ? *s.display_message
                                                 : s.error_message ? *s.error_message
                                                                   : std::string("Unknown error"));
  }
  // A success status alone is not enough, since later calls need the handle.
  if (!reply.session_handle)
    throw DatabricksError::invalid_session_state("OpenSession did not return session handle");
  co_return std::make_shared<DatabricksClient>(
      runtime, DatabricksSession{std::move(*reply.session_handle), transport});
}

}  // namespace qx::engines
