// Rooms by code: made with a fresh code, ended when both players have gone.
#include "programs/relay/room_table.h"

#include <algorithm>

#include "net/room_code.h"

namespace kalo::relay {

using net::Refusal;
using net::Role;

RoomTable::RoomTable(RoomLimits limits, std::string prefix, std::function<uint8_t()> randomByte)
    : limits_(limits), prefix_(std::move(prefix)), randomByte_(std::move(randomByte)) {}

// The pointer returned stays good as other rooms come and go, since an unordered_map does not move
// its elements when it grows; it dies only when Leave ends this room.
Room* RoomTable::Create(MemberId host) {
    // With 21^6 codes a taken one comes up once in millions; a few draws always find one.
    for (int attempt = 0; attempt < 16; ++attempt) {
        std::string code = net::MakeRoomCode(prefix_, randomByte_);
        if (rooms_.contains(code)) continue;
        // The map copies the code as its key here, so the string itself can then be moved into the
        // room.
        Room& room = rooms_[code];
        room.code = std::move(code);
        room.host = host;
        return &room;
    }
    return nullptr;
}

Room* RoomTable::Find(std::string_view code) {
    const auto it = rooms_.find(std::string(code));
    return it == rooms_.end() ? nullptr : &it->second;
}

RoomTable::Entry RoomTable::Join(std::string_view code, MemberId guest) {
    Room* room = Find(code);
    if (!room) return {nullptr, Refusal::NoSuchRoom};
    // Tests guestCame and not guest, because Leave sets guest back to kNobody: a second guest is
    // refused even after the first has gone.
    if (room->guestCame) return {nullptr, Refusal::RoomFull};
    // A full history lacks at least one envelope, so a late comer could not catch up from it.
    if (room->historyFull) return {nullptr, Refusal::HistoryTooLong};
    room->guest = guest;
    room->guestCame = true;
    return {room, std::nullopt};
}

RoomTable::Entry RoomTable::Watch(std::string_view code, MemberId watcher) {
    Room* room = Find(code);
    if (!room) return {nullptr, Refusal::NoSuchRoom};
    if (static_cast<int>(room->watchers.size()) >= limits_.maxWatchers) return {nullptr, Refusal::TooManyWatchers};
    if (room->historyFull) return {nullptr, Refusal::HistoryTooLong};
    room->watchers.push_back(watcher);
    return {room, std::nullopt};
}

// Whoever is neither host nor guest is taken for a watcher and keeps the default role Spectator;
// erasing an unknown id changes nothing.
RoomTable::Leaving RoomTable::Leave(Room& room, MemberId member) {
    Leaving leaving;
    if (member == room.host) {
        room.host = kNobody;
        leaving.role = Role::Host;
    } else if (member == room.guest) {
        room.guest = kNobody;
        leaving.role = Role::Guest;
    } else {
        std::erase(room.watchers, member);
        return leaving;
    }
    // Watchers alone do not keep a room. A host who leaves before a guest has come ends it at
    // once, as guest is still kNobody.
    if (room.host == kNobody && room.guest == kNobody) {
        leaving.ended = true;
        leaving.watchers = std::move(room.watchers);
        // The code is copied because room.code lies inside the element being erased. After ended
        // comes back true the caller's Room reference is dead, which is why the watchers were
        // moved out first.
        const std::string code = room.code;
        rooms_.erase(code);
    }
    return leaving;
}

// Once one envelope does not fit, the room takes no more, not even a smaller one that would, so
// the record is a beginning without gaps. With a limit of 262144 and 262000 bytes held, an
// envelope of 200 is turned away and so is a later one of 10.
bool RoomTable::Keep(Room& room, std::span<const uint8_t> envelope) {
    if (room.historyFull || room.history->size() + envelope.size() > limits_.historyBytes) {
        room.historyFull = true;
        return false;
    }
    room.history->insert(room.history->end(), envelope.begin(), envelope.end());
    return true;
}

} // namespace kalo::relay
