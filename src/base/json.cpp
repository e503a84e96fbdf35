/*
 * Parses JSON through the library's event interface, so that limits are checked while the tree
 * grows. sax_parse reports values, keys and brackets to BoundedBuilder, which counts and then
 * forwards them to dom, and dom fills the root. A handler that returns false ends the parse. The
 * field helpers read single members of a record.
 */
#include "base/json.h"

#include <vector>

namespace kelmora {

namespace {

// The library's own tree builder, with the nesting counted on the way: the parse stops at the first
// container that would go too deep, before any of it is built.
struct BoundedBuilder {
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    nlohmann::detail::json_sax_dom_parser<Json> dom;
    int depth = 0;
    bool toodeep = false;
    std::vector<std::size_t> members; // of each open object
    bool toomany = false;
    std::string error;

    // The false turns off exceptions in dom, so bad syntax makes parse_error return false instead
    // of throwing.
    explicit BoundedBuilder(Json &root) : dom(root, false) {}

    bool null() { return dom.null(); }
    bool boolean(bool v) { return dom.boolean(v); }
    bool number_integer(number_integer_t v) { return dom.number_integer(v); }
    bool number_unsigned(number_unsigned_t v) { return dom.number_unsigned(v); }
    bool number_float(number_float_t v, const string_t &s) { return dom.number_float(v, s); }
    bool string(string_t &v) { return dom.string(v); }
    bool binary(binary_t &v) { return dom.binary(v); }
    bool key(string_t &v) {
        // A key only arrives inside an open object, so back() exists; the 1000th key passes and
        // the 1001st stops the parse.
        if (++members.back() <= maxjsonmembers)
            return dom.key(v);
        toomany = true;
        return false;
    }
    bool enter() {
        // Objects and arrays share this count: level 64 is built, level 65 is refused before dom
        // sees it.
        if (++depth <= maxjsondepth)
            return true;
        toodeep = true;
        return false;
    }
    bool start_object(std::size_t n) {
        members.push_back(0);
        return enter() && dom.start_object(n);
    }
    bool end_object() {
        --depth;
        members.pop_back();
        return dom.end_object();
    }
    bool start_array(std::size_t n) { return enter() && dom.start_array(n); }
    bool end_array() {
        --depth;
        return dom.end_array();
    }
    bool parse_error(std::size_t position, const std::string &token, const nlohmann::detail::exception &e) {
        error = e.what();
        return dom.parse_error(position, token, e);
    }
};

} // namespace

std::optional<Json> parsejsonbounded(const std::string &text, std::string *error) {
    Json root;
    BoundedBuilder builder(root);
    if (Json::sax_parse(text, &builder))
        return root;
    // A refusal by a limit never reaches parse_error and leaves builder.error empty, so the flags
    // are asked first.
    if (error)
        *error = builder.toodeep   ? "nested deeper than " + std::to_string(maxjsondepth) + " levels"
                 : builder.toomany ? "an object with more than " + std::to_string(maxjsonmembers) + " members"
                                   : builder.error;
    return std::nullopt;
}

std::string fieldtext(const Json &record, const char *key) {
    auto it = record.find(key);
    if (it == record.end() || it->is_null())
        return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

const std::string *stringfield(const Json &record, const char *key) {
    auto it = record.find(key);
    // The pointer leads into the record itself and is valid only while that member lives
    // unchanged.
    return it != record.end() && it->is_string() ? &it->get_ref<const std::string &>() : nullptr;
}

} // namespace kelmora
