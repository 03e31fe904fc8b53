// Reading the bodies the library posts: form fields, and the batch block of
// quoted CSV lines whose messages are percent-encoded.
#ifndef QLGATE_SIM_FORM_H
#define QLGATE_SIM_FORM_H

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qlsim {

// The fields of an application/x-www-form-urlencoded body, each decoded
// ('+' a blank, %XX its byte). A repeated name keeps its first value. The
// batch block is kept raw here and decoded field by field when it is read.
class Form {
  public:
    explicit Form(const std::string& body);

    bool has(const std::string& name) const { return fields_.count(name) != 0; }
    // The decoded value, or "" when the field is missing.
    std::string get(const std::string& name) const;
    std::optional<std::string> find(const std::string& name) const;
    // The raw batch block, when the body carries one.
    const std::optional<std::string>& batch_data() const { return batch_data_; }

  private:
    std::map<std::string, std::string> fields_;
    std::optional<std::string> batch_data_;
};

struct BatchItem {
    std::string msisdn;   // decoded and trimmed
    std::string message;  // decoded, \" turned back into "
};

struct BatchParse {
    std::vector<BatchItem> items;
    std::string error;  // empty when the block was read
};

// The block as it came in the body: the header line "msisdn,message", then
// one "number","text" line per item, each ended by a line feed. Blank lines
// are skipped; both fields of an item are form-decoded.
BatchParse parse_batch_block(const std::string& block);

// Splits one CSV line into fields; quoted fields may hold commas and doubled
// quotes. False for an unterminated quote.
bool split_csv_line(const std::string& line, std::vector<std::string>& fields);

}  // namespace qlsim

#endif
