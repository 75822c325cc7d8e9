/*
 * Helpers shared by the bench programs for starting a subject program, ending it together with
 * everything it started, and measuring its process tree. Process trees are rebuilt from /proc
 * snapshots: childrenByParent maps each parent to its children, and descendants walks that map
 * from a root. The tree can only be traced after becomeSubreaper has run, because orphans then
 * attach to this process instead of escaping. stopTree and treePssKib both depend on that walk,
 * and reapChildren clears finished children out of /proc.
 */
#include "bench_process.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>
#include <system_error>
#include <thread>

// The process's own environment, which spawn copies into each program it starts.
extern char** environ;

namespace bench {

namespace {

// Reads errno when it is called, so it has to come straight after the failing call, before
// anything else can change errno.
std::system_error systemError(const std::string& what) {
    return std::system_error(errno, std::generic_category(), what);
}

// Every process's parent, read from /proc; processes that end meanwhile are left out.
std::multimap<pid_t, pid_t> childrenByParent() {
    // A multimap, because one parent can have many children.
    std::multimap<pid_t, pid_t> children;
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        throw systemError("/proc");
    while (const dirent* entry = ::readdir(proc)) {
        char* end = nullptr;
        const long pid = std::strtol(entry->d_name, &end, 10);
        // This skips entries that are not fully numeric, such as "self", since strtol then stops
        // before the end of the name.
        if (*end != '\0' || pid <= 0)
            continue;
        std::ifstream stat("/proc/" + std::string(entry->d_name) + "/stat");
        std::string line;
        if (!std::getline(stat, line))
            continue;
        // The command name may hold spaces and parentheses: the fields follow its last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos)
            continue;
        char state = 0;
        long parent = 0;
        // For example, in "12 (a) b) S 1 ..." the fields after the last ')' are " S 1", so the
        // state is 'S' and the parent is 1.
        if (std::sscanf(line.c_str() + close + 1, " %c %ld", &state, &parent) == 2)
            children.emplace(static_cast<pid_t>(parent), static_cast<pid_t>(pid));
    }
    ::closedir(proc);
    return children;
}

std::vector<pid_t> descendants(pid_t root) {
    const auto children = childrenByParent();
    std::vector<pid_t> found;
    // An explicit stack gives a depth-first walk; the root itself is never added to the result.
    std::vector<pid_t> next{root};
    while (!next.empty()) {
        const pid_t parent = next.back();
        next.pop_back();
        // Children come from one snapshot, so processes started after it are not found.
        const auto [first, last] = children.equal_range(parent);
        for (auto child = first; child != last; ++child) {
            found.push_back(child->second);
            next.push_back(child->second);
        }
    }
    return found;
}

long pssKib(pid_t pid) {
    std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string key;
    long value = 0;
    // Each line of smaps_rollup reads as a key followed by a number in KiB. The rest of each line
    // is skipped until "Pss:" is found.
    while (rollup >> key) {
        if (key == "Pss:" && rollup >> value)
            return value;
        rollup.ignore(1 << 10, '\n');
    }
    // A process that has gone, or a file without a Pss line, counts as 0.
    return 0;
}

void reapChildren() {
    // WNOHANG collects every child that has already ended and stops as soon as none is ready.
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
}

} // namespace

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    // For example, {3,1,2} gives 2, and {4,1,3,2} gives (2+3)/2 = 2.5.
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

std::vector<Subject> parseSubjects(int argc, char** argv, int first, std::size_t fieldCount) {
    std::vector<Subject> subjects;
    std::vector<std::string> words;
    const auto finish = [&] {
        // Each subject needs a name, fieldCount fields and at least one program word. With
        // fieldCount 1, "a 8080 prog x" gives fields [8080] and command [prog x].
        if (words.size() < fieldCount + 2)
            throw std::invalid_argument("a subject needs a name, " + std::to_string(fieldCount) +
                                        " field(s) and a program");
        Subject subject;
        subject.name = words[0];
        subject.fields.assign(words.begin() + 1, words.begin() + 1 + fieldCount);
        subject.command.assign(words.begin() + 1 + fieldCount, words.end());
        subjects.push_back(std::move(subject));
        words.clear();
    };
    for (int index = first; index < argc; ++index) {
        if (std::strcmp(argv[index], "--") == 0)
            finish();
        else
            words.emplace_back(argv[index]);
    }
    // The last subject has no trailing "--", so it is finished here.
    finish();
    return subjects;
}

void becomeSubreaper() {
    // After this call, orphaned descendants are reparented to this process, so
    // descendants(getpid()) still finds them.
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0)
        throw systemError("PR_SET_CHILD_SUBREAPER");
}

pid_t spawn(const std::vector<std::string>& command, const std::vector<std::string>& environment) {
    std::vector<char*> arguments;
    for (const std::string& word : command)
        arguments.push_back(const_cast<char*>(word.c_str()));
    arguments.push_back(nullptr);

    std::vector<char*> variables;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        const bool replaced =
            std::any_of(environment.begin(), environment.end(), [&](const std::string& added) {
                // The prefix keeps the '=' so that "XDG_CACHE_HOME=/x" replaces
                // "XDG_CACHE_HOME=/old" but not "XDG_CACHE_HOMEX=...".
                const auto name = added.substr(0, added.find('=') + 1);
                return variable.starts_with(name);
            });
        if (!replaced)
            variables.push_back(*entry);
    }
    for (const std::string& added : environment)
        variables.push_back(const_cast<char*>(added.c_str()));
    variables.push_back(nullptr);

    const char* log = std::getenv("BENCH_LOG");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log != nullptr ? log : "/dev/null",
                                     O_WRONLY | O_APPEND | O_CREAT, 0644);
    // The dup2 must come after the open, so that stderr shares the log file just opened as stdout.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Process group 0 makes the child the leader of a new group whose id is its own pid.
    posix_spawnattr_setpgroup(&attributes, 0);

    pid_t child = 0;
    const int failed = ::posix_spawn(&child, arguments[0], &actions, &attributes, arguments.data(),
                                     variables.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0)
        throw std::system_error(failed, std::generic_category(), "posix_spawn " + command[0]);
    return child;
}

void stopTree(pid_t root, std::chrono::milliseconds grace) {
    const auto deadline = Clock::now() + grace;
    ::kill(root, SIGTERM);
    bool killed = false;
    // The root first; what it leaves behind becomes this process's child (see becomeSubreaper)
    // and ends by itself when its parent has gone, or is killed.
    for (;;) {
        // This lists every descendant of this process rather than just the root's, because
        // survivors may already have been reparented here.
        const std::vector<pid_t> left = descendants(::getpid());
        if (left.empty())
            break;
        // SIGKILL is sent only once, on the first pass after the grace period has run out.
        if (!killed && Clock::now() > deadline) {
            for (const pid_t pid : left)
                ::kill(pid, SIGKILL);
            killed = true;
        }
        // Zombies stay listed in /proc until they are reaped, so without this the loop would never
        // see the tree empty.
        reapChildren();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    reapChildren();
}

long treePssKib(pid_t root) {
    // A process that ends between the listing and the read adds 0.
    long total = pssKib(root);
    for (const pid_t pid : descendants(root))
        total += pssKib(pid);
    return total;
}

std::string makeFolder(const std::string& prefix) {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/" + prefix + ".XXXXXX";
    // mkdtemp fills in the XXXXXX in place, so pattern becomes the real path.
    if (::mkdtemp(pattern.data()) == nullptr)
        throw systemError("mkdtemp " + pattern);
    return pattern;
}

void removeFolder(const std::string& path) {
    std::error_code error;
    std::filesystem::remove_all(path, error);
    // This reports the error instead of throwing, so it can be called from a destructor.
    if (error)
        std::fprintf(stderr, "cannot remove %s: %s\n", path.c_str(), error.message().c_str());
}

} // namespace bench
