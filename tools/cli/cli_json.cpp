/*
 * Builds the tool's JSON output as text. A JsonObject keeps its members' values already encoded:
 * the typed put() calls encode theirs and hand them to put_raw(), and str() then only joins the
 * pieces. Nested objects and arrays are turned into text first, with str() or json_array(), and go
 * in through put_raw(), so whatever is passed there must already be valid JSON.
 */
#include <cstdio>
#include <utility>

#include "cli/cli.h"

namespace qlcli {

std::string json_string(const std::string& text) {
    std::string out = "\"";
    // Unsigned on purpose: as a signed char, a byte such as 0xC3 would be negative, pass the <
    // 0x20 test below and be escaped instead of copied.
    for (unsigned char c : shown_text(text)) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
                    out += escaped;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
    return out + "\"";
}

std::string json_array(const std::vector<std::string>& raw_elements) {
    std::size_t size = 2;
    for (const std::string& element : raw_elements)
        size += element.size() + 1;
    std::string out;
    out.reserve(size);
    out += "[";
    for (std::size_t i = 0; i < raw_elements.size(); ++i) {
        if (i != 0)
            out += ",";
        out += raw_elements[i];
    }
    return out + "]";
}

JsonObject& JsonObject::put(const std::string& key, const std::string& value) {
    return put_raw(key, json_string(value));
}
// Without this overload a string literal would pick the bool one, because that built-in conversion
// beats the one to std::string.
JsonObject& JsonObject::put(const std::string& key, const char* value) {
    return put_raw(key, json_string(value));
}
JsonObject& JsonObject::put(const std::string& key, int64_t value) {
    return put_raw(key, std::to_string(value));
}
JsonObject& JsonObject::put(const std::string& key, bool value) {
    return put_raw(key, value ? "true" : "false");
}
JsonObject& JsonObject::put_raw(const std::string& key, std::string json) {
    // Putting a key again replaces the value at its first position, so a command can refresh its
    // members without producing duplicate keys.
    for (auto& member : members_) {
        if (member.first == key) {
            member.second = std::move(json);
            return *this;
        }
    }
    members_.emplace_back(key, std::move(json));
    return *this;
}

std::string JsonObject::str() const {
    std::size_t size = 2;
    for (const auto& member : members_)
        size += member.first.size() + member.second.size() + 4;
    std::string out;
    out.reserve(size);
    out += "{";
    for (std::size_t i = 0; i < members_.size(); ++i) {
        if (i != 0)
            out += ",";
        out += json_string(members_[i].first);
        out += ":";
        out += members_[i].second;
    }
    out += "}";
    return out;
}

}  // namespace qlcli
