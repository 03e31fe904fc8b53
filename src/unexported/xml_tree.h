// XML texts read into a tree with rapidxml, after a scan that bounds their
// nesting: the one XML reader of the library and its tools.
#ifndef QLGATE32_INTERNAL_XML_TREE_H
#define QLGATE32_INTERNAL_XML_TREE_H

#include <cstddef>
#include <memory>
#include <rapidxml.hpp>
#include <string>
#include <string_view>
#include <vector>

namespace qlgate {

using XmlNode = rapidxml::xml_node<char>;

// The deepest nesting of elements that a text may have, its outermost element
// counting 1. rapidxml's parser recurses once per level, so this bounds its
// stack: far above any reply (a gateway reply nests about 10 deep), well within
// a 256 KiB thread stack in every build.
constexpr std::size_t kXmlMaxDepth = 256;

class XmlTree {
  public:
    XmlTree();
    ~XmlTree();
    XmlTree(const XmlTree&) = delete;
    XmlTree& operator=(const XmlTree&) = delete;

    // Reads a copy of `text`. False, and no tree, when the text is not
    // well-formed, holds a zero byte, a document type or a reference that XML
    // does not define, or nests deeper than kXmlMaxDepth. References are
    // replaced (numeric ones by their UTF-8 bytes); other bytes stay as they are.
    bool parse(std::string_view text);

    // The first element of the text, or null.
    const XmlNode* root() const;

  private:
    std::vector<char> text_;  // cut up in place by the parser; the tree points into it
    std::unique_ptr<rapidxml::xml_document<char>> document_;  // 64 KiB pool: not on the stack
};

std::string_view xml_name(const XmlNode& element);

// The element's character data and CDATA sections, joined. White space that
// stands alone between two tags is not kept.
std::string xml_text(const XmlNode& element);

// The element's child elements, in order.
std::vector<const XmlNode*> xml_children(const XmlNode& element);

// Appends the text to `out` with & < > " ' written as entity references
// (`out` a std::string, or a SecretText for a text that holds a secret).
template <typename Text>
void append_xml_escaped(std::string_view text, Text& out) {
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
                break;
        }
    }
}

// The text with & < > " ' written as entity references.
inline std::string xml_escape(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    append_xml_escaped(text, escaped);
    return escaped;
}

}  // namespace qlgate

#endif
