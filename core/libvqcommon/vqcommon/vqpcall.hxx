#pragma once
// Local asynchronous calls: the call objects that a proxy's pCall hands to the
// broker's thread pool inside a VQPCallTask, and the guard that keeps the
// task monitor right while a call runs. A call's id counts as running from the
// moment it is recorded until its guard ends, whether the method returns or
// throws; a call that never runs (refused or dropped by the pool) removes its
// id when it is destroyed.

#include <vqcommon/vqfunctor.hxx>
#include <vqcommon/vqtaskinfo.hxx>
#include <vqthread/vqtask.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/shared_ptr.hpp>
#include <boost/weak_ptr.hpp>

#include <memory>
#include <string>

namespace VQ {

class VQBroker;
class VQModuleCore;
class VQTaskMonitor;

namespace detail {

typedef boost::shared_ptr<VQTaskInfo> TaskInfoPtr;

// Records a task in its broker's task monitor for the guard's life, with the
// calling thread as the task's thread.
class VQTaskGuard {
 public:
  VQTaskGuard(boost::weak_ptr<VQBroker> broker, TaskInfoPtr taskInfo);
  ~VQTaskGuard();
  VQTaskGuard(const VQTaskGuard&) = delete;
  VQTaskGuard& operator=(const VQTaskGuard&) = delete;

 private:
  boost::weak_ptr<VQBroker> broker;
  TaskInfoPtr taskInfo;
};

class PCallBase {
 public:
  virtual void run() = 0;
  virtual ~PCallBase();

  boost::shared_ptr<VQModuleCore> calledModule;
  TaskInfoPtr taskInfo;
};

// A call of a bound method without parameters, its result dropped.
class _pcall0 : public PCallBase {
 public:
  // Records the task in the monitor of the module's broker at once; raises
  // when the method takes parameters.
  _pcall0(VQFunctorBase* invoker, TaskInfoPtr taskInfo, boost::shared_ptr<VQModuleCore> module);
  ~_pcall0() override;
  void run() override;

  VQFunctorBase* invoker;  // kept alive by the method record

 private:
  const VQInvoker<>* typed;
  // Where the id was recorded, for the cleanup of a call that never ran.
  boost::weak_ptr<VQTaskMonitor> monitor;
  bool started = false;
};

// A call by name with value arguments, for modules with generic execution.
class _pcallScript : public PCallBase {
 public:
  _pcallScript(boost::shared_ptr<VQModuleCore> module, const std::string& methodName,
               const VQValue& args, TaskInfoPtr taskInfo);
  void run() override;
  ~_pcallScript() override;

 private:
  TaskInfoPtr ownTaskInfo;
  boost::weak_ptr<VQModuleCore> weakModule;
  std::string methodName;
  VQValue args;
};

}  // namespace detail

// The pool task that runs one call object; the pool releases it after the run.
class VQPCallTask : public VQTask {
 public:
  // The launcher names the task with the call's full name.
  explicit VQPCallTask(std::unique_ptr<detail::PCallBase> call);
  ~VQPCallTask() override;
  void run() override;

 private:
  std::unique_ptr<detail::PCallBase> callObject;
};

// A posted call by name: the broker's asynchronous served call. Its id stays
// recorded until the pool releases the finished request.
class pcall_request : public VQTask {
 public:
  pcall_request(boost::shared_ptr<VQModuleCore> module, const std::string& methodName,
                const VQValue& args, boost::shared_ptr<detail::VQTaskInfo> taskInfo);
  ~pcall_request() override;
  void run() override;

 private:
  boost::weak_ptr<VQBroker> broker;
  boost::shared_ptr<VQModuleCore> module;
  std::string methodName;
  VQValue args;
  boost::shared_ptr<detail::VQTaskInfo> taskInfo;
  VQValue result;
};

}  // namespace VQ
