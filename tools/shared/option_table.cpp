/*
 * Splits an argument into name and value, settles where the value comes from, and lays out the
 * help. The word from split_option feeds option_value, which leaves `i` on the last argument it
 * used.
 */
#include "shared/option_table.h"

namespace qltools {
namespace {

constexpr std::size_t kHelpColumn = 29;

}  // namespace

OptionWord split_option(const std::string& arg) {
    OptionWord word;
    std::size_t eq = arg.find('=');
    word.name = arg.substr(0, eq);
    // "--port=80" splits at the first '='; "a=b" stays whole as the name. "--port=" still counts
    // as having a value, an empty one.
    if (eq != std::string::npos && arg.rfind("-", 0) == 0) {
        word.has_value = true;
        word.value = arg.substr(eq + 1);
    } else {
        word.name = arg;
    }
    return word;
}

bool option_value(const char* argument, const char* needs, const OptionWord& word,
                  const std::vector<std::string>& args, std::size_t& i, std::string& value,
                  std::string& error) {
    if (*argument == '\0') {
        if (!word.has_value)
            return true;
        error = word.name + " takes no value";
        return false;
    }
    if (word.has_value) {
        value = word.value;
        return true;
    }
    // The next argument is taken even when it starts with '-'.
    if (i + 1 < args.size()) {
        value = args[++i];
        return true;
    }
    error = word.name + " " + (needs != nullptr ? needs : "needs a value");
    return false;
}

std::string option_help(const std::string& shown, const char* help) {
    if (*help == '\0')
        return std::string();
    std::string head = "  " + shown;
    std::string text = head;
    // Keeps at least one blank before the help: a head of 28 characters gets one, a head of 29
    // puts the help on the next line.
    if (head.size() + 1 > kHelpColumn)
        text += "\n" + std::string(kHelpColumn, ' ');
    else
        text += std::string(kHelpColumn - head.size(), ' ');
    for (const char* p = help; *p != '\0'; ++p) {
        text += *p;
        if (*p == '\n')
            text += std::string(kHelpColumn, ' ');
    }
    return text + "\n";
}

}  // namespace qltools
