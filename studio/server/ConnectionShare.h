// How many of the studio's connections each client holds, and which to close
// so that none holds more than its share of the server's threads.
//
// Every open connection holds one of the server's threads, whether or not a
// request ever comes on it, so one process opening connections it never
// uses (half-sent heads) could take them all. A client is the remote
// address and, for a peer on this machine, the user owning the peer's
// socket: every local process shares the loopback address, and another
// user's flood must not count against the user's own page.
#pragma once

#include <netinet/in.h>

#include <functional>
#include <string>
#include <vector>

namespace quor {

struct HeldConnection {
    int fd;              // this process's socket
    std::string client;  // "ADDRESS" or "ADDRESS user UID"
    unsigned long seen;  // when it was first seen: a larger number, later
};

// Calls f(fd, own, peer) for each connected IPv4 TCP socket of this process
// whose own port is port, until f answers false. civetweb does not hand out
// a connection's socket, so the server's are found by their addresses.
void forEachConnection(int port, const std::function<bool(int fd, const sockaddr_in& own, const sockaddr_in& peer)>& f);

// This process's connected TCP sockets whose own port is port, with their
// clients (the peer's user asked of the kernel by sock_diag, once per
// connection). Each call is a round: a connection's "seen" is the round it
// was first found in.
std::vector<HeldConnection> connectionsOn(int port);

// The sockets to close so that no client holds more than share of them:
// each client's oldest beyond its share, so that a client's new call gets
// through even while it holds many idle or half-sent connections.
std::vector<int> beyondShare(std::vector<HeldConnection> connections, std::size_t share);

}  // namespace quor
