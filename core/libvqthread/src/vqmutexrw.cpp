/*
 * Wraps a POSIX read-write lock with default attributes: several readers or one writer hold it,
 * and the same unlock ends either hold.
 */
#include <vqthread/vqmutexrw.hxx>

namespace VQ {

boost::shared_ptr<VQMutexRW> VQMutexRW::create() {
  return boost::shared_ptr<VQMutexRW>(new VQMutexRW());
}

VQMutexRW::VQMutexRW() { pthread_rwlock_init(&lock, nullptr); }

VQMutexRW::~VQMutexRW() { pthread_rwlock_destroy(&lock); }

void VQMutexRW::readLock() { pthread_rwlock_rdlock(&lock); }

void VQMutexRW::writeLock() { pthread_rwlock_wrlock(&lock); }

void VQMutexRW::unlock() { pthread_rwlock_unlock(&lock); }

}  // namespace VQ
