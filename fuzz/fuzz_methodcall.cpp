// A served call names its module and method and carries its arguments as the
// remote caller chose them: any of them must run the method or raise
// VQ::VQError, and leave no task record behind.
// Input: the module name, a line feed, the method name, a line feed, then the
// arguments in the value's text form.

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqmodule.hxx>
#include <vqcommon/vqtaskmonitor.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

class Target : public VQ::VQModule {
 public:
  explicit Target(boost::shared_ptr<VQ::VQBroker> broker) : VQModule(std::move(broker), "Target") {
    declareMethod("join", "Target", "an int, a bool and a text");
    bindMember(this, &Target::join);
    declareMethod("any", "Target", "any value back");
    bindMember(this, &Target::any);
  }
  std::string join(const int& i, const bool& b, const std::string& s) {
    return s + std::to_string(i) + (b ? "t" : "f");
  }
  VQ::VQValue any(const VQ::VQValue& value) { return value; }
  // "exit" would take the module out of its broker: the fuzzer keeps it.
  void exit() override {}
};

VQ::VQBroker& broker() {
  static boost::shared_ptr<VQ::VQBroker> made = [] {
    auto b = VQ::VQBroker::createBroker("fuzz_methodcall", "127.0.0.1", 0, "", 0,
                                        VQ::VQBroker::kOneWorker | VQ::VQBroker::kKeepAlive);
    boost::make_shared<Target>(b)->registerWithBroker();
    return b;
  }();
  return *made;
}

// The next line of the input, or the rest when there is no line feed.
std::string takeLine(const char*& text, std::size_t& size) {
  const void* end = std::memchr(text, '\n', size);
  const std::size_t length = end ? static_cast<const char*>(end) - text : size;
  std::string line(text, length);
  const std::size_t used = length < size ? length + 1 : length;
  text += used;
  size -= used;
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const std::string module = takeLine(text, size);
  const std::string method = takeLine(text, size);
  VQ::VQBrokerImpl& impl = broker().getImpl();
  const boost::shared_ptr<VQ::detail::VQTaskInfo> probe = impl.newTaskRecord("", "");
  try {
    VQ::VQValue args;
    if (size > 0) args.unSerializeFromText(text, static_cast<int>(size));
    VQ::VQValue result;
    impl.methodCall(module, method, args, result);
    result.toString(1);
  } catch (const VQ::VQError&) {
  }
  // The call's record, issued right after the probe's id, must be gone.
  if (impl.getTaskMonitor()->isRunning(VQ::VQBrokerImpl::nextTaskId(probe->id))) std::abort();
  return 0;
}
