// The keyboard's type-ahead queue.
#include "platform/keyboard.h"

namespace kalo::platform {

void Keyboard::Push(std::string key, bool isRepeat) {
    if (key.empty()) return;
    if (isRepeat && !queue_.empty()) return;
    if (queue_.size() >= kCapacity) return;
    queue_.push_back(std::move(key));
}

std::string Keyboard::Pop() {
    if (queue_.empty()) return {};
    std::string key = std::move(queue_.front());
    queue_.pop_front();
    return key;
}

} // namespace kalo::platform
