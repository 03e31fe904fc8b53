// The XML-RPC request builder and reply readers of the sender-ID listing.
#include "unexported/xmlrpc.h"

#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <utility>

#include "transport/protocol.h"
#include "unexported/xml_tree.h"

namespace qlgate {
namespace {

constexpr const char kTagMethodResponse[] = "<methodResponse>";
constexpr const char kTagParams[] = "<params>";
constexpr const char kTagParam[] = "<param>";
constexpr const char kTagFault[] = "<fault>";
constexpr const char kTagValue[] = "<value>";
constexpr const char kTagValueEnd[] = "</value>";
constexpr const char kTagValueEmpty[] = "<value/>";

constexpr const char kReportNoMethodResponse[] =
    "Error in XmlRpcClient::parseResponse: Invalid response - no methodResponse. Response:\n";
constexpr const char kReportNoParamOrFault[] =
    "Error in XmlRpcClient::parseResponse: Invalid response - no param or fault tag. "
    "Response:\n";
constexpr const char kReportInvalidValue[] =
    "Error in XmlRpcClient::parseResponse: Invalid response value. Response:\n";

constexpr const char kMemberStatusCode[] = "statusCode";
constexpr const char kMemberStatusMsg[] = "statusMsg";
constexpr const char kMemberResult[] = "result";
constexpr const char kMemberFaultCode[] = "faultCode";
constexpr const char kMemberFaultString[] = "faultString";
constexpr const char kMemberResults[] = "results";

constexpr int kDoubleFractionDigits = 6;

// A report shows this much of the reply at most (a reply can be of any size).
constexpr std::size_t kReportedReplyLength = 4096;

// ---- error handler -------------------------------------------------------

void report_to_standard_error(const char* report) {
    std::fputs(report, stderr);
    std::fputc('\n', stderr);
}

std::atomic<XmlRpcErrorHandler> g_error_handler{&report_to_standard_error};

void report_with_reply(const char* what, const std::string& reply) {
    std::string report = what;
    if (reply.size() <= kReportedReplyLength) {
        report += reply;
    } else {
        report.append(reply, 0, kReportedReplyLength);
        report += "... (" + std::to_string(reply.size()) + " bytes in all)";
    }
    report_xmlrpc_error(report);
}

// ---- the value reader ----------------------------------------------------

constexpr const char kTypeInt[] = "int";
constexpr const char kTypeI4[] = "i4";
constexpr const char kTypeBoolean[] = "boolean";
constexpr const char kTypeDouble[] = "double";
constexpr const char kTypeString[] = "string";
constexpr const char kTypeArray[] = "array";
constexpr const char kTypeStruct[] = "struct";
constexpr const char kElementValue[] = "value";
constexpr const char kElementData[] = "data";
constexpr const char kElementMember[] = "member";
constexpr const char kElementName[] = "name";
// Read, but not taken apart: nothing in a reply needs them.
constexpr const char* const kOtherTypes[] = {"i8",    "ex:i8", "nil", "ex:nil", "dateTime.iso8601",
                                             "base64"};

bool starts_with_at(const std::string& text, std::size_t offset, const char* tag) {
    return text.compare(offset, std::char_traits<char>::length(tag), tag) == 0;
}

std::size_t skip_white_space(const std::string& text, std::size_t offset) {
    while (offset < text.size() && (text[offset] == ' ' || text[offset] == '\t' ||
                                    text[offset] == '\r' || text[offset] == '\n')) {
        ++offset;
    }
    return offset;
}

// True and moves past `tag` when it follows (after white space).
bool next_tag_is(const std::string& text, std::size_t& offset, const char* tag) {
    const std::size_t at = skip_white_space(text, offset);
    if (!starts_with_at(text, at, tag))
        return false;
    offset = at + std::char_traits<char>::length(tag);
    return true;
}

// The end (one past "</value>") of the value element opening at `start`, or npos.
std::size_t value_element_end(const std::string& xml, std::size_t start) {
    const std::size_t open_length = std::char_traits<char>::length(kTagValue);
    const std::size_t close_length = std::char_traits<char>::length(kTagValueEnd);
    std::size_t depth = 1;
    std::size_t at = start + open_length;
    // Text content cannot hold '<' unescaped, so the tags can be counted as
    // text. Each search resumes where it left off: one pass over the reply.
    std::size_t open = xml.find(kTagValue, at);
    std::size_t close = xml.find(kTagValueEnd, at);
    while (depth > 0) {
        if (close == std::string::npos)
            return std::string::npos;
        if (open != std::string::npos && open < close) {
            ++depth;
            at = open + open_length;
            open = xml.find(kTagValue, at);
        } else {
            --depth;
            at = close + close_length;
            close = xml.find(kTagValueEnd, at);
        }
    }
    return at;
}

// XML-RPC's <int>: a sign, decimal digits and nothing else, within 32 bits.
bool parse_int(const std::string& text, int32_t& number) {
    std::size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (!text.empty() && (text[0] == '-' || text[0] == '+'))
        ++at;
    if (at == text.size())
        return false;
    const int64_t limit = negative ? -static_cast<int64_t>(INT32_MIN) : INT32_MAX;
    int64_t magnitude = 0;
    for (; at < text.size(); ++at) {
        if (text[at] < '0' || text[at] > '9')
            return false;
        magnitude = magnitude * 10 + (text[at] - '0');
        if (magnitude > limit)
            return false;
    }
    number = static_cast<int32_t>(negative ? -magnitude : magnitude);
    return true;
}

// A decimal number with an optional sign, fraction and exponent, finite.
bool parse_double(const std::string& text, double& number) {
    // Decimal notation only: from_chars alone would take "inf" and "nan" too.
    if (text.empty() || text.find_first_not_of("0123456789.eE+-") != std::string::npos)
        return false;
    const char* first = text.data();
    const char* const last = first + text.size();
    if (*first == '+' && ++first != last && *first == '-')
        return false;  // from_chars takes a '-' only
    double parsed = 0.0;
    const std::from_chars_result result =
        std::from_chars(first, last, parsed, std::chars_format::general);
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(parsed))
        return false;
    number = parsed;
    return true;
}

// One <value> element and what it holds; each level of recursion is three
// levels of elements, bounded by the tree's depth.
bool convert(const XmlNode& value_element, XmlRpcValue& value) {
    const std::vector<const XmlNode*> children = xml_children(value_element);
    if (children.empty()) {  // no type: a string
        value.type = XmlRpcValue::Type::kString;
        value.string_value = xml_text(value_element);
        return true;
    }
    if (children.size() != 1)
        return false;
    const XmlNode& typed = *children[0];
    const std::string_view type = xml_name(typed);
    const std::vector<const XmlNode*> parts = xml_children(typed);

    if (type == kTypeArray) {
        if (parts.size() != 1 || xml_name(*parts[0]) != kElementData)
            return false;
        value.type = XmlRpcValue::Type::kArray;
        for (const XmlNode* element : xml_children(*parts[0])) {
            if (xml_name(*element) != kElementValue)
                return false;
            value.elements.emplace_back();
            if (!convert(*element, value.elements.back()))
                return false;
        }
        return true;
    }
    if (type == kTypeStruct) {
        value.type = XmlRpcValue::Type::kStruct;
        for (const XmlNode* member : parts) {
            const std::vector<const XmlNode*> pair = xml_children(*member);
            if (xml_name(*member) != kElementMember || pair.size() != 2)
                return false;
            const bool name_first = xml_name(*pair[0]) == kElementName;
            const XmlNode& name = *pair[name_first ? 0 : 1];
            const XmlNode& member_value = *pair[name_first ? 1 : 0];
            if (xml_name(name) != kElementName || xml_name(member_value) != kElementValue ||
                xml_children(name).size() != 0) {
                return false;
            }
            value.members.push_back(XmlRpcMember{xml_text(name), XmlRpcValue()});
            if (!convert(member_value, value.members.back().value))
                return false;
        }
        return true;
    }

    if (!parts.empty())  // a scalar holds text only
        return false;
    const std::string text = xml_text(typed);
    if (type == kTypeString) {
        value.type = XmlRpcValue::Type::kString;
        value.string_value = text;
        return true;
    }
    if (type == kTypeInt || type == kTypeI4) {
        value.type = XmlRpcValue::Type::kInt;
        return parse_int(text, value.int_value);
    }
    if (type == kTypeBoolean) {
        value.type = XmlRpcValue::Type::kBool;
        value.bool_value = text == "1";
        return text == "0" || text == "1";
    }
    if (type == kTypeDouble) {
        value.type = XmlRpcValue::Type::kDouble;
        return parse_double(text, value.double_value);
    }
    for (const char* other : kOtherTypes) {
        if (type == other) {
            value.type = XmlRpcValue::Type::kOther;
            return true;
        }
    }
    return false;
}

class RapidXmlReader final : public XmlRpcValueReader {
  public:
    bool read(const std::string& xml, std::size_t offset, XmlRpcValue& value) const override {
        const std::size_t start = skip_white_space(xml, offset);
        std::size_t end = std::string::npos;
        if (starts_with_at(xml, start, kTagValueEmpty)) {
            end = start + std::char_traits<char>::length(kTagValueEmpty);
        } else if (starts_with_at(xml, start, kTagValue)) {
            end = value_element_end(xml, start);
        }
        if (end == std::string::npos)
            return false;

        XmlTree tree;
        if (!tree.parse(std::string_view(xml).substr(start, end - start)))
            return false;
        const XmlNode* root = tree.root();
        if (root == nullptr || xml_name(*root) != kElementValue || root->next_sibling() != nullptr)
            return false;
        XmlRpcValue result;
        if (!convert(*root, result))
            return false;
        value = std::move(result);
        return true;
    }
};

// ---- reply reading -------------------------------------------------------

bool read_int(const XmlRpcValue& value, int32_t& number) {
    if (value.type != XmlRpcValue::Type::kInt)
        return false;
    number = value.int_value;
    return true;
}

bool read_string(const XmlRpcValue& value, std::string& text) {
    if (value.type != XmlRpcValue::Type::kString)
        return false;
    text = value.string_value;
    return true;
}

// Appends an array of texts; nothing when it is not one.
bool append_texts(const XmlRpcValue* list, std::vector<std::string>& entries) {
    if (list == nullptr || list->type != XmlRpcValue::Type::kArray)
        return false;
    for (const XmlRpcValue& element : list->elements) {
        if (element.type != XmlRpcValue::Type::kString)
            return false;
    }
    for (const XmlRpcValue& element : list->elements)
        entries.push_back(element.string_value);
    return true;
}

}  // namespace

// ---- XmlRpcValue ---------------------------------------------------------

const XmlRpcValue* XmlRpcValue::member(const std::string& name) const {
    if (type != Type::kStruct)
        return nullptr;
    const XmlRpcValue* found = nullptr;
    for (const XmlRpcMember& entry : members) {
        if (entry.name == name)
            found = &entry.value;
    }
    return found;
}

const XmlRpcValueReader& default_xmlrpc_value_reader() {
    static const RapidXmlReader reader;
    return reader;
}

XmlRpcErrorHandler set_xmlrpc_error_handler(XmlRpcErrorHandler handler) {
    return g_error_handler.exchange(handler != nullptr ? handler : &report_to_standard_error);
}

void report_xmlrpc_error(const std::string& report) {
    g_error_handler.load()(report.c_str());
}

// ---- CXmlRpcRequest ------------------------------------------------------

bool CXmlRpcRequest::SetEndpoint(const std::string& host, int32_t port, const std::string& path,
                                 bool use_https) {
    if (host.empty() || path.empty())
        return false;
    settings_.server_host = host;
    settings_.server_port = port;
    settings_.use_https = use_https ? 1 : 0;
    path_ = path;
    return true;
}

bool CXmlRpcRequest::Configure(const ConnectionSettings& settings, const std::string& path) {
    if (path.empty())
        return false;
    settings_ = settings;
    path_ = path;
    return true;
}

void CXmlRpcRequest::AddBool(bool value) {
    AddParam(value ? "<boolean>1</boolean>" : "<boolean>0</boolean>");
}

void CXmlRpcRequest::AddInt(int32_t value) {
    AddParam("<int>" + std::to_string(value) + "</int>");
}

bool CXmlRpcRequest::AddDouble(double value) {
    if (!std::isfinite(value))
        return false;
    const int length = std::snprintf(nullptr, 0, "%.*f", kDoubleFractionDigits, value);
    if (length < 0)
        return false;
    std::string digits(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), "%.*f", kDoubleFractionDigits, value);
    digits.resize(static_cast<std::size_t>(length));
    AddParam("<double>" + digits + "</double>");
    return true;
}

void CXmlRpcRequest::AddString(std::string_view value) {
    // Built in place: the value may be the password, which no unwiped buffer may hold.
    SecretText element = "<string>";
    append_xml_escaped(value, element);
    element += "</string>";
    AddParam(element);
}

void CXmlRpcRequest::AddParam(std::string_view value_element) {
    SecretText param = "<param><value>";
    param += value_element;
    param += "</value></param>";
    params_.push_back(std::move(param));
}

bool CXmlRpcRequest::Call(const std::string& method, std::string& reply_text,
                          ExchangeReply& reply) const {
    // Moved into the request, not copied, and wiped: the params hold the password.
    SecretText document = "<?xml version='1.0'?><methodCall><methodName>";
    document += method;
    document += "</methodName><params>";
    for (const SecretText& param : params_)
        document += param;
    document += "</params></methodCall>";

    FormRequest request{std::move(document), path_};
    if (!post_form(settings_, request, reply))
        return false;
    reply_text = reply.text;
    return true;
}

// ---- CXmlRpcResponse -----------------------------------------------------

bool CXmlRpcResponse::parseResponse(const std::string& reply, XmlRpcValue& value) const {
    std::size_t offset = reply.find(kTagMethodResponse);
    if (offset == std::string::npos) {
        report_with_reply(kReportNoMethodResponse, reply);
        return false;
    }
    offset += std::char_traits<char>::length(kTagMethodResponse);
    // <fault> stands where <params> would: a <params> without its <param>
    // leaves the offset alone.
    std::size_t after_params = offset;
    const bool params =
        next_tag_is(reply, after_params, kTagParams) && next_tag_is(reply, after_params, kTagParam);
    if (params) {
        offset = after_params;
    } else if (!next_tag_is(reply, offset, kTagFault)) {
        report_with_reply(kReportNoParamOrFault, reply);
        return false;
    }
    if (!reader_->read(reply, offset, value)) {
        report_with_reply(kReportInvalidValue, reply);
        return false;
    }
    return true;
}

// ---- CXmlRpcResponseList -------------------------------------------------

bool CXmlRpcResponseList::Parse(const std::string& reply) {
    entries_.clear();
    XmlRpcValue value;
    if (!parseResponse(reply, value))
        return false;

    bool outcome = false;
    auto reject = [this] {
        entries_.clear();
        return false;
    };
    // The message is taken before the code, so a code of the wrong type
    // leaves the message of this reply with the code of the last one.
    if (value.has_member(kMemberStatusCode) && value.has_member(kMemberStatusMsg)) {
        if (!read_string(*value.member(kMemberStatusMsg), status_message_))
            return reject();
        if (!read_int(*value.member(kMemberStatusCode), status_code_))
            return reject();
        if (status_code_ == 0 && value.has_member(kMemberResult)) {
            if (!append_texts(value.member(kMemberResult), entries_))
                return reject();
            outcome = true;
        }
    }
    if (value.has_member(kMemberFaultCode) && value.has_member(kMemberFaultString)) {
        if (!read_string(*value.member(kMemberFaultString), status_message_))
            return reject();
        if (!read_int(*value.member(kMemberFaultCode), status_code_))
            return reject();
        if (status_code_ == 0) {
            if (!append_texts(value.member(kMemberResults), entries_))
                return reject();
            outcome = true;
        }
    }
    return outcome;
}

bool CXmlRpcResponseList::GetFirst(std::string& entry) {
    cursor_ = -1;
    return GetNext(entry);
}

bool CXmlRpcResponseList::GetNext(std::string& entry) {
    // Held at the count so that calls past the end cannot overflow it.
    if (cursor_ < GetCount())
        ++cursor_;
    if (cursor_ >= GetCount())
        return false;
    entry = entries_[static_cast<std::size_t>(cursor_)];
    return true;
}

int CXmlRpcResponseList::GetCount() const {
    return static_cast<int>(entries_.size());
}

// ---- the listing ---------------------------------------------------------

bool list_sender_ids(ConnectionSettings settings, std::string_view username,
                     std::string_view password, std::vector<std::string>& sender_ids,
                     StatusReply* status) {
    if (settings.server_port == protocol::kUnsetPort) {
        settings.server_port = protocol::kDefaultPortMessaging;
    }
    CXmlRpcRequest request;
    request.Configure(settings, protocol::kPathXmlRpc);
    request.AddString(username);
    request.AddString(password);

    std::string reply_text;
    ExchangeReply reply;
    if (!request.Call(protocol::kMethodListSenderIds, reply_text, reply)) {
        if (status != nullptr) {
            const bool usable_status =
                reply.http_status != protocol::kStatusOk && reply.http_status != 0;
            status->code = usable_status ? reply.http_status : reply.error_code;
            status->text = reply.text;
        }
        return false;
    }

    CXmlRpcResponseList list;
    bool listed = false;
    if (list.Parse(reply_text)) {
        std::string entry;
        for (bool more = list.GetFirst(entry); more; more = list.GetNext(entry)) {
            if (!entry.empty())
                sender_ids.push_back(entry);
        }
        listed = true;
    }
    if (status != nullptr) {
        status->code = list.status_code();
        status->text = list.status_message();
    }
    return listed;
}

}  // namespace qlgate
