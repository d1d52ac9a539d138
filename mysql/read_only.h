#pragma once
// Keeps a session opened read-only from becoming writable: a function called by a SELECT may hold
// `SET SESSION tx_read_only = 0`, which the server's own mode allows. The server reports a change of a
// tracked variable in-band (the session-state flag of the reply's last packet), so only a text after which it
// reports a change costs a question more.

#include <asio.hpp>

typedef struct st_mysql MYSQL;

namespace qx::mysql {

class ClientError;

// Asks the server to report changes of the session's read-only mode in-band, beside the variables it
// already tracks. A server without session tracking keeps the session as it is. Throws ClientError when the
// connection is lost. Runs on the calling coroutine's executor without blocking.
asio::awaitable<void> track_read_only(MYSQL* m);

// After a text on a read-only session whose replies reported a change of the session's state: when its
// transactions are read-write now, sets them back to read-only and throws ClientError (Other) saying so. When
// the mode cannot be asked for or set back, throws a ClientError that gives the connection up.
void hold_read_only(MYSQL* m);

// After a text on a read-only session: when the server's status says a transaction is open that is not
// read-only (START TRANSACTION READ WRITE, SET TRANSACTION READ WRITE before an implicit one), rolls it back
// and answers true. Throws a ClientError that gives the connection up when the rollback fails.
bool end_writable_transaction(MYSQL* m);

// The failure of a text after which end_writable_transaction rolled back, `own` being the text's own error.
ClientError writable_transaction_ended(const char* own = nullptr);

}  // namespace qx::mysql
