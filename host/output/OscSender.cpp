#include "host/output/OscSender.h"

#include <lo/lo.h>

#include <memory>

#include "host/core/HostError.h"

namespace quor {

namespace {

lo_timetag timetagOf(std::chrono::system_clock::time_point when) {
    // OSC counts seconds from 1900 as NTP does, and fractions in 2^-32 s.
    constexpr std::uint64_t kFrom1900 = 2208988800u;
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    const auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
    lo_timetag tag;
    tag.sec = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds.count()) + kFrom1900);
    tag.frac = static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos) << 32) / 1000000000u);
    return tag;
}

struct MessageDeleter {
    void operator()(lo_message m) const noexcept { lo_message_free(m); }
};
using Message = std::unique_ptr<std::remove_pointer_t<lo_message>, MessageDeleter>;

// Messages packed into bundles of at most kBundleBytes, all with one timetag.
class Packer {
public:
    Packer(lo_address address, lo_timetag tag) : address_(address), tag_(tag) {}
    ~Packer() {
        for (lo_message m : pending_) lo_message_free(m);
    }

    void add(const char* path, Message message) {
        const std::size_t size = lo_message_length(message.get(), path) + 16;  // with its size and a margin
        if (!pending_.empty() && bytes_ + size > OscSender::kBundleBytes) flush();
        paths_.push_back(path);
        pending_.push_back(message.release());
        bytes_ += size;
    }

    void flush() {
        if (pending_.empty()) return;
        lo_bundle bundle = lo_bundle_new(tag_);
        for (std::size_t i = 0; i < pending_.size(); ++i) lo_bundle_add_message(bundle, paths_[i], pending_[i]);
        if (lo_send_bundle(address_, bundle) < 0) ok_ = false;
        // The bundle takes the messages over and frees them with itself.
        lo_bundle_free_recursive(bundle);
        pending_.clear();
        paths_.clear();
        bytes_ = 20;
    }

    bool ok() const noexcept { return ok_; }

private:
    lo_address address_;
    lo_timetag tag_;
    std::vector<lo_message> pending_;
    std::vector<const char*> paths_;
    std::size_t bytes_ = 20;  // "#bundle", the timetag
    bool ok_ = true;
};

Message message() {
    Message m(lo_message_new());
    if (!m) throw std::bad_alloc();
    return m;
}

}  // namespace

OscSender::OscSender(const std::string& url) : url_(url) {
    const bool udp = url.rfind("osc.udp://", 0) == 0;
    tcp_ = url.rfind("osc.tcp://", 0) == 0;
    const std::string rest = url.substr(std::min<std::size_t>(url.size(), 10));
    const std::size_t colon = rest.rfind(':');
    const bool shaped = (udp || tcp_) && colon != std::string::npos && colon > 0 && colon + 1 < rest.size() &&
                        rest.find_first_not_of("0123456789/", colon + 1) == std::string::npos;
    if (!shaped)
        throw UsageError("--osc \"" + url.substr(0, 80) + "\": give osc.udp://HOST:PORT or osc.tcp://HOST:PORT");
    address_ = lo_address_new_from_url(url.c_str());
    if (address_ == nullptr) throw UsageError("--osc " + url + ": not an address liblo can send to");
}

OscSender::~OscSender() {
    if (address_ != nullptr) lo_address_free(static_cast<lo_address>(address_));
}

bool OscSender::send(std::uint64_t frame, double time, const std::vector<OscOutput>& outputs,
                     std::chrono::system_clock::time_point when) {
    const auto address = static_cast<lo_address>(address_);
    Packer packer(address, timetagOf(when));
    const auto f = static_cast<int64_t>(frame);

    Message head = message();
    lo_message_add_int64(head.get(), f);
    lo_message_add_double(head.get(), time);
    lo_message_add_int32(head.get(), static_cast<int32_t>(outputs.size()));
    packer.add("/quor/frame", std::move(head));
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OscOutput& o = outputs[i];
        Message m = message();
        lo_message_add_int64(m.get(), f);
        lo_message_add_int32(m.get(), static_cast<int32_t>(i));
        lo_message_add_string(m.get(), o.name.c_str());
        lo_message_add_int32(m.get(), static_cast<int32_t>(o.members));
        lo_message_add_int32(m.get(), static_cast<int32_t>(o.columns.size()));
        for (const std::string& c : o.columns) lo_message_add_string(m.get(), c.c_str());
        packer.add("/quor/output", std::move(m));
    }
    std::int32_t valueMessages = 0;
    for (std::size_t i = 0; i < outputs.size(); ++i) {
        const OscOutput& o = outputs[i];
        const std::size_t width = std::max<std::size_t>(1, o.columns.size());
        const std::size_t perMessage = std::max<std::size_t>(1, kValuesPerMessage / width);
        for (std::size_t first = 0; first < o.members; first += perMessage) {
            const std::size_t count = std::min(perMessage, o.members - first);
            Message m = message();
            lo_message_add_int64(m.get(), f);
            lo_message_add_int32(m.get(), static_cast<int32_t>(i));
            lo_message_add_int32(m.get(), static_cast<int32_t>(first));
            for (double v : o.values.subspan(first * o.columns.size(), count * o.columns.size()))
                lo_message_add_double(m.get(), v);
            packer.add("/quor/values", std::move(m));
            ++valueMessages;
        }
    }
    Message end = message();
    lo_message_add_int64(end.get(), f);
    lo_message_add_int32(end.get(), valueMessages);
    packer.add("/quor/end", std::move(end));
    packer.flush();
    if (!packer.ok() && tcp_)
        throw UsageError("--osc " + url_ + ": cannot send: " +
                         std::string(lo_address_errstr(address) ? lo_address_errstr(address) : "no connection"));
    return packer.ok();
}

}  // namespace quor
