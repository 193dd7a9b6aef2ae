#pragma once
// Value builders that the tests of every library share.

#include <vqvalue/vqvalue.hxx>

#include <initializer_list>

namespace VQ {
namespace test {

// An Array holding the given elements in order ({} gives an empty Array).
inline VQValue arrayOf(std::initializer_list<VQValue> elements) {
  VQValue array;
  array.arraySetSize(0);
  for (const VQValue& element : elements) array.arrayPush(element);
  return array;
}

}  // namespace test
}  // namespace VQ
