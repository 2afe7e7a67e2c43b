// Heap allocations counted on one thread while it runs a stretch of code: the
// audio callbacks of the scripted audio input, or an upload. Only a test
// program that compiles in a counting operator new (tests/allocations/) feeds
// the tally; elsewhere it stays at zero, and counting_linked says which.
#pragma once

#include <atomic>
#include <cstddef>

namespace test_support {

struct AllocationTally {
  std::atomic<long> count{0};
  std::atomic<size_t> largest{0};

  void add(size_t size) {
    ++count;
    size_t seen = largest.load();
    while (size > seen && !largest.compare_exchange_weak(seen, size)) {
    }
  }
};

// The tally of this thread's current stretch, if any.
inline thread_local AllocationTally* current_tally = nullptr;
// True once a counting operator new is part of the program.
inline std::atomic<bool> counting_linked{false};

inline void count_allocation(size_t size) {
  if (current_tally) current_tally->add(size);
}

// Counts this thread's allocations into `tally` for the life of this object.
class CountAllocations {
 public:
  explicit CountAllocations(AllocationTally& tally) : previous_(current_tally) { current_tally = &tally; }
  ~CountAllocations() { current_tally = previous_; }
  CountAllocations(const CountAllocations&) = delete;
  CountAllocations& operator=(const CountAllocations&) = delete;

 private:
  AllocationTally* previous_;
};

}  // namespace test_support
