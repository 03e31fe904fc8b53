// Winsock for the test programs' own sockets (the control channel, the
// loopback servers a test runs in its process).
#ifndef QLGATE32_TESTS_WINDOWS_WINSOCK_H
#define QLGATE32_TESTS_WINDOWS_WINSOCK_H

namespace qlgate::wintest {

// Starts Winsock once for the whole process and keeps it until the process
// ends; false when it could not be started. The last WSACleanup of a process
// closes every socket of every thread, so a start and a cleanup around each
// use, from many threads at once, closes sockets that other threads (the
// DLL's internet layer among them) have just opened.
bool winsock_started();

}  // namespace qlgate::wintest

#endif
