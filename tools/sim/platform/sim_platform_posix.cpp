/*
 * Serves the simulator's system needs with POSIX calls, OpenSSL and the HTTP library. Stopping
 * takes two steps over one signal set: prepare_for_stop_requests blocks it, then wait_for_stop
 * takes a signal from it. Socket failures are left in errno, so last_socket_error has to be called
 * before another call changes it.
 */
#include "sim/platform/sim_platform.h"

#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "sim/platform/sim_http.h"
#include "sim/platform/sockets.h"

namespace qlsim::platform {
namespace {

sigset_t stop_signals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    return signals;
}

}  // namespace

const bool kServesHttps = true;
const char kHttpOnlyNote[] = "";

void prepare_for_stop_requests() {
    // The listeners' threads inherit this mask; the main thread waits for the signals.
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    // A write to a connection the peer has closed then fails with EPIPE instead of ending the
    // process.
    signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop() {
    sigset_t signals = stop_signals();
    int received = 0;
    // A stop signal that came earlier was held pending by the mask, so this returns at once.
    sigwait(&signals, &received);
}

bool create_private_file(const std::string& path, std::string& error) {
    // The mode applies only to a file created here, less the umask; without O_TRUNC an existing
    // one keeps its contents and permissions.
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

socket_t open_socket(const addrinfo& address) {
    // Close-on-exec is set as the socket is created, leaving no moment in which a program started
    // by another thread could inherit it.
    return ::socket(address.ai_family, address.ai_socktype | SOCK_CLOEXEC, address.ai_protocol);
}

void close_socket(socket_t sock) {
    ::close(sock);
}

std::string last_socket_error() {
    return std::strerror(errno);
}

std::string lookup_error(int code) {
    // Lookup codes are numbered apart from errno, so strerror would give the wrong text.
    return gai_strerror(code);
}

void set_listening_socket_options(socket_t sock) {
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a
    // second simulator share a port that is in use instead of failing to start.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// Walks the process's open descriptors, files and pipes included, until `visit` returns false.
// Without /proc nothing is visited.
void for_each_socket(const std::function<bool(socket_t)>& visit) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        // atoi turns "." and ".." into 0, a real descriptor, hence the digit test; the listing's
        // own descriptor is skipped too.
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(dir))
            continue;
        if (!visit(fd))
            break;
    }
    ::closedir(dir);
}

bool random_bytes(unsigned char* out, std::size_t size) {
    // Failure may be 0 or -1, so only 1 counts as success.
    return RAND_bytes(out, static_cast<int>(size)) == 1;
}

bool pbkdf2_sha256(const std::string& password, const unsigned char* salt, std::size_t salt_size,
                   int iterations, unsigned char* out, std::size_t out_size) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt,
                             static_cast<int>(salt_size), iterations, EVP_sha256(),
                             static_cast<int>(out_size), out) == 1;
}

bool equal_in_constant_time(const unsigned char* a, const unsigned char* b, std::size_t size) {
    return CRYPTO_memcmp(a, b, size) == 0;
}

std::unique_ptr<httplib::Server> make_server(bool tls, const std::string& cert_file,
                                             const std::string& key_file) {
    // A certificate or key that cannot be loaded still gives a non-null server, whose is_valid()
    // is then false.
    if (tls)
        return std::make_unique<httplib::SSLServer>(cert_file.c_str(), key_file.c_str());
    return std::make_unique<httplib::Server>();
}

std::unique_ptr<httplib::ClientImpl> make_client(bool tls, const std::string& host, int port) {
    if (tls)
        return std::make_unique<httplib::SSLClient>(host, port);
    return std::make_unique<httplib::ClientImpl>(host, port);
}

}  // namespace qlsim::platform
