#pragma once
// Small helpers the module tests share: argument lists, error texts and the
// frame of usage texts.

#include <vqerrors/vqerror.hxx>
#include <vqvalue/vqvalue.hxx>
#include <vqvaluebuilders.hxx>

#include <functional>
#include <string>

namespace VQ {
namespace test {

const std::string kUsageBanner = "\n========================= Usage ============================\n";
const std::string kUsageFooter = "\n------------------------------------------------------------\n";

// The text of the VQError that `action` raises, or "no error".
inline std::string errorText(const std::function<void()>& action) {
  try {
    action();
  } catch (const VQError& error) {
    return error.what();
  }
  return "no error";
}

}  // namespace test
}  // namespace VQ
