#pragma once

// Windows only: DLLs that ship beside the program, loaded when first needed.

#include <string>
#include <vector>

namespace kelmora {

// Loads `name` from the folder of the running program, by its full path; the DLL's own dependencies are looked
// for in that folder and in the system folder only, never in the working folder or on the search path, where
// anyone could put a DLL of the same name. Null when it cannot be loaded.
void *loadbeside(const char *name);

// An exported function of a loaded DLL, or null.
void *librarysymbol(void *library, const char *name);

// The file a loaded DLL came from, in UTF-8; "" for null.
std::string libraryfile(void *library);

// The program's command line as Windows holds it, split the way the C runtime splits it, each argument in UTF-8
// (the C runtime's own argv is in the ANSI code page, which cannot hold every name). The program's name first.
std::vector<std::string> commandlinearguments();

// Calls a program's main with those arguments (the C runtime's own argv is in the ANSI code page; Kelmora's
// paths and texts are UTF-8).
int runwithutf8arguments(int (*run)(int argc, char **argv));

// The folder of the running program, in UTF-8, without a trailing separator.
std::string programfolder();

} // namespace kelmora
