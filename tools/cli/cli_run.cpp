// The run frame: the records made from the options and the environment,
// and the readers every command shares.
#include "cli/cli_run.h"

#include <cstdlib>
#include <thread>

namespace qlcli {
namespace {

// An option, or else its environment variable; `source` names where it came from.
std::string option_or_env(const std::string& value, const char* option, const char* env_name,
                          std::string& source) {
    // An empty option counts as not given, and so does an empty variable below. When neither has a
    // value, `source` stays untouched, so callers look at the returned text before they use it.
    if (!value.empty()) {
        source = option;
        return value;
    }
    const char* env = std::getenv(env_name);
    if (env != nullptr && *env != '\0') {
        source = env_name;
        return env;
    }
    return std::string();
}

// True for "name:port", "1.2.3.4:port" and "[v6]:port": a port where only a host belongs.
bool holds_port(const std::string& host) {
    // The last colon decides. Without one, or with nothing after it as in "name:", there is no
    // port to complain about.
    std::size_t colon = host.rfind(':');
    if (colon == std::string::npos || colon + 1 == host.size())
        return false;
    // This also lets a bare "[::1]" pass: after its last colon comes "1]", which is not all
    // digits.
    if (host.find_first_not_of("0123456789", colon + 1) != std::string::npos)
        return false;
    // In brackets the colon must directly follow the closing one: "[::1]:80" holds a port.
    if (host.front() == '[')
        return colon > 0 && host[colon - 1] == ']';
    return host.find(':') == colon;  // one colon: not a bare IPv6 address
}

}  // namespace

std::string byte_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

std::string plural(std::size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string local_time_text(int64_t seconds) {
    return qlgate::format_local_time(seconds).value_or("");
}

ReplyStatus read_reply_status(const std::string& reply) {
    ReplyStatus status;
    // Without a newline, find gives npos and substr takes the whole reply, so a one-line reply
    // works too.
    std::string line = reply.substr(0, reply.find('\n'));
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    qlgate::StatusReply head;
    // A first line in another form returns the defaults: present false, code -1 and no number.
    if (!qlgate::read_status_reply(line, head))
        return status;
    status.present = true;
    status.code = head.code;
    std::string rest;
    // The number stays unset unless something follows the text, so callers can tell a missing
    // number from a zero.
    if (qlgate::split_status_text(head.text, status.text, rest) && !rest.empty())
        status.number = qlgate::leading_number(rest);
    status.text = trim(status.text);
    return status;
}

// The lines after the first, read as six-field lines; the others as they are.
std::vector<qlgate::DatedLine> read_dated_lines(const std::string& reply,
                                                std::vector<std::string>& unread) {
    std::vector<qlgate::DatedLine> lines;
    std::size_t start = reply.find('\n');
    std::string line;
    // `start` rests on the newline before the next line, which skips the status line. In
    // "200|OK\nA\n" it goes from 6 to 7, reads "A" up to 8, then reads an empty line at 9 and ends
    // with npos. A reply without a newline gives no lines.
    while (start != std::string::npos && start < reply.size()) {
        ++start;
        std::size_t end = reply.find('\n', start);
        line.assign(reply, start, (end == std::string::npos ? reply.size() : end) - start);
        start = end;
        // Taken off before the empty test, so that a line of "\r" alone is skipped as blank.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        qlgate::DatedLine dated;
        if (qlgate::parse_dated_line(line, dated)) {
            lines.push_back(std::move(dated));
        } else {
            unread.push_back(line);
        }
    }
    return lines;
}

// Fills the records in steps: port, proxy, gateway, then the account if the command needs one. On
// false, `error` says why and the records may be half filled, so they must not be used. It also
// sets host_, proxy_ and port_, which route_of and where read, so those belong after a successful
// call.
bool Run::prepare(bool need_account, Records& r, std::string& error) {
    // The defaults go in first, and the settings below are laid over them.
    smsapi_initialize_defaults(&r.network, sizeof r.network);
    smsapi_initialize_defaults(&r.account, sizeof r.account);

    r.network.use_https = options.https ? 1 : 0;
    r.network.server_port = options.port;
    // With a port option the variable is not even read, so a bad value in it cannot stop the
    // command.
    if (options.port == qlgate::protocol::kUnsetPort) {
        const char* env = std::getenv(kEnvPort);
        if (env != nullptr && *env != '\0') {
            int64_t port = 0;
            if (!parse_integer(env, 1, 65535, port)) {
                error = range_error(kEnvPort, 1, 65535, env);
                return false;
            }
            r.network.server_port = static_cast<int32_t>(port);
        }
    }
    // May still be kUnsetPort; route_of then uses the default port of the request at hand.
    port_ = r.network.server_port;
    if (!options.proxy.empty() && options.system_proxy) {
        error = "--proxy and --system-proxy exclude each other";
        return false;
    }
    if (options.system_proxy)
        r.network.access_type = qlgate::net::kOpenTypePreconfig;
    if (!options.proxy.empty()) {
        // Split at the last colon, so "[::1]:3128" gives the host "[::1]" and port 3128. A colon
        // at the start means an empty host and is refused.
        std::size_t colon = options.proxy.rfind(':');
        int64_t port = 0;
        if (colon == std::string::npos || colon == 0 ||
            !parse_integer(options.proxy.substr(colon + 1), 1, 65535, port)) {
            error = "--proxy needs HOST:PORT, the port 1 to 65535";
            return false;
        }
        r.network.access_type = qlgate::net::kOpenTypeProxy;
        r.network.proxy_port = static_cast<int32_t>(port);
        if (!copy_field(r.network.proxy_host, options.proxy.substr(0, colon), "the proxy host",
                        error)) {
            return false;
        }
        // Kept whole as HOST:PORT for messages; route_of cuts the port off again.
        proxy_ = options.proxy;
    }
    if (!options.proxy_user.empty()) {
        if (options.proxy.empty()) {
            error = "--proxy-user needs --proxy";
            return false;
        }
        // The chain stops at the first failure, so a user name that does not fit ends the command
        // before anyone is asked for a password. These values are copied as they are, while the
        // account's go through copy_encoded for the form body.
        qlgate::SecretText proxy_password;
        if (!copy_field(r.network.proxy_username, options.proxy_user, "the proxy user name",
                        error) ||
            !read_secret(options.proxy_password_file, kEnvProxyPassword,
                         "Proxy password for " + options.proxy_user + ": ", proxy_password,
                         error) ||
            !copy_field(r.network.proxy_password, proxy_password, "the proxy password", error)) {
            return false;
        }
    }

    std::string server_source;
    std::string host_source;
    std::string server = option_or_env(options.server, "--server", kEnvServer, server_source);
    std::string host = option_or_env(options.host, "--host", kEnvHost, host_source);
    // With --server given and the host set in the environment, the host is dropped here; otherwise
    // the check below would report a conflict. Two options, or two variables, still conflict.
    if (!options.server.empty() && options.host.empty())
        host.clear();  // an option beats the environment
    if (!options.host.empty() && options.server.empty())
        server.clear();
    if (!server.empty() && !host.empty()) {
        error = server_source + " and " + host_source + " exclude each other" +
                (server_source == "--server" ? std::string() : "; unset one of them");
        return false;
    }
    if (!host.empty()) {
        if (holds_port(host)) {
            error = host_source + " takes a host name only; put the port in --port (or " +
                    kEnvPort + ")";
            return false;
        }
        r.account.server_id = QLON_SERVER_CUSTOM;
        if (!copy_field(r.account.custom_host, host, "the host name", error))
            return false;
        host_ = host;
    } else if (!server.empty()) {
        std::string roles;
        // Runs on after a match, since the same pass collects the role names for the error
        // message.
        for (const qlgate::GatewayHost& entry : qlgate::kGatewayHosts) {
            if (server == entry.role) {
                r.account.server_id = entry.server_id;
                host_ = entry.host;
            }
            roles += std::string(roles.empty() ? "" : ", ") + entry.role;
        }
        // Still zero means no role matched, so a table entry with the id 0 would be refused as
        // unknown.
        if (r.account.server_id == 0) {
            error = "unknown server '" + server + "'" +
                    (server_source == "--server" ? std::string() : " in " + server_source) +
                    "; the servers are " + roles;
            return false;
        }
    } else {
        error = std::string("no gateway chosen: give --server ROLE or --host HOST (or set ") +
                kEnvServer + " or " + kEnvHost + ")";
        return false;
    }

    // Commands without an account leave here, before a user name is demanded or a password
    // prompted for.
    if (!need_account)
        return true;
    std::string user_source;
    std::string user = option_or_env(options.user, "--user", kEnvUser, user_source);
    if (user.empty()) {
        error = "no user name: give --user NAME or set " + std::string(kEnvUser);
        return false;
    }
    qlgate::SecretText password;
    // The user name is checked before read_secret may prompt. Both limits apply to the encoded
    // form, so a password shorter than its field can still be refused.
    if (!copy_encoded(r.account.username, user, "the user name", error) ||
        !read_secret(options.password_file, kEnvPassword, "Password for " + user + ": ", password,
                     error) ||
        !copy_encoded(r.account.password, password, "the password", error)) {
        return false;
    }
    plain_user = user;
    // The move has to follow copy_encoded above, which still reads the password.
    plain_password = std::move(password);
    json.put("user", user);
    // The constructor armed the interrupt with a copy of the JSON object as it was then. Arming
    // again puts the user into what Ctrl-C prints.
    arm_interrupt();
    return true;
}

// Settings for the internal operations, made the way every export makes them.
qlgate::ConnectionSettings settings_of(const Records& r) {
    qlgate::ConnectionSettings settings = qlgate::make_connection_settings(r.network);
    // With no gateway selected the host becomes an empty string.
    settings.server_host = qlgate::select_gateway_host(r.account).value_or(std::string());
    return settings;
}

// Sleeps up to `duration`, waking early on Ctrl-C; false when interrupted.
bool pause_for(std::chrono::steady_clock::duration duration) {
    // The end is fixed once on the steady clock, so neither slices that oversleep nor a changed
    // system time add up to a longer pause.
    auto until = std::chrono::steady_clock::now() + duration;
    // The interrupt is tested before the time, so even a zero pause reports a Ctrl-C that has
    // already come.
    while (!interrupted()) {
        auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return true;
        // A slice bounds how long a Ctrl-C goes unnoticed: 120 ms is slept as about 50, 50 and 20.
        std::this_thread::sleep_for(
            std::min<std::chrono::steady_clock::duration>(kSleepSlice, until - now));
    }
    return false;
}

}  // namespace qlcli
