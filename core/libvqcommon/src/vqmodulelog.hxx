#pragma once
// Log lines of this library that name their function in full
// ("VQ::VQModuleCoreImpl::getUsage"), as readers of the log expect.

#include <vqerrors/logstream.hxx>

#define VQ_LOG_IN(level, category, function)                                              \
  ::ko::log::LogStream(static_cast<::ko::log::LogLevel>(level), __FILE__, (function), __LINE__, \
                       (category))
