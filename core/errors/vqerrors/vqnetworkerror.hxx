#pragma once
// A VQError raised by a failed network operation; callers that retry or give up
// on a peer catch this one apart from ordinary method errors.

#include <vqerrors/vqerror.hxx>

namespace VQ {

class VQNetworkError : public VQError {
 public:
  VQNetworkError(std::string module, std::string method, std::string description, const char* file,
                 int line);
  ~VQNetworkError() override;
};

}  // namespace VQ

#define VQ_THROW_NETWORK(module, method, description) \
  throw ::VQ::VQNetworkError((module), (method), (description), __FILE__, __LINE__)
