#pragma once
// The published description of one bound method: what the method lookup, the
// help operations, the typed proxies and the module pages read. A module fills
// these records in its constructor through the declare-then-bind protocol of
// VQModuleCore.

#include <boost/core/demangle.hpp>
#include <boost/shared_ptr.hpp>

#include <string>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

namespace VQ {

class VQValue;
class VQFunctorBase;

// One parameter of a method, or its result.
struct VQParameterInfo {
  std::string name;
  std::string description;
  std::string typeName;  // empty until the signature is completed
};

class VQMethodInfo {
 public:
  VQMethodInfo() = default;
  VQMethodInfo(const VQMethodInfo&) = default;
  VQMethodInfo& operator=(const VQMethodInfo&) = default;
  VQMethodInfo(VQMethodInfo&&) = default;
  VQMethodInfo& operator=(VQMethodInfo&&) = default;
  virtual ~VQMethodInfo();

  std::string className;  // label of the binding class ("VQModule", "VQNetwork")
  std::string methodName;
  std::string description;
  std::vector<VQParameterInfo> parameters;
  std::vector<std::pair<std::string, std::string>> examples;  // (language, source)
  boost::shared_ptr<VQFunctorBase> functor;                   // shared by every copy of the record
  VQParameterInfo returnInfo;
};

// Records are shared, never changed after binding.
typedef boost::shared_ptr<const VQMethodInfo> VQMethodInfoPtr;

// The codes of the type names that signatures carry.
enum VQTypeCode {
  kTypeCodeUnknown = 0,
  kTypeCodeVoid = 1,
  kTypeCodeBool = 2,
  kTypeCodeInt = 3,
  kTypeCodeFloat = 4,
  kTypeCodeString = 5,
  kTypeCodeArray = 6,
  kTypeCodeVectorInt = 23,
  kTypeCodeVectorFloat = 24,
  kTypeCodeVectorString = 25,
  kTypeCodeVoidPointer = 27
};

std::string typeCodeToName(int code);

// Whether a parameter declared as `declared` accepts an argument of type
// `given`; leniency lets "array" stand for anything and an int feed a float.
bool typeMatches(const std::string& declared, const std::string& given, bool lenient);

// Names of internal modules and methods that lists and pages leave out.
bool isHiddenModule(const std::string& name);

// The usage text of a record ("getUsage"), built byte for byte as callers expect.
std::string formatUsage(const VQMethodInfo& method);

// The five-element help value of a record ("getMethodHelp").
VQValue formatMethodHelp(const VQMethodInfo& method);

namespace detail {

template <class T>
struct VQTypeCodeOf;
template <>
struct VQTypeCodeOf<void> : std::integral_constant<int, kTypeCodeVoid> {};
template <>
struct VQTypeCodeOf<bool> : std::integral_constant<int, kTypeCodeBool> {};
template <>
struct VQTypeCodeOf<int> : std::integral_constant<int, kTypeCodeInt> {};
template <>
struct VQTypeCodeOf<float> : std::integral_constant<int, kTypeCodeFloat> {};
template <>
struct VQTypeCodeOf<std::string> : std::integral_constant<int, kTypeCodeString> {};
template <>
struct VQTypeCodeOf<VQValue> : std::integral_constant<int, kTypeCodeArray> {};
template <>
struct VQTypeCodeOf<std::vector<int>> : std::integral_constant<int, kTypeCodeVectorInt> {};
template <>
struct VQTypeCodeOf<std::vector<float>> : std::integral_constant<int, kTypeCodeVectorFloat> {};
template <>
struct VQTypeCodeOf<std::vector<std::string>> : std::integral_constant<int, kTypeCodeVectorString> {
};
template <>
struct VQTypeCodeOf<void*> : std::integral_constant<int, kTypeCodeVoidPointer> {};

// Shared pointers are named by their readable run-time type name
// ("boost::shared_ptr<VQ::VQValue>"), which no table name can equal.
//
// The names are never destroyed: a process ended by std::exit on a pool
// thread shuts its brokers down from an exit handler, after the static
// objects made later than the broker manager are gone, and that shutdown
// still calls through proxies that compare these names.
template <class T>
struct VQTypeName {
  static const std::string& get() {
    static const std::string& name = *new std::string(typeCodeToName(VQTypeCodeOf<T>::value));
    return name;
  }
};
template <class T>
struct VQTypeName<boost::shared_ptr<T>> {
  static const std::string& get() {
    static const std::string& name =
        *new std::string(boost::core::demangle(typeid(boost::shared_ptr<T>).name()));
    return name;
  }
};

}  // namespace detail

// The signature name of a C++ type; references and const are ignored.
template <class T>
const std::string& typeNameOf() {
  return detail::VQTypeName<std::decay_t<T>>::get();
}

// Fills in the type names of a record for a member R(P...): the result, then
// one parameter per P, adding "argN" records for parameters nobody declared.
template <class R, class... P>
void completeMethodSignature(VQMethodInfo& method) {
  static_assert(sizeof...(P) <= 3, "bound methods take at most three parameters");
  method.returnInfo.typeName = typeNameOf<R>();
  const std::string* names[] = {&typeNameOf<P>()..., nullptr};
  for (std::size_t i = 0; i < sizeof...(P); ++i) {
    if (method.parameters.size() <= i) {
      method.parameters.push_back(VQParameterInfo{"arg" + std::to_string(i + 1), "arg", ""});
    }
    method.parameters[i].typeName = *names[i];
  }
}

// The same, deduced from a member function pointer.
template <class C, class R, class... P>
void completeMethodSignature(VQMethodInfo& method, R (C::*)(P...)) {
  completeMethodSignature<R, P...>(method);
}
template <class C, class R, class... P>
void completeMethodSignature(VQMethodInfo& method, R (C::*)(P...) const) {
  completeMethodSignature<R, P...>(method);
}

}  // namespace VQ
