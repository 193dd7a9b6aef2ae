#include <vqcommon/vqfunctor.hxx>

#include <vqerrors/vqerror.hxx>

namespace VQ {

namespace {
const char kConverterName[] = "convertFromVQValue";
const char kParameterTypeIs[] = "Parameter type is ";
const char kInsteadOf[] = " instead of ";
}  // namespace

VQFunctorBase::~VQFunctorBase() = default;

namespace detail {

void throwParameterTypeError(const VQValue& element, const char* expected) {
  VQ_THROW(kConverterName, kConverterName,
           kParameterTypeIs + VQValue::TypeToString(element.getType()) + kInsteadOf + expected);
}

std::string VQValueConverter<std::string>::from(const VQValue& value) {
  if (value.getType() != VQValue::TypeString) throwParameterTypeError(value, "string");
  return static_cast<const std::string&>(value);
}

}  // namespace detail
}  // namespace VQ
