// Running tests and fuzz chunks in child processes with a time limit; main thread of the parent.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "validate/result.h"

namespace kelvo::validate {

struct Job {
    std::vector<std::string> args;  // arguments after the program name
    int timeout_s = 45;
    std::string label;
};

struct JobResult {
    Outcome outcome;
    std::string stderr_tail;  // last lines the child wrote to stderr, for failures
};

// Runs jobs with at most `jobs` children at a time; `done` is called in completion order.
template <typename Done>
void run_jobs(const std::vector<Job>& list, int jobs, Done done);

void run_jobs_impl(const std::vector<Job>& list, int jobs, void (*done)(void*, std::size_t, const JobResult&),
                   void* user);

template <typename Done>
void run_jobs(const std::vector<Job>& list, int jobs, Done done) {
    run_jobs_impl(
        list, jobs, [](void* u, std::size_t i, const JobResult& r) { (*static_cast<Done*>(u))(i, r); }, &done);
}

// Child side: report an outcome to the parent on the result descriptor.
void report_to_parent(const Outcome& outcome);

}  // namespace kelvo::validate
