// A cap on the process's address space, for the out-of-memory paths. Tests
// call it in a death-test child, whose address space is then cut short.
#ifndef QLGATE32_TESTS_ADDRESS_SPACE_H
#define QLGATE32_TESTS_ADDRESS_SPACE_H

#include <cstddef>

namespace qlgate::test {

// Room for `extra` more bytes of address space beyond what the process holds now.
bool limit_address_space(std::size_t extra);

}  // namespace qlgate::test

#endif
