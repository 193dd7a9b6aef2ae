#pragma once
// The one place where this library's task code reaches a broker's task
// monitor, so the broker's interface is named once.

#include <vqcommon/vqtaskmonitor.hxx>

#include <boost/shared_ptr.hpp>

namespace VQ {
class VQBroker;
namespace detail {

// The broker's task monitor; raises when the broker has none (not initialised).
boost::shared_ptr<VQTaskMonitor> taskMonitorOf(const boost::shared_ptr<VQBroker>& broker);

}  // namespace detail
}  // namespace VQ
