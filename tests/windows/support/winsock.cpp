#include "windows/support/winsock.h"

#include <winsock2.h>

namespace qlgate::wintest {
namespace {

class Winsock {
  public:
    Winsock() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~Winsock() {
        if (started_)
            WSACleanup();
    }
    Winsock(const Winsock&) = delete;
    Winsock& operator=(const Winsock&) = delete;
    bool started() const { return started_; }

  private:
    bool started_ = false;
};

}  // namespace

bool winsock_started() {
    static const Winsock winsock;  // thread-safe start; cleaned up at exit, after the threads
    return winsock.started();
}

}  // namespace qlgate::wintest
