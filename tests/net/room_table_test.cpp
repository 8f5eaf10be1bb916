// The relay's rooms: fresh codes, two players and the spectators a room takes, the record
// kept for late comers, and the end of a room when both players have gone.
#include <gtest/gtest.h>

#include <deque>
#include <random>
#include <set>

#include "net/room_code.h"
#include "programs/relay/room_table.h"

namespace kalo::relay {
namespace {

using net::Refusal;
using net::Role;

// Random bytes from a script, then from a seeded generator.
struct Script {
    // Copies of a Script share this queue and the generator below, because copying it copies the
    // pointers. The pointers are also what lets the const call operator take bytes out.
    std::shared_ptr<std::deque<int>> bytes = std::make_shared<std::deque<int>>();
    // The fixed seed makes the bytes, and so the codes, the same in every run.
    std::shared_ptr<std::mt19937> generator = std::make_shared<std::mt19937>(5);
    uint8_t operator()() const {
        // The empty check has to come first, as front() on an empty deque is undefined. The
        // generator gives 32 bits, of which the lowest eight are used.
        if (bytes->empty()) return static_cast<uint8_t>((*generator)() & 0xff);
        const int b = bytes->front();
        bytes->pop_front();
        return static_cast<uint8_t>(b);
    }
};

TEST(RoomTable, EachRoomHasAFreshCodeWithTheRelaysPrefix) {
    Script random;
    RoomTable table({}, "K", random);
    std::set<std::string> codes;
    // The script is left empty, so all codes come from the generator. Each has seven characters:
    // the prefix K and six drawn ones.
    for (MemberId host = 1; host <= 100; ++host) {
        Room* room = table.Create(host);
        ASSERT_NE(room, nullptr);
        EXPECT_EQ(room->code.size(), 7u);
        EXPECT_EQ(room->code[0], 'K');
        // Normalizing must change nothing, so a code that a player types exactly as shown leads to
        // the same room.
        EXPECT_EQ(net::NormalizeRoomCode(room->code), room->code);
        EXPECT_EQ(room->host, host);
        EXPECT_TRUE(codes.insert(room->code).second);
        EXPECT_EQ(table.Find(room->code), room);
    }
    EXPECT_EQ(table.Size(), 100u);
}

TEST(RoomTable, ACodeThatIsTakenIsDrawnAgain) {
    // Byte 0 draws A and byte 1 draws B. The first six zeros make AAAAAA for room 1; the next six
    // make it again for room 2, which is taken, so six more bytes are drawn and give BBBBBB.
    Script random;
    *random.bytes = {0, 0, 0, 0, 0, 0, /* again */ 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1};
    RoomTable table({}, "", random);
    ASSERT_EQ(table.Create(1)->code, "AAAAAA");
    EXPECT_EQ(table.Create(2)->code, "BBBBBB");
    EXPECT_EQ(table.Find("AAAAAA")->host, 1u);

    // A source that only ever gives the taken code finds none.
    RoomTable stuck({}, "", [] { return uint8_t{0}; });
    // The first Create succeeds. The second meets the same code on each draw, so it has to give up
    // after a limited number of tries and return null, leaving the table as it was.
    ASSERT_NE(stuck.Create(1), nullptr);
    EXPECT_EQ(stuck.Create(2), nullptr);
    EXPECT_EQ(stuck.Size(), 1u);
}

TEST(RoomTable, ARoomTakesOneGuestOnceAndItsSpectators) {
    RoomTable table({.historyBytes = 1000, .maxWatchers = 3}, "", Script{});
    const std::string code = table.Create(1)->code;
    EXPECT_EQ(table.Join("ZZZZZZ", 2).refusal, Refusal::NoSuchRoom);
    const RoomTable::Entry guest = table.Join(code, 2);
    ASSERT_FALSE(guest.refusal);
    EXPECT_EQ(guest.room->guest, 2u);
    EXPECT_EQ(table.Join(code, 3).refusal, Refusal::RoomFull);
    // The guest's place stays taken when it leaves: nobody takes over its snake.
    table.Leave(*guest.room, 2);
    EXPECT_EQ(table.Join(code, 4).refusal, Refusal::RoomFull);

    // Watchers 10, 11 and 12 fill the three places, so 13 is turned away.
    for (MemberId w = 10; w < 13; ++w) EXPECT_FALSE(table.Watch(code, w).refusal) << w;
    EXPECT_EQ(table.Watch(code, 13).refusal, Refusal::TooManyWatchers);
    EXPECT_EQ(table.Watch("ZZZZZZ", 13).refusal, Refusal::NoSuchRoom);
    // The reference stays usable after the Leave below because a spectator's going does not end
    // the room.
    Room& room = *table.Find(code);
    const RoomTable::Leaving left = table.Leave(room, 11);
    EXPECT_EQ(left.role, Role::Spectator);
    EXPECT_FALSE(left.ended);
    EXPECT_EQ(room.watchers, (std::vector<MemberId>{10, 12}));
    // A spectator's place is free again once it leaves, unlike the guest's.
    EXPECT_FALSE(table.Watch(code, 13).refusal);
}

TEST(RoomTable, ARoomEndsWhenBothPlayersHaveGone) {
    const struct {
        const char* what;
        bool guestComes;
        std::vector<MemberId> leaving; // in this order; the room ends with the last
        std::vector<Role> roles;
    } cases[] = {
        {"the host first", true, {1, 2}, {Role::Host, Role::Guest}},
        {"the guest first", true, {2, 1}, {Role::Guest, Role::Host}},
        {"a host nobody joined", false, {1}, {Role::Host}},
    };
    for (const auto& c : cases) {
        RoomTable table({}, "", Script{});
        const std::string code = table.Create(1)->code;
        if (c.guestComes) {
            ASSERT_FALSE(table.Join(code, 2).refusal);
        }
        // Two spectators stay to the end in each case, which shows that they do not keep a room
        // alive.
        table.Watch(code, 7);
        table.Watch(code, 8);
        for (std::size_t i = 0; i < c.leaving.size(); ++i) {
            // The room is looked up again on each pass: it must be there until the last player
            // goes, and a pointer kept from before would not outlive it.
            Room* room = table.Find(code);
            ASSERT_NE(room, nullptr) << c.what;
            const RoomTable::Leaving left = table.Leave(*room, c.leaving[i]);
            EXPECT_EQ(left.role, c.roles[i]) << c.what;
            const bool last = i + 1 == c.leaving.size();
            EXPECT_EQ(left.ended, last) << c.what;
            if (last) {
                // The room is gone by now, so Leaving itself has to carry the spectators who are
                // still to be told.
                EXPECT_EQ(left.watchers, (std::vector<MemberId>{7, 8})) << c.what;
            }
        }
        EXPECT_EQ(table.Find(code), nullptr) << c.what;
        EXPECT_EQ(table.Size(), 0u) << c.what;
        EXPECT_EQ(table.Join(code, 3).refusal, Refusal::NoSuchRoom) << c.what;
    }
}

TEST(RoomTable, TheRecordIsKeptUpToItsLimitThenLateComersAreRefused) {
    // With a limit of 10, two records of four bytes make 8 and fit; three more would make 11, so
    // that record is refused whole and none of its bytes are stored.
    RoomTable table({.historyBytes = 10, .maxWatchers = 32}, "", Script{});
    Room& room = *table.Create(1);
    const std::vector<uint8_t> four{1, 2, 3, 4}, three{5, 6, 7};
    EXPECT_TRUE(table.Keep(room, four));
    EXPECT_TRUE(table.Keep(room, four));
    EXPECT_FALSE(table.Keep(room, three)) << "11 bytes are more than 10";
    // One byte would fit, as 8 + 1 = 9, but the table remembers that a record was dropped. Taking
    // later ones would leave a gap in the history.
    EXPECT_FALSE(table.Keep(room, std::vector<uint8_t>{9})) << "once full, nothing more is kept";
    EXPECT_EQ(*room.history, (std::vector<uint8_t>{1, 2, 3, 4, 1, 2, 3, 4}));
    // The kept record no longer holds the whole match, so nobody can be brought up to date from
    // it. This refuses the guest too, although that place is still free.
    EXPECT_EQ(table.Watch(room.code, 5).refusal, Refusal::HistoryTooLong);
    EXPECT_EQ(table.Join(room.code, 6).refusal, Refusal::HistoryTooLong);
}

} // namespace
} // namespace kalo::relay
