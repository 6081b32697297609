// Counts the heap allocations (operator new in every form) that the current
// thread makes while a counter is alive, to check real-time paths that must
// never allocate. Linking this replaces the global operator new and delete
// of the test program with malloc-based ones that count.
#pragma once

#include <cstddef>

namespace zp::test {

class AllocationCounter {
 public:
  AllocationCounter();
  ~AllocationCounter();
  AllocationCounter(const AllocationCounter&) = delete;
  AllocationCounter& operator=(const AllocationCounter&) = delete;

  // Allocations on this thread since this counter was made.
  std::size_t count() const;

 private:
  std::size_t start_;
};

}  // namespace zp::test
