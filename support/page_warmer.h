#pragma once
// Faults in the pages a growing mapped buffer is about to be written, on a thread of its own, a little
// ahead of the writer. Where a first touch of fresh memory is slow (a virtual machine traps every fault),
// that cost then runs beside the writing instead of inside it. The pages are populated without being
// written (MADV_POPULATE_WRITE), so what they hold is left as it is even where the writer got there first.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>

namespace qx {

class PageWarmer {
 public:
  PageWarmer();
  ~PageWarmer();
  PageWarmer(const PageWarmer&) = delete;
  PageWarmer& operator=(const PageWarmer&) = delete;

  // Warms [from, to) of the mapping at `base` (offsets within it, to at most its size), after what was
  // asked before on the same mapping.
  void ahead(std::uint8_t* base, std::size_t from, std::size_t to);
  // The mapping is about to move or go: returns once no call works on it, and forgets it.
  void forget();

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable changed_;
  std::uint8_t* base_ = nullptr;
  std::size_t done_ = 0, wanted_ = 0;
  bool busy_ = false, stop_ = false, unsupported_ = false;
  std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace qx
