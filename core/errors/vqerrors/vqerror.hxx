#pragma once
// The middleware's exception. Its text names where a failure happened (module
// and method) and what went wrong; callers on the far side of a SOAP fault
// rebuild the same text, so its layout is part of the protocol.

#include <stdexcept>
#include <string>

namespace VQ {

class VQError : public std::runtime_error {
 public:
  VQError();
  // `file` and `line` are kept out of the text: it crosses the wire.
  VQError(const std::string& module, const std::string& method, const std::string& description,
          const char* file, int line);
  // Shares the text: copying an error in flight never allocates.
  VQError(const VQError& other) = default;
  VQError& operator=(const VQError& other) = default;
  ~VQError() override;

  const char* what() const noexcept override;
  std::string toString() const;

  // The text for the given parts, as what() would give it.
  static std::string format(const std::string& module, const std::string& method,
                            const std::string& description);
};

}  // namespace VQ

// Throws a VQ::VQError carrying the call site.
#define VQ_THROW(module, method, description) \
  throw ::VQ::VQError((module), (method), (description), __FILE__, __LINE__)
