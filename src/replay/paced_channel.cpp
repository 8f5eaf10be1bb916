// A player's channel kept within a relay's rate.
#include "replay/paced_channel.h"

#include <algorithm>
#include <utility>

namespace kalo::platform {

// A promise reaches the inner channel through SendNow, which stamps lastPromise_, and both Send
// and Flush measure the gap from that stamp. No timer runs here, so a held promise moves on just
// when a later Send, Take, Wait or Close comes.
bool PacedChannel::SendNow(const net::Message& message) {
    if (message.kind == net::Kind::Promise) lastPromise_ = clock_.Micros();
    return inner_.Send(message);
}

void PacedChannel::Flush(bool now) {
    if (!held_) return;
    if (!now && lastPromise_ && clock_.Micros() < *lastPromise_ + gap_) return;
    net::Message message = std::move(*held_);
    held_.reset();
    SendNow(message);
}

bool PacedChannel::Send(const net::Message& message) {
    if (message.kind != net::Kind::Promise) {
        Flush(true);
        return SendNow(message);
    }
    if (!inner_.Open()) return false;
    if (!lastPromise_ || clock_.Micros() >= *lastPromise_ + gap_) {
        held_.reset();
        return SendNow(message);
    }
    // With a gap of 5000 and a promise sent at 1000, one at 3000 is held and reported as sent;
    // another at 6000 replaces it and goes out.
    held_ = message;
    return true;
}

std::optional<net::Message> PacedChannel::Take() {
    Flush(false);
    return inner_.Take();
}

void PacedChannel::Wait(std::chrono::microseconds atMost) {
    Flush(false);
    if (held_ && lastPromise_) {
        const int64_t due = *lastPromise_ + gap_ - clock_.Micros();
        atMost = std::min(atMost, std::chrono::microseconds(std::max<int64_t>(0, due)));
    }
    inner_.Wait(atMost);
    Flush(false);
}

void PacedChannel::Close() {
    Flush(true);
    inner_.Close();
}

} // namespace kalo::platform
