/*
 * Keeps its own copy of the message.
 */
#include "msgexception.hxx"

namespace zt {

MsgException::MsgException(const std::string& message) : exceptionMessage(message) {}

// The pointer dies with this object.
const char* MsgException::what() const noexcept { return exceptionMessage.c_str(); }

}  // namespace zt
