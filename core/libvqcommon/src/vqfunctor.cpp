/*
 * Helpers for handing call arguments to bound C++ functions: they report a wrong argument type,
 * tell whether reading a value may alter it, and convert to std::string without accepting any
 * other type.
 */
#include <vqcommon/vqfunctor.hxx>

#include <vqerrors/vqerror.hxx>

namespace VQ {

namespace {
const char kConverterName[] = "convertFromVQValue";
}  // namespace

VQFunctorBase::~VQFunctorBase() = default;

namespace detail {

void throwParameterTypeError(const VQValue& element, const char* expected) {
  VQ_THROW(
      kConverterName, kConverterName,
      "Parameter type is " + VQValue::TypeToString(element.getType()) + " instead of " + expected);
}

bool changesWhenRead(const VQValue& value) {
  switch (value.getType()) {
    case VQValue::TypeBinary:
      // Strictly below the limit: a binary of exactly kBinaryAsStringLimit bytes does not count as
      // changing.
      return static_cast<std::size_t>(value.getSize()) < VQValue::kBinaryAsStringLimit;
    case VQValue::TypeArray:
      // Recurses, so one short binary at any depth marks the whole array; an empty array does not
      // change.
      for (const VQValue& element :
           *static_cast<const VQValue::TVQValueArray*>(value.getRawPointer())) {
        if (changesWhenRead(element)) return true;
      }
      return false;
    default:
      return false;
  }
}

std::string VQValueConverter<std::string>::from(const VQValue& value) {
  if (value.getType() != VQValue::TypeString) throwParameterTypeError(value, "string");
  return static_cast<const std::string&>(value);
}

}  // namespace detail
}  // namespace VQ
