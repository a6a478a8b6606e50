/*
 * Lists this process's connected IPv4 TCP sockets on one local port, tells which client holds
 * each, and picks the ones over a per-client limit. connectionsOn walks the sockets through
 * forEachConnection, asks the kernel who owns a loopback peer, and keeps the answers between calls
 * in a table under a mutex. Its result is meant to go to beyondShare, which uses nothing but its
 * arguments. Both only report descriptors; neither closes a connection.
 */
#include "studio/server/ConnectionShare.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <mutex>
#include <utility>

namespace quor {

namespace {

// The user owning the socket at the other end of a connection on this
// machine, by the kernel's socket table (sock_diag), or -1.
long ownerOfPeer(const sockaddr_in& peer, const sockaddr_in& own) {
    const int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (fd < 0) return -1;
    struct {
        nlmsghdr head;
        inet_diag_req_v2 request;
    } message{};
    message.head.nlmsg_len = sizeof message;
    message.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.head.nlmsg_flags = NLM_F_REQUEST;
    message.request.sdiag_family = AF_INET;
    message.request.sdiag_protocol = IPPROTO_TCP;
    // All state bits are set, so the peer's socket matches whatever TCP state it is in.
    message.request.idiag_states = ~0u;
    // The peer's socket: its own end is the peer's address, its far end ours.
    message.request.id.idiag_sport = peer.sin_port;
    // Ports and addresses are copied as they stand: sockaddr_in and the request both hold them in
    // network byte order.
    message.request.id.idiag_dport = own.sin_port;
    message.request.id.idiag_src[0] = peer.sin_addr.s_addr;
    message.request.id.idiag_dst[0] = own.sin_addr.s_addr;
    message.request.id.idiag_cookie[0] = message.request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    long owner = -1;
    alignas(nlmsghdr) char answer[4096];
    if (::sendto(fd, &message, sizeof message, 0, reinterpret_cast<const sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message)) {
        const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
        const auto* head = reinterpret_cast<const nlmsghdr*>(answer);
        // A lookup that finds no socket is answered with another message type, so owner stays -1;
        // the length check comes before the payload is read.
        if (n > 0 && NLMSG_OK(head, static_cast<unsigned>(n)) && head->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
            head->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg)))
            owner = static_cast<const inet_diag_msg*>(NLMSG_DATA(head))->idiag_uid;
    }
    ::close(fd);
    return owner;
}

}  // namespace

void forEachConnection(int port, const std::function<bool(int fd, const sockaddr_in& own, const sockaddr_in& peer)>& f) {
    DIR* folder = ::opendir("/proc/self/fd");
    if (folder == nullptr) return;
    while (const dirent* entry = ::readdir(folder)) {
        char* end = nullptr;
        const long fd = std::strtol(entry->d_name, &end, 10);
        // Skips "." and "..", which are not numbers, and the descriptor opendir itself holds for
        // this listing.
        if (end == entry->d_name || *end != '\0' || fd == ::dirfd(folder)) continue;
        sockaddr_in own{}, peer{};
        socklen_t ownSize = sizeof own, peerSize = sizeof peer;
        // getsockname fails on descriptors that are not sockets, which drops files and pipes here.
        if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&own), &ownSize) != 0 ||
            own.sin_family != AF_INET || ntohs(own.sin_port) != port)
            continue;
        // A listening socket has the same own port but no peer, so it falls out here.
        if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0) continue;
        if (!f(static_cast<int>(fd), own, peer)) break;
    }
    ::closedir(folder);
}

std::vector<HeldConnection> connectionsOn(int port) {
    // Owners found before, by both ends' addresses: a connection's owner
    // does not change, so each is asked once.
    using Ends = std::pair<std::uint64_t, std::uint64_t>;
    struct Known {
        long owner;
        unsigned long seen;
    };
    // Guards both known and round, and is held for the whole walk, so rounds never overlap.
    static std::mutex mutex;
    static std::map<Ends, Known> known;
    static unsigned long round = 0;
    std::lock_guard lock(mutex);
    ++round;
    std::map<Ends, Known> seen;
    std::vector<HeldConnection> held;
    forEachConnection(port, [&](int fd, const sockaddr_in& own, const sockaddr_in& peer) {
        char address[INET_ADDRSTRLEN] = "";
        ::inet_ntop(AF_INET, &peer.sin_addr, address, sizeof address);
        std::string client = address;
        const bool local = (ntohl(peer.sin_addr.s_addr) >> 24) == 127;
        // The address takes the bits above the 16 of the port, so each end fits in 48 bits without
        // collisions.
        const Ends ends{(std::uint64_t(peer.sin_addr.s_addr) << 16) | peer.sin_port,
                        (std::uint64_t(own.sin_addr.s_addr) << 16) | own.sin_port};
        auto it = known.find(ends);
        const Known k = it != known.end() ? it->second : Known{local ? ownerOfPeer(peer, own) : -1, round};
        seen.emplace(ends, k);
        if (local) client += " user " + (k.owner >= 0 ? std::to_string(k.owner) : std::string("unknown"));
        held.push_back({fd, std::move(client), k.seen});
        return true;
    });
    // Keeping just this round's entries forgets closed connections, so the table does not grow and
    // a later connection with the same ends is looked up afresh.
    known = std::move(seen);
    return held;
}

std::vector<int> beyondShare(std::vector<HeldConnection> connections, std::size_t share) {
    // By client, the newest first (of one round, the higher descriptor).
    std::sort(connections.begin(), connections.end(), [](const HeldConnection& a, const HeldConnection& b) {
        if (a.client != b.client) return a.client < b.client;
        return a.seen != b.seen ? a.seen > b.seen : a.fd > b.fd;
    });
    std::vector<int> close;
    for (std::size_t i = 0; i < connections.size();) {
        std::size_t j = i;
        while (j < connections.size() && connections[j].client == connections[i].client) ++j;
        // With share 2 and one client's (seen, fd) sorted as (5, 9), (4, 12), (4, 11), k starts at
        // 2 and only 11 is listed. The min makes k start at j for a client within its share, so
        // nothing of it is listed.
        for (std::size_t k = i + std::min(share, j - i); k < j; ++k) close.push_back(connections[k].fd);
        i = j;
    }
    return close;
}

}  // namespace quor
