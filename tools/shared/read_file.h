// Reading a whole file that a tool was told to read, with the reason in
// words when it cannot be read. Both tools word their messages from it:
// "cannot read FILE: <reason>", or "FILE is empty".
#ifndef QLGATE_TOOLS_READ_FILE_H
#define QLGATE_TOOLS_READ_FILE_H

#include <cstddef>
#include <string>

namespace qltools {

// Hands the file's bytes to `append` chunk by chunk; false with `error` set
// ("cannot read FILE: Is a directory") when the file cannot be opened or read.
// The buffer the chunks pass through is zeroed afterwards: the file may hold
// a password.
bool read_file_chunks(const std::string& path, void (*append)(void*, const char*, std::size_t),
                      void* text, std::string& error);

// The whole file into `text` (a std::string, or a wiping string for a
// secret); false as above, `text` then empty. An empty file is read (its
// emptiness is the caller's to judge, with empty_file_error).
template <typename Text>
bool read_file(const std::string& path, Text& text, std::string& error) {
    text.clear();
    auto append = [](void* to, const char* data, std::size_t size) {
        static_cast<Text*>(to)->append(data, size);
    };
    if (read_file_chunks(path, append, &text, error))
        return true;
    text.clear();
    return false;
}

// "FILE is empty".
std::string empty_file_error(const std::string& path);

}  // namespace qltools

#endif
