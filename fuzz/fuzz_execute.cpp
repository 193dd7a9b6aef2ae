// Method names and arguments of a call by name come from the network: any
// name with any argument value must run the method or raise VQ::VQError.
// Input: the method name, a line feed, then the arguments in the value's text
// form.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace {

// Parameters of every type a call by name converts.
class Target : public VQ::VQModule {
 public:
  explicit Target(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "Target") {
    declareMethod("mixed", "Target", "one parameter of each converted type");
    bindMember(this, &Target::mixed);
    declareMethod("pointer", "Target", "a shared object, always empty by name");
    bindMember(this, &Target::pointer);
  }
  // Widened first: the text parser saturates big numbers at INT_MAX, and the
  // harness must not overflow where the library does not.
  std::string mixed(const int& i, const bool& b, const std::string& s) {
    return s + std::to_string(static_cast<long long>(i) + b);
  }
  bool pointer(boost::shared_ptr<VQ::VQValue> value, const VQ::VQValue& any) {
    return !value && any.getType() >= 0;
  }
  // "exit" would take the module out of its broker: the fuzzer keeps it.
  void exit() override {}
};

Target& target() {
  static boost::shared_ptr<VQ::VQBroker> broker =
      VQ::VQBroker::createBroker("fuzz_execute", "127.0.0.1", 0, "", 0, VQ::VQBroker::kOneWorker);
  static boost::shared_ptr<Target> module = [] {
    auto made = boost::make_shared<Target>(broker);
    made->registerWithBroker();
    return made;
  }();
  return *module;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const void* end = std::memchr(text, '\n', size);
  const std::size_t nameLength = end ? static_cast<const char*>(end) - text : size;
  const std::string method(text, nameLength);
  VQ::VQValue args;
  try {
    if (nameLength < size) {
      args.unSerializeFromText(text + nameLength + 1, static_cast<int>(size - nameLength - 1));
    }
    VQ::VQValue result;
    target().execute(method, args, result);
    result.toString(1);
  } catch (const VQ::VQError&) {
  }
  return 0;
}
