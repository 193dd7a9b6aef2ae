/*
 * Implements a tagged value that keeps a bool, int or float directly in `word`, or owns a
 * heap-allocated array, string or byte block through it. `type` tells which member of `word` is
 * live, so the two must change together, and clear() has to release the old storage before a value
 * changes kind. Copies duplicate the storage and moves hand over the pointer, leaving the source
 * Invalid. The const conversions read or convert what is stored, while the non-const ones return
 * references into it and first turn an Invalid value into the type asked for. Type and size
 * mismatches are raised as errors by the check functions near the end.
 */
#include <vqvalue/vqvalue.hxx>
#include <vqvalue/detail/vqvaluefaults.hxx>

#include "vqbase64.hxx"

#include <vqerrors/writeline.hxx>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

namespace VQ {

namespace detail {

const char kValueModule[] = "VQValue";

void throwValueAssert(const char* file, int line) {
  throw VQError(kValueModule, "Assert failed", std::string(file) + ":" + std::to_string(line), file,
                line);
}

}  // namespace detail

namespace {

using detail::kValueModule;

const char kArraySizeMethod[] = "xAssertArraySize";

// Indexed by the type number, so the order must match the type constants from TypeInvalid to
// TypeBinary.
const char* const kTypeNames[] = {"Invalid", "Array",  "Bool",   "Int",
                                  "Float",   "String", "Object", "Binary"};

// These rooms are starting capacities that save early reallocations, not limits on the size.
constexpr int kArrayRoom = 32;
constexpr std::size_t kStringRoom = 64;
constexpr std::size_t kBinaryRoom = 1024;

// Float equality: relative to the left operand above this magnitude,
// absolute below it.
constexpr float kFloatNearZero = 1e-12f;
constexpr float kFloatRelativeTolerance = 1e-4f;
constexpr double kFloatAbsoluteTolerance = 1e-16;

// With a = 1000, b = 1000.05 counts as equal (quotient 0.00005) and b = 1000.2 does not (0.0002).
// A NaN on either side makes the final comparison false, so it equals nothing.
bool floatsEqual(float a, float b) {
  if (a > kFloatNearZero || a < -kFloatNearZero) {
    const float quotient = (a - b) / a;
    return std::fabs(quotient) < kFloatRelativeTolerance;
  }
  const float difference = a - b;
  return std::fabs(difference) < kFloatAbsoluteTolerance;
}

// Float to int truncates toward zero; out of range saturates and NaN gives 0
// instead of the undefined conversion.
int truncateToInt(float f) {
  if (std::isnan(f)) return 0;
  // The bound is 2^31 because a float can hold it exactly, which it cannot do for INT_MAX.
  if (f >= 2147483648.0f) return INT_MAX;
  if (f <= -2147483648.0f) return INT_MIN;
  return static_cast<int>(f);
}

// `wanted` is a size, not an index: reading index 3 of a three-element array reports 3 and 4. It
// is wider than int so that the largest index plus one still fits.
[[noreturn]] void throwArraySize(std::size_t size, long long wanted) {
  VQ_THROW(kValueModule, kArraySizeMethod,
           "The array has a size of " + std::to_string(size) + " and you want it to be of size " +
               std::to_string(wanted));
}

// The size check of element access, also for a negative index (never an
// access before the first element) and for the largest int (whose size would
// overflow).
void checkIndex(const VQValue::TVQValueArray& array, int i) {
  if (i < 0 || static_cast<std::size_t>(i) >= array.size())
    throwArraySize(array.size(), static_cast<long long>(i) + 1);
}

}  // namespace

// --- construction ---------------------------------------------------------

VQValue::VQValue() : type(TypeInvalid) { word.pointer = nullptr; }

VQValue::VQValue(bool value) : VQValue() {
  type = TypeBool;
  word.b = value;
}

VQValue::VQValue(int value) : VQValue() {
  type = TypeInt;
  word.i = value;
}

VQValue::VQValue(float value) : VQValue() {
  type = TypeFloat;
  word.f = value;
}

VQValue::VQValue(const std::string& value) : VQValue() {
  // Allocate first, set the type afterwards. The delegated constructor has already completed, so
  // if `new` throws, the destructor runs and must still find an Invalid value.
  word.string = new TVQValueString(value);
  type = TypeString;
}

VQValue::VQValue(std::string&& value) : VQValue() {
  word.string = new TVQValueString(std::move(value));
  type = TypeString;
}

VQValue::VQValue(const char* value) : VQValue() {
  VQ_VALUE_ASSERT(value != nullptr);
  word.string = new TVQValueString(value);
  type = TypeString;
}

VQValue::VQValue(const std::vector<std::string>& values) : VQValue() {
  // The unique_ptr owns the array until it is filled, since any emplace_back may throw.
  auto array = std::make_unique<TVQValueArray>();
  array->reserve(std::max<std::size_t>(kArrayRoom, values.size()));
  for (const std::string& value : values) array->emplace_back(value);
  word.array = array.release();
  type = TypeArray;
}

VQValue::VQValue(const VQValue& other) : VQValue() { copyFrom(other); }

VQValue::VQValue(VQValue&& other) noexcept : VQValue() { stealFrom(other); }

VQValue::~VQValue() { clear(); }

// Deletes through the member that matches `type`, then resets both fields, so calling it again, or
// destroying the value afterwards, frees nothing twice.
void VQValue::clear() {
  switch (type) {
    case TypeArray:
      delete word.array;
      break;
    case TypeString:
      delete word.string;
      break;
    case TypeObject:
    case TypeBinary:
      delete word.bytes;
      break;
    default:
      break;
  }
  type = TypeInvalid;
  word.pointer = nullptr;
}

bool VQValue::isContainer() const {
  return type == TypeArray || type == TypeString || type == TypeObject || type == TypeBinary;
}

void VQValue::xAssertStorage(const char* file, int line) const {
  // Only container types need a pointer; for the others a zero word is a legitimate value. The
  // caller passes its own file and line so that the error names the place of use.
  if (isContainer() && word.pointer == nullptr) detail::throwValueAssert(file, line);
}

// Only called on an Invalid value; Bool, Int and Float keep the word.
void VQValue::becomeEmpty(int newType) {
  switch (newType) {
    case TypeArray: {
      auto array = std::make_unique<TVQValueArray>();
      array->reserve(kArrayRoom);
      word.array = array.release();
      break;
    }
    case TypeString: {
      auto string = std::make_unique<TVQValueString>();
      string->reserve(kStringRoom);
      word.string = string.release();
      break;
    }
    // An Invalid value has a null word, so a fresh Bool starts as false and a fresh Int as 0.
    default:
      break;
  }
  // Set after the allocation, so a failed one leaves the value Invalid.
  type = newType;
}

// Prepares the value for handing out a reference. There is no conversion here: the reference must
// point at storage of exactly the asked type, so any other type than Invalid or `asked` raises an
// error.
void VQValue::becomeCompatible(int asked) {
  if (type == TypeInvalid) {
    becomeEmpty(asked);
    return;
  }
  xAssertCompatibleType(asked);
}

// --- assignment -----------------------------------------------------------

void VQValue::copyFrom(const VQValue& other) {
  other.xAssertStorage(__FILE__, __LINE__);
  switch (other.type) {
    case TypeArray:
      word.array = new TVQValueArray(*other.word.array);
      break;
    case TypeString:
      word.string = new TVQValueString(*other.word.string);
      break;
    case TypeObject:
    case TypeBinary:
      word.bytes = new TVQValueBinary(*other.word.bytes);
      break;
    default:
      word = other.word;
      break;
  }
  // Until here the target is still Invalid, so a copy that throws leaves nothing for the
  // destructor to delete. Like stealFrom, this function releases no earlier storage, so it must
  // start from an Invalid value.
  type = other.type;
}

// Overwrites both fields without freeing anything, so the target must be Invalid or just cleared.
// Resetting the source leaves a single owner of the storage.
void VQValue::stealFrom(VQValue& other) noexcept {
  type = other.type;
  word = other.word;
  other.type = TypeInvalid;
  other.word.pointer = nullptr;
}

// The copy is made before this value's storage goes, so that assigning one of
// its own elements (`result = result[1]`) reads live data.
VQValue& VQValue::operator=(const VQValue& other) {
  if (&other == this) return *this;
  // If this copy throws, the value being assigned to is still unchanged.
  VQValue copy(other);
  clear();
  stealFrom(copy);
  return *this;
}

VQValue& VQValue::operator=(VQValue&& other) noexcept {
  if (&other == this) return *this;
  // Taken out before clear(), because `other` may be an element of this value's own array and
  // would be destroyed with it.
  VQValue taken(std::move(other));
  clear();
  stealFrom(taken);
  return *this;
}

VQValue& VQValue::operator=(bool value) {
  // Storage is released only when the type changes; a Bool is simply overwritten. The int and
  // float assignments follow the same pattern.
  if (type != TypeBool) {
    clear();
    type = TypeBool;
  }
  word.b = value;
  return *this;
}

VQValue& VQValue::operator=(int value) {
  if (type != TypeInt) {
    clear();
    type = TypeInt;
  }
  word.i = value;
  return *this;
}

VQValue& VQValue::operator=(float value) {
  if (type != TypeFloat) {
    clear();
    type = TypeFloat;
  }
  word.f = value;
  return *this;
}

VQValue& VQValue::operator=(const char* value) {
  VQ_VALUE_ASSERT(value != nullptr);
  if (type == TypeString) {
    // Keeps the existing string and its capacity; std::string::assign copes with a pointer into
    // its own characters.
    word.string->assign(value);
    return *this;
  }
  // Built first: `value` may point into the storage that clear() releases.
  auto string = std::make_unique<TVQValueString>();
  string->reserve(kStringRoom);
  string->assign(value);
  clear();
  word.string = string.release();
  type = TypeString;
  return *this;
}

// --- byte blocks ----------------------------------------------------------

void VQValue::setBytes(int newType, const void* data, std::size_t size, std::size_t room) {
  const auto* first = static_cast<const unsigned char*>(data);
  // vector::assign must not read from the vector it is filling, so a source that starts inside the
  // current block is copied to a new one, for example when a value is set to its own bytes from
  // offset 4.
  const bool overlaps = (type == TypeObject || type == TypeBinary) && size > 0 &&
                        first >= word.bytes->data() &&
                        first < word.bytes->data() + word.bytes->size();
  if (type != newType || overlaps) {
    auto bytes = std::make_unique<TVQValueBinary>();
    bytes->reserve(room);
    // Copied before clear(), which may release the very storage that `data` points into. `room`
    // matters only on this path; the reuse path below keeps the vector's present capacity.
    bytes->assign(first, first + size);
    clear();
    word.bytes = bytes.release();
    type = newType;
    return;
  }
  // Not resize and copy: that would first clear every byte it is about to write.
  word.bytes->assign(first, first + size);
}

void VQValue::setBinary(const void* data, int size) {
  if (size < 0) VQ_THROW(kValueModule, "setBinary", "negative size: " + std::to_string(size));
  // A null pointer is accepted only together with size 0, which yields an empty Binary.
  VQ_VALUE_ASSERT(data != nullptr || size == 0);
  const std::size_t bytes = static_cast<std::size_t>(size);
  setBytes(TypeBinary, data, bytes, bytes + kBinaryRoom);
}

// The block is moved into its new home before clear() releases the old one,
// so even this value's own block is taken over whole.
void VQValue::setBinary(TVQValueBinary&& bytes) {
  // getSize() reports an int, so a larger block could not be described.
  if (bytes.size() > static_cast<std::size_t>(INT_MAX)) {
    VQ_THROW(kValueModule, "setBinary", "size too large: " + std::to_string(bytes.size()));
  }
  auto block = std::make_unique<TVQValueBinary>(std::move(bytes));
  clear();
  word.bytes = block.release();
  type = TypeBinary;
}

// Decoded into a fresh block, so a text that lies in this value's own block
// is read before that block goes.
void VQValue::decodeInto(int newType, const char* text) {
  VQ_VALUE_ASSERT(text != nullptr);
  const std::size_t length = std::strlen(text);
  auto bytes = std::make_unique<TVQValueBinary>();
  // An upper bound for the decoded size, so decoding does not reallocate: 2000 characters reserve
  // 1501 bytes, and short texts get 1024. Dividing before multiplying keeps the product from
  // overflowing.
  bytes->reserve(std::max(kBinaryRoom, length / 4 * 3 + (length % 4) * 3 / 4 + 1));
  detail::decodeBase64(text, length, *bytes);
  clear();
  word.bytes = bytes.release();
  type = newType;
}

bool VQValue::decodeB64(const char* text) {
  // The result is true for malformed text as well; the decoder drops what it cannot use, so only
  // the resulting size can hint at a problem.
  decodeInto(TypeBinary, text);
  return true;
}

bool VQValue::decodeB64Object(const char* text) {
  decodeInto(TypeObject, text);
  return true;
}

void VQValue::encodeB64(std::string& out) const {
  // Object and Binary share the same byte storage, so both are accepted; the check raises an error
  // for the rest. The text is appended to `out`.
  if (type != TypeObject) xAssertType(TypeBinary);
  detail::encodeBase64(word.bytes->data(), word.bytes->size(), out);
}

// --- queries --------------------------------------------------------------

void* VQValue::getRawPointer() const { return word.pointer; }

const unsigned char* VQValue::getBinaryData() const {
  if (type != TypeObject) xAssertType(TypeBinary);
  // An empty block has no first byte to point at. This is a standard exception, unlike the error
  // for a wrong type.
  if (word.bytes->empty()) throw std::out_of_range("invalid vector<T> subscript");
  return word.bytes->data();
}

unsigned char* VQValue::getBinaryData() {
  // Reuses the checks of the const version; casting the const away is legitimate because this
  // object is not const here.
  return const_cast<unsigned char*>(static_cast<const VQValue&>(*this).getBinaryData());
}

int VQValue::getSize() const {
  switch (type) {
    case TypeArray:
      return static_cast<int>(word.array->size());
    case TypeString:
      return static_cast<int>(word.string->size());
    case TypeObject:
    case TypeBinary:
      return static_cast<int>(word.bytes->size());
    default:
      return 0;
  }
}

std::string VQValue::TypeToString(int type) {
  // Checked before the table lookup, which has no entry outside this range.
  if (type < TypeInvalid || type > TypeBinary)
    VQ_THROW(kValueModule, "TypeToString", "Unknown type: " + std::to_string(type));
  return kTypeNames[type];
}

// --- read access ----------------------------------------------------------

VQValue::operator bool() const {
  switch (type) {
    case TypeInvalid:
      VQ_THROW(kValueModule, "const bool() const",
               "Cannot cast to bool an VQValue of invalid type.");
    case TypeBool:
      return word.b;
    case TypeInt:
      return word.i != 0;
    case TypeFloat:
      return word.f != 0.0f;
    default:
      // Containers are true when they are not empty, whatever they contain: the String "false"
      // converts to true.
      return getSize() != 0;
  }
}

VQValue::operator int() const {
  switch (type) {
    case TypeInt:
      return word.i;
    case TypeBool:
      return word.b ? 1 : 0;
    case TypeFloat:
      // 2.9 gives 2 and -2.9 gives -2.
      return truncateToInt(word.f);
    default:
      // Raises an error for every type that gets this far; the return after it only completes the
      // function.
      xAssertType(TypeInt);
      return 0;
  }
}

VQValue::operator float() const {
  switch (type) {
    case TypeFloat:
      return word.f;
    case TypeInt:
      // Integers beyond 2^24 may be rounded: 16777217 becomes 16777216.
      return static_cast<float>(word.i);
    case TypeBool:
      return word.b ? 1.0f : 0.0f;
    default:
      xAssertType(TypeFloat);
      return 0.0f;
  }
}

VQValue::operator const TVQValueString&() const {
  // Despite the const, a Binary below the limit is permanently turned into a String here. Pointers
  // into its old bytes become dangling, and threads sharing the value must treat this read as a
  // write.
  if (type == TypeBinary && word.bytes->size() < kBinaryAsStringLimit) {
    writeLine(
        "WARNING: VQValue::operator const TVQValueString&: creating a string on the fly to patch "
        "possible ruby encoding problem (size of binary: " +
        std::to_string(static_cast<int>(word.bytes->size())) + ")");
    // Built from the bytes before clear() frees them.
    auto string = std::make_unique<TVQValueString>(word.bytes->begin(), word.bytes->end());
    // The zero becomes part of the string, so a three-byte Binary has size 4 afterwards.
    string->push_back('\0');
    VQValue& self = const_cast<VQValue&>(*this);
    self.clear();
    self.word.string = string.release();
    self.type = TypeString;
  }
  xAssertType(TypeString);
  return *word.string;
}

const VQValue& VQValue::operator[](int i) const {
  xAssertType(TypeArray);
  checkIndex(*word.array, i);
  return (*word.array)[static_cast<std::size_t>(i)];
}

// --- write access ---------------------------------------------------------

VQValue::operator bool&() {
  // An Int is accepted: the bool is then the int's first byte.
  if (type != TypeInt) becomeCompatible(TypeBool);
  return word.b;
}

VQValue::operator int&() {
  // Stricter than the const conversion: a Float or Bool is refused, since no int is stored that
  // could be referred to.
  becomeCompatible(TypeInt);
  return word.i;
}

VQValue::operator std::string&() {
  becomeCompatible(TypeString);
  // The reference lasts only while the value keeps this string; assigning another type or clearing
  // ends it.
  return *word.string;
}

VQValue::TVQValueArray& VQValue::arrayStorage() {
  // The modifying array functions all come through here, so an Invalid value becomes an empty
  // Array on first use and any other type raises an error.
  becomeCompatible(TypeArray);
  return *word.array;
}

VQValue& VQValue::operator[](int i) {
  TVQValueArray& array = arrayStorage();
  // Indexing never grows the array. On an Invalid value even index 0 fails, and the value remains
  // an empty Array afterwards.
  checkIndex(array, i);
  return array[static_cast<std::size_t>(i)];
}

void VQValue::arrayReserve(int n) {
  TVQValueArray& array = arrayStorage();
  if (n < 0) throwArraySize(array.size(), n);
  // Changes the capacity alone; the size stays and no index becomes valid through it.
  array.reserve(static_cast<std::size_t>(n));
}

void VQValue::arraySetSize(int n) {
  TVQValueArray& array = arrayStorage();
  if (n < 0) throwArraySize(array.size(), n);
  // Growing appends Invalid values and shrinking destroys the last ones; references to elements
  // may dangle after a reallocation.
  array.resize(static_cast<std::size_t>(n));
}

void VQValue::arrayPush(const VQValue& value) {
  // push_back copies safely even when `value` is one of the elements.
  arrayStorage().push_back(value);
}

void VQValue::arrayPush(VQValue&& value) {
  // Moved into its own storage, an Array would end up owning itself.
  if (&value == this) {
    // The cast selects the copying overload: pushing the array [1, 2] onto itself gives [1, 2, [1,
    // 2]].
    arrayPush(static_cast<const VQValue&>(value));
    return;
  }
  // The source is left Invalid; if it was an element of this array, its slot remains in place.
  arrayStorage().push_back(std::move(value));
}

// --- checks ---------------------------------------------------------------

namespace {

std::string typeErrorDescription(int expected, int stored, const std::string& contents) {
  return "Expected a " + VQValue::TypeToString(expected) + " but received a " +
         VQValue::TypeToString(stored) + " (vqvalue contents: " + contents + " )";
}

}  // namespace

void VQValue::xAssertType(int expected) const {
  if (type == expected) return;
  // A Float passes where an Int is expected, but an Int does not pass where a Float is expected.
  if (expected == TypeInt && type == TypeFloat) return;
  VQ_THROW(kValueModule, "xAssertType: type error",
           typeErrorDescription(expected, type, toString(1)));
}

void VQValue::xAssertCompatibleType(int asked) const {
  // Demands the exact type, without the Float exception of xAssertType, because callers go on to
  // use the storage directly.
  if (type == asked) return;
  VQ_THROW(kValueModule, "xAssertCompatibleType: type error",
           typeErrorDescription(asked, type, toString(1)));
}

void VQValue::xAssertArraySize(int n) const {
  if (type != TypeArray)
    VQ_THROW(kValueModule, kArraySizeMethod,
             "try to use a " + TypeToString(type) + " like an array");
  // Checks for at least n elements, so longer arrays pass, and with n of zero or less any array
  // does.
  if (n > 0 && static_cast<std::size_t>(n) > word.array->size())
    throwArraySize(word.array->size(), n);
}

// --- equality -------------------------------------------------------------

bool VQValue::operator==(const VQValue& other) const {
  // No conversion takes place: Int 1, Float 1.0 and Bool true all differ from one another.
  if (type != other.type) return false;
  switch (type) {
    case TypeArray:
      // The vectors compare sizes and then elements through this same operator, so nested arrays
      // work and floats inside them get the tolerance too.
      return *word.array == *other.word.array;
    case TypeBool:
      return word.b == other.word.b;
    case TypeInt:
      return word.i == other.word.i;
    case TypeFloat:
      return floatsEqual(word.f, other.word.f);
    case TypeString:
      return *word.string == *other.word.string;
    case TypeBinary:
      return *word.bytes == *other.word.bytes;
    default:
      return true;  // Object and Invalid: equal to any of their type
  }
}

}  // namespace VQ
