/*
 * Stores each key and value as an offset and a length in one address range: the source text first,
 * then the map's own block. A change goes through mine(), which separates shared data, then
 * keep(), which chooses between a view of the source and a copy; text() turns the offset back into
 * bytes. Replaced or moved values leave their old bytes behind in the block. A view into the block
 * holds only until a change makes it grow.
 */
#include "base/textmap.h"

#include <cstring>
#include <functional>
#include <limits>
#include <stdexcept>
#include <tuple>

namespace kelmora {

namespace {

// A larger source is copied from rather than viewed, so that the copies always find room in 32-bit offsets.
constexpr std::size_t maxsource = std::size_t{1} << 31;
constexpr std::size_t maxoffset = std::numeric_limits<std::uint32_t>::max();

// std::less_equal orders pointers into unrelated blocks too, which plain <= does not promise.
bool within(std::string_view s, const std::string &block) {
    const std::less_equal<const char *> le;
    return le(block.data(), s.data()) && le(s.data() + s.size(), block.data() + block.size());
}

} // namespace

TextMap::TextMap(std::shared_ptr<const std::string> source) : d_(std::make_shared<Data>()) {
    // A source above the limit is dropped, so source() returns null and every text is copied.
    if (source && source->size() <= maxsource)
        d_->source = std::move(source);
}

std::string_view TextMap::Data::text(std::uint32_t at, std::uint16_t len) const {
    if (len == 0)
        return {};
    const std::size_t b = base();
    // With a source of 100 bytes, offset 130 is byte 30 of own.
    const char *p = at < b ? source->data() + at : own.data() + (at - b);
    if (len != longform)
        return {p, len};
    std::uint32_t n = 0;
    // The length can lie at any byte position, so it is copied out, not read through a cast
    // pointer.
    std::memcpy(&n, p - sizeof n, sizeof n);
    return {p, n};
}

std::pair<std::uint32_t, std::uint16_t> TextMap::Data::keep(std::string_view s, bool extensible) {
    if (!extensible) {
        if (s.empty())
            return {0, 0};
        // A slice of 65,535 bytes or more is copied as well, because its length must stand right
        // before it.
        if (source && s.size() < longform && within(s, *source))
            return {static_cast<std::uint32_t>(s.data() - source->data()), static_cast<std::uint16_t>(s.size())};
    }
    // A text of this map's own block would move under its feet as the block grows.
    if (!s.empty() && within(s, own)) {
        const std::string copy(s);
        return keep(copy, true);
    }
    const bool longer = extensible || s.size() >= longform;
    if (base() + own.size() + s.size() + 4 > maxoffset)
        throw std::length_error("more than 4 GiB of keys and values in one map");
    if (longer) {
        const auto n = static_cast<std::uint32_t>(s.size());
        own.append(reinterpret_cast<const char *>(&n), sizeof n);
    }
    // Taken after the length is written, so that it points at the text's first byte.
    const auto at = static_cast<std::uint32_t>(base() + own.size());
    own.append(s);
    return {at, longer ? longform : static_cast<std::uint16_t>(s.size())};
}

std::size_t TextMap::Data::find(std::string_view key) const {
    return index.find(key, [this](std::size_t i) { return text(entries[i].key, entries[i].keylen); });
}

void TextMap::Data::push(std::string_view key, std::string_view value) {
    // A value from this map's own block would be left behind when keeping the key moves the block.
    const std::string copy = !value.empty() && within(value, own) ? std::string(value) : std::string();
    if (!copy.empty())
        value = copy;
    Entry e;
    std::tie(e.key, e.keylen) = keep(key);
    std::tie(e.value, e.valuelen) = keep(value);
    entries.push_back(e);
    index.add(text(e.key, e.keylen), entries.size() - 1,
              [this](std::size_t i) { return text(entries[i].key, entries[i].keylen); });
}

TextMap::Data &TextMap::mine() {
    if (!d_)
        d_ = std::make_shared<Data>();
    else if (d_.use_count() > 1)
        d_ = std::make_shared<Data>(*d_);
    return *d_;
}

std::size_t TextMap::position(std::string_view key) const { return d_ ? d_->find(key) : npos; }

std::optional<std::string_view> TextMap::find(std::string_view key) const {
    const std::size_t at = position(key);
    if (at == npos)
        return std::nullopt;
    return valueat(at);
}

void TextMap::set(std::string_view key, std::string_view value) {
    Data &d = mine();
    const std::size_t at = d.find(key);
    if (at == npos) {
        d.push(key, value);
        return;
    }
    const auto [v, len] = d.keep(value);
    d.entries[at].value = v;
    d.entries[at].valuelen = len;
}

bool TextMap::add(std::string_view key, std::string_view value) {
    Data &d = mine();
    if (d.find(key) != npos)
        return false;
    d.push(key, value);
    return true;
}

void TextMap::append(std::size_t i, std::string_view more) {
    Data &d = mine();
    // Taken before anything below can move the block that `more` may lie in.
    const std::string copy = !more.empty() && within(more, d.own) ? std::string(more) : std::string();
    const std::string_view add = copy.empty() ? more : std::string_view(copy);
    Entry &e = d.entries[i];
    const std::string_view now = d.text(e.value, e.valuelen);
    // Only a long-form value at the very end of own can grow where it stands; any other is moved there first.
    const bool attail =
        e.valuelen == longform && e.value >= d.base() && e.value - d.base() + now.size() == d.own.size();
    // Example: with a 100-byte source and 10 bytes in own, the source value "abc" gets its length
    // at 110 and its text at 114, and own grows to 17 bytes. Appending "de" sets the length to 5
    // and own to 19 bytes; the next append finds the value at the tail and copies only the new
    // bytes.
    if (!attail)
        std::tie(e.value, e.valuelen) = d.keep(now, true);
    if (add.empty())
        return;
    if (d.base() + d.own.size() + add.size() > maxoffset)
        throw std::length_error("more than 4 GiB of keys and values in one map");
    char *lenat = d.own.data() + (e.value - d.base()) - sizeof(std::uint32_t);
    std::uint32_t n = 0;
    std::memcpy(&n, lenat, sizeof n);
    n += static_cast<std::uint32_t>(add.size());
    // Written before own grows, since growing may reallocate the block and leave lenat dangling.
    std::memcpy(lenat, &n, sizeof n);
    d.own.append(add);
}

void TextMap::reserve(std::size_t count) {
    Data &d = mine();
    d.entries.reserve(count);
    d.index.reserve(count, [&d](std::size_t i) { return d.text(d.entries[i].key, d.entries[i].keylen); });
}

} // namespace kelmora
