#pragma once
// The one variant value of the middleware: every method argument list, every
// result, every event value and every camera image travels as a VQValue.
// A value holds a type code and one word: the bool, int or float itself, or a
// pointer to storage the value owns (array, string or byte block). Copies are
// deep. A value is not safe for use from two threads at once.
//
// Reads go through the conversion operators. On a non-const value the write
// accessors win overload resolution, so `int i = v;` turns an Invalid value
// into an Int; read through a const reference to leave the value alone (a
// float is only read that way). Every failure is a VQ::VQError of module
// "VQValue".

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqformat.hxx>

#include <cstddef>
#include <string>
#include <vector>

namespace VQ {

typedef std::string TVQValueString;

class VQValue {
 public:
  // The codes are part of the wire and of every type-error text.
  enum Type {
    TypeInvalid = 0,
    TypeArray = 1,
    TypeBool = 2,
    TypeInt = 3,
    TypeFloat = 4,
    TypeString = 5,
    TypeObject = 6,
    TypeBinary = 7
  };

  // How deeply arrays may nest in a value read from outside: the text parser
  // and the SOAP reader accept the same depth, so a value either builds from
  // text can cross the wire.
  static constexpr int kMaxArrayNesting = 256;

  typedef std::vector<VQValue> TVQValueArray;
  typedef std::vector<unsigned char> TVQValueBinary;

  VQValue();
  VQValue(bool value);
  VQValue(int value);
  VQValue(float value);
  VQValue(const std::string& value);
  // Takes the text over without copying it.
  VQValue(std::string&& value);
  // Without it a literal would silently become a Bool through the pointer
  // conversion. A null pointer is an internal fault.
  VQValue(const char* value);
  // An Array with one String element per entry, in order.
  VQValue(const std::vector<std::string>& values);
  VQValue(const VQValue& other);
  // Leaves `other` Invalid; lets arrays of values grow without deep copies.
  VQValue(VQValue&& other) noexcept;
  virtual ~VQValue();

  // Assignment. Each returns the value itself.
  VQValue& operator=(const VQValue& other);
  VQValue& operator=(VQValue&& other) noexcept;
  VQValue& operator=(bool value);
  VQValue& operator=(int value);
  VQValue& operator=(float value);
  VQValue& operator=(const char* value);

  // Becomes a Binary holding a copy of `size` bytes from `data`.
  void setBinary(const void* data, int size);
  // Becomes a Binary that takes the block over without copying it; `bytes`
  // is left empty. A block of more than INT_MAX bytes raises.
  void setBinary(TVQValueBinary&& bytes);
  // Store the bytes that the base64 text decodes to, as Binary or as Object.
  // Both return true.
  bool decodeB64(const char* text);
  bool decodeB64Object(const char* text);
  // Appends the base64 text of the bytes of a Binary or Object value.
  void encodeB64(std::string& out) const;

  // Releases the storage; the value becomes Invalid.
  void clear();

  // Queries.
  int getType() const { return type; }
  bool isValid() const { return type != TypeInvalid; }
  bool isObject() const { return type == TypeObject; }
  // The word as a pointer: for an Array, its TVQValueArray.
  void* getRawPointer() const;
  // The first byte of a Binary's or Object's block; an empty block raises
  // std::out_of_range.
  const unsigned char* getBinaryData() const;
  unsigned char* getBinaryData();
  // Array: elements; String: characters; Object, Binary: bytes; others 0.
  int getSize() const;

  // Typed read access (a const on the returned bool, int or float would be
  // meaningless, so there is none).
  operator bool() const;
  operator int() const;
  operator float() const;
  // A Binary of fewer than kBinaryAsStringLimit bytes is first turned, in
  // place, into a String (its bytes and one zero character): older callers
  // pass text as Binary, so `this` is changed although the operator is const.
  static constexpr std::size_t kBinaryAsStringLimit = 100000;
  operator const TVQValueString&() const;
  const VQValue& operator[](int i) const;

  // Typed write access. An Invalid value first becomes the asked type.
  operator bool&();
  operator int&();
  operator std::string&();
  // Never grows the array.
  VQValue& operator[](int i);
  void arrayReserve(int n);
  void arraySetSize(int n);
  void arrayPush(const VQValue& value);
  // Moves `value` in; pushing a value into itself copies it instead.
  void arrayPush(VQValue&& value);

  // Checks; each raises VQ::VQError.
  void xAssertType(int expected) const;
  void xAssertArraySize(int n) const;

  // Floats compare relative to the left operand, so this is not symmetric.
  bool operator==(const VQValue& other) const;

  // Text forms.
  // Verbosity 0 to 3; the compact form (1) is what every type error shows.
  std::string toString(int verbosity) const;
  std::string toCompactString() const { return toString(1); }
  // Replaces the value by the one that at most `length` characters of `text`
  // describe.
  void unSerializeFromText(const char* text, int length);
  // The type code (0 to 5) that at most `length` characters of `text` describe.
  static int deduceType(const char* text, int length);

  // "Invalid", "Array", ... for the codes above; any other code raises.
  static std::string TypeToString(int type);

 private:
  union Word {
    bool b;
    int i;
    float f;
    TVQValueArray* array;
    TVQValueString* string;
    TVQValueBinary* bytes;  // Object and Binary
    void* pointer;
  };

  bool isContainer() const;
  void becomeEmpty(int newType);
  void becomeCompatible(int asked);
  void xAssertCompatibleType(int asked) const;
  void xAssertStorage(const char* file, int line) const;
  TVQValueArray& arrayStorage();
  void copyFrom(const VQValue& other);
  void stealFrom(VQValue& other) noexcept;
  void setBytes(int newType, const void* data, std::size_t size, std::size_t room);
  void decodeInto(int newType, const char* text);
  void appendDump(std::string& out, int verbosity) const;
  void appendBody(std::string& out, int verbosity) const;
  // `end` closes the whole text being read: an element's error shows the
  // text from the element's start up to there.
  void readText(const char* text, std::size_t length, const char* end, int depth);
  void readArrayText(const char* text, std::size_t length, const char* end, int depth);

  int type;
  Word word;
};

}  // namespace VQ
