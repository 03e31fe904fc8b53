#include "sim/sim_form.h"

#include "shared/form_encode.h"
#include "shared/trim.h"

namespace qlsim {
namespace {

using qltools::percent_decode;
using qltools::trim;

constexpr char kBatchField[] = "batch_data";
constexpr char kBatchHeader[] = "msisdn,message";

// Drops a backslash that stands right before a quote and keeps other backslashes: \"hi\" becomes
// "hi", while a\b stays.
std::string unescape_quotes(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == '"')
            continue;
        out += text[i];
    }
    return out;
}

}  // namespace

Form::Form(const std::string& body) {
    std::size_t start = 0;
    // After the last pair start is one past the end, which stops the loop. An empty body or a
    // trailing & yields one empty pair, skipped below.
    while (start <= body.size()) {
        std::size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        std::string pair = body.substr(start, end - start);
        start = end + 1;
        if (pair.empty())
            continue;
        // The first = divides the pair, so a=b=c is a with the value b=c. Without one, the whole
        // pair is the name and the value is empty.
        std::size_t eq = pair.find('=');
        std::string name = percent_decode(pair.substr(0, eq), true);
        std::string value = eq == std::string::npos ? std::string() : pair.substr(eq + 1);
        if (name == kBatchField) {
            // Decoded field by field when it is read: a decoded line feed or
            // quote inside a message must not end its line or its field.
            if (!batch_data_)
                batch_data_ = std::move(value);
            continue;
        }
        // emplace leaves an existing entry alone, which keeps the first of repeated names.
        fields_.emplace(std::move(name), percent_decode(value, true));
    }
}

std::string Form::get(const std::string& name) const {
    auto it = fields_.find(name);
    return it == fields_.end() ? std::string() : it->second;
}

std::optional<std::string> Form::find(const std::string& name) const {
    auto it = fields_.find(name);
    if (it == fields_.end())
        return std::nullopt;
    return it->second;
}

// Walks the line once, switching in and out of quotes: "a,b","say ""x""" gives the fields a,b and
// say "x".
bool split_csv_line(const std::string& line, std::vector<std::string>& fields) {
    fields.clear();
    std::string field;
    bool quoted = false;
    bool in_quotes = false;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (in_quotes) {
            if (c == '"') {
                if (i + 1 < line.size() && line[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    in_quotes = false;
                }
            } else {
                field += c;
            }
        } else if (c == '"' && field.empty() && !quoted) {
            in_quotes = true;
            quoted = true;
        } else if (c == ',') {
            fields.push_back(std::move(field));
            // A moved-from string has no fixed content, so it is cleared before the next field.
            field.clear();
            quoted = false;
        } else {
            field += c;
        }
    }
    if (in_quotes)
        return false;
    // No comma follows the last field, so it is added here; an empty line gives one empty field.
    fields.push_back(std::move(field));
    return true;
}

BatchParse parse_batch_block(const std::string& block) {
    BatchParse result;
    std::size_t start = 0;
    int line_number = 0;
    bool header_seen = false;
    while (start < block.size()) {
        std::size_t end = block.find('\n', start);
        if (end == std::string::npos)
            end = block.size();
        std::string line = block.substr(start, end - start);
        start = end + 1;
        // Blank lines and the header count too, so the number in an error fits the block as it was
        // sent.
        ++line_number;
        // Lines ended by CR LF are read as well.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty())
            continue;
        if (!header_seen) {
            // Compared before any decoding, so the header must arrive unencoded and exactly as
            // spelled.
            if (line != kBatchHeader) {
                result.error = "batch_data must start with the line msisdn,message";
                return result;
            }
            header_seen = true;
            continue;
        }
        std::vector<std::string> fields;
        if (!split_csv_line(line, fields) || fields.size() != 2) {
            result.error =
                "batch_data line " + std::to_string(line_number) + " is not \"msisdn\",\"message\"";
            return result;
        }
        // Numbers are trimmed as in a msisdn list: a bare '+' decodes to a blank.
        result.items.push_back(BatchItem{trim(percent_decode(fields[0], true)),
                                         unescape_quotes(percent_decode(fields[1], true))});
    }
    // Reached without a header only when the block is empty or all blank lines; a header alone is
    // valid and gives no items.
    if (!header_seen)
        result.error = "batch_data is empty";
    return result;
}

}  // namespace qlsim
