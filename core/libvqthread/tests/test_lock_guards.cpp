/*
 * Checks the scoped guards of the plain and the read-write mutex by letting a second thread
 * compete with the one that holds the guard. The plain mutex is probed by a short-lived thread
 * that only tries it, so a held mutex gives an answer instead of a hang. Where another thread has
 * to keep the mutex, one gate reports that it has it and a second tells it to let go.
 */
#include <vqthread/vqlockguard.hxx>
#include <vqthread/vqmutex.hxx>
#include <vqthread/vqmutexrw.hxx>
#include <vqthread/vqreadlockguard.hxx>
#include <vqthread/vqtrylockguard.hxx>
#include <vqthread/vqwritelockguard.hxx>

#include <vqthreadtesting.hxx>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// True when another thread can take `mutex` without waiting.
bool freeFromElsewhere(const boost::shared_ptr<VQ::VQMutex>& mutex) {
  bool busy = true;
  // The attempt ends with the lambda, so a mutex that was taken is free again before join returns
  // and the probe leaves no trace.
  std::thread([&] { VQ::VQTryLockGuard attempt(mutex, busy); }).join();
  return !busy;
}

TEST(LockGuard, LocksForItsScope) {
  auto mutex = VQ::VQMutex::create();
  {
    VQ::VQLockGuard guard(mutex);
    EXPECT_FALSE(freeFromElsewhere(mutex)) << "a guard must hold its mutex";
  }
  EXPECT_TRUE(freeFromElsewhere(mutex)) << "the end of the guard must unlock";
}

TEST(LockGuard, EarlyReleaseDoesNotUnlockAgain) {
  auto mutex = VQ::VQMutex::create();
  VQ::test::Gate taken;
  VQ::test::Gate done;
  std::thread other;
  {
    VQ::VQLockGuard guard(mutex);
    guard.unlock();
    EXPECT_TRUE(freeFromElsewhere(mutex)) << "unlock() must release at once";
    guard.unlock();  // a second release does nothing
    // Another thread now holds the mutex; the guard's end must leave it held.
    other = std::thread([&] {
      VQ::VQLockGuard held(mutex);
      taken.open();
      done.waitOpen();
    });
    // Waits inside the scope, so that the guard ends while the other thread holds the mutex.
    ASSERT_TRUE(taken.waitOpen());
  }
  EXPECT_FALSE(freeFromElsewhere(mutex))
      << "a guard released early unlocked again at its end, freeing another thread's lock";
  done.open();
  other.join();
  EXPECT_TRUE(freeFromElsewhere(mutex));
}

TEST(LockGuard, KeepsTheMutexAliveAfterItsOwnerDropsIt) {
  auto mutex = VQ::VQMutex::create();
  boost::weak_ptr<VQ::VQMutex> watch = mutex;
  {
    VQ::VQLockGuard guard(mutex);
    // Drops the only other owner; `watch` does not count as one, so the guard's share alone keeps
    // the mutex alive.
    mutex.reset();
    EXPECT_FALSE(watch.expired()) << "the guard must own a share of the mutex";
  }
  EXPECT_TRUE(watch.expired());
}

TEST(TryLockGuard, ReportsBusyAndLeavesAForeignLockAlone) {
  auto mutex = VQ::VQMutex::create();
  VQ::test::Gate taken;
  VQ::test::Gate done;
  std::thread holder([&] {
    VQ::VQLockGuard held(mutex);
    taken.open();
    done.waitOpen();
  });
  ASSERT_TRUE(taken.waitOpen());
  {
    // Starts as the opposite of the expected answer, so the guard has to write it.
    bool busy = false;
    VQ::VQTryLockGuard attempt(mutex, busy);
    EXPECT_TRUE(busy) << "a mutex held by another thread must be reported busy";
    EXPECT_TRUE(attempt.isBusy());
  }
  EXPECT_FALSE(freeFromElsewhere(mutex)) << "a busy try guard must not unlock at its end";
  done.open();
  holder.join();

  {
    bool busy = true;
    VQ::VQTryLockGuard attempt(mutex, busy);
    EXPECT_FALSE(busy) << "a free mutex must be taken";
    EXPECT_FALSE(freeFromElsewhere(mutex)) << "a successful try guard must hold the mutex";
  }
  EXPECT_TRUE(freeFromElsewhere(mutex)) << "a successful try guard must unlock at its end";
}

TEST(ReadWriteGuards, ReadersShareWritersExclude) {
  auto lock = VQ::VQMutexRW::create();
  std::atomic<bool> readerGotIn{false};
  std::atomic<bool> writerGotIn{false};
  {
    VQ::VQReadLockGuard reading(lock);
    std::thread([&] {
      VQ::VQReadLockGuard alsoReading(lock);
      readerGotIn = true;
    }).join();
    EXPECT_TRUE(readerGotIn) << "two readers must hold the lock together";
  }
  VQ::test::Gate writerWaiting;
  std::thread writer;
  {
    VQ::VQWriteLockGuard writing(lock);
    writer = std::thread([&] {
      // Opened before the lock is requested, because the request blocks; the gate only shows that
      // the thread runs, and the sleep below gives it time to reach the lock.
      writerWaiting.open();
      VQ::VQWriteLockGuard alsoWriting(lock);
      writerGotIn = true;
    });
    ASSERT_TRUE(writerWaiting.waitOpen());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(writerGotIn) << "a second writer got in while the first held the lock";
  }
  // Joins after the scope, since the writer cannot finish while the first guard lives.
  writer.join();
  EXPECT_TRUE(writerGotIn) << "the end of the write guard must unlock";
}

}  // namespace
