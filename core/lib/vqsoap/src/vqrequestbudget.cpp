/*
 * Counts bytes against one shared limit under a mutex; it allocates no memory itself. BudgetShare
 * passes each request to the process-wide RequestBudget and records what was granted, so its
 * release hands back exactly that sum.
 */
#include "vqrequestbudget.hxx"

namespace VQ {
namespace detail {
namespace {
// Room for several of the largest requests the reader accepts at once.
constexpr std::size_t kDefaultBudget = std::size_t(512) << 20;
}  // namespace

RequestBudget::RequestBudget() : limitBytes(kDefaultBudget) {}

RequestBudget& RequestBudget::process() {
  static RequestBudget budget;
  return budget;
}

bool RequestBudget::take(std::size_t bytes, std::chrono::steady_clock::time_point waitUntil) {
  std::unique_lock<std::mutex> lock(mutex);
  if (bytes > limitBytes) return false;
  if (!freed.wait_until(lock, waitUntil, [&] { return bytes <= limitBytes - heldBytes; }))
    return false;
  heldBytes += bytes;
  return true;
}

bool RequestBudget::tryTake(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(mutex);
  // The first test keeps the unsigned subtraction from wrapping when setLimit has dropped the
  // limit below what is held. With limit 100 and 80 held, 20 passes and 21 fails.
  if (heldBytes > limitBytes || bytes > limitBytes - heldBytes) return false;
  heldBytes += bytes;
  return true;
}

void RequestBudget::giveBack(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    heldBytes -= bytes;
  }
  // Wakes all waiters because they ask for different amounts: one may still not fit while another
  // does.
  freed.notify_all();
}

std::size_t RequestBudget::limit() const {
  std::lock_guard<std::mutex> lock(mutex);
  return limitBytes;
}

void RequestBudget::setLimit(std::size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(mutex);
    limitBytes = bytes;
  }
  // A raised limit can admit a waiter though nothing was given back.
  freed.notify_all();
}

std::size_t RequestBudget::held() const {
  std::lock_guard<std::mutex> lock(mutex);
  return heldBytes;
}

bool BudgetShare::take(std::size_t more, std::chrono::steady_clock::time_point waitUntil) {
  if (!RequestBudget::process().take(more, waitUntil)) return false;
  bytes += more;
  return true;
}

bool BudgetShare::grow(std::size_t more) {
  if (!RequestBudget::process().tryTake(more)) return false;
  bytes += more;
  return true;
}

void BudgetShare::release() {
  // Makes a repeated release, such as the destructor's, harmless.
  if (bytes == 0) return;
  RequestBudget::process().giveBack(bytes);
  bytes = 0;
}

}  // namespace detail
}  // namespace VQ
