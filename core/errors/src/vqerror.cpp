/*
 * Builds the error text once, at construction, and leaves it to std::runtime_error to hold; what()
 * and toString() both read it back from there, and the network error adds only its own type.
 */
#include <vqerrors/vqerror.hxx>
#include <vqerrors/vqnetworkerror.hxx>

namespace VQ {

std::string VQError::format(const std::string& module, const std::string& method,
                            const std::string& description) {
  std::string text;
  // The 5 covers the separators when both names are present: one tab, two colons, then a line feed
  // and a tab. An empty name drops its separator too.
  text.reserve(module.size() + method.size() + description.size() + 5);
  if (!module.empty()) text.append("\t").append(module);
  if (!method.empty()) text.append("::").append(method);
  text.append("\n\t").append(description);
  return text;
}

VQError::VQError() : std::runtime_error("VQError") {}

VQError::VQError(const std::string& module, const std::string& method,
                 const std::string& description, const char* /*file*/, int /*line*/)
    : std::runtime_error(format(module, method, description)) {}

VQError::~VQError() = default;

const char* VQError::what() const noexcept { return std::runtime_error::what(); }

std::string VQError::toString() const { return what(); }

VQNetworkError::VQNetworkError(std::string module, std::string method, std::string description,
                               const char* file, int line)
    : VQError(module, method, description, file, line) {}

VQNetworkError::~VQNetworkError() = default;

}  // namespace VQ
