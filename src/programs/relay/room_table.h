// The relay's rooms: who is in each (a host, a guest, up to 32 spectators), the match's
// record so far for those who come late, and the codes that name them. Knows nothing of
// sockets: members are the relay's numbers for its connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "net/room_protocol.h"

namespace kalo::relay {

using MemberId = uint64_t;
inline constexpr MemberId kNobody = 0;

struct RoomLimits {
    // The record a room keeps for late comers; a longer match goes on, watched only by
    // those already in.
    std::size_t historyBytes = 256 * 1024;
    int maxWatchers = net::kMaxWatchers;
};

struct Room {
    std::string code;
    MemberId host = kNobody;
    MemberId guest = kNobody;
    bool guestCame = false; // the guest's place is taken once
    std::vector<MemberId> watchers;
    // Whole envelopes of the match's record, in the order the relay passed them on; shared
    // with the late comers still catching up when the room ends.
    std::shared_ptr<std::vector<uint8_t>> history = std::make_shared<std::vector<uint8_t>>();
    bool historyFull = false;
};

class RoomTable {
public:
    RoomTable(RoomLimits limits, std::string prefix, std::function<uint8_t()> randomByte);

    // A new room with a fresh code and its host; nothing when no fresh code turns up.
    Room* Create(MemberId host);
    Room* Find(std::string_view code);

    // The guest into its room (the room, or why not).
    struct Entry {
        Room* room = nullptr;
        std::optional<net::Refusal> refusal;
    };
    Entry Join(std::string_view code, MemberId guest);
    Entry Watch(std::string_view code, MemberId watcher);

    // A member leaves. When both players have left the room ends: it is gone from the
    // table (and the code free), and watchers says who still watched.
    struct Leaving {
        net::Role role = net::Role::Spectator;
        bool ended = false;
        std::vector<MemberId> watchers;
    };
    Leaving Leave(Room& room, MemberId member);

    // Keeps one envelope of the record; false once the room's history is full.
    bool Keep(Room& room, std::span<const uint8_t> envelope);

    std::size_t Size() const { return rooms_.size(); }

private:
    RoomLimits limits_;
    std::string prefix_;
    std::function<uint8_t()> randomByte_;
    std::unordered_map<std::string, Room> rooms_;
};

} // namespace kalo::relay
