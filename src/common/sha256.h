// SHA-256, for the digest that tells one data set from another.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace kalo {

class Sha256 {
public:
    Sha256();
    void Add(std::span<const uint8_t> bytes);
    void Add(std::string_view text) {
        Add(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    }
    // The digest of everything added, as 64 lower-case hex digits; the object is spent.
    std::string HexDigest();

private:
    void Block(const uint8_t* block);

    std::array<uint32_t, 8> state_{};
    std::array<uint8_t, 64> pending_{};
    std::size_t pendingSize_ = 0;
    uint64_t totalBytes_ = 0;
};

} // namespace kalo
