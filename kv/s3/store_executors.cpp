#include "kv/s3/store_executors.h"

namespace qx::kv {
namespace {

class BlockingPoolService : public asio::execution_context::service {
 public:
  using key_type = BlockingPoolService;
  static inline asio::execution_context::id id;

  explicit BlockingPoolService(asio::execution_context& owner) : service(owner), pool_(2) {}
  asio::thread_pool::executor_type executor() { return pool_.get_executor(); }

 private:
  void shutdown() override { pool_.join(); }

  asio::thread_pool pool_;
};

}  // namespace

asio::awaitable<StoreExecutors> current_store_executors() {
  // The caller runs on a strand of the runtime's io context (with_cancel adds one per task); the stores'
  // clients take the io context's own executor, so that they outlive no strand and share none.
  const auto caller = co_await asio::this_coro::executor;
  asio::execution_context& context = asio::query(caller, asio::execution::context);
  asio::any_io_executor io = static_cast<asio::io_context&>(context).get_executor();
  co_return StoreExecutors{io, asio::use_service<BlockingPoolService>(context).executor()};
}

}  // namespace qx::kv
