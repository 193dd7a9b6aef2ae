#pragma once
// Where a worker may be cancelled by a forced shutdown: only while a task runs
// or while it waits for one. Elsewhere the worker's own bookkeeping could be
// unwound half-done, or a cancellation point inside a destructor would end the
// process.

#include <pthread.h>

namespace VQ {
namespace detail {

class VQCancelWindow {
 public:
  VQCancelWindow() { pthread_setcancelstate(PTHREAD_CANCEL_ENABLE, &previous); }
  ~VQCancelWindow() { pthread_setcancelstate(previous, nullptr); }
  VQCancelWindow(const VQCancelWindow&) = delete;
  VQCancelWindow& operator=(const VQCancelWindow&) = delete;

 private:
  int previous = PTHREAD_CANCEL_DISABLE;
};

}  // namespace detail
}  // namespace VQ
