/*
 * Turns one XML-RPC request document into a complete XML reply plus a short note on the outcome.
 * The parsed tree is checked in stages: call envelope, method name, then parameters; the first
 * stage that fails ends the work with a fault. Only a call that passes them all reaches the
 * gateway, whose status then decides between a list of IDs and a bare status. The small string
 * builders nest inside one another to form the reply, so text from outside is escaped at a single
 * point, where a string value is made.
 */
#include "sim/sim_xmlrpc.h"

#include <string_view>
#include <vector>

#include "qlgate32_tools.h"

namespace qlsim {
namespace {

using qlgate::XmlNode;

constexpr char kStatusOkMessage[] = "OK";

// The fault codes that XML-RPC servers commonly agree on.
constexpr int kFaultParseError = -503;
constexpr int kFaultNoSuchMethod = -506;
constexpr int kFaultTypeError = -501;

constexpr char kDocumentStart[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<methodResponse>\r\n";
constexpr char kDocumentEnd[] = "</methodResponse>\r\n";

std::string int_value(int32_t number) {
    return "<value><i4>" + std::to_string(number) + "</i4></value>";
}

std::string string_value(std::string_view text) {
    return "<value><string>" + qlgate::xml_escape(text) + "</string></value>";
}

std::string member(const char* name, const std::string& value) {
    return "<member><name>" + std::string(name) + "</name>\r\n" + value + "</member>\r\n";
}

std::string fault(int code, const std::string& message) {
    // The std::string in the middle is needed: two character arrays cannot be joined with +.
    return kDocumentStart + std::string("<fault>\r\n<value><struct>\r\n") +
           member("faultCode", int_value(code)) + member("faultString", string_value(message)) +
           "</struct></value>\r\n</fault>\r\n" + kDocumentEnd;
}

std::string status_response(int32_t code, const std::string& message,
                            const std::vector<std::string>* ids) {
    std::string members =
        member("statusCode", int_value(code)) + member("statusMsg", string_value(message));
    // Null leaves the result member out altogether, while an empty list still gives a result
    // holding an empty array.
    if (ids != nullptr) {
        std::string array = "<value><array><data>\r\n";
        for (const std::string& id : *ids)
            array += string_value(id) + "\r\n";
        members += member("result", array + "</data></array></value>");
    }
    return kDocumentStart + std::string("<params>\r\n<param><value><struct>\r\n") + members +
           "</struct></value></param>\r\n</params>\r\n" + kDocumentEnd;
}

// Gives null when there is no child, more than one, or a single one of another name, so callers
// need just one test.
const XmlNode* only_child(const XmlNode& element, std::string_view name) {
    const std::vector<const XmlNode*> children = qlgate::xml_children(element);
    return children.size() == 1 && qlgate::xml_name(*children[0]) == name ? children[0] : nullptr;
}

// A <param> holding a string (a value without a type is one too).
bool string_param(const XmlNode& param, std::string& out) {
    const XmlNode* value = only_child(param, "value");
    if (qlgate::xml_name(param) != "param" || value == nullptr)
        return false;
    const std::vector<const XmlNode*> typed = qlgate::xml_children(*value);
    if (typed.empty()) {
        out = qlgate::xml_text(*value);
        return true;
    }
    if (typed.size() != 1 || qlgate::xml_name(*typed[0]) != "string" ||
        !qlgate::xml_children(*typed[0]).empty()) {
        return false;
    }
    out = qlgate::xml_text(*typed[0]);
    return true;
}

}  // namespace

Answer answer_xmlrpc(Gateway& gateway, const std::string& document) {
    Answer answer;
    // Returns a copy of the answer as filled in so far, so a username already read goes out with
    // the fault.
    auto fail = [&](int code, const std::string& message) {
        answer.reply = fault(code, message);
        answer.note = "fault " + std::to_string(code) + ": " + message;
        return answer;
    };
    qlgate::XmlTree tree;
    const XmlNode* call = tree.parse(document) ? tree.root() : nullptr;
    const XmlNode* method = nullptr;
    std::vector<const XmlNode*> params;
    if (call != nullptr && qlgate::xml_name(*call) == "methodCall") {
        // Parts may come in either order and unknown ones are skipped; if one is repeated, the
        // last wins.
        for (const XmlNode* part : qlgate::xml_children(*call)) {
            if (qlgate::xml_name(*part) == "methodName") {
                method = part;
            } else if (qlgate::xml_name(*part) == "params") {
                params = qlgate::xml_children(*part);
            }
        }
    }
    if (method == nullptr)
        return fail(kFaultParseError, "not an XML-RPC method call");
    const std::string method_name = qlgate::xml_text(*method);

    if (method_name != qlgate::protocol::kMethodListSenderIds) {
        return fail(kFaultNoSuchMethod, "no such method '" + method_name + "'");
    }
    std::string password;
    // The count is tested first because the indexing after it relies on two entries. The username
    // is stored before the password is checked.
    if (params.size() != 2 || !string_param(*params[0], answer.username) ||
        !string_param(*params[1], password)) {
        return fail(kFaultTypeError, method_name + " takes two strings: username, password");
    }
    Gateway::SenderIds result = gateway.sender_ids(answer.username, password);
    // A refusal by the gateway is a normal response with a nonzero statusCode, not a fault.
    if (result.status != 0) {
        answer.reply = status_response(result.status, qlgate::status_text(result.status), nullptr);
    } else {
        answer.reply = status_response(0, kStatusOkMessage, &result.ids);
    }
    answer.note = method_name + ": statusCode " + std::to_string(result.status) + ", " +
                  std::to_string(result.ids.size()) + " sender IDs";
    return answer;
}

}  // namespace qlsim
