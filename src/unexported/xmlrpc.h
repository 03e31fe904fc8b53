// The sender-ID listing over the gateway's XML-RPC interface: a request
// builder, the reply readers, and the list they hand out.
#ifndef QLGATE32_UNEXPORTED_XMLRPC_H
#define QLGATE32_UNEXPORTED_XMLRPC_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/secret.h"
#include "transport/exchange.h"
#include "unexported/reply_lines.h"

namespace qlgate {

namespace protocol {
// The gateway's XML-RPC interface and the one method the library calls there.
constexpr const char kPathXmlRpc[] = "/xmlrpc/1.0";
constexpr const char kMethodListSenderIds[] = "userApi.listSenderIds";
}  // namespace protocol

struct XmlRpcMember;

// One XML-RPC value as the reply reader produced it.
struct XmlRpcValue {
    enum class Type { kInvalid, kBool, kInt, kDouble, kString, kArray, kStruct, kOther };

    Type type = Type::kInvalid;
    bool bool_value = false;
    int32_t int_value = 0;
    double double_value = 0.0;
    std::string string_value;
    std::vector<XmlRpcValue> elements;  // kArray
    std::vector<XmlRpcMember> members;  // kStruct, in reply order

    // The member of that name (the last one if the reply repeats it), or null.
    const XmlRpcValue* member(const std::string& name) const;
    bool has_member(const std::string& name) const { return member(name) != nullptr; }
};

struct XmlRpcMember {
    std::string name;
    XmlRpcValue value;
};

// Reads one <value> element of an XML document; what stands behind it is
// replaceable so that another platform can bring its own XML reader.
class XmlRpcValueReader {
  public:
    virtual ~XmlRpcValueReader() = default;
    // Reads the <value> element that starts at `offset` (after white space)
    // into `value`. False when there is none or it cannot be read.
    virtual bool read(const std::string& xml, std::size_t offset, XmlRpcValue& value) const = 0;
};

// The reader of every platform, over rapidxml.
const XmlRpcValueReader& default_xmlrpc_value_reader();

// Where the reply reader's reports go; by default standard error.
using XmlRpcErrorHandler = void (*)(const char* report);
// Installs a handler (null: the default again) and returns the one it replaced.
XmlRpcErrorHandler set_xmlrpc_error_handler(XmlRpcErrorHandler handler);
void report_xmlrpc_error(const std::string& report);

// One XML-RPC method call being assembled.
class CXmlRpcRequest {
  public:
    // False, nothing changed, when host or path is empty.
    bool SetEndpoint(const std::string& host, int32_t port, const std::string& path,
                     bool use_https);
    // False when path is empty; otherwise all settings are replaced.
    bool Configure(const ConnectionSettings& settings, const std::string& path);

    void AddBool(bool value);
    void AddInt(int32_t value);
    // Six fraction digits. False, nothing added, for infinities and NaN,
    // which XML-RPC cannot carry.
    bool AddDouble(double value);
    // The XML special characters are escaped; the server reads the text back as given.
    void AddString(std::string_view value);
    // Wraps one value element into a parameter.
    void AddParam(std::string_view value_element);

    // Posts the call; on success the reply's body is in reply_text. `reply`
    // is filled either way.
    bool Call(const std::string& method, std::string& reply_text, ExchangeReply& reply) const;

    // Wiped when released: a parameter may be the password.
    const std::vector<SecretText>& params() const { return params_; }
    const std::string& path() const { return path_; }
    const ConnectionSettings& settings() const { return settings_; }

  private:
    std::vector<SecretText> params_;
    std::string path_;
    ConnectionSettings settings_;
};

// Read-only iteration over a list of texts.
class IQLONStringCollection {
  public:
    virtual bool GetFirst(std::string& entry) = 0;
    virtual bool GetNext(std::string& entry) = 0;
    virtual int GetCount() const = 0;

  protected:
    ~IQLONStringCollection() = default;  // never deleted through the interface
};

// Reads the one value of an XML-RPC method response.
class CXmlRpcResponse {
  public:
    explicit CXmlRpcResponse(const XmlRpcValueReader& reader = default_xmlrpc_value_reader())
        : reader_(&reader) {}

    // False, with a report to the error handler, when the reply is not a
    // method response or its value cannot be read.
    bool parseResponse(const std::string& reply, XmlRpcValue& value) const;

  private:
    const XmlRpcValueReader* reader_;
};

// A reply that carries a status (or fault) and a list of texts.
class CXmlRpcResponseList : private CXmlRpcResponse, public IQLONStringCollection {
  public:
    explicit CXmlRpcResponseList(const XmlRpcValueReader& reader = default_xmlrpc_value_reader())
        : CXmlRpcResponse(reader) {}

    // True when the reply carried a list (an empty one too). A member of the
    // wrong type gives false and no entries.
    bool Parse(const std::string& reply);

    bool GetFirst(std::string& entry) override;
    bool GetNext(std::string& entry) override;
    int GetCount() const override;

    int32_t status_code() const { return status_code_; }
    const std::string& status_message() const { return status_message_; }
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    int32_t status_code_ = 0;
    std::string status_message_;
    std::vector<std::string> entries_;
    int32_t cursor_ = 0;
};

// Appends the account's sender IDs (empty ones left out) to sender_ids.
// True when the reply carried a list. `status`, when given, gets the reply's
// status code and message, or the failed exchange's code and text.
bool list_sender_ids(ConnectionSettings settings, std::string_view username,
                     std::string_view password, std::vector<std::string>& sender_ids,
                     StatusReply* status = nullptr);

}  // namespace qlgate

#endif
