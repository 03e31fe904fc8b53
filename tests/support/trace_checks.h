// Checks of an exchange trace file, shared by the Linux suite and the DLL's
// suite under Wine: every line parses field by field, no password shows in
// any form, and message texts and numbers show only when content is on.
#ifndef QLGATE32_TESTS_TRACE_CHECKS_H
#define QLGATE32_TESTS_TRACE_CHECKS_H

#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace qlgate::test {

// Every form a password takes that must not reach a trace: as it stands,
// form-encoded (both encodings of a blank), as the trace escapes it, and
// each run of six or more letters and digits in it.
inline std::vector<std::string> password_forms(const std::vector<std::string>& passwords) {
    std::vector<std::string> forms;
    for (const std::string& password : passwords) {
        std::string plus;
        std::string percent;
        std::string escaped;
        for (unsigned char c : password) {
            const bool plain = std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
            char code[8];
            std::snprintf(code, sizeof code, "%%%02X", c);
            plus += plain ? std::string(1, static_cast<char>(c)) : c == ' ' ? "+" : code;
            percent += plain ? std::string(1, static_cast<char>(c)) : code;
            escaped += c == ' ' ? std::string("\\x20") : std::string(1, static_cast<char>(c));
        }
        forms.insert(forms.end(), {password, plus, percent, escaped});
        const std::regex pieces("[A-Za-z0-9]{6,}");
        for (std::sregex_iterator it(password.begin(), password.end(), pieces), end; it != end;
             ++it) {
            forms.push_back(it->str());
        }
    }
    return forms;
}

// One line of the trace, each field by its own rule.
inline const std::regex& trace_line_pattern() {
    static const std::regex pattern(
        R"(time=\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z)"
        R"( pid=\d+ tid=\d+)"
        R"( export=(smsapi_getcredits|smsapi_sendsms|smsapi_sendbatch|smsapi_getreport|smsapi_getinbox))"
        R"( route=(direct|proxy:[!-~]+:\d+))"
        R"( scheme=http host=[!-~]+ port=\d+ path=/[!-~]*)"
        R"(( form\.[a-z_]+=[!-~]*)+)"
        R"( status=\d+ reply_bytes=\d+ reply_line=[!-~]*)"
        R"( elapsed_ms=\d+ result=-?\d+ error=\d+)");
    return pattern;
}

// The form fields of a line, by name, in order.
inline std::vector<std::pair<std::string, std::string>> trace_fields(const std::string& line) {
    std::vector<std::pair<std::string, std::string>> fields;
    const std::regex field(R"( form\.([a-z_]+)=([!-~]*))");
    for (std::sregex_iterator it(line.begin(), line.end(), field), end; it != end; ++it)
        fields.emplace_back((*it)[1].str(), (*it)[2].str());
    return fields;
}

// What the calls sent, and how the trace shows it without content.
struct TracedContent {
    std::string message;              // the message field as sent (encoded)
    std::string message_masked;       // "[len=N]"
    std::string number;               // the msisdn field
    std::string number_masked;        // "********123"
    std::vector<std::string> hidden;  // what shows only with content (texts, numbers)
};

// The whole file: `lines` lines, each parsed, each with a masked password;
// none of `forbidden` anywhere; the content as the setting says.
inline void expect_trace(const std::string& text, std::size_t lines, bool content,
                         const std::vector<std::string>& forbidden, const TracedContent& sent) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream in(text);
    std::size_t count = 0;
    for (std::string line; std::getline(in, line); ++count) {
        ASSERT_TRUE(std::regex_match(line, trace_line_pattern())) << line;
        bool password = false;
        for (const auto& [name, value] : trace_fields(line)) {
            if (name == "password") {
                EXPECT_EQ(value, "********") << line;
                password = true;
            } else if (name == "message") {
                EXPECT_EQ(value, content ? sent.message : sent.message_masked) << line;
            } else if (name == "msisdn") {
                EXPECT_EQ(value, content ? sent.number : sent.number_masked) << line;
            }
        }
        EXPECT_TRUE(password) << line;
    }
    EXPECT_EQ(count, lines);
    for (const std::string& form : forbidden)
        EXPECT_EQ(text.find(form), std::string::npos) << form;
    for (const std::string& shown : sent.hidden)
        EXPECT_EQ(text.find(shown) != std::string::npos, content) << shown;
}

}  // namespace qlgate::test

#endif
