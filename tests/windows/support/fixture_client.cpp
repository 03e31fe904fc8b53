// The control channel is plain HTTP/1.0 over Winsock, so reading the
// records never goes through the internet API under test.
#include "windows/support/fixture_client.h"

#include <winsock2.h>
// winsock2.h first
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "windows/support/winsock.h"

namespace qlgate::wintest {
namespace {

// Wine maps drive Z: to the Unix root; the fixture names Unix paths.
std::string windows_path(const std::string& unix_path) {
    // A path that does not start with a slash, or an empty one, is returned as it is.
    // "/tmp/fixture.txt" becomes "Z:/tmp/fixture.txt"; the forward slashes can stay, since Windows
    // file calls take them.
    return unix_path.empty() || unix_path[0] != '/' ? unix_path : "Z:" + unix_path;
}

// Owns the handle of one control connection. Copying is deleted because two owners would close the
// same handle twice.
class Socket {
  public:
    // winsock_started() must come first, as socket() fails until WSAStartup has run. Either
    // failure leaves INVALID_SOCKET, which control() reports.
    Socket()
        : fd_(winsock_started() ? socket(AF_INET, SOCK_STREAM, IPPROTO_TCP) : INVALID_SOCKET) {}
    ~Socket() {
        if (fd_ != INVALID_SOCKET)
            closesocket(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    SOCKET get() const { return fd_; }

  private:
    SOCKET fd_;
};

// One request to the control channel; its body, or "" (and a failure) on error.
std::string control(const std::string& method, const std::string& target,
                    const std::string& body = "") {
    // A new connection for each request; the destructor closes it on all the return paths below.
    Socket s;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<u_short>(fixture().port("control_port")));
    address.sin_addr.s_addr = inet_addr(fixture().text("gateway_host").c_str());
    // With an invalid socket the connect is skipped, and both cases end in the same failure.
    if (s.get() == INVALID_SOCKET ||
        connect(s.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ADD_FAILURE() << "control channel: cannot connect";
        return "";
    }
    // An HTTP/1.0 request without keep-alive lets the server close after its reply, which the
    // receive loop below waits for.
    std::string request = method + " " + target + " HTTP/1.0\r\nHost: control\r\n" +
                          "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    // send() may take fewer bytes than it was given, so the loop goes on from what has been sent
    // so far.
    for (std::size_t sent = 0; sent < request.size();) {
        int n = send(s.get(), request.data() + sent, static_cast<int>(request.size() - sent), 0);
        if (n <= 0) {
            ADD_FAILURE() << "control channel: send failed";
            return "";
        }
        sent += static_cast<std::size_t>(n);
    }
    std::string reply;
    char chunk[4096];
    int n;
    while ((n = recv(s.get(), chunk, sizeof chunk, 0)) > 0)
        reply.append(chunk, static_cast<std::size_t>(n));
    std::size_t end = reply.find("\r\n\r\n");
    // The first 12 characters are the version and the status. The blank line must be there too,
    // since the body is found by it.
    if (reply.compare(0, 12, "HTTP/1.1 200") != 0 || end == std::string::npos) {
        ADD_FAILURE() << "control channel: " << target << " answered "
                      << reply.substr(0, reply.find("\r\n"));
        return "";
    }
    return reply.substr(end + 4);
}

// One "key value" line of a record block.
bool read_field(std::istringstream& in, const char* key, std::string& value) {
    // The line is consumed even when its key does not match, so the callers must ask for the
    // fields in the order the server writes them and give up at the first false.
    std::string line;
    if (!std::getline(in, line))
        return false;
    const std::string prefix = std::string(key) + " ";
    if (line.compare(0, prefix.size(), prefix) != 0) {
        // A key alone on its line, without the space, is a field with an empty value and not an
        // error.
        if (line == key) {
            value.clear();
            return true;
        }
        return false;
    }
    value = line.substr(prefix.size());
    return true;
}

// "body N\n" + N bytes + "\nend\n", after the fields.
bool read_body(std::istringstream& in, const std::string& body_line, std::string& body) {
    // The 5 skips "body ", so "body 12" gives 12.
    std::size_t length = std::strtoul(body_line.c_str() + 5, nullptr, 10);
    body.assign(length, '\0');
    // Reading by count keeps line ends, zero bytes or a line "end" inside the body from being
    // taken for the record's own framing. A short read sets the stream's fail state, which the
    // return below checks.
    in.read(body.data(), static_cast<std::streamsize>(length));
    std::string rest;
    std::getline(in, rest);  // the line end after the body
    std::getline(in, rest);
    return static_cast<bool>(in) && rest == "end";
}

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// bytes above 127 are where char is signed.
std::string lowered(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

const Fixture& fixture() {
    // Loaded on the first call and shared by the whole process. An unreadable file gives an empty
    // map here; the failure shows up in text(), once a key is asked for.
    static const Fixture loaded = [] {
        Fixture f;
        const char* file = std::getenv("QLGATE32_FIXTURE_FILE");
        std::ifstream in(windows_path(file != nullptr ? file : ""), std::ios::binary);
        std::string line;
        while (std::getline(in, line)) {
            // The first '=' splits the line, so a value may hold more of them: "key=a=b" gives
            // "a=b". Lines without one are skipped.
            std::size_t equals = line.find('=');
            if (equals != std::string::npos)
                f.values_[line.substr(0, equals)] = line.substr(equals + 1);
        }
        return f;
    }();
    return loaded;
}

std::string Fixture::text(const std::string& key) const {
    auto it = values_.find(key);
    if (it == values_.end()) {
        ADD_FAILURE() << "the fixture server published no " << key
                      << " (is QLGATE32_FIXTURE_FILE set?)";
        return "";
    }
    // Of the published values, ca_file is the one treated as a Unix path.
    return key == "ca_file" ? windows_path(it->second) : it->second;
}

// A missing key fails the test in text() and gives 0 here.
int Fixture::port(const std::string& key) const {
    return std::atoi(text(key).c_str());
}

// Names are compared without regard to case, as HTTP asks, and the first match wins. An empty
// header also gives "", so use has_header() to tell it from an absent one.
std::string GatewayRequest::header(const std::string& name) const {
    for (const auto& [key, value] : headers) {
        if (lowered(key) == lowered(name))
            return value;
    }
    return "";
}

bool GatewayRequest::has_header(const std::string& name) const {
    for (const auto& entry : headers) {
        if (lowered(entry.first) == lowered(name))
            return true;
    }
    return false;
}

std::string unique_token(const std::string& what) {
    // The process id separates programs and the counter separates calls: "proxy A" as the third
    // token of process 120 gives "tkproxyAp120n3z". The closing z keeps token n1 from being found
    // inside token n12.
    static std::atomic<int> counter{0};
    std::string token = "tk";
    for (char c : what) {
        if (std::isalnum(static_cast<unsigned char>(c)))
            token += c;
    }
    return token + "p" + std::to_string(GetCurrentProcessId()) + "n" + std::to_string(++counter) +
           "z";
}

void set_reply(const std::string& token, int status, const std::string& body, Behaviour behaviour,
               std::size_t reset_after) {
    // The token needs no escaping in the query, being letters and digits. kNormal adds no
    // behaviour parameter.
    std::string target = "/reply?token=" + token + "&status=" + std::to_string(status);
    if (behaviour == Behaviour::kResetMidBody)
        target += "&behaviour=reset&after=" + std::to_string(reset_after);
    if (behaviour == Behaviour::kStall)
        target += "&behaviour=stall";
    if (behaviour == Behaviour::kEndless)
        target += "&behaviour=endless";
    // control() returns "" after an error, so a reply that could not be set fails here as well.
    EXPECT_EQ(control("POST", target, body), "set");
}

std::vector<GatewayRequest> gateway_requests(const std::string& token) {
    std::istringstream in(control("GET", "/gateway?token=" + token));
    std::vector<GatewayRequest> requests;
    std::string line;
    // Ends at the first line that is not "request", the end of the text included; a failed control
    // call therefore gives an empty list.
    while (std::getline(in, line) && line == "request") {
        GatewayRequest r;
        std::string port;
        if (!read_field(in, "host", r.host) || !read_field(in, "port", port) ||
            !read_field(in, "method", r.method) || !read_field(in, "target", r.target) ||
            !read_field(in, "version", r.version)) {
            ADD_FAILURE() << "control channel: malformed gateway record";
            break;
        }
        r.port = std::atoi(port.c_str());
        // The loop stops on the first line that is not a header and leaves it in `line`, where the
        // body check below expects it.
        while (std::getline(in, line) && line.compare(0, 7, "header ") == 0) {
            // The search starts after the 7 characters of "header ". In "header Host: a" the colon
            // is at 11, so the name is 4 characters long and the value starts at 13. Without a
            // colon the rest of the line is the name.
            std::size_t colon = line.find(": ", 7);
            r.headers.emplace_back(line.substr(7, colon - 7),
                                   colon == std::string::npos ? "" : line.substr(colon + 2));
        }
        if (line.compare(0, 5, "body ") != 0 || !read_body(in, line, r.body)) {
            ADD_FAILURE() << "control channel: malformed gateway body";
            break;
        }
        requests.push_back(std::move(r));
    }
    return requests;
}

std::vector<ProxyRequest> proxy_requests(const std::string& token) {
    std::istringstream in(control("GET", "/proxy?token=" + token));
    std::vector<ProxyRequest> requests;
    std::string line;
    // Framed as in gateway_requests(), but with a fixed set of fields in place of a header list.
    // After the last field `line` is read anew, to hold the body's length.
    while (std::getline(in, line) && line == "request") {
        ProxyRequest r;
        std::string port;
        if (!read_field(in, "proxy_port", port) || !read_field(in, "method", r.method) ||
            !read_field(in, "target", r.target) ||
            !read_field(in, "proxy_authorization", r.proxy_authorization) ||
            !read_field(in, "authorization", r.authorization) || !std::getline(in, line) ||
            line.compare(0, 5, "body ") != 0 || !read_body(in, line, r.body)) {
            ADD_FAILURE() << "control channel: malformed proxy record";
            break;
        }
        r.proxy_port = std::atoi(port.c_str());
        requests.push_back(std::move(r));
    }
    return requests;
}

}  // namespace qlgate::wintest
