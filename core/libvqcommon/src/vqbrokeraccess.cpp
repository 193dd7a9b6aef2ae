/*
 * Fetches a broker's task monitor and turns a null one into an exception, so callers need no
 * check; the broker pointer must be non-null.
 */
#include "vqbrokeraccess.hxx"

#include <vqcommon/vqbroker.hxx>
#include <vqcommon/vqbrokerimpl.hxx>
#include <vqerrors/vqerror.hxx>

namespace VQ {
namespace detail {

boost::shared_ptr<VQTaskMonitor> taskMonitorOf(const boost::shared_ptr<VQBroker>& broker) {
  boost::shared_ptr<VQTaskMonitor> monitor = broker->getTaskMonitor();
  if (!monitor) {
    VQ_THROW(VQBrokerImpl::kModuleName, "getTaskMonitor", "The broker has no task monitor.");
  }
  return monitor;
}

}  // namespace detail
}  // namespace VQ
