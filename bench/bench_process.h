#pragma once

// What the bench programs share: starting a program the same way for every side, ending it with
// everything it started, and reading the memory of its process tree.

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace bench {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start);
double median(std::vector<double> values);

// One program to measure: a name for the report and its command line, after the fields that
// the bench program reads first.
struct Subject {
    std::string name;
    std::vector<std::string> fields;
    std::vector<std::string> command;
};

// Subjects written as `NAME FIELD... PROGRAM ARGS...`, separated by "--"; `fieldCount` fields
// follow each name.
std::vector<Subject> parseSubjects(int argc, char** argv, int first, std::size_t fieldCount);

// Makes this process the reaper of everything its subjects start, so that a whole tree stays
// below it and can be ended. Call once, first.
void becomeSubreaper();

// Starts `command` in a process group of its own, with `environment` added to this process's
// own (NAME=value entries replace those of the same name). Its output goes to the file named by
// BENCH_LOG, or nowhere.
pid_t spawn(const std::vector<std::string>& command,
            const std::vector<std::string>& environment = {});

// SIGTERM, and after `grace` SIGKILL for whatever of the tree is left; reaps every child.
void stopTree(pid_t root, std::chrono::milliseconds grace = std::chrono::seconds(5));

// The proportional set size of `root` and all its descendants, in KiB.
long treePssKib(pid_t root);

// A folder made fresh under TMPDIR, removed with its content by `removeFolder`.
std::string makeFolder(const std::string& prefix);
void removeFolder(const std::string& path);

} // namespace bench
