#pragma once

// Texts a person reads in a window or a message box: written in English in the code, looked up in the user's
// language when a catalogue is loaded (ui/translations.h). Lines for standard output and standard error never
// go through here: administrators search for them as they stand.

#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

namespace kelmora {

// The text in the user's language; without a catalogue (English, C, a language not shipped) the English text
// itself, byte for byte. `context` names the window the text belongs to. lupdate reads these calls, so both
// arguments must be string literals at the call.
std::string translate(const char *context, const char *english);

// Where translate() looks texts up: returns the translation, or an empty text when it has none. None (the
// default): every text stays English.
using TextLookup = std::string (*)(const char *context, const char *english);
void settextlookup(TextLookup lookup);

// `pattern` with every "{name}" replaced by its value, in one pass: braces inside a value (a desktop called
// "{name}") stay as they are. Placeholders without a value are left alone.
std::string fill(std::string_view pattern, std::initializer_list<std::pair<std::string_view, std::string_view>> values);

} // namespace kelmora
