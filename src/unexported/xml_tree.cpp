// XML texts read into a tree with rapidxml, after a scan that bounds their
// nesting.
#include "unexported/xml_tree.h"

#include <cstdint>

namespace qlgate {
namespace {

constexpr std::string_view::size_type npos = std::string_view::npos;

// Closing tags must match their element; nodes keep their values unchanged.
constexpr int kParseFlags =
    rapidxml::parse_validate_closing_tags | rapidxml::parse_no_element_values;

constexpr std::uint32_t kLastCodePoint = 0x10FFFF;

// The character classes of rapidxml's own tables, so that the scan splits the
// text into tags exactly where the parser will.
bool is_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}
bool is_name_char(char c) {
    return c != '\0' && !is_space(c) && c != '/' && c != '>' && c != '?';
}
bool is_attribute_name_char(char c) {
    return is_name_char(c) && c != '!' && c != '<' && c != '=';
}

// What XML allows a character reference to name.
bool is_xml_char(std::uint32_t code) {
    return code == 0x9 || code == 0xA || code == 0xD || (code >= 0x20 && code <= 0xD7FF) ||
           (code >= 0xE000 && code <= 0xFFFD) || code >= 0x10000;
}

int digit_value(char c, int base) {
    int value = base;
    if (c >= '0' && c <= '9') {
        value = c - '0';
    } else if (c >= 'a' && c <= 'f') {
        value = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
        value = c - 'A' + 10;
    }
    return value < base ? value : -1;
}

// "#65" or "#x41" (what stands between '&' and ';').
bool is_character_reference(std::string_view name) {
    if (name.size() < 2 || name[0] != '#')
        return false;
    const int base = name[1] == 'x' ? 16 : 10;
    const std::string_view digits = name.substr(base == 16 ? 2 : 1);
    if (digits.empty())
        return false;
    std::uint32_t code = 0;
    for (char c : digits) {
        const int digit = digit_value(c, base);
        if (digit < 0)
            return false;
        code = code * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
        if (code > kLastCodePoint)  // also keeps the sum from wrapping
            return false;
    }
    return is_xml_char(code);
}

// True when every '&' of the text starts one of XML's five entities or a
// character reference to a character XML allows (rapidxml would keep others
// as they stand, and wrap long numbers).
bool references_are_valid(std::string_view text) {
    for (std::size_t amp = text.find('&'); amp != npos; amp = text.find('&', amp + 1)) {
        std::size_t end = amp + 1;
        while (end < text.size() && text[end] != ';' && text[end] != '&')
            ++end;
        if (end == text.size() || text[end] != ';')
            return false;
        const std::string_view name = text.substr(amp + 1, end - amp - 1);
        if (name != "amp" && name != "lt" && name != "gt" && name != "quot" && name != "apos" &&
            !is_character_reference(name)) {
            return false;
        }
    }
    return true;
}

// Walks the text the way rapidxml's parser will, without recursion, and says
// whether the parser may be given it.
class MarkupScan {
  public:
    explicit MarkupScan(std::string_view text) : text_(text) {}

    bool acceptable() {
        if (text_.find('\0') != npos)  // the parser would take it for the end
            return false;
        while (at_ < text_.size()) {
            const std::size_t open = text_.find('<', at_);
            if (!references_are_valid(text_.substr(at_, open - at_)))
                return false;
            if (open == npos)
                break;
            at_ = open + 1;
            if (!markup())
                return false;
        }
        return depth_ == 0;
    }

  private:
    bool follows(std::string_view what) const { return text_.compare(at_, what.size(), what) == 0; }

    bool skip_past(std::string_view end) {
        const std::size_t found = text_.find(end, at_);
        if (found == npos)
            return false;
        at_ = found + end.size();
        return true;
    }

    void skip_spaces() {
        while (at_ < text_.size() && is_space(text_[at_]))
            ++at_;
    }

    char current() const { return at_ < text_.size() ? text_[at_] : '\0'; }

    // After a '<'.
    bool markup() {
        if (follows("/")) {
            if (depth_ == 0)
                return false;
            --depth_;
            return skip_past(">");
        }
        if (follows("?"))
            return skip_past("?>");
        if (follows("!--")) {
            at_ += 3;
            return skip_past("-->");
        }
        if (follows("![CDATA[")) {
            at_ += 8;
            return skip_past("]]>");
        }
        if (follows("!"))  // a document type or declaration: no reply has one
            return false;
        return start_tag();
    }

    bool start_tag() {
        if (++depth_ > kXmlMaxDepth)
            return false;
        const std::size_t name = at_;
        while (is_name_char(current()))
            ++at_;
        if (at_ == name)
            return false;
        skip_spaces();
        while (is_attribute_name_char(current())) {
            while (is_attribute_name_char(current()))
                ++at_;
            skip_spaces();
            if (current() != '=')
                return false;
            ++at_;
            skip_spaces();
            const char quote = current();
            if (quote != '"' && quote != '\'')
                return false;
            const std::size_t value = at_ + 1;
            const std::size_t end = text_.find(quote, value);
            if (end == npos || !references_are_valid(text_.substr(value, end - value)))
                return false;
            at_ = end + 1;
            skip_spaces();
        }
        if (follows(">")) {
            ++at_;
            return true;
        }
        if (follows("/>")) {
            at_ += 2;
            --depth_;
            return true;
        }
        return false;
    }

    std::string_view text_;
    std::size_t at_ = 0;
    std::size_t depth_ = 0;
};

}  // namespace

XmlTree::XmlTree() = default;
XmlTree::~XmlTree() = default;

bool XmlTree::parse(std::string_view text) {
    document_.reset();
    text_.clear();
    if (!MarkupScan(text).acceptable())
        return false;
    text_.assign(text.begin(), text.end());
    text_.push_back('\0');  // the parser reads up to a zero
    auto document = std::make_unique<rapidxml::xml_document<char>>();
    try {
        document->parse<kParseFlags>(text_.data());
    } catch (const rapidxml::parse_error&) {
        return false;
    }
    document_ = std::move(document);
    return true;
}

const XmlNode* XmlTree::root() const {
    return document_ != nullptr ? document_->first_node() : nullptr;
}

std::string_view xml_name(const XmlNode& element) {
    return std::string_view(element.name(), element.name_size());
}

std::string xml_text(const XmlNode& element) {
    std::string text;
    for (const XmlNode* node = element.first_node(); node != nullptr; node = node->next_sibling()) {
        if (node->type() == rapidxml::node_data || node->type() == rapidxml::node_cdata)
            text.append(node->value(), node->value_size());
    }
    return text;
}

std::vector<const XmlNode*> xml_children(const XmlNode& element) {
    std::vector<const XmlNode*> children;
    for (const XmlNode* node = element.first_node(); node != nullptr; node = node->next_sibling()) {
        if (node->type() == rapidxml::node_element)
            children.push_back(node);
    }
    return children;
}

}  // namespace qlgate
