#include <benchmark/benchmark.h>
#include <openssl/evp.h>

#include <latch>

#include "support/async_mutex.h"
#include "support/base64.h"
#include "support/crypto.h"
#include "support/runtime.h"

namespace {

constexpr std::size_t kPayload = 1 << 20;

void Base64Encode(benchmark::State& state) {
  const auto data = qx::random_bytes(kPayload);
  for (auto _ : state) benchmark::DoNotOptimize(qx::base64_encode(data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void Base64EncodeOpenSsl(benchmark::State& state) {
  const auto data = qx::random_bytes(kPayload);
  std::string out((kPayload + 2) / 3 * 4 + 1, '\0');
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data.data(),
                                             static_cast<int>(data.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void Base64Decode(benchmark::State& state) {
  const auto text = qx::base64_encode(qx::random_bytes(kPayload));
  for (auto _ : state) benchmark::DoNotOptimize(qx::base64_decode(text));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

void Base64DecodeOpenSsl(benchmark::State& state) {
  const auto text = qx::base64_encode(qx::random_bytes(kPayload));
  qx::Bytes out(text.size());
  for (auto _ : state) {
    benchmark::DoNotOptimize(EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                             static_cast<int>(text.size())));
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

constexpr int kRounds = 200;

// Starts state.range(0) copies of the task `make()` returns on `rt` and waits for them, per iteration.
template <class MakeTask>
void run_tasks(benchmark::State& state, qx::Runtime& rt, MakeTask make) {
  const int tasks = static_cast<int>(state.range(0));
  for (auto _ : state) {
    std::latch done(tasks);
    for (int t = 0; t < tasks; ++t) rt.spawn(make(), [&](std::exception_ptr) { done.count_down(); });
    done.wait();
  }
  state.SetItemsProcessed(state.iterations() * tasks * kRounds);
}

// Tasks on 4 io threads each take the lock kRounds times; items are lock hand-overs.
void AsyncMutexContended(benchmark::State& state) {
  qx::Runtime rt(4, 1);
  qx::AsyncMutex m;
  long counter = 0;
  auto worker = [&]() -> asio::awaitable<void> {
    for (int r = 0; r < kRounds; ++r) {
      auto lock = co_await m.lock();
      ++counter;
    }
  };
  run_tasks(state, rt, worker);
  benchmark::DoNotOptimize(counter);
}

// Reference: the same serialised increments as posts to one strand.
void StrandPostsReference(benchmark::State& state) {
  qx::Runtime rt(4, 1);
  auto strand = asio::make_strand(rt.executor());
  long counter = 0;
  auto worker = [&]() -> asio::awaitable<void> {
    for (int r = 0; r < kRounds; ++r) {
      co_await asio::post(strand, asio::use_awaitable);
      ++counter;
    }
  };
  run_tasks(state, rt, worker);
  benchmark::DoNotOptimize(counter);
}

void AesGcmSeal(benchmark::State& state) {
  std::array<std::uint8_t, 32> key{};
  std::array<std::uint8_t, 12> nonce{};
  const auto data = qx::random_bytes(kPayload);
  for (auto _ : state) benchmark::DoNotOptimize(qx::aes256_gcm_encrypt(key, nonce, data));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kPayload));
}

BENCHMARK(Base64Encode);
BENCHMARK(Base64EncodeOpenSsl);
BENCHMARK(Base64Decode);
BENCHMARK(Base64DecodeOpenSsl);
BENCHMARK(AsyncMutexContended)->Arg(1)->Arg(16)->Arg(128)->UseRealTime();
BENCHMARK(StrandPostsReference)->Arg(1)->Arg(16)->Arg(128)->UseRealTime();
BENCHMARK(AesGcmSeal);

}  // namespace

BENCHMARK_MAIN();
