// What starting a worker costs: from asking for one to its first answer.
//
// - ExecEcho: a worker started anew (posix_spawn and exec of this program in
//   worker mode), as every worker now is, answering at once.
// - ForkEcho, the peer: a bare fork of this process answering at once, as
//   workers were started before; cheaper, but a fork of a threaded process
//   can stall on a lock another thread held.
// - StudioRestart: the studio's new worker after a crash, quor itself
//   loading the bundles and making the session of a noise composition from
//   its snapshot; ForkStudioRestart, the peer, the same session made in a
//   bare fork of this process, with the bundles it has loaded already.
#include <benchmark/benchmark.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "host/core/PatchRegistry.h"
#include "host/core/WorkerProcess.h"
#include "studio/server/StudioSession.h"

namespace {

void echo(quor::WorkerProcess::Channel& channel, const std::string& setup) { channel.send(setup); }

void BM_ExecEcho(benchmark::State& state) {
    for (auto _ : state) {
        quor::WorkerProcess worker(quor::ownProgram(), "echo", "ready");
        if (!worker.receive(60)) state.SkipWithError(worker.ending().c_str());
    }
}

// A bare fork that answers one byte.
void forked(const std::function<void()>& made) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return;
    const pid_t pid = ::fork();
    if (pid == 0) {
        made();
        (void)!::write(pair[1], "r", 1);
        ::_exit(0);
    }
    ::close(pair[1]);
    char c;
    (void)!::read(pair[0], &c, 1);
    ::close(pair[0]);
    ::waitpid(pid, nullptr, 0);
}

void BM_ForkEcho(benchmark::State& state) {
    for (auto _ : state) forked([] {});
}

const quor::PatchRegistry& registry() {
    static const quor::PatchRegistry r = quor::PatchRegistry::load({QUOR_BUILD_PLUGIN_DIR});
    return r;
}

// The snapshot a studio keeps of a noise composition.
const quor::Json& snapshot() {
    static const quor::Json s = [] {
        quor::StudioSource source;
        source.document = {{"patches", {{"noise", {{"class", "_Quor_PerlinNoise"}, {"inputs", {{"Iterations", 100}}}}}}},
                           {"outputs", {"noise.outputStructure"}}};
        source.folder = std::filesystem::temp_directory_path();
        return quor::StudioSession(registry(), std::move(source)).snapshot();
    }();
    return s;
}

void BM_StudioRestart(benchmark::State& state) {
    quor::Json bundles = quor::Json::array();
    for (const auto& b : registry().bundles()) bundles.push_back(b.path.string());
    const std::string setup = quor::cborOf(quor::Json{{"bundles", bundles}, {"snapshot", snapshot()}});
    for (auto _ : state) {
        quor::WorkerProcess worker(QUOR_BINARY, "studio", setup);
        if (!worker.receive(60)) state.SkipWithError(worker.ending().c_str());
    }
}

void BM_ForkStudioRestart(benchmark::State& state) {
    const quor::Json& s = snapshot();
    for (auto _ : state) forked([&] { (void)quor::StudioSession::resumed(registry(), s); });
}

}  // namespace

BENCHMARK(BM_ExecEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForkEcho)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StudioRestart)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ForkStudioRestart)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv) {
    if (quor::WorkerProcess::isWorkerCommand(argc, argv))
        quor::WorkerProcess::runWorker(argc, argv, {{"echo", echo}});
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
