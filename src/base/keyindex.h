#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace kelmora {

// Finds the position of a key among unique keys kept elsewhere (a vector of entries, in their own order):
// open addressing over 32-bit slots, a few bytes per key, where a node-based hash map costs some sixty.
// A configuration may hold hundreds of thousands of keys.
class KeyIndex {
  public:
    static constexpr std::size_t npos = static_cast<std::size_t>(-1);

    // The position of `key`, or npos; keyat(i) is the key at position i.
    template <class KeyAt> std::size_t find(std::string_view key, const KeyAt &keyat) const {
        if (slots_.empty())
            return npos;
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t s = hash(key) & mask;; s = (s + 1) & mask) {
            const std::uint32_t slot = slots_[s];
            if (slot == 0)
                return npos;
            if (std::string_view(keyat(slot - 1)) == key)
                return slot - 1;
        }
    }

    // Records position `at` for a key that is not there yet.
    template <class KeyAt> void add(std::string_view key, std::size_t at, const KeyAt &keyat) {
        if ((count_ + 1) * 2 > slots_.size())
            rehash(slots_.empty() ? 16 : slots_.size() * 2, keyat);
        // Slots hold position + 1 in 32 bits.
        if (at >= std::numeric_limits<std::uint32_t>::max() - 1)
            throw std::length_error("more than 4 billion keys in one index");
        place(hash(key), static_cast<std::uint32_t>(at + 1));
        ++count_;
    }

    // Room for `count` keys in all without growing, the keys already there placed again: one step to the final
    // size instead of a doubling after another, each of which holds the old table and the new at once.
    template <class KeyAt> void reserve(std::size_t count, const KeyAt &keyat) {
        std::size_t size = slots_.empty() ? 16 : slots_.size();
        while (size < count * 2)
            size *= 2;
        if (size > slots_.size())
            rehash(size, keyat);
    }

  private:
    static std::size_t hash(std::string_view key) { return std::hash<std::string_view>{}(key); }
    template <class KeyAt> void rehash(std::size_t size, const KeyAt &keyat) {
        std::vector<std::uint32_t> old(size, 0);
        old.swap(slots_);
        for (std::uint32_t slot : old)
            if (slot)
                place(hash(std::string_view(keyat(slot - 1))), slot);
    }
    void place(std::size_t h, std::uint32_t slot) {
        const std::size_t mask = slots_.size() - 1;
        std::size_t s = h & mask;
        while (slots_[s])
            s = (s + 1) & mask;
        slots_[s] = slot;
    }

    std::vector<std::uint32_t> slots_; // 0: empty; else position + 1
    std::size_t count_ = 0;
};

} // namespace kelmora
