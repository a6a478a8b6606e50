// quor-worker: the program the embedding libraries' isolated hosts evaluate
// in (see api/IsolatedHost.h). It runs only as a worker.
#include <cstdio>

#include "api/IsolatedHost.h"
#include "host/core/WorkerProcess.h"

int main(int argc, char** argv) {
    if (!quor::WorkerProcess::isWorkerCommand(argc, argv)) {
        std::fprintf(stderr, "quor-worker: runs isolated hosts' evaluations for the quor libraries; "
                             "it is not run by hand\n");
        return 2;
    }
    quor::WorkerProcess::runWorker(argc, argv, {{"isolated", quor::api::runIsolatedWorker}});
}
