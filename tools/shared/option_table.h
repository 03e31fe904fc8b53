// Command-line options read from one table: each option's name, the argument
// it takes, its help and what it does to the tool's settings.
#ifndef QLGATE_TOOLS_OPTION_TABLE_H
#define QLGATE_TOOLS_OPTION_TABLE_H

#include <functional>
#include <string>
#include <vector>

namespace qltools {

template <typename Settings>
struct Option {
    const char* name;
    const char* argument;  // "FILE", or "" for an option that takes no value
    // Its line in the usage, continued by "\n"; "" leaves the option out of it.
    const char* help;
    std::function<bool(Settings&, const std::string& value, std::string& error)> apply;
    const char* needs = nullptr;  // said when the value is missing; "needs a value" if null
    unsigned scope = 0;           // for a tool whose commands take options of their own
    const char* shown = nullptr;  // the usage's left column, when not the name and argument
};

// What an option that takes no value does in most tools: sets a flag.
template <typename Settings>
std::function<bool(Settings&, const std::string&, std::string&)> set_flag(bool Settings::*field) {
    return [field](Settings& settings, const std::string&, std::string&) {
        settings.*field = true;
        return true;
    };
}

// "--name=value" or "--name" (any argument that starts with '-').
struct OptionWord {
    std::string name;
    bool has_value = false;
    std::string value;
};
OptionWord split_option(const std::string& arg);

template <typename Settings>
const Option<Settings>* find_option(const std::vector<Option<Settings>>& table,
                                    const std::string& name) {
    for (const Option<Settings>& option : table) {
        if (name == option.name)
            return &option;
    }
    return nullptr;
}

// The option's value: after '=', else the next argument (moving `i` on to it).
// False with the message when it is missing, or given to an option that takes none.
bool option_value(const char* argument, const char* needs, const OptionWord& word,
                  const std::vector<std::string>& args, std::size_t& i, std::string& value,
                  std::string& error);

// One option at args[i] through the table: found, its value read and applied.
template <typename Settings>
bool apply_option(const std::vector<Option<Settings>>& table, const std::vector<std::string>& args,
                  std::size_t& i, Settings& settings, std::string& error) {
    OptionWord word = split_option(args[i]);
    const Option<Settings>* option = find_option(table, word.name);
    if (option == nullptr) {
        error = "unknown option " + word.name;
        return false;
    }
    std::string value;
    return option_value(option->argument, option->needs, word, args, i, value, error) &&
           option->apply(settings, value, error);
}

// An option's usage lines: the name and argument, the help beside them from
// column 29 (below them, when they are longer).
std::string option_help(const std::string& shown, const char* help);
template <typename Settings>
std::string usage_lines(const std::vector<Option<Settings>>& table) {
    std::string text;
    for (const Option<Settings>& option : table) {
        if (option.shown != nullptr)
            text += option_help(option.shown, option.help);
        else
            text += option_help(
                std::string(option.name) + (*option.argument == '\0' ? "" : " ") + option.argument,
                option.help);
    }
    return text;
}

}  // namespace qltools

#endif
