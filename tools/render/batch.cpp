// Jobs and the parallel batch (see batch.h).
#include "tools/render/batch.h"

#include "tools/render/fail.h"
#include "tools/render/interrupt.h"

#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace kvr {

namespace {

// The most frames a job can write: the input and the longest tail.
int64_t mostFrames(const SndIn& in, const RenderOpts& r) {
    // An unknown length counts as 0 here.
    const int64_t frames = in.info.frames >= 0 && in.info.frames != SF_COUNT_MAX ? int64_t(in.info.frames) : 0;
    // A negative tail stands for the longest one allowed. One second at 44100 Hz with a tail of
    // 2.5 s gives 44100 + 110250 = 154350 frames.
    return frames + int64_t(std::ceil((r.tail < 0.0 ? TAIL_MAX_SECONDS : r.tail) * in.info.samplerate));
}

// The output's type: --format's, else its name's.
int containerFor(const Job& job, const JobOpts& o) {
    return o.container ? o.container : containerOf(extensionOf(job.out));
}

}  // namespace

// The input comes first because the output takes its channels, rate, length and tags from it; an
// input that fails leaves no temporary behind.
void jobOpen(JobFiles& f, const Job& job, const JobOpts& o) {
    sndInOpen(f.in, job.in, o.allowTruncated);
    const int format = outputFormat(containerFor(job, o), o.bits, f.in.info.channels, f.in.info.samplerate,
                                    mostFrames(f.in, o.render));
    sndOutOpen(f.out, job.out, o.rules, format, f.in.info.channels, f.in.info.samplerate, o.dither, sndTags(f.in));
}

// Does not commit: the caller does so once this returns, so an input found to be cut short throws
// before the target is replaced. The formats are noted first and stay in `r` even if the render
// fails.
void jobRender(Instance& inst, JobFiles& f, const JobOpts& o, JobResult& r,
               const std::function<void(uint64_t)>& onBlock) {
    r.inFormat = f.in.info.format;
    r.outFormat = f.out.format;
    r.st = renderFile(inst, f.in, f.out, o.render, onBlock);
    r.message = sndInCheckWhole(f.in, r.st.frames, o.allowTruncated);
}

// Makes the same checks as the job itself without rendering, and returns the input's length in
// seconds for the progress display, or 0 when it cannot be told.
double jobCheck(const Job& job, const JobOpts& o) {
    // A pipe can be read once only: the job reads it, the check only sees it is there.
    struct stat st {};
    if (stat(job.in.c_str(), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))) {
        outCheck(job.out, o.rules);
        return 0.0;
    }
    SndIn in;
    sndInOpen(in, job.in, o.allowTruncated);
    // Called only for what it throws; the format is worked out again by jobOpen.
    outputFormat(containerFor(job, o), o.bits, in.info.channels, in.info.samplerate, mostFrames(in, o.render));
    outCheck(job.out, o.rules);
    const bool known = in.info.frames >= 0 && in.info.frames != SF_COUNT_MAX;
    return known ? double(in.info.frames) / in.info.samplerate : 0.0;
}

// Workers take jobs from a shared counter, each with its own plug-in instance, while the calling
// thread alone reports and draws the progress. `m` guards `results`, `ended` and `running`. Jobs
// whose code is not -1 are skipped but count as finished.
void runBatch(const Bundle& b, const std::string& state, const std::vector<Job>& jobs, const JobOpts& o,
              const std::vector<double>& seconds, std::vector<JobResult>& results, unsigned workers,
              Progress& progress, const std::function<void(size_t)>& report) {
    std::vector<size_t> todo;
    for (size_t i = 0; i < jobs.size(); ++i)
        if (results[i].code == -1) todo.push_back(i);
    // Seconds of each job's input done so far, in microseconds, for the display.
    std::unique_ptr<std::atomic<uint64_t>[]> doneUs(new std::atomic<uint64_t>[jobs.size()]);
    for (size_t i = 0; i < jobs.size(); ++i) doneUs[i] = 0;
    std::atomic<size_t> next{0};
    std::mutex m;
    std::condition_variable cv;
    std::deque<size_t> ended;
    unsigned running = 0;

    auto work = [&]() {
        Instance inst;
        // An exception leaving a thread would end the program, so a failed setup is kept and
        // becomes the result of each job this worker takes.
        Fail broken{0, ""};
        try {
            instCreate(inst, b);
            instLoadState(inst, state);
        } catch (const Fail& f) {
            broken = f;
        }
        for (;;) {
            // Looked at between jobs; those not yet taken keep their code of -1.
            if (interrupted()) break;
            // Gives each index to one worker only. Running past the end is harmless, as it just
            // ends the loop.
            const size_t k = next.fetch_add(1);
            if (k >= todo.size()) break;
            const size_t i = todo[k];
            JobResult r;
            try {
                if (broken.code != 0) throw broken;
                // Every file starts from the same state, whatever the last one left.
                instLoadState(inst, state);
                // Lives inside the try block, so the files are closed before the result is handed
                // over, also after a failure.
                JobFiles f;
                jobOpen(f, jobs[i], o);
                const double rate = f.in.info.samplerate;
                // 24000 frames at 48 kHz are stored as 500000.
                jobRender(inst, f, o, r, [&](uint64_t frames) { doneUs[i] = uint64_t(double(frames) / rate * 1e6); });
                sndOutCommit(f.out);
                r.code = EXIT_OK;
            } catch (const Fail& f) {
                r.code = f.code;
                r.message = f.msg;
            } catch (const std::bad_alloc&) {
                r.code = EXIT_FAILED;
                r.message = "out of memory";
            }
            std::lock_guard<std::mutex> lock(m);
            // Stored before the index is queued, so `report` finds the result complete.
            results[i] = r;
            ended.push_back(i);
            cv.notify_one();
        }
        std::lock_guard<std::mutex> lock(m);
        --running;
        cv.notify_one();
    };

    // At least one thread even with nothing to do, which then ends at once; 8 workers for 3 jobs
    // become 3.
    const unsigned n = unsigned(std::max<size_t>(1, std::min<size_t>(workers, todo.size())));
    std::vector<std::thread> threads;
    // Set before the first thread starts, since a quick worker may already be counting it down.
    running = n;
    for (unsigned t = 0; t < n; ++t) threads.emplace_back(work);

    size_t finished = jobs.size() - todo.size();
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        // The timeout keeps the display moving while no job ends.
        cv.wait_for(lock, std::chrono::milliseconds(50), [&] { return !ended.empty() || running == 0; });
        while (!ended.empty()) {
            const size_t i = ended.front();
            ended.pop_front();
            ++finished;
            // The full length replaces the last count, so a job that failed early still fills its
            // share of the display.
            doneUs[i] = uint64_t(seconds[i] * 1e6);
            // Released while reporting, so that workers can hand in results meanwhile.
            lock.unlock();
            progressClear(progress);
            report(i);
            lock.lock();
        }
        // Tested under the same lock that saw `ended` empty, so no result can slip in between and
        // be lost.
        if (running == 0) break;
        double done = 0.0;
        for (size_t i = 0; i < jobs.size(); ++i) done += double(doneUs[i].load()) * 1e-6;
        lock.unlock();
        progressUpdate(progress, done, finished);
        lock.lock();
    }
    lock.unlock();
    for (std::thread& t : threads) t.join();
    progressClear(progress);
}

}  // namespace kvr
