// Copies of a Sim::HALInterface share one implementation, which the last
// handle destroys; and what a second interface on a port in use does.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include <vqrobotmodel/devices.hxx>
#include <vqrobotmodel/model.hxx>
#include <vqzebsim/halinterface.hxx>

#include "halfixtures.hxx"

namespace {

// Builds, copies, assigns and destroys handles on fresh ports, then judges the outcome by whether
// the port's named segment still exists and by what a fetch of the HeadYaw actuator returns. A
// fetch gives NaN from a table nobody has written to, so a known number written through a
// TableView tells one table from another. Handles go in a chosen order, by reset or at the end of
// an inner block, because that order decides when the segment goes.
static_assert(sizeof(Sim::HALInterface) == sizeof(void*),
              "a host allocates the exported class as one pointer");

class HalHandles : public testing::Test {
 protected:
  HalHandles() : model(VQ::test::kValidConfig), command(model.add<Sim::AngleActuator>("HeadYaw")) {}

  bool exists(int port) const { return VQ::test::segmentExists(VQ::test::segmentName(port)); }

  Sim::Model model;
  // Bound to the device that add() returns, so model has to be declared above it: members are
  // initialised in declaration order.
  const Sim::AngleActuator& command;
};

TEST_F(HalHandles, CopyKeepsTheTableUntilTheLastHandleGoes) {
  const int port = VQ::test::uniquePort();
  auto original = std::make_unique<Sim::HALInterface>(&model, port);
  Sim::HALInterface copy(*original);
  original.reset();
  EXPECT_TRUE(exists(port)) << "destroying one of two handles removed the segment";
  EXPECT_TRUE(std::isnan(copy.fetchAngleActuatorValue(&command))) << "the copy lost its table";
  { Sim::HALInterface third(copy); }
  EXPECT_TRUE(exists(port));
}

TEST_F(HalHandles, CopyRemovesTheSegmentWhenItIsTheLast) {
  const int port = VQ::test::uniquePort();
  {
    Sim::HALInterface original(&model, port);
    Sim::HALInterface copy(original);
  }
  EXPECT_FALSE(exists(port)) << "the shared implementation was never destroyed";
}

TEST_F(HalHandles, AssignmentSharesTheSourceAndReleasesTheTargetsOwn) {
  const int first = VQ::test::uniquePort();
  const int second = VQ::test::uniquePort();
  {
    Sim::HALInterface target(&model, first);
    Sim::HALInterface source(&model, second);
    VQ::test::TableView view(second);
    target = source;
    EXPECT_FALSE(exists(first)) << "the target's previous implementation was leaked";
    Sim::HALInterface& alias = target;
    // Self-assignment has to leave the shared implementation alive; the fetch below would
    // otherwise have no table to read 3.0 from.
    target = alias;
    view.table->singleValues[0].value = 3.0f;
    EXPECT_EQ(target.fetchAngleActuatorValue(&command), 3.0f)
        << "the target does not read the source's table";
  }
  EXPECT_FALSE(exists(second));
}

TEST_F(HalHandles, SecondInterfaceOnAPortInUseMakesAFreshSegment) {
  const int port = VQ::test::uniquePort();
  auto first = std::make_unique<Sim::HALInterface>(&model, port);
  // The temporary view ends with this statement, but 1.0 stays in the first segment and later
  // shows which table a fetch reads.
  VQ::test::TableView(port).table->singleValues[0].value = 1.0f;

  testing::internal::CaptureStderr();
  Sim::HALInterface second(&model, port);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Shared memory with identifier '" + VQ::test::segmentName(port) +
                "' already exists. Destroying and creating the shared memory\n");
  EXPECT_TRUE(std::isnan(second.fetchAngleActuatorValue(&command)))
      << "the fresh table is not fresh";
  EXPECT_EQ(first->fetchAngleActuatorValue(&command), 1.0f) << "the first keeps its own mapping";

  // The first one's destruction takes the name, by then the second's.
  first.reset();
  EXPECT_FALSE(exists(port));
  EXPECT_TRUE(std::isnan(second.fetchAngleActuatorValue(&command)));
}

}  // namespace
