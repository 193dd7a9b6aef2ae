#pragma once
// The shared-memory layer's own exception: a message and nothing else.

#include <exception>
#include <string>

namespace zt {

class MsgException : public std::exception {
 public:
  explicit MsgException(const std::string& message);
  const char* what() const noexcept override;

 private:
  std::string exceptionMessage;
};

}  // namespace zt
