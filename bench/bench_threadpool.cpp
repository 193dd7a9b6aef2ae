// The broker's thread pool beside boost::asio::thread_pool on the same work.
// Each pair of lines runs identical tasks, so their ratio reads off directly:
//   Throughput/*   100,000 small tasks queued in a burst, until the last is done
//   Latency/*      one task on an idle pool, from before the enqueue to the start
//                  of its run (manual time: the enqueue-to-start interval only)
// "VQThreadPool" is the pool as a broker makes it (10 workers, growing to 200);
// "VQThreadPoolFixed" cannot grow, like the asio pool of 10 threads.

#include <vqthread/vqtask.hxx>
#include <vqthread/vqthreadpool.hxx>
#include <vqthreadtesting.hxx>

#include <benchmark/benchmark.h>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/make_shared.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBurst = 100000;
constexpr int kWorkers = 10;

// Counts finished tasks and wakes the benchmark at the target.
class Completion {
 public:
  explicit Completion(int targetCount) : target(targetCount) {}
  void done() {
    if (count.fetch_add(1) + 1 != target) return;
    std::lock_guard<std::mutex> lock(mutex);
    finished = true;
    changed.notify_one();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [this] { return finished; });
  }

 private:
  const int target;
  std::atomic<int> count{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool finished = false;
};

// The small piece of work both pools run.
inline void smallWork(Completion& completion) {
  int sum = 0;
  for (int i = 0; i < 64; ++i) benchmark::DoNotOptimize(sum += i);
  completion.done();
}

// Adapters: the same calls on either pool.
struct VQPool {
  explicit VQPool(int maxThreads)
      : pool(boost::make_shared<VQ::VQThreadPool>(kWorkers, maxThreads, 50)) {
    pool->init(kWorkers);
  }
  ~VQPool() { pool->shutdown(false); }
  void post(std::function<void()> work) {
    auto task = VQ::test::task(std::move(work));
    task->setReleaseAfterRun(true);
    pool->enqueue(task);
  }
  boost::shared_ptr<VQ::VQThreadPool> pool;
};

struct VQGrowing : VQPool {
  VQGrowing() : VQPool(200) {}
};

struct VQFixed : VQPool {
  VQFixed() : VQPool(kWorkers) {}
};

struct AsioPool {
  AsioPool() : pool(kWorkers) {}
  ~AsioPool() { pool.join(); }
  void post(std::function<void()> work) { boost::asio::post(pool, std::move(work)); }
  boost::asio::thread_pool pool;
};

template <typename Pool>
void Throughput(benchmark::State& state) {
  Pool pool;
  for (auto _ : state) {
    Completion completion(kBurst);
    for (int i = 0; i < kBurst; ++i) pool.post([&completion] { smallWork(completion); });
    completion.wait();
  }
  state.SetItemsProcessed(state.iterations() * kBurst);
}

template <typename Pool>
void Latency(benchmark::State& state) {
  Pool pool;
  for (auto _ : state) {
    Completion completion(1);
    Clock::time_point started;
    const Clock::time_point queued = Clock::now();
    pool.post([&] {
      started = Clock::now();
      completion.done();
    });
    completion.wait();
    state.SetIterationTime(std::chrono::duration<double>(started - queued).count());
  }
}

BENCHMARK_TEMPLATE(Throughput, VQGrowing)
    ->Name("Throughput/VQThreadPool")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, VQFixed)
    ->Name("Throughput/VQThreadPoolFixed")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(Throughput, AsioPool)
    ->Name("Throughput/asio_thread_pool")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_TEMPLATE(Latency, VQGrowing)
    ->Name("Latency/VQThreadPool")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_TEMPLATE(Latency, VQFixed)
    ->Name("Latency/VQThreadPoolFixed")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();
BENCHMARK_TEMPLATE(Latency, AsioPool)
    ->Name("Latency/asio_thread_pool")
    ->Unit(benchmark::kMicrosecond)
    ->UseManualTime();

}  // namespace
