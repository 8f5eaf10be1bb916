// The keyboard's type-ahead queue: keys wait here in typed order until ReadKey takes them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>

namespace kalo::platform {

class Keyboard {
public:
    // Like the PC's BIOS buffer: 15 keys wait at most, further keys are dropped.
    static constexpr std::size_t kCapacity = 15;

    // A key as ReadKey returns it: one character, or a zero character and a scan code.
    // An automatic repeat only enters an empty queue, so one player's held key never
    // piles repeats in front of the other player's presses. False when the key was dropped.
    bool Push(std::string key, bool isRepeat = false);
    // The oldest waiting key, or an empty text when none waits.
    std::string Pop();
    bool Empty() const { return queue_.empty(); }
    std::size_t Size() const { return queue_.size(); }
    // How many keys have been taken from the queue since the start.
    uint64_t Taken() const { return taken_; }
    void Clear() { queue_.clear(); }

private:
    std::deque<std::string> queue_;
    uint64_t taken_ = 0;
};

// The texts of the keys the game compares against.
namespace keys {
inline const std::string kEnter{"\r"};
inline const std::string kEsc{"\x1b"};
inline const std::string kUp{std::string(1, '\0') + "H"};
inline const std::string kDown{std::string(1, '\0') + "P"};
inline const std::string kLeft{std::string(1, '\0') + "K"};
inline const std::string kRight{std::string(1, '\0') + "M"};
inline std::string Extended(char scan) { return std::string(1, '\0') + scan; }
} // namespace keys

} // namespace kalo::platform
