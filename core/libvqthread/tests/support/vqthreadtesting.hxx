#pragma once
// Small helpers the thread tests share: a latch with bounded waits, tasks that
// block until released, and a pool wrapper that always ends its pool.

#include <vqthread/vqtask.hxx>
#include <vqthread/vqthreadpool.hxx>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace VQ {
namespace test {

// Nothing in these tests legitimately waits this long.
constexpr std::chrono::seconds kPatience(10);

// A counter that threads raise and tests wait on.
class Counter {
 public:
  void add() {
    std::lock_guard<std::mutex> lock(mutex);
    ++value;
    changed.notify_all();
  }
  int get() const {
    std::lock_guard<std::mutex> lock(mutex);
    return value;
  }
  // True when the value reached `target` in time.
  bool waitFor(int target, std::chrono::milliseconds patience = kPatience) const {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, patience, [&] { return value >= target; });
  }

 private:
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  int value = 0;
};

// A gate that stays open once opened.
class Gate {
 public:
  void open() {
    std::lock_guard<std::mutex> lock(mutex);
    opened = true;
    changed.notify_all();
  }
  bool waitOpen(std::chrono::milliseconds patience = kPatience) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, patience, [&] { return opened; });
  }
  bool isOpen() const {
    std::lock_guard<std::mutex> lock(mutex);
    return opened;
  }

 private:
  mutable std::mutex mutex;
  std::condition_variable changed;
  bool opened = false;
};

// Counts itself started, then holds its worker until `release` opens or the
// pool asks it to stop.
class BlockingTask : public VQ::VQTask {
 public:
  BlockingTask(Counter& started, Gate& release) : startedCount(started), releaseGate(release) {}
  void run() override {
    startedCount.add();
    while (!releaseGate.isOpen() && !asked.isOpen()) asked.waitOpen(std::chrono::milliseconds(20));
  }
  void exitTask() override { asked.open(); }
  bool wasAskedToStop() const { return asked.isOpen(); }

 private:
  Counter& startedCount;
  Gate& releaseGate;
  Gate asked;
};

// Runs a function.
class FunctionTask : public VQ::VQTask {
 public:
  explicit FunctionTask(std::function<void()> work) : taskWork(std::move(work)) {}
  void run() override { taskWork(); }

 private:
  std::function<void()> taskWork;
};

inline boost::shared_ptr<VQ::VQTask> task(std::function<void()> work) {
  return boost::make_shared<FunctionTask>(std::move(work));
}

// A pool made the way a broker makes it.
inline boost::shared_ptr<VQ::VQThreadPool> makePool(int threads, int maxThreads = 200,
                                                    int batch = 50) {
  auto pool = boost::make_shared<VQ::VQThreadPool>(threads, maxThreads, batch);
  pool->init(threads);
  return pool;
}

}  // namespace test
}  // namespace VQ
