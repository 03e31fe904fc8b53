// The XML-RPC reply reader over any reply, through its public entry points.
#include <cstdlib>
#include <string>

#include "unexported/xmlrpc.h"

namespace {
// Swallows the error text, so malformed replies produce no output from this handler.
void quiet(const char*) {}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qlgate::set_xmlrpc_error_handler(quiet);
    const std::string reply(reinterpret_cast<const char*>(data), size);

    qlgate::XmlRpcValue value;
    qlgate::CXmlRpcResponse().parseResponse(reply, value);

    qlgate::CXmlRpcResponseList list;
    bool parsed = list.Parse(reply);
    int count = 0;
    std::string entry;
    for (bool more = list.GetFirst(entry); more; more = list.GetNext(entry))
        ++count;
    // The GetFirst/GetNext walk must yield exactly GetCount() entries, and a reply that Parse
    // rejects must yield none: a failed parse with one entry aborts.
    if (count != list.GetCount() || (!parsed && count != 0))
        std::abort();
    return 0;
}
