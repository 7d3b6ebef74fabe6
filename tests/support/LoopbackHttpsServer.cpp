/*
 * Runs an HTTPS server on its own thread, records the requests it gets and answers them as the
 * test's callback decides. Accepting a connection creates a Session, which does the TLS handshake,
 * reads a request, records it and picks the answerWith overload for the kind of answer returned.
 * After a canned answer the session may read again on the same connection, while the other kinds
 * hold, delay or end it. The request list and connection count are shared with the test's thread
 * under a mutex; the state of held answers belongs to the server's thread, so releasing them is
 * posted there.
 */
#include "LoopbackHttpsServer.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <cctype>
#include <optional>
#include <stdexcept>
#include <thread>

#include "wire/HttpConnection.h"

namespace corvane::testing {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Header names compare without regard to case, so "X-Id" finds "x-id". A repeated field gives one
// entry per occurrence, in the order received; an absent one gives an empty list.
std::vector<std::string> ReceivedRequest::values(const std::string& name) const {
    const auto lower = [](std::string text) {
        // Taken as unsigned because std::tolower is undefined for negative values other than EOF.
        std::ranges::transform(text, text.begin(),
                               [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        return text;
    };
    std::vector<std::string> found;
    for (const auto& [fieldName, value] : fields) {
        if (lower(fieldName) == lower(name)) {
            found.push_back(value);
        }
    }
    return found;
}

class LoopbackHttpsServer::Impl {
  public:
    Impl(const std::filesystem::path& certificateChain, const std::filesystem::path& privateKey,
         Answering answering)
        : answering_(std::move(answering)) {
        tls_.use_certificate_chain_file(certificateChain.string());
        tls_.use_private_key_file(privateKey.string(), ssl::context::pem);
        // Port 0 lets the system pick a free port, which can be read back only after the bind.
        const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
        acceptor_.open(endpoint.protocol());
        acceptor_.set_option(asio::socket_base::reuse_address(true));
        acceptor_.bind(endpoint);
        acceptor_.listen();
        port_ = acceptor_.local_endpoint().port();
        // Queued before the thread starts, because run() returns at once when there is no work.
        accept();
        thread_ = std::thread([this] { io_.run(); });
    }

    ~Impl() {
        // Makes run() return without waiting for open connections or held answers. The join then
        // ensures that no handler still uses the members while they are destroyed.
        io_.stop();
        thread_.join();
    }

    class Session;

    void accept();
    void record(ReceivedRequest request) {
        const std::lock_guard lock(mutex_);
        requests_.push_back(std::move(request));
        changed_.notify_all();
    }

    // Declared before the acceptor, which is built on it.
    asio::io_context io_;
    ssl::context tls_{ssl::context::tls_server};
    tcp::acceptor acceptor_{io_};
    unsigned short port_ = 0;
    Answering answering_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedRequest> requests_;  // Guarded by mutex_.
    std::size_t accepted_ = 0;               // Guarded by mutex_.

    // The server's thread only.
    bool released_ = false;
    // Timers that never expire by themselves; cancelling one is the signal to send its answer.
    std::vector<std::shared_ptr<asio::steady_timer>> held_;

    std::thread thread_;
};

// Serves one connection and is owned by its pending handlers, through the shared pointer they
// capture. When a handler returns without starting another operation, the session is destroyed and
// its connection with it, as after a failed handshake or read.
class LoopbackHttpsServer::Impl::Session : public std::enable_shared_from_this<Session> {
  public:
    Session(Impl& server, tcp::socket socket, std::size_t connection)
        : server_(server), stream_(std::move(socket), server.tls_), connection_(connection) {}

    void start() {
        stream_.tlsHandshake([self = shared_from_this()](error_code error) {
            if (!error) {
                self->doRead();
            }
        });
    }

  private:
    void doRead() {
        parser_.emplace();
        stream_.readRequest(*parser_, [self = shared_from_this()](error_code error, std::size_t) {
            self->onRead(error);
        });
    }

    void onRead(error_code error) {
        if (error) {
            return;
        }
        const auto& request = parser_->get();
        ReceivedRequest received;
        received.method = std::string(request.method_string());
        received.target = std::string(request.target());
        for (const auto& field : request) {
            received.fields.emplace_back(std::string(field.name_string()),
                                         std::string(field.value()));
        }
        received.body = request.body();
        received.connection = connection_;
        // Recorded before the answer is chosen, so a test can wait for a request whose answer is
        // still held. The callback runs on the server's thread with the mutex already released, so
        // it may itself ask for the recorded requests.
        server_.record(received);
        std::visit([this](const auto& answer) { answerWith(answer); },
                   server_.answering_(received));
    }

    void answerWith(const CannedAnswer& answer) {
        // The write only refers to the response, so its handler shares ownership until the write
        // has ended.
        auto response = std::make_shared<wire::StringResponse>();
        response->version(11);
        response->result(answer.status);
        for (const auto& [name, value] : answer.fields) {
            response->insert(name, value);
        }
        response->body() = answer.body;
        // Follows the client's wish; the parser still holds the request, as doRead replaces it
        // only after the write.
        response->keep_alive(parser_->get().keep_alive());
        // Sets the length field from the body, so it must come after the body is in place.
        response->prepare_payload();
        stream_.write(*response,
                      [self = shared_from_this(), response](error_code error, std::size_t) {
                          if (!error && response->keep_alive()) {
                              self->doRead();
                          }
                      });
    }

    void answerWith(const RawAnswer& answer) {
        // Copied into the session because `answer` is gone before the asynchronous write finishes.
        outgoing_ = answer.bytes;
        stream_.writeRaw(asio::buffer(outgoing_),
                         [self = shared_from_this()](error_code, std::size_t) {
                             self->stream_.tlsShutdown([self](error_code) {});
                         });
    }

    void answerWith(const HeldAnswer& answer) {
        // Once released, later held answers go out without waiting.
        if (server_.released_) {
            answerWith(answer.answer);
            return;
        }
        auto timer = std::make_shared<asio::steady_timer>(server_.io_);
        timer->expires_at(asio::steady_timer::time_point::max());
        server_.held_.push_back(timer);
        // The error is ignored because cancellation is the expected way for this wait to end. The
        // handler keeps its own copy of the answer and a share of the timer.
        timer->async_wait([self = shared_from_this(), timer, answer](error_code) {
            self->answerWith(answer.answer);
        });
    }

    void answerWith(const StalledAnswer& answer) {
        // Sends the bytes and then leaves the connection open and silent, so the client has to
        // give up first.
        outgoing_ = answer.bytes;
        stream_.writeRaw(asio::buffer(outgoing_),
                         [self = shared_from_this()](error_code error, std::size_t) {
                             if (!error) {
                                 self->waitForClose();
                             }
                         });
    }

    void waitForClose() {
        // The pending read keeps the session alive. Whatever the client sends is discarded, and
        // the loop ends with the error that its closing brings.
        stream_.readSome(asio::buffer(discard_),
                         [self = shared_from_this()](error_code error, std::size_t) {
                             if (!error) {
                                 self->waitForClose();
                             }
                         });
    }

    void answerWith(const ResetAnswer&) {
        // A zero linger time makes the close a reset rather than an orderly end.
        auto& socket = stream_.lowest().socket();
        error_code ignored;
        socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

    void answerWith(const TrickledAnswer& answer) {
        // Later pieces are written long after `answer` is gone, so the session keeps its own copy.
        pieces_ = answer.pieces;
        gap_ = answer.gap;
        writePiece(0);
    }

    void writePiece(std::size_t index) {
        // Each piece is followed by a pause, the last one too. Three pieces with a gap of 100 ms
        // are written as indexes 0, 1 and 2, and index 3 shuts TLS down about 300 ms after the
        // start. An empty list shuts down at once.
        if (index == pieces_.size()) {
            stream_.tlsShutdown([self = shared_from_this()](error_code) {});
            return;
        }
        stream_.writeRaw(asio::buffer(pieces_[index]), [self = shared_from_this(), index](
                                                           error_code error, std::size_t) {
            if (error) {
                return;
            }
            self->pause_.expires_after(self->gap_);
            self->pause_.async_wait([self, index](error_code) { self->writePiece(index + 1); });
        });
    }

    Impl& server_;
    wire::TlsHttpConnection stream_;
    std::size_t connection_;
    // Rebuilt for each request, as a parser serves one message.
    std::optional<wire::RequestParser> parser_;
    std::string outgoing_;
    std::vector<std::string> pieces_;
    std::chrono::milliseconds gap_{0};
    asio::steady_timer pause_{stream_.executor()};
    std::array<char, 1024> discard_{};
};

// Takes one connection and then queues itself again; an error ends accepting for good.
void LoopbackHttpsServer::Impl::accept() {
    acceptor_.async_accept([this](error_code error, tcp::socket socket) {
        if (error) {
            return;
        }
        // Answers go out whole at once rather than wait for the client's acknowledgement.
        socket.set_option(tcp::no_delay(true), error);
        std::size_t connection = 0;
        {
            const std::lock_guard lock(mutex_);
            // Numbers start at 1. Counting happens before the TLS handshake, so a connection that
            // fails it is counted too.
            connection = ++accepted_;
        }
        // The handshake starts outside the constructor because shared_from_this() needs a shared
        // pointer that already owns the session.
        std::make_shared<Session>(*this, std::move(socket), connection)->start();
        accept();
    });
}

LoopbackHttpsServer::LoopbackHttpsServer(const std::filesystem::path& certificateChain,
                                         const std::filesystem::path& privateKey,
                                         Answering answering)
    : impl_(std::make_unique<Impl>(certificateChain, privateKey, std::move(answering))) {}

LoopbackHttpsServer::~LoopbackHttpsServer() = default;

unsigned short LoopbackHttpsServer::port() const {
    return impl_->port_;
}

std::string LoopbackHttpsServer::baseAddress() const {
    return "https://127.0.0.1:" + std::to_string(impl_->port_);
}

std::vector<ReceivedRequest> LoopbackHttpsServer::requests() const {
    // Returns a copy made under the lock, since the server's thread may be adding to the list.
    const std::lock_guard lock(impl_->mutex_);
    return impl_->requests_;
}

bool LoopbackHttpsServer::waitForRequests(std::size_t count,
                                          std::chrono::milliseconds timeout) const {
    std::unique_lock lock(impl_->mutex_);
    // Holds at once if enough requests came earlier, and more than `count` also satisfy it; false
    // means that the timeout passed first.
    return impl_->changed_.wait_for(lock, timeout,
                                    [&] { return impl_->requests_.size() >= count; });
}

std::size_t LoopbackHttpsServer::acceptedConnections() const {
    const std::lock_guard lock(impl_->mutex_);
    return impl_->accepted_;
}

void LoopbackHttpsServer::releaseHeldAnswers() {
    // Runs on the server's thread, the only one that touches this state, so no lock is needed.
    // Cancelling merely queues the handlers, so no answer is sent inside the loop, and clearing
    // the list is harmless because each handler holds its timer.
    asio::post(impl_->io_, [impl = impl_.get()] {
        impl->released_ = true;
        for (const auto& timer : impl->held_) {
            timer->cancel();
        }
        impl->held_.clear();
    });
}

}  // namespace corvane::testing
