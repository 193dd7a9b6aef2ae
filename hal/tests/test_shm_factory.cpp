/*
 * Checks that a ShmFactory governs its segment's name from construction to destruction: it
 * replaces a segment left behind, removes its own at the end, and refuses a second object of the
 * same name.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "halfixtures.hxx"
#include "shmfactory.hxx"

namespace {

namespace bip = boost::interprocess;

struct Probe {
  int payload[4];
};

TEST(ShmFactory, RemovesTheNameAndItsObjectsWhenDestroyed) {
  const std::string name = VQ::test::segmentName(VQ::test::uniquePort());
  {
    zt::ipc::ShmFactory factory(name, 4096);
    factory.create<Probe>("probe");
    EXPECT_TRUE(factory.segment().find<Probe>("probe").first);
    EXPECT_TRUE(VQ::test::segmentExists(name));
  }
  EXPECT_FALSE(VQ::test::segmentExists(name)) << name << " left behind";
}

TEST(ShmFactory, RecreatesALeftoverSegment) {
  const std::string name = VQ::test::segmentName(VQ::test::uniquePort());
  {
    // A managed_shared_memory only unmaps when destroyed and does not remove the name, so the
    // segment outlives this block, as it would after a host that crashed.
    bip::managed_shared_memory leftover(bip::create_only, name.c_str(), 4096);
    leftover.construct<Probe>("probe")(Probe{{1, 2, 3, 4}});
  }
  // Capturing has to start before the factory is built, because its constructor prints the
  // message.
  testing::internal::CaptureStderr();
  zt::ipc::ShmFactory factory(name, 4096);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shared memory with identifier '" + name +
                "' already exists. Destroying and creating the shared memory\n");
  EXPECT_FALSE(factory.segment().find<Probe>("probe").first) << "the old segment's object survived";
  factory.create<Probe>("probe");
}

TEST(ShmFactory, RefusesToCreateAnObjectTwice) {
  zt::ipc::ShmFactory factory(VQ::test::segmentName(VQ::test::uniquePort()), 4096);
  factory.create<Probe>("shared-values");
  try {
    factory.create<Probe>("shared-values");
    FAIL() << "no zt::MsgException";
  } catch (const zt::MsgException& e) {
    EXPECT_STREQ(e.what(), "Trying to re-create an existing shared object 'shared-values'");
  }
}

}  // namespace
