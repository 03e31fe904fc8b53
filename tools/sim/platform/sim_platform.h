// What the simulator asks of the system, one file per platform behind this
// header and sim_http.h: stopping on the user's request, the state file's
// creation, sockets, the password hashes' cryptography.
#ifndef QLGATE_SIM_PLATFORM_H
#define QLGATE_SIM_PLATFORM_H

#include <cstddef>
#include <string>

namespace qlsim::platform {

// False where the simulator is built without TLS (Windows: no OpenSSL there).
extern const bool kServesHttps;
// Why an HTTPS option is refused in such a build.
extern const char kHttpOnlyNote[];

// Makes the stop requests (Ctrl-C; SIGTERM and SIGHUP, or the console's
// closing) wait for wait_for_stop. Called before any thread starts, which
// inherits how signals are handled.
void prepare_for_stop_requests();
void wait_for_stop();

// Creates `path` (UTF-8) for its owner only when it does not exist; false
// with the system's message.
bool create_private_file(const std::string& path, std::string& error);

// The system's reason why a TCP connection to host:port fails ("Connection
// refused"), or "" when it does not.
std::string connect_error(const std::string& host, int port);

bool random_bytes(unsigned char* out, std::size_t size);
// PBKDF2 with HMAC-SHA-256.
bool pbkdf2_sha256(const std::string& password, const unsigned char* salt, std::size_t salt_size,
                   int iterations, unsigned char* out, std::size_t out_size);
// Compares in a time that does not depend on where the bytes differ.
bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size);

}  // namespace qlsim::platform

#endif
