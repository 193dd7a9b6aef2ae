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

int VQValueConverter<int>::from(const VQValue& value) {
  if (value.getType() != VQValue::TypeInt) throwParameterTypeError(value, "int");
  return static_cast<int>(value);
}

bool VQValueConverter<bool>::from(const VQValue& value) {
  if (value.getType() != VQValue::TypeBool && value.getType() != VQValue::TypeInt) {
    throwParameterTypeError(value, "bool");
  }
  return static_cast<bool>(value);
}

std::string VQValueConverter<std::string>::from(const VQValue& value) {
  if (value.getType() != VQValue::TypeString) throwParameterTypeError(value, "string");
  return static_cast<const std::string&>(value);
}

}  // namespace detail
}  // namespace VQ
