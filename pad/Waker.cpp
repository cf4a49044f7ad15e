// An eventfd: a counter that wakes as many times as it is written, taken at once.
#include "Waker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace dravpad {

Waker::Waker() : fd_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

Waker::~Waker() {
  if (fd_ >= 0) close(fd_);
}

void Waker::wake() {
  const uint64_t one = 1;
  if (write(fd_, &one, sizeof one) < 0) {
    // The counter is full: the waiting thread is woken already.
  }
}

void Waker::clear() {
  uint64_t count;
  if (read(fd_, &count, sizeof count) < 0) {
    // Nothing to take: another thread's wake was taken with an earlier one.
  }
}

}  // namespace dravpad
