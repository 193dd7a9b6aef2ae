/*
 * Claims a shared-memory name on construction, taking it over from a segment that already bears
 * it, and gives it up on destruction once the objects inside are gone.
 */
#include "shmfactory.hxx"

#include <iostream>

namespace zt {
namespace ipc {

namespace bip = boost::interprocess;

ShmFactory::ShmFactory(const std::string& name, std::uint32_t size)
    : segmentName(name), segmentSize(size), owner(true) {
  createSegment();
}

ShmFactory::~ShmFactory() {
  // Objects first, in name order: their destroyers need the segment mapped.
  for (auto& entry : destructors) entry.second.reset();
  destructors.clear();
  if (owner) {
    // This frees only the name: the mapping held here stays valid until the reset on the next
    // line.
    bip::shared_memory_object::remove(segmentName.c_str());
    mappedSegment.reset();
  }
}

bip::managed_shared_memory& ShmFactory::segment() {
  if (!mappedSegment)
    mappedSegment =
        std::make_unique<bip::managed_shared_memory>(bip::open_only, segmentName.c_str());
  return *mappedSegment;
}

void ShmFactory::createSegment() {
  try {
    mappedSegment = std::make_unique<bip::managed_shared_memory>(bip::create_only,
                                                                 segmentName.c_str(), segmentSize);
  } catch (const bip::interprocess_exception&) {
    // Typically left over by a process that ended without removing it.
    std::cerr << "Shared memory with identifier '" << segmentName
              << "' already exists. Destroying and creating the shared memory" << std::endl;
    // The retry below runs inside the handler, so a second failure is not caught again and leaves
    // the constructor as an exception.
    bip::shared_memory_object::remove(segmentName.c_str());
    mappedSegment = std::make_unique<bip::managed_shared_memory>(bip::create_only,
                                                                 segmentName.c_str(), segmentSize);
  }
}

}  // namespace ipc
}  // namespace zt
