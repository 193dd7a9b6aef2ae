#include "msgexception.hxx"

namespace zt {

MsgException::MsgException(const std::string& message) : message_(message) {}

const char* MsgException::what() const noexcept { return message_.c_str(); }

}  // namespace zt
