// The keyboard's type-ahead queue.
#include "platform/keyboard.h"

namespace kalo::platform {

bool Keyboard::Push(std::string key, bool isRepeat) {
    // An empty text is what Pop returns when no key waits, so one in the queue would read as no
    // key.
    if (key.empty()) return false;
    if (isRepeat && !queue_.empty()) return false;
    if (queue_.size() >= kCapacity) return false;
    queue_.push_back(std::move(key));
    return true;
}

std::string Keyboard::Pop() {
    if (queue_.empty()) return {};
    std::string key = std::move(queue_.front());
    queue_.pop_front();
    // Keys dropped by Clear are not counted.
    ++taken_;
    return key;
}

} // namespace kalo::platform
