#include <vqcommon/vqpcall.hxx>

#include "vqbrokeraccess.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqcommon/vqmodulecore.hxx>
#include <vqcommon/vqproxy.hxx>
#include <vqerrors/logstream.hxx>
#include <vqerrors/vqerror.hxx>
#include <vqerrors/writeline.hxx>
#include <vqproxies/vqloggerproxy.hxx>

#include <boost/make_shared.hpp>

namespace VQ {

namespace {

// Hands the error of a posted call to the logger module; raises VQError when
// no logger module can be reached (or the broker is gone).
void reportToLogger(const boost::shared_ptr<VQBroker>& broker, const std::string& moduleName,
                    const std::string& text) {
  if (!broker) VQ_THROW(VQLoggerProxy::kModuleName, "error", "the broker of the call is gone");
  broker->getLoggerProxy()->error(moduleName, text);
}

// Removes a task from its broker's monitor, if both still exist; never throws,
// as it runs in destructors.
void forgetTask(const boost::weak_ptr<VQBroker>& broker, int id) noexcept {
  try {
    boost::shared_ptr<VQBroker> owner = broker.lock();
    if (owner) detail::taskMonitorOf(owner)->removeTask(id);
  } catch (const std::exception&) {
    // The broker is going away: its monitor goes with it.
  }
}

}  // namespace

namespace detail {

// Registers the task and its running thread for as long as the guard lives; its destructor removes
// the id even when the call throws. With the broker gone, neither end does anything.
VQTaskGuard::VQTaskGuard(boost::weak_ptr<VQBroker> owner, TaskInfoPtr task)
    : broker(std::move(owner)), taskInfo(std::move(task)) {
  boost::shared_ptr<VQBroker> parent = broker.lock();
  if (!parent) return;
  boost::shared_ptr<VQTaskMonitor> monitor = taskMonitorOf(parent);
  monitor->addTask(taskInfo);
  monitor->recordTaskThread(taskInfo);
}

VQTaskGuard::~VQTaskGuard() { forgetTask(broker, taskInfo->id); }

PCallBase::~PCallBase() = default;

_pcall0::_pcall0(VQFunctorBase* method, TaskInfoPtr task, boost::shared_ptr<VQModuleCore> owner)
    : invoker(method), typed(discardingInvoker<>(method)) {
  calledModule = std::move(owner);
  taskInfo = std::move(task);
  if (!typed)
    VQ_THROW(calledModule->getName(), taskInfo->methodName,
             "an asynchronous call without arguments cannot run a method that takes parameters");
  boost::shared_ptr<VQTaskMonitor> recorder = taskMonitorOf(calledModule->getParentBroker());
  recorder->addTask(taskInfo);
  monitor = recorder;
}

_pcall0::~_pcall0() {
  // Refused or dropped by the pool: the id must not stay "running".
  if (started) return;
  boost::shared_ptr<VQTaskMonitor> recorder = monitor.lock();
  if (recorder) recorder->removeTask(taskInfo->id);
}

void _pcall0::run() {
  started = true;
  VQTaskGuard guard(calledModule->getParentBroker(), taskInfo);
  typed->invokeDiscardingResult();
}

_pcallScript::_pcallScript(boost::shared_ptr<VQModuleCore> module, const std::string& method,
                           const VQValue& arguments, TaskInfoPtr task)
    : ownTaskInfo(std::move(task)), weakModule(module), methodName(method), args(arguments) {}

_pcallScript::~_pcallScript() = default;

void _pcallScript::run() {
  // The weak reference lets the module die while the call waits; the call is then dropped
  // silently. Once locked, the module lives until the call ends.
  boost::shared_ptr<VQModuleCore> target = weakModule.lock();
  if (!target) return;
  try {
    VQTaskGuard guard(target->getParentBroker(), ownTaskInfo);
    VQValue result;
    target->execute(methodName, args, result);
  } catch (const VQError& error) {
    writeLine(std::string("_pcallScript error: ") + error.what());
  }
}

}  // namespace detail

VQPCallTask::VQPCallTask(std::unique_ptr<detail::PCallBase> call) : callObject(std::move(call)) {
  setReleaseAfterRun(true);
}

VQPCallTask::~VQPCallTask() = default;

void VQPCallTask::run() { callObject->run(); }

pcall_request::pcall_request(boost::shared_ptr<VQModuleCore> target, const std::string& method,
                             const VQValue& arguments, boost::shared_ptr<detail::VQTaskInfo> task)
    : module(std::move(target)), methodName(method), args(arguments), taskInfo(std::move(task)) {
  setReleaseAfterRun(true);
  if (!module) return;
  broker = module->getParentBroker();
  setName("pcall: " + module->getName() + "::" + methodName);
}

// Removes the id whether or not the request ran, so taskInfo must not be null, even without a
// module.
pcall_request::~pcall_request() { forgetTask(broker, taskInfo->id); }

void pcall_request::run() {
  if (!module) return;
  boost::shared_ptr<VQBroker> owner = broker.lock();
  if (owner) detail::taskMonitorOf(owner)->recordTaskThread(taskInfo);
  try {
    module->execute(methodName, args, result);
  } catch (const VQError& error) {
    try {
      // A VQError raised while reporting, as when the broker is gone, falls back to the local log,
      // which keeps the original error's text.
      reportToLogger(broker.lock(), module->getName(), error.what());
    } catch (const VQError&) {
      VQ_LOG(2, VQBrokerImpl::kLogCategory, "VQ::pcall_request::run")
          << "Error in " << module->getName() << ".pCall: " << error.what();
    }
  }
}

}  // namespace VQ
