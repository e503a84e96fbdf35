#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelmora {

// Trimming, one meaning per name. "ASCII blanks" are space, tab, line feed, vertical tab, form feed and
// carriage return, whatever the locale; "Unicode blanks" are every character Unicode counts as a space or a
// break, read from UTF-8 (a byte that starts no valid sequence counts as a non-blank character).

// Both ends without ASCII blanks: header values, fingerprint lists.
std::string trimascii(std::string_view s);

// The right end without ASCII blanks: a cluster's reason phrase or message keeps its leading text as sent.
std::string trimrightascii(std::string_view s);

// Both ends without any of the given bytes, such as blanks and quotes around a parameter value.
std::string trimbytes(std::string_view s, std::string_view bytes);

// Both ends without Unicode blanks, as the INI dialect reads a line; `leading` gets the number of blank
// characters (not bytes) that were cut from the front, which is the line's indentation. The result is a slice
// of `s`, so that a large text is read without copying it line by line.
std::string_view trimunicode(std::string_view s, std::size_t *leading = nullptr);

// The left end only, or the right end only, without Unicode blanks; slices of `s` as well.
std::string_view trimleftunicode(std::string_view s);
std::string_view trimrightunicode(std::string_view s);

// ASCII letters in lower case, whatever the locale: header names, charsets, host names.
std::string lowerascii(std::string s);

} // namespace kelmora
