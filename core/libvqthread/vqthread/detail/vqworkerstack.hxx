#pragma once
// The stack size given to every pool worker, process-wide. Only tests change it
// (a size no address space can hold makes thread creation fail for real).

#include <cstddef>

namespace VQ {
namespace detail {

std::size_t workerStackSize();
// Returns the previous size.
std::size_t setWorkerStackSize(std::size_t bytes);

}  // namespace detail
}  // namespace VQ
