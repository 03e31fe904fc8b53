#include "sim/platform/sim_platform.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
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

#include "sim/platform/sim_http.h"  // the system's socket headers come with it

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

std::string address_of(const sockaddr_storage& a, int& port) {
    char text[INET6_ADDRSTRLEN] = "";
    if (a.ss_family == AF_INET) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(&a);
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
        port = ntohs(v4->sin_port);
    } else if (a.ss_family == AF_INET6) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(&a);
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
        port = ntohs(v6->sin6_port);
    }
    return std::string(text);
}

}  // namespace

const bool kServesHttps = true;
const char kHttpOnlyNote[] = "";

void prepare_for_stop_requests() {
    // The listeners' threads inherit this mask; the main thread waits for the signals.
    sigset_t signals = stop_signals();
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);
}

void wait_for_stop() {
    sigset_t signals = stop_signals();
    int received = 0;
    sigwait(&signals, &received);
}

bool create_private_file(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) {
        error = "cannot open " + path + ": " + std::strerror(errno);
        return false;
    }
    ::close(fd);
    return true;
}

std::string connect_error(const std::string& host, int port) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0)
        return gai_strerror(rc);
    std::string reason;
    for (addrinfo* a = found; a != nullptr; a = a->ai_next) {
        int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0)
            continue;
        bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        reason = connected ? "" : std::strerror(errno);
        ::close(fd);
        if (connected)
            break;
    }
    ::freeaddrinfo(found);
    return reason;
}

void set_listening_socket_options(socket_t sock) {
    // SO_REUSEADDR only: the library's default adds SO_REUSEPORT, which would let a
    // second simulator share a port that is in use instead of failing to start.
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

// The socket is found among the process's descriptors by its two ends.
void shut_down_connection(const std::string& local_address, int local_port,
                          const std::string& peer_address, int peer_port) {
    DIR* dir = ::opendir("/proc/self/fd");
    if (dir == nullptr)
        return;
    while (dirent* entry = ::readdir(dir)) {
        int fd = std::atoi(entry->d_name);
        if (entry->d_name[0] < '0' || entry->d_name[0] > '9' || fd == ::dirfd(dir))
            continue;
        sockaddr_storage local{}, peer{};
        socklen_t local_size = sizeof local, peer_size = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &local_size) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_size) != 0) {
            continue;
        }
        int found_local_port = -1, found_peer_port = -1;
        if (address_of(local, found_local_port) == local_address &&
            found_local_port == local_port && address_of(peer, found_peer_port) == peer_address &&
            found_peer_port == peer_port) {
            ::shutdown(fd, SHUT_RDWR);
            break;
        }
    }
    ::closedir(dir);
}

bool random_bytes(unsigned char* out, std::size_t size) {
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
