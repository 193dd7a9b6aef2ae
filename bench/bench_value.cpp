// Costs of VQ::VQValue on the camera road and in the method-call URL: making,
// copying and dropping values, the compact dump and its parse, base64.

#include <vqvalue/vqvalue.hxx>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using VQ::VQValue;

constexpr int kArraySize = 1000;
constexpr int kImageBytes = 921600;   // 640 x 480 x 3
constexpr int kBase64Bytes = 230400;  // 320 x 240 x 3

VQValue makeInt() { return VQValue(123456); }

VQValue makeString() { return VQValue(std::string("a module name of some length")); }

// The kinds take turns by i % 4, so the 1000 elements are 250 ints, 250 floats, 250 strings and
// 250 bools.
VQValue makeMixedArray() {
  VQValue array;
  array.arrayReserve(kArraySize);
  for (int i = 0; i < kArraySize; ++i) {
    switch (i % 4) {
      case 0:
        array.arrayPush(VQValue(i));
        break;
      case 1:
        array.arrayPush(VQValue(i * 0.25f));
        break;
      case 2:
        array.arrayPush(VQValue("element " + std::to_string(i)));
        break;
      default:
        // Only an i with i % 4 == 3 gets here, so the test alternates: 3 gives true, 7 false, 11
        // true.
        array.arrayPush(VQValue(i % 8 == 3));
        break;
    }
  }
  return array;
}

// Repeatable filler: the cast keeps i * 31 + 7 modulo 256, so a block starts 7, 38, 69. As 31 is
// odd, all 256 byte values occur before the pattern repeats.
std::vector<unsigned char> bytes(int size) {
  std::vector<unsigned char> block(static_cast<std::size_t>(size));
  for (int i = 0; i < size; ++i)
    block[static_cast<std::size_t>(i)] = static_cast<unsigned char>(i * 31 + 7);
  return block;
}

VQValue makeImage() {
  // Static, so the filler is computed on the first call alone; later calls, such as those
  // BM_Construct times, pay for setBinary and the value but not for the loop in bytes().
  static const std::vector<unsigned char> image = bytes(kImageBytes);
  VQValue v;
  v.setBinary(image.data(), kImageBytes);
  return v;
}

// Construction and destruction of one value.
template <VQValue (*Make)()>
void BM_Construct(benchmark::State& state) {
  for (auto _ : state) {
    VQValue v = Make();
    benchmark::DoNotOptimize(v);
  }
}

// A deep copy and its destruction.
template <VQValue (*Make)()>
void BM_Copy(benchmark::State& state) {
  // Made before the loop, which keeps the cost of Make out of the copy's figure.
  const VQValue original = Make();
  for (auto _ : state) {
    VQValue copy(original);
    benchmark::DoNotOptimize(copy);
  }
}

// Destruction alone, timed over a batch built outside the timing.
template <VQValue (*Make)()>
void BM_Destroy(benchmark::State& state) {
  const VQValue original = Make();
  const std::size_t batch = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    // Filling the vector copies the original batch times, which would swamp the destruction being
    // measured, so the clock stands still until the batch is ready.
    state.PauseTiming();
    std::vector<VQValue> values(batch, original);
    state.ResumeTiming();
    // Destroys the elements while the clock runs. The vector keeps its own buffer until the end of
    // the iteration, so one release of that buffer is timed per batch as well.
    values.clear();
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * static_cast<long long>(batch));
}

BENCHMARK_TEMPLATE(BM_Construct, makeInt);
BENCHMARK_TEMPLATE(BM_Construct, makeString);
BENCHMARK_TEMPLATE(BM_Construct, makeMixedArray);
BENCHMARK_TEMPLATE(BM_Construct, makeImage);
BENCHMARK_TEMPLATE(BM_Copy, makeInt);
BENCHMARK_TEMPLATE(BM_Copy, makeString);
BENCHMARK_TEMPLATE(BM_Copy, makeMixedArray);
BENCHMARK_TEMPLATE(BM_Copy, makeImage);
BENCHMARK_TEMPLATE(BM_Destroy, makeInt)->Arg(1000);
BENCHMARK_TEMPLATE(BM_Destroy, makeString)->Arg(1000);
BENCHMARK_TEMPLATE(BM_Destroy, makeMixedArray)->Arg(10);
// The heavier the value, the smaller the batch: 8 images already carry 8 x 921600 = 7372800 bytes
// of pixels.
BENCHMARK_TEMPLATE(BM_Destroy, makeImage)->Arg(8);

void BM_CompactDumpArray(benchmark::State& state) {
  const VQValue array = makeMixedArray();
  for (auto _ : state) benchmark::DoNotOptimize(array.toString(1));
}
BENCHMARK(BM_CompactDumpArray);

void BM_ParseArrayText(benchmark::State& state) {
  // The input is the same text BM_CompactDumpArray produces, so the two figures describe one round
  // trip.
  const std::string text = makeMixedArray().toString(1);
  for (auto _ : state) {
    VQValue v;
    v.unSerializeFromText(text.c_str(), static_cast<int>(text.size()));
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(text.size()));
}
BENCHMARK(BM_ParseArrayText);

void BM_Base64Encode(benchmark::State& state) {
  const std::vector<unsigned char> block = bytes(kBase64Bytes);
  VQValue v;
  v.setBinary(block.data(), kBase64Bytes);
  for (auto _ : state) {
    std::string out;
    v.encodeB64(out);
    benchmark::DoNotOptimize(out);
  }
  // Counts the raw bytes, not the longer base64 text (three bytes become four characters).
  // BM_Base64Decode uses the same base, so the two rates compare directly.
  state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}
BENCHMARK(BM_Base64Encode);

void BM_Base64Decode(benchmark::State& state) {
  const std::vector<unsigned char> block = bytes(kBase64Bytes);
  VQValue source;
  source.setBinary(block.data(), kBase64Bytes);
  std::string text;
  source.encodeB64(text);
  for (auto _ : state) {
    VQValue v;
    v.decodeB64(text.c_str());
    benchmark::DoNotOptimize(v);
  }
  state.SetBytesProcessed(state.iterations() * kBase64Bytes);
}
BENCHMARK(BM_Base64Decode);

}  // namespace
