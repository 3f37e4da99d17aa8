// Rendering files as jobs: one input into one output, each with its own instance of
// the plug-in set up from the same saved state, so that a file renders to the same
// bits alone or in a batch. A batch runs its jobs on worker threads, one instance per
// worker (instances share nothing), while the calling thread draws the one progress
// display and reports each file as it ends; a failed file does not stop the others.
#pragma once

#include "tools/render/audiofile.h"
#include "tools/render/host.h"
#include "tools/render/progress.h"
#include "tools/render/render.h"

#include <functional>
#include <string>
#include <vector>

namespace kvr {

struct Job {
    std::string in, out;  // paths; "-" is standard input or output
};

struct JobOpts {
    RenderOpts render;
    int container = 0;  // the outputs' type (audiofile.h's containerOf); 0: each output's extension
    std::string bits;   // --bits
    Dither dither = Dither::Default;
    OutRules rules;
    bool allowTruncated = false;
};

struct JobResult {
    int code = -1;        // -1 not started (interrupted first); 0 rendered; else its exit status
    std::string message;  // why it failed, or a rendered file's warning ("" if none)
    RenderStats st;
    int inFormat = 0, outFormat = 0;
};

// The files of one job, open: the input and the output's temporary.
struct JobFiles {
    SndIn in;
    SndOut out;
};

// Opens the input, decides the output's format and opens its temporary: every check
// of the job's files, before any audio is processed. Throws Fail.
void jobOpen(JobFiles& f, const Job& job, const JobOpts& o);

// Renders the open job through inst and checks the input was whole (a warning in
// r.message with --allow-truncated); the caller commits the output. Throws Fail.
void jobRender(Instance& inst, JobFiles& f, const JobOpts& o, JobResult& r,
               const std::function<void(uint64_t)>& onBlock);

// The checks of jobOpen without creating anything (the input is opened and closed
// again): returns the input's duration in seconds, for the progress display.
double jobCheck(const Job& job, const JobOpts& o);

// Runs the jobs whose result code is -1 on `workers` threads, each with an instance of
// the bundle's plug-in loaded from `state`. Calls report(i, result) on the calling
// thread as each job ends; `seconds` are the inputs' durations for the display.
// Stops taking new jobs once interrupted.
void runBatch(const Bundle& b, const std::string& state, const std::vector<Job>& jobs, const JobOpts& o,
              const std::vector<double>& seconds, std::vector<JobResult>& results, unsigned workers,
              Progress& progress, const std::function<void(size_t)>& report);

}  // namespace kvr
