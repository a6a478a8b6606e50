// Whole quor processes as a user starts them: spawn, load, run, write, exit.
// Each iteration spawns the built quor with its output going to /dev/null and
// waits for it; the time is the wall time per process. Pin the harness to one
// core (taskset -c N) and the processes it starts inherit that.
//
// BM_Process/eval_max_over_one runs the Iterations=1 and the maximum-settings
// evaluation in turn and reports their medians and the ratio of the two: the
// fixed cost of a process against the work that grows with the settings.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

extern char** environ;

namespace {

using Args = std::vector<std::string>;

// The inherited environment, with QUOR_PLUGIN_PATH naming the built bundles.
class Environment {
public:
    Environment() {
        for (char** e = environ; *e != nullptr; ++e)
            if (std::string_view(*e).substr(0, 17) != "QUOR_PLUGIN_PATH=") text_.emplace_back(*e);
        text_.push_back(std::string("QUOR_PLUGIN_PATH=") + QUOR_BUILD_PLUGIN_DIR);
        for (std::string& t : text_) pointers_.push_back(t.data());
        pointers_.push_back(nullptr);
    }
    char** get() { return pointers_.data(); }

private:
    std::vector<std::string> text_;
    std::vector<char*> pointers_;
};

// Runs quor with args, standard input, output and error on /dev/null; the
// wall time in microseconds, or a negative value with the reason in `error`.
double runOnce(const Args& args, std::string& error) {
    static Environment environment;
    static const int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    if (devNull < 0) {
        error = "cannot open /dev/null";
        return -1;
    }
    std::vector<std::string> argv{QUOR_BINARY};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) pointers.push_back(a.data());
    pointers.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    for (int fd : {0, 1, 2}) posix_spawn_file_actions_adddup2(&actions, devNull, fd);
    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, QUOR_BINARY, &actions, nullptr, pointers.data(), environment.get());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = std::string("cannot start ") + QUOR_BINARY;
        return -1;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0)
        if (errno != EINTR) {
            error = "waitpid failed";
            return -1;
        }
    const auto end = std::chrono::steady_clock::now();
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "quor";
        for (const std::string& a : args) error += " " + a;
        error += WIFEXITED(status) ? " exited with " + std::to_string(WEXITSTATUS(status)) : " was killed";
        return -1;
    }
    return std::chrono::duration<double, std::micro>(end - start).count();
}

void process(benchmark::State& state, const Args& args) {
    std::string error;
    for (auto _ : state) {
        const double us = runOnce(args, error);
        if (us < 0) {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(us / 1e6);
    }
}

const Args kEvalOne{"eval", "_Quor_PerlinNoise", "Iterations=1", "--format", "json"};
const Args kEvalMax{"eval", "_Quor_PerlinNoise", "Iterations=10000", "Octaves=10", "Frequency=200", "--format", "json"};

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

void BM_Version(benchmark::State& state) { process(state, {"--version"}); }
void BM_List(benchmark::State& state) { process(state, {"list"}); }
void BM_EvalOne(benchmark::State& state) { process(state, kEvalOne); }
void BM_EvalMax(benchmark::State& state) { process(state, kEvalMax); }

// A command that draws: the picture of one point, through the drawing library.
void BM_RenderOne(benchmark::State& state) {
    const std::filesystem::path picture =
        std::filesystem::temp_directory_path() / ("quor_process_bench_" + std::to_string(::getpid()) + ".png");
    process(state, {"render", "_Quor_PerlinNoise", "Iterations=1", "-o", picture.string()});
    std::error_code ignored;
    std::filesystem::remove(picture, ignored);
}

// Both evaluations in turn, so a change in the machine's load meets both.
void BM_EvalMaxOverOne(benchmark::State& state) {
    std::vector<double> one, max;
    std::string error;
    for (auto _ : state) {
        const double a = runOnce(kEvalOne, error);
        const double b = a < 0 ? -1 : runOnce(kEvalMax, error);
        if (b < 0) {
            state.SkipWithError(error.c_str());
            return;
        }
        one.push_back(a);
        max.push_back(b);
        state.SetIterationTime((a + b) / 1e6);
    }
    state.counters["one_us"] = median(one);
    state.counters["max_us"] = median(max);
    state.counters["max_over_one"] = median(max) / median(one);
}

void shape(benchmark::internal::Benchmark* b) {
    b->UseManualTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->DisplayAggregatesOnly(true);
}

BENCHMARK(BM_Version)->Name("BM_Process/version")->Apply(shape);
BENCHMARK(BM_List)->Name("BM_Process/list")->Apply(shape);
BENCHMARK(BM_EvalOne)->Name("BM_Process/eval_one")->Apply(shape);
BENCHMARK(BM_EvalMax)->Name("BM_Process/eval_max")->Apply(shape);
BENCHMARK(BM_RenderOne)->Name("BM_Process/render_one_png")->Apply(shape);
BENCHMARK(BM_EvalMaxOverOne)->Name("BM_Process/eval_max_over_one")->Apply(shape);

}  // namespace
