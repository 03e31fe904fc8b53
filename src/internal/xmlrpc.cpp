// The XML-RPC request builder and reply readers of the sender-ID listing.
#include "internal/xmlrpc.h"

#include <xmlrpc-c/base.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#include "transport/protocol.h"

namespace qlgate {
namespace {

// These tags are searched for as exact text in the reply, so one with an attribute or a blank
// inside is not found.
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

// A reply's struct has one of two shapes: statusCode, statusMsg and result, or faultCode,
// faultString and results. The list is "result" in one and "results" in the other.
constexpr const char kMemberStatusCode[] = "statusCode";
constexpr const char kMemberStatusMsg[] = "statusMsg";
constexpr const char kMemberResult[] = "result";
constexpr const char kMemberFaultCode[] = "faultCode";
constexpr const char kMemberFaultString[] = "faultString";
constexpr const char kMemberResults[] = "results";

// Doubles are sent in fixed notation: 2.5 goes out as 2.500000, and 0.0000004 as 0.000000.
constexpr int kDoubleFractionDigits = 6;

// ---- error handler -------------------------------------------------------

void report_to_standard_error(const char* report) {
    std::fputs(report, stderr);
    std::fputc('\n', stderr);
}

// Atomic, so that it can be replaced while other threads report. It does not become null, because
// set_xmlrpc_error_handler puts the default in place of a null.
std::atomic<XmlRpcErrorHandler> g_error_handler{&report_to_standard_error};

// ---- xmlrpc-c reader -----------------------------------------------------

struct Env {
    Env() { xmlrpc_env_init(&env); }
    ~Env() { xmlrpc_env_clean(&env); }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    bool failed() const { return env.fault_occurred != 0; }
    xmlrpc_env env;
};

struct ValueRelease {
    void operator()(xmlrpc_value* value) const { xmlrpc_DECREF(value); }
};
using ValuePtr = std::unique_ptr<xmlrpc_value, ValueRelease>;

bool read_text(xmlrpc_value* source, std::string& text) {
    Env env;
    std::size_t length = 0;
    const char* chars = nullptr;
    xmlrpc_read_string_lp(&env.env, source, &length, &chars);
    if (env.failed())
        return false;
    text.assign(chars, length);
    std::free(const_cast<char*>(chars));
    return true;
}

// Nesting is bounded by xmlrpc-c's own nesting limit, so the recursion is too.
bool convert(xmlrpc_value* source, XmlRpcValue& value) {
    Env env;
    switch (xmlrpc_value_type(source)) {
        case XMLRPC_TYPE_INT: {
            int number = 0;
            xmlrpc_read_int(&env.env, source, &number);
            value.type = XmlRpcValue::Type::kInt;
            value.int_value = number;
            break;
        }
        case XMLRPC_TYPE_BOOL: {
            xmlrpc_bool flag = 0;
            xmlrpc_read_bool(&env.env, source, &flag);
            value.type = XmlRpcValue::Type::kBool;
            value.bool_value = flag != 0;
            break;
        }
        case XMLRPC_TYPE_DOUBLE:
            xmlrpc_read_double(&env.env, source, &value.double_value);
            value.type = XmlRpcValue::Type::kDouble;
            break;
        case XMLRPC_TYPE_STRING:
            if (!read_text(source, value.string_value))
                return false;
            value.type = XmlRpcValue::Type::kString;
            break;
        case XMLRPC_TYPE_ARRAY: {
            const int size = xmlrpc_array_size(&env.env, source);
            if (env.failed())
                return false;
            value.type = XmlRpcValue::Type::kArray;
            value.elements.resize(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) {
                xmlrpc_value* raw = nullptr;
                xmlrpc_array_read_item(&env.env, source, static_cast<unsigned int>(i), &raw);
                if (env.failed())
                    return false;
                ValuePtr item(raw);
                if (!convert(item.get(), value.elements[static_cast<std::size_t>(i)])) {
                    return false;
                }
            }
            break;
        }
        case XMLRPC_TYPE_STRUCT: {
            const int size = xmlrpc_struct_size(&env.env, source);
            if (env.failed())
                return false;
            value.type = XmlRpcValue::Type::kStruct;
            value.members.resize(static_cast<std::size_t>(size));
            for (int i = 0; i < size; ++i) {
                xmlrpc_value* raw_key = nullptr;
                xmlrpc_value* raw_value = nullptr;
                xmlrpc_struct_read_member(&env.env, source, static_cast<unsigned int>(i), &raw_key,
                                          &raw_value);
                if (env.failed())
                    return false;
                ValuePtr key(raw_key);
                ValuePtr member(raw_value);
                XmlRpcMember& target = value.members[static_cast<std::size_t>(i)];
                if (!read_text(key.get(), target.name) || !convert(member.get(), target.value)) {
                    return false;
                }
            }
            break;
        }
        default:
            value.type = XmlRpcValue::Type::kOther;  // dates, binary, nil, 64-bit numbers
            break;
    }
    return !env.failed();
}

// The offset may be at most the text's size, as compare throws beyond it. At the size itself the
// rest is empty and no tag matches.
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
    // When the tag does not follow, the offset stays where it was, white space included, so the
    // caller can try another tag from the same place.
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
    // Starts at 1 for the element being measured. "<value>a<value>b</value></value>" goes 1, 2, 1,
    // 0, and the end is the one behind the last tag. A nested "<value/>" matches neither search
    // and leaves the depth alone.
    std::size_t depth = 1;
    std::size_t at = start + open_length;
    // Text content cannot hold '<' unescaped, so the tags can be counted as
    // text. Each search resumes where it left off: one pass over the reply.
    std::size_t open = xml.find(kTagValue, at);
    std::size_t close = xml.find(kTagValueEnd, at);
    while (depth > 0) {
        // The closing tags have run out with an element still open: the reply is cut short.
        if (close == std::string::npos)
            return std::string::npos;
        // Takes whichever tag comes first in the text and then searches again for that kind only;
        // the other position still holds.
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

class XmlrpcCReader final : public XmlRpcValueReader {
  public:
    // xmlrpc-c's one-time set-up; the reader is made once, thread-safely.
    XmlrpcCReader() {
        Env env;
        xmlrpc_init(&env.env);
    }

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

        Env env;
        xmlrpc_value* raw = nullptr;
        xmlrpc_parse_value_xml(&env.env, xml.data() + start, end - start, &raw);
        if (env.failed() || raw == nullptr)
            return false;
        ValuePtr parsed(raw);
        XmlRpcValue result;
        if (!convert(parsed.get(), result))
            return false;
        value = std::move(result);
        return true;
    }
};

// ---- request building ----------------------------------------------------

std::string escape_xml(const std::string& text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '&':
                escaped += "&amp;";
                break;
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '\'':
                escaped += "&apos;";
                break;
            default:
                escaped += c;
                break;
        }
    }
    return escaped;
}

// ---- reply reading -------------------------------------------------------

bool read_int(const XmlRpcValue& value, int32_t& number) {
    // No conversion: a string holding "0" is not taken as a number. On false the caller's variable
    // keeps its old content, on which CXmlRpcResponseList::Parse relies.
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
    // Null stands for a missing member, so callers can pass the result of member() straight on.
    if (list == nullptr || list->type != XmlRpcValue::Type::kArray)
        return false;
    // Every element is checked before the first is appended, so a list with one wrong entry adds
    // nothing.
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
    // The last member of that name wins. The pointer leads into this value and holds only while
    // its members are left unchanged.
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
    static const XmlrpcCReader reader;
    return reader;
}

XmlRpcErrorHandler set_xmlrpc_error_handler(XmlRpcErrorHandler handler) {
    // Gives back the handler that was in force, so a caller can restore it later; null brings back
    // standard error.
    return g_error_handler.exchange(handler != nullptr ? handler : &report_to_standard_error);
}

void report_xmlrpc_error(const std::string& report) {
    // The handler runs on the calling thread, and the text it gets is valid only until it returns.
    g_error_handler.load()(report.c_str());
}

// ---- CXmlRpcRequest ------------------------------------------------------

bool CXmlRpcRequest::SetEndpoint(const std::string& host, int32_t port, const std::string& path,
                                 bool use_https) {
    // Refused before anything is stored, so the earlier endpoint stays. On success only the host,
    // port, scheme and path change; other settings, such as a proxy, are kept.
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
    // Replaces all settings at once, unlike SetEndpoint, and does not check the host.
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
    // XML-RPC's double has no way to write an infinity or a NaN, so no parameter is added for one.
    if (!std::isfinite(value))
        return false;
    // A first pass only measures: in fixed notation a value such as 1e300 takes more than 300
    // digits, too many to guess a buffer for.
    const int length = std::snprintf(nullptr, 0, "%.*f", kDoubleFractionDigits, value);
    if (length < 0)
        return false;
    // One more for the zero that snprintf writes, dropped again by the resize below: 2.5 gives 8
    // characters in a buffer of 9.
    std::string digits(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(digits.data(), digits.size(), "%.*f", kDoubleFractionDigits, value);
    digits.resize(static_cast<std::size_t>(length));
    AddParam("<double>" + digits + "</double>");
    return true;
}

void CXmlRpcRequest::AddString(const std::string& value) {
    AddParam("<string>" + escape_xml(value) + "</string>");
}

void CXmlRpcRequest::AddParam(const std::string& value_element) {
    // XML-RPC parameters have no names, so the order of the Add calls is the order the gateway
    // sees. The argument must already be finished markup.
    params_.push_back("<param><value>" + value_element + "</value></param>");
}

bool CXmlRpcRequest::Call(const std::string& method, std::string& reply_text,
                          ExchangeReply& reply) const {
    std::string document = "<?xml version='1.0'?><methodCall><methodName>";
    document += method;
    document += "</methodName><params>";
    for (const std::string& param : params_)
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
        report_xmlrpc_error(kReportNoMethodResponse + reply);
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
        report_xmlrpc_error(kReportNoParamOrFault + reply);
        return false;
    }
    if (!reader_->read(reply, offset, value)) {
        report_xmlrpc_error(kReportInvalidValue + reply);
        return false;
    }
    return true;
}

// ---- CXmlRpcResponseList -------------------------------------------------

bool CXmlRpcResponseList::Parse(const std::string& reply) {
    // The old entries go first, even if the reply proves unreadable; the status code and message
    // then still hold what the last reply set.
    entries_.clear();
    XmlRpcValue value;
    if (!parseResponse(reply, value))
        return false;

    bool outcome = false;
    // Drops entries that the first shape may already have added before the second one failed.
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
        // A nonzero status leaves the outcome false but keeps its code and message for the caller.
        // So does a zero status without a "result".
        if (status_code_ == 0 && value.has_member(kMemberResult)) {
            if (!append_texts(value.member(kMemberResult), entries_))
                return reject();
            outcome = true;
        }
    }
    // Looked at after the first shape, so a reply with both keeps the fault's code and message.
    if (value.has_member(kMemberFaultCode) && value.has_member(kMemberFaultString)) {
        if (!read_string(*value.member(kMemberFaultString), status_message_))
            return reject();
        if (!read_int(*value.member(kMemberFaultCode), status_code_))
            return reject();
        if (status_code_ == 0) {
            // Unlike "result" above, a missing "results" is an error here: member() gives null and
            // append_texts refuses it.
            if (!append_texts(value.member(kMemberResults), entries_))
                return reject();
            outcome = true;
        }
    }
    return outcome;
}

bool CXmlRpcResponseList::GetFirst(std::string& entry) {
    // One before the first entry, as GetNext moves on before it reads. On an empty list that gives
    // false at once.
    cursor_ = -1;
    return GetNext(entry);
}

bool CXmlRpcResponseList::GetNext(std::string& entry) {
    // Held at the count so that calls past the end cannot overflow it.
    if (cursor_ < GetCount())
        ++cursor_;
    // Past the end the caller's entry keeps its last text, so the return value must be checked.
    if (cursor_ >= GetCount())
        return false;
    entry = entries_[static_cast<std::size_t>(cursor_)];
    return true;
}

int CXmlRpcResponseList::GetCount() const {
    return static_cast<int>(entries_.size());
}

// ---- the listing ---------------------------------------------------------

bool list_sender_ids(ConnectionSettings settings, const std::string& username,
                     const std::string& password, std::vector<std::string>& sender_ids,
                     StatusReply* status) {
    // The settings came by value, so filling in the default port does not show in the caller's
    // copy.
    if (settings.server_port == protocol::kUnsetPort) {
        settings.server_port = protocol::kDefaultPortMessaging;
    }
    CXmlRpcRequest request;
    request.Configure(settings, protocol::kPathXmlRpc);
    // The gateway tells the two strings apart by position alone: the user name goes first.
    request.AddString(username);
    request.AddString(password);

    std::string reply_text;
    ExchangeReply reply;
    if (!request.Call(protocol::kMethodListSenderIds, reply_text, reply)) {
        if (status != nullptr) {
            // An HTTP status explains the failure only if one arrived and it is not OK. A status
            // of 401 is passed on as 401; with status 0 and error code 5 the caller gets 5.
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
            // Added behind whatever the caller's list already holds, without clearing it; empty
            // names are left out.
            if (!entry.empty())
                sender_ids.push_back(entry);
        }
        // True even when no name was added: an empty listing is still a good answer.
        listed = true;
    }
    if (status != nullptr) {
        // Set after a failed Parse too, so the caller sees the gateway's own code and message for
        // a refusal.
        status->code = list.status_code();
        status->text = list.status_message();
    }
    return listed;
}

}  // namespace qlgate
