// A descriptor that another thread makes readable, so that a thread waiting in poll() on its
// sockets wakes to look at shared state again.
#pragma once

namespace dravpad {

class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;

  // -1 when the system gave none.
  int fd() const { return fd_; }
  // Callable from any thread; wakes the next poll() too when none waits now.
  void wake();
  // After poll() said fd() is readable: takes every wake made so far.
  void clear();

 private:
  int fd_;
};

}  // namespace dravpad
