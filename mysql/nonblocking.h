#pragma once
// The library's non-blocking calls driven from an Asio executor: each wait a call asks for becomes a wait on
// the session's socket (or a timer) on the calling coroutine's executor, so a connect, a text or a close
// runs on the io thread that asked for it, with no hand-off to another thread.

#include <asio.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "mysql/client.h"

namespace qx::mysql {

// Whether the library's non-blocking calls keep the io thread free on sessions opened with `options`, so that
// open_connection_async and run_query_async may run there: a numeric address, which the library looks up
// without a resolver, and no TLS, whose handshake and records the library reads from the socket itself.
bool opens_without_blocking(const ClientOptions& options);

// open_connection on the calling coroutine's executor, for options that open without blocking: the same
// set-up texts, checks and errors; the connect deadline is a timer that ends a connect cut short. With
// `reply_unread`, a session whose only set-up is following its sql_mode has that text sent and its reply
// left unread (`*reply_unread` set): finish_set_up_async must read it before anything else is sent on the
// session, and `modes` hold the defaults until then.
asio::awaitable<Handle> open_connection_async(const ClientOptions& options, SessionModes* modes = nullptr,
                                              bool* reply_unread = nullptr);

// Reads the set-up reply that open_connection_async left unread into `modes` (the same pointer as there).
// Throws ClientError only when the connection is lost; a server that refuses the tracking keeps the session.
asio::awaitable<void> finish_set_up_async(MYSQL* m, SessionModes* modes);

// Drives a non-blocking call to its end: `status` is what its _start answered, `next(events)` calls its
// _cont. Answers false when `until` passed first (`*waited` then says what for). A call cut short, by that
// deadline or by a cancellation of the awaiting task (rethrown), is ended by shutting the session's socket
// down: the handle can then only be closed.
asio::awaitable<bool> drive(MYSQL* m, int status, const std::function<int(int)>& next,
                            std::optional<std::chrono::steady_clock::time_point> until = std::nullopt,
                            int* waited = nullptr);

// Sends `sql` and reads its results as run_query does without its read-only checks and text modes: the first
// result's columns and rows to `sink`, later results read and dropped (their errors thrown). Answers the
// first result's affected-row count (with `matched`, its matched rows where the server's info says);
// `state_changed` is set when a reply reports a change of the session's tracked state.
asio::awaitable<std::uint64_t> run_text_async(MYSQL* m, std::string_view sql, const ResultSink& sink,
                                              bool* state_changed = nullptr, bool matched = false);

// The two halves of run_text_async: the text sent, and its reply read, with other work between them.
asio::awaitable<void> send_text_async(MYSQL* m, std::string_view sql);
asio::awaitable<std::uint64_t> read_text_async(MYSQL* m, const ResultSink& sink,
                                               bool* state_changed = nullptr, bool matched = false);

// run_query with the library's non-blocking calls, for a session without TLS and not read-only (whose checks
// after a text stay with the blocking layer): with `modes`, a text after which the server reports a change of
// the session's state refreshes them, also when it fails. With `set_up_unread`, the text is sent before the
// set-up reply open_connection_async left unread is read (as finish_set_up_async would, into `modes`).
asio::awaitable<std::uint64_t> run_query_async(MYSQL* m, std::string_view sql, const ResultSink& sink,
                                               SessionModes* modes = nullptr, bool set_up_unread = false);

// Closes `handle`, a session without TLS, without blocking: the goodbye goes out on `executor` when the
// socket cannot take it at once. With `reply_unread` (a set-up reply nobody read), that reply is read
// first: a socket closed with data unread resets the connection, which the server counts as aborted.
void close_async(Handle handle, const asio::any_io_executor& executor, bool reply_unread = false);

// Closes `handle`, a session without TLS whose replies are all read, on the calling thread without waiting
// and without an executor: the goodbye goes out if the socket takes it at once. A socket that cannot (a
// server that stopped reading) is shut down instead, so the close ends within its own steps.
void close_now(Handle handle);

}  // namespace qx::mysql
