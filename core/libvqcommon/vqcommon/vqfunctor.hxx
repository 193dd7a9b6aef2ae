#pragma once
// The invokers behind bound methods. A call by name hands an invoker one Array
// value; the invoker converts its elements to the member's parameter types,
// calls the member and turns the result back into a value. Callers in the same
// process (the proxy's typed calls, asynchronous calls) skip the values and call
// the member with typed arguments through VQInvoker / VQTypedInvoker.

#include <vqcommon/vqmethodinfo.hxx>
#include <vqvalue/vqvalue.hxx>

#include <boost/make_shared.hpp>
#include <boost/shared_ptr.hpp>

#include <cstddef>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace VQ {

class VQFunctorBase {
 public:
  // `args` is the Array of arguments; `result` receives the member's result
  // and is left alone by a void member.
  virtual void call(const VQValue& args, VQValue& result) = 0;
  virtual ~VQFunctorBase();
};

namespace detail {

// Raises the "Parameter type is ... instead of ..." error.
[[noreturn]] void throwParameterTypeError(const VQValue& element, const char* expected);

// Conversion of one argument element to a parameter type.
template <class T>
struct VQValueConverter;

// The scalar ones are inline: a call by name converts every argument.
template <>
struct VQValueConverter<int> {
  static int from(const VQValue& value) {
    if (value.getType() != VQValue::TypeInt) throwParameterTypeError(value, "int");
    return static_cast<int>(value);
  }
};
template <>
struct VQValueConverter<bool> {
  static bool from(const VQValue& value) {
    if (value.getType() != VQValue::TypeBool && value.getType() != VQValue::TypeInt) {
      throwParameterTypeError(value, "bool");
    }
    return static_cast<bool>(value);
  }
};
template <>
struct VQValueConverter<std::string> {
  static std::string from(const VQValue& value);
};
template <>
struct VQValueConverter<VQValue> {
  static VQValue from(const VQValue& value) { return value; }
};
// A shared object cannot travel inside a value: by name it always arrives
// empty, and members that need it refuse the empty pointer themselves.
template <class T>
struct VQValueConverter<boost::shared_ptr<T>> {
  static boost::shared_ptr<T> from(const VQValue&) { return boost::shared_ptr<T>(); }
};

template <class T>
std::decay_t<T> convertFromVQValue(const VQValue& value) {
  return VQValueConverter<std::decay_t<T>>::from(value);
}

// Whether reading `value` through its const accessors can change it: it
// holds, at any depth, a Binary small enough to be read as a String in place.
bool changesWhenRead(const VQValue& value);

// One argument of a call by name, converted for the member. A value argument
// is the caller's element itself, read but never copied (it may be an image),
// unless a const read could change it: the caller's arguments stay as they
// were, as a copy would have left them.
template <class T>
class VQArgument {
 public:
  explicit VQArgument(const VQValue& element) : converted(convertFromVQValue<T>(element)) {}
  T& get() { return converted; }

 private:
  T converted;
};
template <>
class VQArgument<VQValue> {
 public:
  explicit VQArgument(const VQValue& element)
      : callerElement(changesWhenRead(element) ? nullptr : &element),
        copy(callerElement ? VQValue() : element) {}
  const VQValue& get() const { return callerElement ? *callerElement : copy; }

 private:
  const VQValue* callerElement;
  VQValue copy;
};

// The value a typed result or argument becomes when it has to travel as one.
inline VQValue convertToVQValue(int value) { return VQValue(value); }
inline VQValue convertToVQValue(bool value) { return VQValue(value); }
inline VQValue convertToVQValue(const std::string& value) { return VQValue(value); }
inline VQValue convertToVQValue(const VQValue& value) { return value; }
inline VQValue convertToVQValue(const std::vector<std::string>& value) { return VQValue(value); }
// Only whether a shared object was there can travel.
template <class T>
VQValue convertToVQValue(const boost::shared_ptr<T>& value) {
  return VQValue(static_cast<bool>(value));
}

// How a member's result lands in the caller's value. Ints and bools are
// stored in place, which leaves exactly what assigning a new value would.
inline void assignResult(VQValue& result, int value) { result = value; }
inline void assignResult(VQValue& result, bool value) { result = value; }
// A value the member made for its result is moved in, not copied.
inline void assignResult(VQValue& result, VQValue&& value) { result = std::move(value); }
template <class T>
void assignResult(VQValue& result, const T& value) {
  result = convertToVQValue(value);
}

// An invoker that can be called with typed arguments, its result dropped.
template <class... P>
class VQInvoker : public VQFunctorBase {
 public:
  virtual void invokeDiscardingResult(const P&... args) const = 0;
};

// An invoker that can be called with typed arguments and a typed result.
template <class R, class... P>
class VQTypedInvoker : public VQInvoker<P...> {
 public:
  virtual R invoke(const P&... args) const = 0;
};

// The member function pointer type of C (const C for a const member).
template <class C, class R, class... P>
struct VQMemberPointer {
  typedef R (C::*type)(P...);
};
template <class C, class R, class... P>
struct VQMemberPointer<const C, R, P...> {
  typedef R (C::*type)(P...) const;
};

// The invoker of one member of C with result R and parameters P; C is
// `const X` for a const member. Not owning: the module owns the object.
template <class C, class R, class... P>
class VQMemberFunctor : public VQTypedInvoker<std::decay_t<R>, std::decay_t<P>...> {
  static_assert(sizeof...(P) <= 3, "bound methods take at most three parameters");

 public:
  typedef typename VQMemberPointer<C, R, P...>::type Member;

  VQMemberFunctor(C* object, Member member) : boundObject(object), boundMember(member) {}

  void call(const VQValue& args, VQValue& result) override {
    callWith(args, result, std::index_sequence_for<P...>());
  }

  std::decay_t<R> invoke(const std::decay_t<P>&... args) const override {
    return (boundObject->*boundMember)(args...);
  }

  void invokeDiscardingResult(const std::decay_t<P>&... args) const override {
    (boundObject->*boundMember)(args...);
  }

  C* const boundObject;
  const Member boundMember;

 private:
  template <std::size_t... I>
  void callWith(const VQValue& args, VQValue& result, std::index_sequence<I...>) {
    // An Array long enough is read straight from its elements; anything else
    // goes through the checked access, which raises its own errors in turn.
    const VQValue::TVQValueArray* elements = nullptr;
    if (sizeof...(P) > 0 && args.getType() == VQValue::TypeArray) {
      elements = static_cast<const VQValue::TVQValueArray*>(args.getRawPointer());
      if (elements->size() < sizeof...(P)) elements = nullptr;
    }
    (void)elements;
    // Braced initialisation converts the elements in order, all before the call.
    std::tuple<VQArgument<std::decay_t<P>>...> converted{
        VQArgument<std::decay_t<P>>(elements ? (*elements)[I] : args[static_cast<int>(I)])...};
    if constexpr (std::is_void<R>::value) {
      (void)result;
      (boundObject->*boundMember)(std::get<I>(converted).get()...);
    } else {
      assignResult(result, (boundObject->*boundMember)(std::get<I>(converted).get()...));
    }
  }
};

// The invoker classes by arity, template arguments in the order C, P..., R.
template <class C, class R>
using VQFunctor_0 = VQMemberFunctor<C, R>;
template <class C, class P1, class R>
using VQFunctor_1 = VQMemberFunctor<C, R, P1>;
template <class C, class P1, class P2, class R>
using VQFunctor_2 = VQMemberFunctor<C, R, P1, P2>;
template <class C, class P1, class P2, class P3, class R>
using VQFunctor_3 = VQMemberFunctor<C, R, P1, P2, P3>;

// The typed view of an invoker, or null when its member is not R(P...).
template <class R, class... P>
const VQTypedInvoker<std::decay_t<R>, std::decay_t<P>...>* typedInvoker(
    const VQFunctorBase* functor) {
  return dynamic_cast<const VQTypedInvoker<std::decay_t<R>, std::decay_t<P>...>*>(functor);
}

// The typed view that drops the result, or null when the member does not take P....
template <class... P>
const VQInvoker<std::decay_t<P>...>* discardingInvoker(const VQFunctorBase* functor) {
  return dynamic_cast<const VQInvoker<std::decay_t<P>...>*>(functor);
}

}  // namespace detail

// The invoker of `member` on `object` (a module binding its own or a base's member).
template <class O, class C, class R, class... P>
boost::shared_ptr<VQFunctorBase> makeFunctor(O* object, R (C::*member)(P...)) {
  return boost::make_shared<detail::VQMemberFunctor<C, R, P...>>(static_cast<C*>(object), member);
}
template <class O, class C, class R, class... P>
boost::shared_ptr<VQFunctorBase> makeFunctor(O* object, R (C::*member)(P...) const) {
  return boost::make_shared<detail::VQMemberFunctor<const C, R, P...>>(
      static_cast<const C*>(object), member);
}

}  // namespace VQ
