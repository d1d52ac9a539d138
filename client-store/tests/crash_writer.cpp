// Saves queries one after another and reports each one once the store has acknowledged it, until it is
// killed. Used by the crash test; bounded so that it ends by itself if nobody kills it.
#include <cstdio>
#include <string>

#include "client-store/history.h"
#include "client-store/queries.h"

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  qx::Runtime runtime{1, 1};
  qx::store::Client client = qx::store::open_client_store(runtime, argv[1]);
  for (int i = 0; i < 100000; ++i) {
    const std::string content = "select " + std::to_string(i);
    std::string qid = runtime.block_on(qx::store::insert_query(client, "crash", "q", content));
    runtime.block_on(qx::store::create_query_history(client, "crash", qid, content, std::nullopt));
    std::printf("%s %d\n", qid.c_str(), i);
    std::fflush(stdout);
  }
  return 0;
}
