#include "_core/server/http/HHttpBeast.h"

#include <boost/asio/post.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <optional>
#include <system_error>
#include <thread>

namespace hhttpdetail {
namespace {

constexpr std::chrono::milliseconds kAcceptRetry{50};
// After a stop, how long the run waits for its connections to wind down before it ends anyway.
constexpr std::chrono::milliseconds kStopGrace{1000};

// Hands the connections to the I/O contexts in turn. It accepts them itself (accept4) so that
// each socket is close-on-exec from its first moment: a process that the web engine starts
// meanwhile holds none of them.
class HListener : public HRunPart, public std::enable_shared_from_this<HListener> {
public:
    HListener(std::shared_ptr<HServerRun> run, std::vector<asio::io_context*> contexts,
              tcp::acceptor acceptor, tcp protocol)
        : HRunPart(std::move(run)), contexts_(std::move(contexts)), acceptor_(std::move(acceptor)),
          protocol_(protocol), retry_(acceptor_.get_executor()) {}

    void start() {
        if (run_->add(shared_from_this())) {
            doAccept();
        }
    }

    void shutdown() override {
        asio::post(acceptor_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->acceptor_.close(ec); // the run ends whatever close says
            self->retry_.cancel();
        });
    }

private:
    // Connections taken at each wake-up, so that a flood of them leaves this thread's own
    // connections their turn.
    static constexpr int kAcceptBatch = 32;

    void doAccept() {
        acceptor_.async_wait(tcp::acceptor::wait_read,
                             beast::bind_front_handler(&HListener::onReady, shared_from_this()));
    }

    void onReady(error_code ec) {
        if (ec) {
            return retryAccept(ec);
        }
        for (int taken = 0; taken < kAcceptBatch; ++taken) {
            const int descriptor = ::accept4(acceptor_.native_handle(), nullptr, nullptr,
                                             SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (descriptor < 0) {
                if (errno == EINTR || errno == ECONNABORTED) {
                    continue;
                }
                if (errno == EAGAIN || errno == EWOULDBLOCK) {
                    break;
                }
                return retryAccept(error_code(errno, boost::system::system_category()));
            }
            serve(descriptor);
        }
        doAccept();
    }

    void serve(int descriptor) {
        if (run_->connections().load() >= run_->connectionLimit()) {
            run_->makeRoom();
        }
        next_ = (next_ + 1) % contexts_.size();
        Socket socket(*contexts_[next_]);
        error_code ec;
        socket.assign(protocol_, descriptor, ec);
        if (ec) {
            ::close(descriptor);
            return;
        }
        startSession(std::move(socket), run_);
    }

    void retryAccept(error_code ec) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) {
            return;
        }
        // E.g. out of file descriptors: back off rather than spin.
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait(beast::bind_front_handler(&HListener::onRetry, shared_from_this()));
    }

    void onRetry(error_code ec) {
        if (ec) {
            return;
        }
        doAccept();
    }

    const std::vector<asio::io_context*> contexts_;
    std::size_t next_ = 0;
    tcp::acceptor acceptor_;
    const tcp protocol_;
    asio::steady_timer retry_;
};

// Keeps an I/O context running while it has no connection, until the run stops.
class HContextHold : public HRunPart, public std::enable_shared_from_this<HContextHold> {
public:
    HContextHold(std::shared_ptr<HServerRun> run, asio::io_context& context)
        : HRunPart(std::move(run)), wait_(context) {}

    void start() {
        if (run_->add(shared_from_this())) {
            wait_.expires_at(asio::steady_timer::time_point::max());
            wait_.async_wait([self = shared_from_this()](error_code) {});
        }
    }

    void shutdown() override {
        asio::post(wait_.get_executor(), [self = shared_from_this()] { self->wait_.cancel(); });
    }

private:
    asio::steady_timer wait_;
};

class HSignalWatch : public HRunPart, public std::enable_shared_from_this<HSignalWatch> {
public:
    HSignalWatch(std::shared_ptr<HServerRun> run, asio::io_context& context)
        : HRunPart(std::move(run)), signals_(context) {}

    void start() {
        for (const int number : {SIGINT, SIGTERM}) {
            error_code ec;
            signals_.add(number, ec);
            if (ec) {
                throw std::system_error(ec, "signal handler");
            }
        }
        if (run_->add(shared_from_this())) {
            signals_.async_wait(
                beast::bind_front_handler(&HSignalWatch::onSignal, shared_from_this()));
        }
    }

    void shutdown() override {
        asio::post(signals_.get_executor(), [self = shared_from_this()] {
            error_code ec;
            self->signals_.cancel(ec); // the run ends whatever cancel says
        });
    }

private:
    void onSignal(error_code ec, int) {
        if (ec) {
            return;
        }
        run_->shutdown();
    }

    asio::signal_set signals_;
};

void check(const error_code& ec, const std::string& what) {
    if (ec) {
        throw std::system_error(ec, what);
    }
}

tcp::acceptor openAcceptor(asio::io_context& context, const std::string& text, std::uint16_t port) {
    error_code ec;
    const auto address = asio::ip::make_address(text, ec);
    check(ec, "address " + text);
    const tcp::endpoint endpoint(address, port);
    const auto where = (address.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
    tcp::acceptor acceptor(context);
    const int descriptor = ::socket(endpoint.protocol().family(),
                                    SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP);
    if (descriptor < 0) {
        check(error_code(errno, boost::system::system_category()), "open " + where);
    }
    if (acceptor.assign(endpoint.protocol(), descriptor, ec)) {
        ::close(descriptor);
        check(ec, "open " + where);
    }
    // Lets a restart reuse a port in TIME_WAIT; a port another socket listens on stays refused.
    check(acceptor.set_option(asio::socket_base::reuse_address(true), ec), "reuse " + where);
    check(acceptor.bind(endpoint, ec), "bind " + where);
    check(acceptor.listen(asio::socket_base::max_listen_connections, ec), "listen " + where);
    return acceptor;
}

// An acceptor for each address, all on one port: the first one's when the system chooses it. An
// address the system does not have (IPv6 turned off) is left out while another one listens.
std::vector<tcp::acceptor> openAcceptors(asio::io_context& context, const HHttpConfig& config,
                                         HServerRun& run) {
    std::vector<tcp::acceptor> acceptors;
    std::uint16_t port = config.port;
    std::optional<std::system_error> missing;
    for (const auto& address : config.addresses) {
        try {
            acceptors.push_back(openAcceptor(context, address, port));
        } catch (const std::system_error& failure) {
            if (failure.code() != std::errc::address_not_available &&
                failure.code() != std::errc::address_family_not_supported) {
                throw;
            }
            run.report("HHttpServer::listen::LEFT OUT:" + std::string(failure.what()));
            missing.emplace(failure);
            continue;
        }
        error_code ec;
        port = acceptors.back().local_endpoint(ec).port();
        check(ec, "local endpoint");
    }
    if (acceptors.empty() && missing) {
        throw *missing;
    }
    return acceptors;
}

// One thread for each I/O context, and a way to wait until they have all ended.
class HWorkers {
public:
    using Contexts = std::vector<std::unique_ptr<asio::io_context>>;

    // Starts a thread for each context, as many as the system gives; throws when it gives none.
    explicit HWorkers(Contexts& contexts) : contexts_(contexts) {
        for (auto& context : contexts_) {
            changeRunning(+1);
            try {
                threads_.emplace_back([this, &context] { work(*context); });
            } catch (const std::system_error&) {
                changeRunning(-1);
                if (threads_.empty()) {
                    throw;
                }
                break; // fewer threads still serve
            }
        }
    }

    // A context still running then is stopped, so that nothing is left waiting on it.
    ~HWorkers() {
        for (std::size_t index = 0; index < threads_.size(); ++index) {
            contexts_[index]->stop();
        }
        for (auto& thread : threads_) {
            thread.join();
        }
    }

    HWorkers(const HWorkers&) = delete;
    HWorkers& operator=(const HWorkers&) = delete;

    // The contexts that have a thread.
    std::vector<asio::io_context*> serving() const {
        std::vector<asio::io_context*> serving;
        for (std::size_t index = 0; index < threads_.size(); ++index) {
            serving.push_back(contexts_[index].get());
        }
        return serving;
    }

    // Whether every thread has ended, its context out of work, by `deadline`.
    bool waitEnded(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        return ended_.wait_until(lock, deadline, [&] { return running_ == 0; });
    }

private:
    // A stray exception must not take a worker thread, or the process, down.
    void work(asio::io_context& context) {
        for (;;) {
            try {
                context.run();
                break;
            } catch (...) {
            }
        }
        changeRunning(-1);
    }

    void changeRunning(int change) {
        std::lock_guard lock(mutex_);
        running_ += change;
        ended_.notify_all();
    }

    Contexts& contexts_;
    std::vector<std::thread> threads_;
    std::mutex mutex_;
    std::condition_variable ended_;
    int running_ = 0;
};

class HStopHook {
public:
    HStopHook(HHttpRunState& state, std::shared_ptr<HServerRun> run) : state_(state) {
        attached_ = state_.attach([run = std::move(run)] { run->shutdown(); });
    }
    ~HStopHook() { state_.detach(); }
    HStopHook(const HStopHook&) = delete;
    HStopHook& operator=(const HStopHook&) = delete;
    bool attached() const { return attached_; }

private:
    HHttpRunState& state_;
    bool attached_ = false;
};

std::size_t connectionLimit(const HHttpConfig& config) {
    if (config.connectionLimit > 0) {
        return config.connectionLimit;
    }
    rlimit descriptors{};
    if (::getrlimit(RLIMIT_NOFILE, &descriptors) != 0 || descriptors.rlim_cur == RLIM_INFINITY) {
        return kMaxConnections;
    }
    return connectionsFor(descriptors.rlim_cur);
}

} // namespace

void runServer(std::shared_ptr<const HHttpConfig> config, HHttpRunState& state) {
    // sendfile to a client that has left raises SIGPIPE on top of its error. Blocked here, it is
    // blocked in the workers started below too, and the process is not ended by it.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

    // One I/O context for each thread: a connection stays on the thread that took it, so its
    // handlers run one after another without a strand, and no thread wakes another for its work.
    HWorkers::Contexts contexts;
    for (unsigned index = 0; index < std::max(1u, config->threads); ++index) {
        contexts.push_back(std::make_unique<asio::io_context>(1));
    }
    auto run = std::make_shared<HServerRun>(config, connectionLimit(*config));
    const HStopHook hook(state, run); // declared after the contexts: detached before the I/O dies
    if (!hook.attached()) {
        return;
    }
    auto acceptors = openAcceptors(*contexts.front(), *config, *run);
    if (config->signals) {
        std::make_shared<HSignalWatch>(run, *contexts.front())->start();
    }
    for (const auto& context : contexts) {
        std::make_shared<HContextHold>(run, *context)->start();
    }
    HWorkers workers(contexts);
    std::uint16_t port = 0;
    for (auto& acceptor : acceptors) {
        error_code ec;
        const auto endpoint = acceptor.local_endpoint(ec);
        check(ec, "local endpoint");
        port = endpoint.port();
        std::make_shared<HListener>(run, workers.serving(), std::move(acceptor),
                                    endpoint.protocol())
            ->start();
    }
    state.listening(port);

    // A stopped run normally ends when its last connection has wound down; should some operation
    // be left waiting with no deadline, it still ends after a grace time.
    const auto stopTime = run->waitStopping();
    if (!workers.waitEnded(stopTime + kStopGrace)) {
        for (const auto& context : contexts) {
            context->stop();
        }
    }
}

} // namespace hhttpdetail
