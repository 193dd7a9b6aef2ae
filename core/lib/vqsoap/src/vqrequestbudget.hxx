#pragma once
// The process-wide allowance for memory that requests being read may hold at
// once. Every serving context takes its request's share before the body is
// read and gives it back once the request is read, so many large requests
// arriving together wait or are refused instead of exhausting the host.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace VQ {
namespace detail {

class RequestBudget {
 public:
  static RequestBudget& process();

  // Takes `bytes`, waiting for other requests to give theirs back until
  // `waitUntil`. False when they did not in time, or when `bytes` exceeds the
  // whole budget and never could.
  bool take(std::size_t bytes, std::chrono::steady_clock::time_point waitUntil);
  // Takes `bytes` only when they are free right now.
  bool tryTake(std::size_t bytes);
  void giveBack(std::size_t bytes);

  std::size_t limit() const;
  void setLimit(std::size_t bytes);
  std::size_t held() const;

 private:
  mutable std::mutex mutex;
  std::condition_variable freed;
  std::size_t limitBytes;
  std::size_t heldBytes = 0;

  RequestBudget();
};

// One request's share of the budget: given back when released or destroyed.
class BudgetShare {
 public:
  BudgetShare() = default;
  ~BudgetShare() { release(); }
  BudgetShare(const BudgetShare&) = delete;
  BudgetShare& operator=(const BudgetShare&) = delete;

  bool take(std::size_t bytes, std::chrono::steady_clock::time_point waitUntil);
  bool grow(std::size_t bytes);
  void release();
  std::size_t size() const { return bytes; }

 private:
  std::size_t bytes = 0;
};

}  // namespace detail
}  // namespace VQ
