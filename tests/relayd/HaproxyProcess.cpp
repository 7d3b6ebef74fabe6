/*
 * Runs a real HAProxy in front of a set of relayd instances and reports what became of the
 * requests. The constructor writes the certificate and configuration into the given directory and
 * starts the process on a socket that is already listening. After that there are two sources of
 * facts: the log, whose request lines one regular expression tells apart from the rest, and the
 * runtime API on the admin socket, used to take servers out and to count their requests. Servers
 * are numbered from 1, in the order of the backends given.
 */
#include "HaproxyProcess.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <stdexcept>

#include "LoopbackPort.h"

namespace corvane::test {

namespace {

constexpr const char* kHaproxy = "/usr/sbin/haproxy";

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw std::runtime_error("cannot read " + path.string());
    }
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    // Flushing brings a write error out here instead of losing it in the destructor. A file that
    // could not be opened ends up here too, as the stream has been in a failed state since then.
    if (!out.flush()) {
        throw std::runtime_error("cannot write " + path.string());
    }
}

// One request's log line; the log also holds other lines (a server going down, say).
struct RequestLine {
    // The fields stand in the order of the capture groups in requestLineForm, which requestLines
    // relies on when it fills them by position.
    std::string status;
    std::string termination;
    std::string server;
    // Kept as text because a leading "+" carries meaning; see redispatched.
    std::string retries;
};

const std::regex& requestLineForm() {
    // Mirrors the log-format line in haproxyConfiguration, so the two must change together. "200
    // -- relayd/relayd2 +1" gives status "200", termination "--", server "relayd/relayd2" and
    // retries "+1".
    static const std::regex form(R"(^(-1|\d{3}) (\S\S) (\S+) (\+?\d+)$)");
    return form;
}

std::vector<RequestLine> requestLines(const std::string& log) {
    std::vector<RequestLine> lines;
    std::istringstream in(log);
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
        if (std::regex_match(line, match, requestLineForm())) {
            // The match only points into `line`, so the groups are copied out before the next
            // getline overwrites it.
            lines.push_back({match[1], match[2], match[3], match[4]});
        }
    }
    return lines;
}

}  // namespace

// `listen` goes into the bind line unchanged, so it may be an address or, as the constructor
// passes it, an inherited socket such as "fd@7". The admin socket needs level admin for the state
// change in drain.
std::string haproxyConfiguration(const std::string& listen,
                                 const std::filesystem::path& adminSocket,
                                 const std::filesystem::path& certificateAndKey,
                                 const std::filesystem::path& caFile,
                                 const std::vector<ProxiedRelayd>& backends) {
    std::ostringstream config;
    config << "global\n"
              "    log stdout format raw local0 info\n"
              "    maxconn 2000\n"
              "    stats socket "
           << adminSocket.string()
           << " level admin\n"
              "\n"
              "defaults\n"
              "    mode http\n"
              "    log global\n"
              "    log-format \"%ST %ts %b/%s %rc\"\n"
              // relayd reads the client's address from the right end of X-Forwarded-For.
              "    option forwardfor\n"
              // A request whose connection to one instance failed goes to another; one that
              // reached an instance is never sent twice (a send is not idempotent).
              "    retries 3\n"
              "    option redispatch 1\n"
              "    timeout connect 2s\n"
              "    timeout client 60s\n"
              "    timeout server 60s\n"
              "    timeout check 5s\n"
              "\n"
              "frontend relay\n"
              "    bind "
           << listen << " ssl crt " << certificateAndKey.string()
           << "\n"
              "    default_backend relayd\n"
              "\n"
              "backend relayd\n"
              "    balance roundrobin\n"
              "    option httpchk\n"
              "    http-check send meth GET uri /healthz ver HTTP/1.1 hdr Host localhost\n"
              "    http-check expect status 200\n"
              "    default-server inter 1s fastinter 500ms downinter 1s fall 3 rise 2 "
              "ssl verify required ca-file "
           << caFile.string() << " sni str(localhost) verifyhost localhost\n";
    // Requests go to the HTTPS port over verified TLS, health checks to the admin port in plain
    // HTTP, hence no-check-ssl against the default-server's ssl. The names relayd1, relayd2 and so
    // on are the ones drain and requestsAt look up.
    for (std::size_t i = 0; i < backends.size(); ++i) {
        config << "    server relayd" << i + 1 << " 127.0.0.1:" << backends[i].httpsPort
               << " check port " << backends[i].adminPort << " no-check-ssl\n";
    }
    return config.str();
}

// `directory` must exist and be writable. Nothing here waits for HAProxy to create the admin
// socket, so a command sent straight after construction can still throw.
HaproxyProcess::HaproxyProcess(const std::filesystem::path& directory,
                               const std::filesystem::path& pkiDir,
                               const std::vector<ProxiedRelayd>& backends)
    : adminSocket_(directory / "admin.sock") {
    // HAProxy takes the certificate and its key from one file.
    const auto certificateAndKey = directory / "relay.pem";
    writeFile(certificateAndKey,
              fileText(pkiDir / "localhost.pem") + fileText(pkiDir / "localhost.key"));
    // HAProxy takes over a listening socket of the test's: a port of its own choosing would not
    // be known here.
    LoopbackPort listener(LoopbackPort::OnExec::inherit);
    listener.listen();
    port_ = listener.port();
    const auto configFile = directory / "haproxy.cfg";
    writeFile(configFile,
              haproxyConfiguration("fd@" + std::to_string(listener.descriptor()), adminSocket_,
                                   certificateAndKey, pkiDir / "ca.pem", backends));
    // -db keeps HAProxy in the foreground as a single process, so the child started here is the
    // one that logs and gets the signal in stop.
    process_ = std::make_unique<ChildProcess>(
        kHaproxy, std::vector<std::string>{"-db", "-f", configFile.string()});
}

// Keys join status and termination state: two lines with "200 --" and one with "503 SC" give {"200
// --": 2, "503 SC": 1}.
std::map<std::string, std::size_t> HaproxyProcess::answersByKind() const {
    std::map<std::string, std::size_t> kinds;
    for (const auto& line : requestLines(log())) {
        ++kinds[line.status + " " + line.termination];
    }
    return kinds;
}

std::string HaproxyProcess::events() const {
    std::string events;
    std::istringstream in(log());
    for (std::string line; std::getline(in, line);) {
        if (!std::regex_match(line, requestLineForm())) {
            events += line + "\n";
        }
    }
    return events + errors();
}

// HAProxy puts "+" before the retry count when the request moved to another server. This counts
// requests, not retries: "0", "3" and "+2" together give 1.
std::size_t HaproxyProcess::redispatched() const {
    std::size_t count = 0;
    for (const auto& line : requestLines(log())) {
        count += line.retries.starts_with('+') ? 1 : 0;
    }
    return count;
}

std::string HaproxyProcess::command(const std::string& line) {
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const auto path = adminSocket_.string();
    // The path must leave room for a terminating null, which the zeroed `address` supplies because
    // copy() adds none.
    if (descriptor < 0 || path.size() >= sizeof address.sun_path) {
        throw std::runtime_error("cannot reach HAProxy's runtime API");
    }
    path.copy(address.sun_path, path.size());
    // One command per connection: HAProxy answers it and closes.
    const auto request = line + "\n";
    if (::connect(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::write(descriptor, request.data(), request.size()) !=
            static_cast<ssize_t>(request.size())) {
        ::close(descriptor);
        throw std::runtime_error("cannot send to HAProxy's runtime API");
    }
    std::string answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(descriptor, buffer, sizeof buffer)) > 0;) {
        answer.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(descriptor);
    return answer;
}

// Uses HAProxy's maint state, which gives the server no new requests and also stops its health
// checks. It does not wait for requests still running there; requestsAt shows those.
void HaproxyProcess::drain(int server) {
    const auto answer =
        command("set server relayd/relayd" + std::to_string(server) + " state maint");
    // Success is answered with nothing but newlines, so other text is an error message.
    if (answer.find_first_not_of("\n") != std::string::npos) {
        throw std::runtime_error("HAProxy did not take relayd" + std::to_string(server) +
                                 " out: " + answer);
    }
}

std::size_t HaproxyProcess::requestsAt(int server) {
    // "show stat" is CSV: proxy name, server name, queue now, queue at most, sessions now, ...
    std::istringstream lines(command("show stat"));
    // The trailing comma keeps relayd1 from matching relayd10.
    const auto prefix = "relayd,relayd" + std::to_string(server) + ",";
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(prefix)) {
            std::istringstream fields(line.substr(prefix.size()));
            std::string queued;
            std::string mostQueued;
            std::string sessions;
            std::getline(fields, queued, ',');
            std::getline(fields, mostQueued, ',');
            std::getline(fields, sessions, ',');
            // Waiting and running requests both count. "relayd,relayd1,1,4,2,..." gives 1 + 2 = 3;
            // the 4 is a past peak, read only to get past it.
            return std::stoul(queued) + std::stoul(sessions);
        }
    }
    throw std::runtime_error("HAProxy's statistics lack relayd" + std::to_string(server));
}

std::optional<int> HaproxyProcess::stop(std::chrono::seconds timeout) {
    // SIGTERM makes HAProxy quit at once, without letting open connections finish.
    return process_->stop(SIGTERM, timeout);
}

}  // namespace corvane::test
