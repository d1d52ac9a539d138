/*
 * Fills a per-thread buffer with ChaCha20 keystream and hands it out eight bytes at a time. Draws
 * use up the buffer, a used-up buffer causes a refill, and a refill first takes a new key from
 * getrandom when there is none or the old one has served its quota. Bounded draws are built on the
 * raw 64-bit ones.
 */
#include "testdata/random.h"

#include <openssl/evp.h>
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

namespace qx::testdata {
namespace {

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* c) const { EVP_CIPHER_CTX_free(c); }
};

// Rekeyed well before ChaCha20's 32-bit block counter could wrap (2^32 blocks of 64 bytes).
constexpr std::uint64_t kRekeyAfterBytes = std::uint64_t{1} << 34;

class ThreadStream {
 public:
  void ready() {
    if (!cipher_) rekey();
  }

  std::uint64_t next() {
    // The buffer size is a multiple of 8, so 512 draws end exactly on it; otherwise this equality
    // would be missed and the copy would run past the end.
    if (at_ == buffer_.size()) refill();
    std::uint64_t v;
    std::memcpy(&v, buffer_.data() + at_, sizeof v);
    at_ += sizeof v;
    return v;
  }

 private:
  void rekey() {
    std::array<std::uint8_t, 48> seed;  // 32-byte key, then counter and nonce
    system_random(seed);
    std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher(EVP_CIPHER_CTX_new());
    if (!cipher ||
        EVP_EncryptInit_ex(cipher.get(), EVP_chacha20(), nullptr, seed.data(), seed.data() + 32) != 1)
      throw BatchInsertError("The random generator could not start (ChaCha20 unavailable)");
    std::memset(seed.data(), 0, seed.size());
    // Reached only once the new cipher has started, so a throw above leaves the stream as it was.
    cipher_ = std::move(cipher);
    produced_ = 0;
  }

  void refill() {
    if (!cipher_ || produced_ >= kRekeyAfterBytes) rekey();
    // Encrypting zeros yields the bare keystream.
    static const std::array<std::uint8_t, kBufferSize> zeros{};
    int written = 0;
    if (EVP_EncryptUpdate(cipher_.get(), buffer_.data(), &written, zeros.data(), kBufferSize) != 1 ||
        written != static_cast<int>(kBufferSize))
      throw BatchInsertError("The random generator failed");
    produced_ += kBufferSize;
    at_ = 0;
  }

  static constexpr std::size_t kBufferSize = 4096;
  std::unique_ptr<EVP_CIPHER_CTX, CipherFree> cipher_;
  std::array<std::uint8_t, kBufferSize> buffer_{};
  // Starts at the end, so the first draw refills instead of returning the zeroed buffer.
  std::size_t at_ = kBufferSize;
  std::uint64_t produced_ = 0;
};

thread_local ThreadStream stream;

}  // namespace

void ensure_random_ready() {
  stream.ready();
}

std::uint64_t random_u64() {
  return stream.next();
}

std::uint64_t random_up_to(std::uint64_t bound) {
  // Here bound + 1 would wrap to 0, and the modulo below would divide by zero.
  if (bound == UINT64_MAX) return random_u64();
  // Lemire's multiply-and-reject: the high half of x * range is uniform once the biased low part is refused.
  const std::uint64_t range = bound + 1;
  unsigned __int128 product = static_cast<unsigned __int128>(random_u64()) * range;
  auto low = static_cast<std::uint64_t>(product);
  if (low < range) {
    // Equals 2^64 mod range: for a range of 3 it is 1, so only a low half of 0 is redrawn.
    const std::uint64_t threshold = (0 - range) % range;
    while (low < threshold) {
      product = static_cast<unsigned __int128>(random_u64()) * range;
      low = static_cast<std::uint64_t>(product);
    }
  }
  return static_cast<std::uint64_t>(product >> 64);
}

void system_random(std::span<std::uint8_t> out) {
  std::size_t done = 0;
  while (done < out.size()) {
    // getrandom may deliver fewer bytes than asked, so the loop asks for the rest.
    ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw BatchInsertError(std::string("The system's random source failed: ") + std::strerror(errno));
    }
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace qx::testdata
