#pragma once
// Open file descriptors of this process, to check that code gives back what it opened.

#include <cstddef>

namespace qmh::testsupport {

std::size_t openFdCount();

}  // namespace qmh::testsupport
