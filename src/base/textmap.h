#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/keyindex.h"

namespace kelmora {

// An ordered map of texts to texts, for configuration sections of hundreds of thousands of keys. Keys and
// values live in one block of text addressed by 32-bit offsets, 12 bytes an entry where a pair of strings costs
// 64; a key or value that is a slice of the source text the map was read from stays a view of that text
// instead of a copy. Copies share everything until one of them changes, so a map handed on is not duplicated.
class TextMap {
  public:
    using Item = std::pair<std::string_view, std::string_view>;

    TextMap() = default;
    // Keys and values that are slices of `source` are kept as views of it; the map keeps `source` alive.
    explicit TextMap(std::shared_ptr<const std::string> source);

    // The text that slices are kept views of, for a map of the same source; null when there is none.
    std::shared_ptr<const std::string> source() const { return d_ ? d_->source : nullptr; }

    std::size_t size() const { return d_ ? d_->entries.size() : 0; }
    bool empty() const { return size() == 0; }
    std::string_view keyat(std::size_t i) const { return d_->text(d_->entries[i].key, d_->entries[i].keylen); }
    std::string_view valueat(std::size_t i) const { return d_->text(d_->entries[i].value, d_->entries[i].valuelen); }
    // The position of `key`, or npos.
    static constexpr std::size_t npos = KeyIndex::npos;
    std::size_t position(std::string_view key) const;
    std::optional<std::string_view> find(std::string_view key) const;
    bool contains(std::string_view key) const { return position(key) != npos; }

    // Replaces the value of an existing key in its position, or appends a new key.
    void set(std::string_view key, std::string_view value);
    // Appends a key that is not there yet; false, and nothing changes, when it is.
    bool add(std::string_view key, std::string_view value);
    // Extends the value at position i.
    void append(std::size_t i, std::string_view more);
    // Room for this many keys in all, so that a large map is built without copying itself as it grows.
    void reserve(std::size_t count);

    class iterator {
      public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = Item;
        using difference_type = std::ptrdiff_t;
        using pointer = void;
        using reference = Item;
        iterator() = default;
        iterator(const TextMap *map, std::size_t i) : map_(map), i_(i) {}
        Item operator*() const { return {map_->keyat(i_), map_->valueat(i_)}; }
        iterator &operator++() {
            ++i_;
            return *this;
        }
        iterator operator++(int) {
            iterator old = *this;
            ++i_;
            return old;
        }
        bool operator==(const iterator &o) const { return i_ == o.i_; }

      private:
        const TextMap *map_ = nullptr;
        std::size_t i_ = 0;
    };
    iterator begin() const { return {this, 0}; }
    iterator end() const { return {this, size()}; }

  private:
    // A text is the `len` bytes at `at`; at or beyond the source's size, `at` lies in `own`. A length of
    // `longform` means a text of 65,535 bytes or more, kept in `own` after its 4-byte length.
    static constexpr std::uint16_t longform = 0xFFFF;
    struct Entry {
        std::uint32_t key = 0, value = 0;
        std::uint16_t keylen = 0, valuelen = 0;
    };
    struct Data {
        std::shared_ptr<const std::string> source;
        std::string own; // what is no slice of the source: folded keys, joined or replaced values
        std::vector<Entry> entries;
        KeyIndex index; // key -> position in entries

        std::size_t base() const { return source ? source->size() : 0; }
        std::string_view text(std::uint32_t at, std::uint16_t len) const;
        // Where `s` is kept: its place in the source when it is a slice of it, else a copy at the end of own;
        // `extensible` always copies, in the long form, so that append can grow it in place.
        std::pair<std::uint32_t, std::uint16_t> keep(std::string_view s, bool extensible = false);
        void push(std::string_view key, std::string_view value);
        std::size_t find(std::string_view key) const;
    };
    Data &mine(); // the data, made this map's own before a change

    std::shared_ptr<Data> d_;
};

} // namespace kelmora
