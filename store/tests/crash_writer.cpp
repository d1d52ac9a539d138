// Saves queries one after another and reports each one once the store has acknowledged it.
//   store_crash_writer DIR          until it is killed (the crash test); bounded so that it ends by
//                                          itself if nobody kills it
//   store_crash_writer DIR COUNT    COUNT rounds, each also replacing a chat (a transaction that reads
//                                          before it writes), then exits: 0 when every write was taken, 1
//                                          with the store's error on standard error otherwise
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "store/chats.h"
#include "store/history.h"
#include "store/queries.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) return 2;
  const bool bounded = argc == 3;
  const int rounds = bounded ? std::atoi(argv[2]) : 100000;
  try {
    qx::Runtime runtime{1, 1};
    qx::store::Client client = qx::store::open_client_store(runtime, argv[1]);
    for (int i = 0; i < rounds; ++i) {
      const std::string content = "select " + std::to_string(i);
      std::string qid = runtime.block_on(qx::store::insert_query(client, "crash", "q", content));
      runtime.block_on(qx::store::create_query_history(client, "crash", qid, content, std::nullopt));
      if (bounded) {
        runtime.block_on(qx::store::create_chat(client, qid));
        runtime.block_on(qx::store::delete_all_chats(client, qid));
      }
      std::printf("%s %d\n", qid.c_str(), i);
      std::fflush(stdout);
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
  return 0;
}
