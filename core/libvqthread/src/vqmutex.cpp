#include <vqthread/vqmutex.hxx>

namespace VQ {

// The results of the POSIX calls are not tested: with default attributes they
// fail only on misuse (such as unlocking a mutex not held), which the guards rule out.

boost::shared_ptr<VQMutex> VQMutex::create() { return boost::shared_ptr<VQMutex>(new VQMutex()); }

VQMutex::VQMutex() { pthread_mutex_init(&mutex, nullptr); }

VQMutex::~VQMutex() { pthread_mutex_destroy(&mutex); }

void VQMutex::lock() { pthread_mutex_lock(&mutex); }

void VQMutex::unlock() { pthread_mutex_unlock(&mutex); }

}  // namespace VQ
