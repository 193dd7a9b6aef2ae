/*
 * Gives a module its standard set of remotely callable methods and the calls that deal with
 * running tasks. The constructor declares and binds them one after another on top of what the core
 * has bound. Waiting for, stopping and querying a task are not done here: those calls go to the
 * task monitor reached through the parent broker, so they throw once that broker is gone.
 */
#include <vqcommon/vqmodule.hxx>

#include "vqbrokeraccess.hxx"

#include <vqcommon/vqbroker.hxx>

namespace VQ {

namespace {

const char kIdDescription[] =
    "The ID of the method that was returned when calling the method using 'post'";
const char kHtmlContent[] = "<html><body></body></html>";

}  // namespace

// The core's constructor runs first and binds "exit", so that name comes before these in the
// method list. It throws when `broker` is null.
VQModule::VQModule(boost::shared_ptr<VQBroker> broker, const std::string& name)
    : VQModuleCore(std::move(broker), name) {
  // Each group works on the core's single pending record: declareMethod resets it, the parameter
  // and return calls fill it in, and the bind ends the group. Parameters must be declared in the
  // order of the C++ arguments, and the bind must come before the next declareMethod.
  declareMethod("version", kClassLabel, "Returns the version of the module.");
  declareReturn("result", "A string containing the version of the module.");
  bindMember(this, &VQModuleCore::version);

  declareMethod("ping", kClassLabel, "Just a ping. Always returns true");
  declareReturn("alwaysTrue", "returns true");
  bindMember(this, &VQModuleCore::ping);

  declareMethod("getMethodList", kClassLabel, "Retrieves the module's method list.");
  declareReturn("methodList", "An array of method names.");
  bindMember(this, &VQModuleCore::getMethodList);

  declareMethod("getMethodHelp", kClassLabel, "Retrieves a method's description.");
  declareParameter("methodName", "The name of the method.");
  declareReturn("methodHelp", "A structure containing the method's description.");
  bindMember(this, &VQModuleCore::getMethodHelp);

  declareMethod("getModuleHelp", kClassLabel, "Retrieves the module's description.");
  declareReturn("moduleHelp", "A structure describing the module.");
  bindMember(this, &VQModuleCore::getModuleHelp);

  declareMethod("wait", kClassLabel,
                "Wait for the end of a long running method that was called using 'post'");
  declareParameter("id", kIdDescription);
  declareParameter("timeoutPeriod",
                   "The timeout period in ms. To wait indefinately, use a timeoutPeriod of zero.");
  declareReturn("timedOut", "True if the timeout period terminated. False if the method returned.");
  // From here on some members belong to VQModule itself, because the core has no access to tasks.
  bindMember(this, &VQModule::wait);

  declareMethod("isRunning", kClassLabel, "Returns true if the method is currently running.");
  declareParameter("id", kIdDescription);
  declareReturn("running", "True if the method is currently running");
  bindMember(this, &VQModule::isRunning);

  declareMethod("stop", kClassLabel, "returns true if the method is currently running");
  declareParameter("id", "the ID of the method to wait for");
  bindMember(this, &VQModule::stop);

  declareMethod("getBrokerName", kClassLabel, "Gets the name of the parent broker.");
  declareReturn("brokerName", "The name of the parent broker.");
  bindMember(this, &VQModuleCore::getBrokerName);

  declareMethod("getUsage", kClassLabel,
                "Gets the method usage string. This summarise how to use the method.");
  declareParameter("name", "The name of the method.");
  declareReturn("methodUsage", "A string that summarises the usage of the method.");
  bindMember(this, &VQModuleCore::getUsage);
}

VQModule::~VQModule() = default;

// The qualified name matters: a plain exit() would call this method again without end.
void VQModule::exit() { VQModuleCore::exit(); }

std::string VQModule::getHtmlContent() { return kHtmlContent; }

// The broker is looked up at each call, since the module holds it only weakly.
void VQModule::stop(const int& id) { detail::taskMonitorOf(getParentBroker())->stop(id); }

bool VQModule::wait(const int& id, const int& timeoutPeriod) {
  // The timeout is passed on unchanged, zero included; the monitor applies its meaning.
  return detail::taskMonitorOf(getParentBroker())->wait(id, timeoutPeriod);
}

bool VQModule::isRunning(const int& id) {
  return detail::taskMonitorOf(getParentBroker())->isRunning(id);
}

int VQModule::getCurrentTaskId() {
  // The lookup takes the module's name, not a task ID, so the caller need not know which task it
  // runs in.
  return detail::taskMonitorOf(getParentBroker())->getTaskIdOfThread(getName());
}

}  // namespace VQ
