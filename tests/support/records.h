// The caller's records, filled the way a program would fill them, pointed at
// a gateway on the loopback address.
#ifndef QLGATE32_TESTS_RECORDS_H
#define QLGATE32_TESTS_RECORDS_H

#include <cstring>
#include <string>
#include <vector>

#include "interface/qlgate32.h"

namespace qlgate::test {

struct Records {
    SMSAPI_NETWORKCONFIGURATION network{};
    SMSAPI_ACCOUNTINFO account{};
    SMSAPI_RESPONSE response{};
    std::vector<char> buffer;

    // Defaults for every record, server 9 at `host`, the given port, a
    // response buffer of `buffer_size` bytes filled with 'X'.
    explicit Records(const std::string& host = "127.0.0.1", int port = -1, int buffer_size = 4096,
                     const std::string& username = "user", const std::string& password = "secret");

    std::string text() const { return std::string(response.buffer); }
    void resize_buffer(int size);  // a fresh buffer of `size` 'X' bytes
};

template <std::size_t N>
void set_text(char (&field)[N], const std::string& value) {
    std::size_t n = value.size() < N - 1 ? value.size() : N - 1;
    std::memcpy(field, value.data(), n);
    field[n] = '\0';
}

}  // namespace qlgate::test

#endif
