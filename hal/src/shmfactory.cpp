#include "shmfactory.hxx"

#include <iostream>

namespace zt {
namespace ipc {

namespace bip = boost::interprocess;

ShmFactory::ShmFactory(const std::string& name, std::uint32_t size)
    : name_(name), size_(size), owner_(true) {
  createSegment();
}

ShmFactory::~ShmFactory() {
  // Objects first, in name order: their destroyers need the segment mapped.
  for (auto& entry : destructors_) entry.second.reset();
  destructors_.clear();
  if (owner_) {
    bip::shared_memory_object::remove(name_.c_str());
    segment_.reset();
  }
}

bip::managed_shared_memory& ShmFactory::segment() {
  if (!segment_)
    segment_ = std::make_unique<bip::managed_shared_memory>(bip::open_only, name_.c_str());
  return *segment_;
}

void ShmFactory::createSegment() {
  try {
    segment_ = std::make_unique<bip::managed_shared_memory>(bip::create_only, name_.c_str(), size_);
  } catch (const bip::interprocess_exception&) {
    // Typically left over by a process that ended without removing it.
    std::cerr << "Shared memory with identifier '" << name_
              << "' already exists. Destroying and creating the shared memory" << std::endl;
    bip::shared_memory_object::remove(name_.c_str());
    segment_ = std::make_unique<bip::managed_shared_memory>(bip::create_only, name_.c_str(), size_);
  }
}

}  // namespace ipc
}  // namespace zt
