/*
 * Starts an executable with posix_spawn, its stdin on /dev/null and its stdout and stderr on
 * pipes, and follows its exit through a pidfd. The constructor starts a reader thread as its last
 * step. That thread polls both pipes and a wake pipe, appends what arrives to each Stream under
 * mutex_, and notifies changed_, which waitFor and waitExit sleep on. waitExit reaps the child and
 * records exitCode_; signal and the destructor check that value so a reaped pid is not signalled.
 * The destructor kills an unreaped child, wakes the reader, joins it, and only then closes the
 * descriptors.
 */
#include "HTestProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <unistd.h>

extern char** environ;

namespace {

[[noreturn]] void failWith(int error, const std::string& what) {
    throw std::system_error(error, std::generic_category(), what);
}

void closeFd(int& fd) {
    if (fd >= 0) {
        ::close(fd);
        fd = -1;
    }
}

// A map lets an option replace an inherited variable of the same name, and it sorts the result by
// name. For example, inherited PATH=/bin with option PATH=/x yields the single entry PATH=/x.
// Inherited entries without '=' are dropped.
std::vector<std::string> buildEnvironment(const HTestProcess::Options& options) {
    std::map<std::string, std::string> variables;
    if (options.inheritEnvironment) {
        for (char** entry = environ; *entry; ++entry) {
            const std::string_view text(*entry);
            const auto equals = text.find('=');
            if (equals != std::string_view::npos) {
                variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
            }
        }
    }
    for (const auto& [name, value] : options.environment) {
        variables[name] = value;
    }
    std::vector<std::string> entries;
    for (const auto& [name, value] : variables) {
        entries.push_back(name + "=" + value);
    }
    return entries;
}

// The pointers point into `strings`, which must outlive them and must not be resized. The trailing
// nullptr ends the list, as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& strings) {
    std::vector<char*> result;
    for (auto& text : strings) {
        result.push_back(text.data());
    }
    result.push_back(nullptr);
    return result;
}

// posix_spawn's C handles, released however the start ends.
class HSpawnSetup {
public:
    // If the attribute init fails, the already initialised file actions are destroyed by hand,
    // because the destructor does not run for an object whose constructor threw.
    HSpawnSetup() {
        if (const int rc = posix_spawn_file_actions_init(&actions); rc != 0) {
            failWith(rc, "posix_spawn_file_actions_init");
        }
        if (const int rc = posix_spawnattr_init(&attributes); rc != 0) {
            posix_spawn_file_actions_destroy(&actions);
            failWith(rc, "posix_spawnattr_init");
        }
    }
    ~HSpawnSetup() {
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    HSpawnSetup(const HSpawnSetup&) = delete;
    HSpawnSetup& operator=(const HSpawnSetup&) = delete;

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
};

void check(int rc, const char* what) {
    if (rc != 0) {
        failWith(rc, what);
    }
}

} // namespace

HTestProcess::HTestProcess(Options options) {
    int outPipe[2] = {-1, -1};
    int errPipe[2] = {-1, -1};
    const auto closeAll = [&] {
        for (int* fd : {&outPipe[0], &outPipe[1], &errPipe[0], &errPipe[1], &wakeFd_[0],
                        &wakeFd_[1], &pidFd_}) {
            closeFd(*fd);
        }
    };
    // O_CLOEXEC keeps the read ends and the wake pipe out of the child. The dup2 actions still
    // give it the write ends as descriptors 1 and 2.
    try {
        if (::pipe2(outPipe, O_CLOEXEC) != 0 || ::pipe2(errPipe, O_CLOEXEC) != 0 ||
            ::pipe2(wakeFd_, O_CLOEXEC) != 0) {
            failWith(errno, "pipe2");
        }
        HSpawnSetup setup;
        check(posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0),
              "redirect stdin");
        check(posix_spawn_file_actions_adddup2(&setup.actions, outPipe[1], 1), "redirect stdout");
        check(posix_spawn_file_actions_adddup2(&setup.actions, errPipe[1], 2), "redirect stderr");
        if (!options.workingDirectory.empty()) {
            check(posix_spawn_file_actions_addchdir_np(&setup.actions,
                                                       options.workingDirectory.c_str()),
                  "working directory");
        }
        // The child must not inherit this test's blocked or ignored signals.
        sigset_t signals;
        sigemptyset(&signals);
        check(posix_spawnattr_setsigmask(&setup.attributes, &signals), "signal mask");
        // The empty set was already handed to setsigmask, so the same variable is reused to list
        // the signals reset to their default actions.
        for (const int number : {SIGINT, SIGTERM, SIGPIPE, SIGHUP}) {
            sigaddset(&signals, number);
        }
        check(posix_spawnattr_setsigdefault(&setup.attributes, &signals), "signal defaults");
        check(posix_spawnattr_setflags(&setup.attributes,
                                       POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF),
              "spawn flags");

        std::vector<std::string> arguments{options.executable};
        arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
        auto environment = buildEnvironment(options);
        auto argv = pointers(arguments);
        auto envp = pointers(environment);
        // posix_spawn, unlike posix_spawnp, takes the executable as a path and does not search
        // PATH.
        check(posix_spawn(&pid_, options.executable.c_str(), &setup.actions, &setup.attributes,
                          argv.data(), envp.data()),
              ("spawn " + options.executable).c_str());
        // The parent's write ends must close, or the reader would never see end of file after the
        // child closes its own.
        closeFd(outPipe[1]);
        closeFd(errPipe[1]);

        pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        // The catch block kills only when pidFd_ is valid, so here the child is killed and reaped
        // before throwing.
        if (pidFd_ < 0) {
            const int error = errno;
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            failWith(error, "pidfd_open");
        }
        out_.fd = outPipe[0];
        err_.fd = errPipe[0];
        reader_ = std::thread([this] { readOutput(); });
    } catch (...) {
        // A valid pidFd_ means the child was started, so it is killed and reaped rather than left
        // running.
        if (pidFd_ >= 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        // The stream descriptors are the same numbers as outPipe[0] and errPipe[0], which closeAll
        // closes.
        out_.fd = err_.fd = -1;
        closeAll();
        throw;
    }
}

HTestProcess::~HTestProcess() {
    // exitCode_ is set only after waitExit has reaped the child, so an unset value means the pid
    // is still ours to kill.
    if (!exitCode_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    // A grandchild may still hold the pipes open: tell the reader to stop regardless.
    const char wake = 1;
    if (::write(wakeFd_[1], &wake, 1) != 1) {
        closeFd(wakeFd_[1]); // then the reader sees the end of the wake pipe instead
    }
    reader_.join();
    // The reader polls these descriptors, so they are closed only after it has been joined.
    for (int* fd : {&out_.fd, &err_.fd, &wakeFd_[0], &wakeFd_[1], &pidFd_}) {
        closeFd(*fd);
    }
}

void HTestProcess::readOutput() {
    Stream* streams[2] = {&out_, &err_};
    for (;;) {
        pollfd entries[3] = {{out_.fd, POLLIN, 0}, {err_.fd, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        // poll ignores negative descriptors, so a stream that has ended drops out of later rounds.
        if (out_.fd < 0 && err_.fd < 0) {
            return;
        }
        if (::poll(entries, 3, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        // Any event on the wake pipe ends the reader: a byte written, or a hangup once its write
        // end is closed.
        if (entries[2].revents != 0) {
            return;
        }
        for (int i = 0; i < 2; ++i) {
            if (entries[i].revents == 0) {
                continue;
            }
            char chunk[4096];
            const auto got = ::read(streams[i]->fd, chunk, sizeof chunk);
            if (got < 0 && errno == EINTR) {
                continue;
            }
            std::lock_guard lock(mutex_);
            if (got > 0) {
                streams[i]->text.append(chunk, static_cast<std::size_t>(got));
            } else {
                // A read of 0 (end of file) or a failed read marks the stream ended.
                streams[i]->ended = true;
                closeFd(streams[i]->fd);
            }
            changed_.notify_all();
        }
    }
}

bool HTestProcess::signal(int number) {
    return !exitCode_ && ::kill(pid_, number) == 0;
}

std::optional<int> HTestProcess::waitExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!exitCode_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd entry{pidFd_, POLLIN, 0};
        // The remaining time is recomputed each round and clamped at 0, since a negative timeout
        // would make poll wait forever.
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<long long>(0, left.count())));
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        if (ready <= 0) {
            return std::nullopt;
        }
        int status = 0;
        // The pidfd became readable because the child exited, so this waitpid does not block.
        if (::waitpid(pid_, &status, 0) != pid_) {
            failWith(errno, "waitpid");
        }
        // A child killed by SIGKILL (9) gives 128 + 9 = 137.
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    // What it wrote is read to the end, unless a child of it still holds the pipes.
    std::unique_lock lock(mutex_);
    // The code is returned even if the deadline passes before both streams end.
    changed_.wait_until(lock, deadline, [&] { return out_.ended && err_.ended; });
    return exitCode_;
}

std::string HTestProcess::stdoutText() const {
    std::lock_guard lock(mutex_);
    return out_.text;
}

std::string HTestProcess::stderrText() const {
    std::lock_guard lock(mutex_);
    return err_.text;
}

bool HTestProcess::waitForStdout(std::string_view needle, std::chrono::milliseconds timeout) {
    return waitFor(out_, needle, timeout);
}

bool HTestProcess::waitForStderr(std::string_view needle, std::chrono::milliseconds timeout) {
    return waitFor(err_, needle, timeout);
}

bool HTestProcess::waitFor(const Stream& stream, std::string_view needle,
                           std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The wait also stops once the stream has ended, since no more text can arrive. The needle is
    // checked again afterwards, so a timeout still counts as success if the text is there.
    changed_.wait_for(lock, timeout, [&] {
        return stream.text.find(needle) != std::string::npos || stream.ended;
    });
    return stream.text.find(needle) != std::string::npos;
}
