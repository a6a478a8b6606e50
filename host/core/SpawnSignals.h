// The signals a program this process starts with posix_spawn begins with:
// none blocked and every one at its default. A parent that blocks the stops
// it takes with sigwait, or ignores SIGCHLD or SIGINT, would pass that on
// otherwise.
#pragma once

#include <signal.h>
#include <spawn.h>

namespace quor {

// Sets attributes so; flags are further POSIX_SPAWN_ flags to set with them.
inline void spawnWithDefaultSignals(posix_spawnattr_t& attributes, short flags = 0) {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    sigdelset(&all, SIGKILL);
    sigdelset(&all, SIGSTOP);
    posix_spawnattr_setflags(&attributes, static_cast<short>(flags | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF));
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
}

}  // namespace quor
