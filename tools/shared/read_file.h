// Reading a whole file that a tool was told to read, with the reason in
// words when it cannot be read. Both tools word their messages from it:
// "cannot read FILE: <reason>", or "FILE is empty".
#ifndef QLGATE_TOOLS_READ_FILE_H
#define QLGATE_TOOLS_READ_FILE_H

#include <string>

namespace qltools {

// False with `error` set ("cannot read FILE: Is a directory") when the file
// cannot be opened or read; an empty file is read (its emptiness is the
// caller's to judge, with empty_file_error).
bool read_file(const std::string& path, std::string& text, std::string& error);

// "FILE is empty".
std::string empty_file_error(const std::string& path);

}  // namespace qltools

#endif
