// Values arrive exactly as sent: through the value codec (written, then read
// from a parsed document or gathered from a message received in blocks) and
// through a real remote call to a broker in another process, which echoes the
// value back. Every type, nesting down to the depth limit, Strings of blanks,
// empty Objects and Arrays, floats bit for bit, Binary values with their
// attachments. A table of cases, then random trees for
// VQ_VALUE_TRIAL_SECONDS seconds (2 unless set) from the seed
// VQ_VALUE_TRIAL_SEED (a fresh one, printed, unless set).

#include "brokerprocess.hxx"
#include "brokertestmodules.hxx"
#include "vqtestmodule.hxx"

#include <vqcommon/vqconnection.hxx>
#include <vqcommon/vqnetwork.hxx>

#include <gtest/gtest.h>

#include <cfloat>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "valueroads.hxx"
#include "vqexactvalue.hxx"

namespace VQ {
namespace test {
namespace {

// The bytes travel as base64 text, which holds no zero byte, so passing c_str() loses nothing even
// when `bytes` contains zeros. An empty string gives the empty Object used in the table.
VQValue objectOf(const std::string& bytes) {
  std::string base64;
  binaryOf(bytes).encodeB64(base64);
  VQValue object;
  object.decodeB64Object(base64.c_str());
  return object;
}

// How long the random trees run.
double trialSeconds() {
  const char* configured = std::getenv("VQ_VALUE_TRIAL_SECONDS");
  // atof gives 0 for text that is not a number. RandomTrees then makes no tree and fails its last
  // check. The same figure also extends the lifetime of the echo broker.
  return configured ? std::atof(configured) : 2.0;
}

// Random value trees of every type. Floats are any bit pattern but NaNs,
// which text keeps only as the plain quiet NaN of either sign.
class RandomValues {
 public:
  explicit RandomValues(unsigned seed) : random(seed) {}

  // About one tree in 40 is a narrow chain of 1 to kMaxArrayNesting Arrays, which reaches depths
  // that value() never builds. The rest are bushy but shallow.
  VQValue tree() {
    if (below(40) == 0) return chain(1 + below(VQValue::kMaxArrayNesting));
    return value(0);
  }

 private:
  // Gives a number from 0 to n - 1. `n` must not be 0, because n - 1 would wrap to the largest
  // unsigned value.
  unsigned below(unsigned n) { return std::uniform_int_distribution<unsigned>(0, n - 1)(random); }

  // Arrays are made only at depths 0 to 4, so the recursion ends and a leaf lies inside at most
  // five of them. Each holds 0 to 6 elements, so empty Arrays turn up at different depths.
  VQValue value(int depth) {
    if (depth < 5 && below(3) == 0) {
      VQValue array = arrayOf({});
      const unsigned size = below(7);
      for (unsigned i = 0; i < size; ++i) array.arrayPush(value(depth + 1));
      return array;
    }
    return leaf();
  }

  // `depth` nested Arrays around one leaf.
  VQValue chain(unsigned depth) {
    // Wraps from the inside out: a depth of 3 around a leaf x gives [[[x]]]. The leaf can be of
    // any type leaf() makes, including a Binary.
    VQValue inner = leaf();
    for (unsigned i = 0; i < depth; ++i) inner = arrayOf({inner});
    return inner;
  }

  VQValue leaf() {
    switch (below(7)) {
      case 0:
        return VQValue();
      case 1:
        return VQValue(below(2) == 0);
      case 2:
        // One int in four is an extreme. The others take all 32 bits of the generator, so negative
        // numbers are as likely as positive ones.
        return VQValue(below(4) == 0 ? (below(2) ? INT_MIN : INT_MAX) : static_cast<int>(random()));
      case 3:
        return VQValue(floatValue());
      case 4:
        return VQValue(text());
      case 5:
        // One Object in three is empty on purpose; a plain draw below 200 would rarely give that.
        // The Binary case below likewise favours sizes 0 and 1.
        return objectOf(bytes(below(3) == 0 ? 0 : below(200)));
      default:
        return binaryOf(bytes(below(3) == 0 ? below(2) : below(3000)));
    }
  }

  float floatValue() {
    static const float kEdges[] = {0.0f,
                                   -0.0f,
                                   FLT_TRUE_MIN,
                                   FLT_MIN,
                                   FLT_MAX,
                                   -FLT_MAX,
                                   121344136.0f,
                                   std::numeric_limits<float>::infinity(),
                                   -std::numeric_limits<float>::infinity(),
                                   std::numeric_limits<float>::quiet_NaN(),
                                   -std::numeric_limits<float>::quiet_NaN()};
    if (below(8) == 0) return kEdges[below(sizeof kEdges / sizeof kEdges[0])];
    // Copying random bits into the float reaches subnormals, infinities and both zeros, which a
    // draw from a numeric range would hardly ever give.
    const std::uint32_t pattern = static_cast<std::uint32_t>(random());
    float f;
    std::memcpy(&f, &pattern, sizeof f);
    // Only a NaN differs from itself. A pattern such as 0x7F800001 is replaced by the quiet NaN of
    // the same sign, since text would not keep its other bits and the bitwise comparison would
    // report a difference.
    if (f != f)
      return std::signbit(f) ? -std::numeric_limits<float>::quiet_NaN()
                             : std::numeric_limits<float>::quiet_NaN();
    return f;
  }

  std::string bytes(unsigned size) {
    std::string block(size, '\0');
    for (char& c : block) c = static_cast<char>(below(256));
    return block;
  }

  // Any bytes, only blanks, or long plain text (which the reader takes in one
  // piece).
  std::string text() {
    static const char kBlanks[] = {' ', '\t', '\n', '\r', '\x0B', '\x0C'};
    switch (below(5)) {
      case 0: {
        std::string blanks(1 + below(4), ' ');
        // The array is a list of chars without a closing zero, so its sizeof is exactly the number
        // of blanks, 6.
        for (char& c : blanks) c = kBlanks[below(sizeof kBlanks)];
        return blanks;
      }
      case 1:
        return std::string(4096 + below(3000), static_cast<char>('a' + below(26)));
      default:
        // Length 0 to 29 with any byte value, so empty Strings and Strings with zero bytes inside
        // both occur.
        return bytes(below(30));
    }
  }

  // Every choice draws from this one generator, so adding, removing or reordering a draw changes
  // all later trees of a given seed.
  std::mt19937 random;
};

class ValuesArriveAsSent : public StopsBrokers {
 protected:
  static void SetUpTestSuite() {
    // The peer serves every test of the suite, so it must outlive the random trial: with the
    // default of 2 seconds it runs for 62.
    const int lifetime = 60 + static_cast<int>(trialSeconds());
    peer.reset(new BrokerProcess(
        {"--name", "echoBroker", "--modules", "--seconds", std::to_string(lifetime)}));
  }
  static void TearDownTestSuite() { peer.reset(); }

  void SetUp() override {
    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a
    // peer. The peer's error output is shown as the reason.
    ASSERT_NE(0, peer->port()) << peer->errorOutput();
    broker = VQBroker::createBroker("valueSender", "127.0.0.1", 0, "", 0, VQBroker::kKeepAlive, "",
                                    true);
    network = boost::dynamic_pointer_cast<VQNetwork>(broker->getModuleByName("VQNetwork"));
    ASSERT_TRUE(network);
    const boost::shared_ptr<VQModuleInfo> record = boost::make_shared<VQModuleInfo>();
    record->name = VQTestModule::kName;
    connection = network->createConnection(record, peer->endpoint(), 10);
  }

  // The value as one argument of a call, and back as the call's result.
  VQValue throughRemoteCall(const VQValue& value) {
    // The argument list is itself an Array, so a value at the nesting limit travels one level
    // deeper here than on its own.
    const VQValue answer = network->callMethod(connection, "echo", arrayOf({value}));
    if (answer.getType() != VQValue::TypeArray || answer.getSize() != 2) {
      // An answer of another shape comes back as a String that describes it. The comparison then
      // shows that text as the difference, and answer[1] is not read from something that may lack
      // it.
      return VQValue(std::string("not a [0, result] answer: ") +
                     answer.toCompactString().substr(0, 80));
    }
    return answer[1];
  }

  // The first difference on any of the roads, naming the road, or "".
  std::string differenceOnTheWay(const VQValue& value, std::size_t blockSize) {
    // The two codec roads are compared with this form of the value, while the remote call must
    // give back the value itself.
    const VQValue codecValue = withPlaceholders(value);
    // `send` is run inside the try, so a VQError on one road becomes the text of a difference and
    // does not end the test. The road's name is put in front only when there is something to
    // report.
    const auto road = [](const std::string& name, const VQValue& expected, auto&& send) {
      std::string difference;
      try {
        difference = firstDifference(expected, send(), "value");
      } catch (const VQError& error) {
        difference = std::string("raised ") + error.what();
      }
      return difference.empty() ? difference : name + ": " + difference;
    };
    std::string difference =
        road("parsed document", codecValue, [&] { return throughParsedDocument(value); });
    // Each later road is tried only while no difference has been found, so the result names the
    // first road that failed and the remote call is skipped after a codec failure.
    if (difference.empty()) {
      difference = road("gathered in blocks of " + std::to_string(blockSize), codecValue,
                        [&] { return throughGatheringReader(value, blockSize); });
    }
    if (difference.empty()) {
      difference = road("remote call", value, [&] { return throughRemoteCall(value); });
    }
    return difference;
  }

  static std::unique_ptr<BrokerProcess> peer;
  boost::shared_ptr<VQBroker> broker;
  boost::shared_ptr<VQNetwork> network;
  boost::shared_ptr<VQValue> connection;
};

std::unique_ptr<BrokerProcess> ValuesArriveAsSent::peer;

VQValue deepestFromText(const std::string& leaf) {
  const int deepest = VQValue::kMaxArrayNesting;
  // With a limit of 3, a leaf of "1" would give the text [[[1]]]. An empty leaf leaves nothing
  // between the innermost brackets.
  const std::string text = std::string(deepest, '[') + leaf + std::string(deepest, ']');
  VQValue value;
  value.unSerializeFromText(text.c_str(), static_cast<int>(text.size()));
  return value;
}

TEST_F(ValuesArriveAsSent, TableOfCases) {
  std::string everyByte;
  // The counter is an int because a char could never reach 256. The String includes the zero byte,
  // which std::string keeps as an ordinary character.
  for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
  VQValue deepBinary = binaryOf(bytePattern(500, 'd'));
  // The Binary is not an Array itself, so kMaxArrayNesting wraps put it exactly at the limit, as
  // deep as the leaf of deepestFromText.
  for (int i = 0; i < VQValue::kMaxArrayNesting; ++i) deepBinary = arrayOf({deepBinary});
  const struct {
    const char* what;
    VQValue value;
  } cases[] = {
      {"a blank", VQValue(std::string(" "))},
      {"a tab", VQValue(std::string("\t"))},
      {"a line feed", VQValue(std::string("\n"))},
      {"a line end", VQValue(std::string("\r\n"))},
      {"a vertical tab", VQValue(std::string("\x0B"))},
      {"a form feed", VQValue(std::string("\x0C"))},
      {"blanks of each kind", VQValue(std::string(" \t\n\r\x0B\x0C "))},
      {"5000 blanks", VQValue(std::string(5000, ' '))},
      {"a blank before", VQValue(std::string(" a"))},
      {"a blank after", VQValue(std::string("a "))},
      {"an empty String", VQValue(std::string())},
      {"every byte", VQValue(everyByte)},
      {"a long plain String", VQValue(std::string(10000, 'x'))},
      {"an empty Object", objectOf("")},
      {"an Object", objectOf(bytePattern(100, 'o'))},
      {"an empty Array", arrayOf({})},
      {"empties in an Array", arrayOf({VQValue(), arrayOf({}), objectOf(""), VQValue(std::string()),
                                       VQValue(std::string(" ")), binaryOf("")})},
      {"the float %.8g changed", VQValue(121344136.0f)},
      {"floats at the edges", arrayOf({VQValue(0.1f), VQValue(-0.0f), VQValue(FLT_TRUE_MIN),
                                       VQValue(FLT_MIN), VQValue(FLT_MAX), VQValue(16777217.0f),
                                       VQValue(std::numeric_limits<float>::infinity()),
                                       VQValue(-std::numeric_limits<float>::infinity()),
                                       VQValue(std::numeric_limits<float>::quiet_NaN())})},
      {"ints at the edges", arrayOf({VQValue(INT_MIN), VQValue(INT_MAX), VQValue(0)})},
      {"Binary values depth first",
       arrayOf({binaryOf("A"), arrayOf({binaryOf(bytePattern(3000, 'b'))}), binaryOf("")})},
      {"the deepest value the text parser builds", deepestFromText("1")},
      {"the deepest value with Invalid inside", deepestFromText("")},
      {"a Binary at the deepest level", deepBinary},
  };
  for (const auto& c : cases) {
    // Blocks of 3 bytes cut a message at many places, inside tokens as well as between them, while
    // 65536 takes a small message in one piece. EXPECT_EQ lets the remaining cases run after a
    // failure.
    for (const std::size_t blockSize : {std::size_t(3), std::size_t(65536)}) {
      EXPECT_EQ(differenceOnTheWay(c.value, blockSize), "") << c.what;
    }
  }
}

TEST_F(ValuesArriveAsSent, RandomTrees) {
  const double seconds = trialSeconds();
  const char* chosenSeed = std::getenv("VQ_VALUE_TRIAL_SEED");
  const unsigned seed = chosenSeed ? static_cast<unsigned>(std::strtoul(chosenSeed, nullptr, 10))
                                   : std::random_device()();
  std::printf("random value trees: seed %u, %.0f s\n", seed, seconds);
  RandomValues values(seed);
  // Block sizes come from a generator of their own, so drawing them does not disturb the trees:
  // tree number n depends on the seed alone.
  std::mt19937 blocks(seed);
  const std::size_t kBlockSizes[] = {1, 7, 100, 4096, 65536};
  const auto end = std::chrono::steady_clock::now() +
                   std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                       std::chrono::duration<double>(seconds));
  int trees = 0;
  // The clock is read only between trees, so the last one may finish after `end`. The number of
  // trees therefore varies from run to run even with the same seed.
  for (; std::chrono::steady_clock::now() < end; ++trees) {
    const VQValue tree = values.tree();
    const std::string difference = differenceOnTheWay(tree, kBlockSizes[blocks() % 5]);
    // Stops at the first difference. Setting VQ_VALUE_TRIAL_SEED to the reported seed makes the
    // same trees again; the run must last long enough to reach the reported number, which counts
    // from 0.
    ASSERT_EQ(difference, "") << "tree " << trees << " of seed " << seed << ": "
                              << tree.toCompactString().substr(0, 300);
  }
  std::printf("random value trees: %d arrived as sent\n", trees);
  // Keeps a run that tried nothing, such as one with a trial time of 0, from passing.
  EXPECT_GT(trees, 0);
}

}  // namespace
}  // namespace test
}  // namespace VQ
