#include "sim/sim_xmlrpc.h"

#include <xmlrpc-c/base.h>

#include <cstdlib>
#include <memory>
#include <vector>

#include "internal/status_texts.h"
#include "transport/protocol.h"

namespace qlsim {
namespace {

constexpr char kStatusOkMessage[] = "OK";

struct Env {
    xmlrpc_env env;
    Env() { xmlrpc_env_init(&env); }
    ~Env() { xmlrpc_env_clean(&env); }
    Env(const Env&) = delete;
    Env& operator=(const Env&) = delete;
    bool failed() const { return env.fault_occurred != 0; }
};

struct ValueDeleter {
    void operator()(xmlrpc_value* value) const {
        if (value != nullptr)
            xmlrpc_DECREF(value);
    }
};
using Value = std::unique_ptr<xmlrpc_value, ValueDeleter>;

std::string take_block(xmlrpc_mem_block* block) {
    std::string text(XMLRPC_MEMBLOCK_CONTENTS(char, block), XMLRPC_MEMBLOCK_SIZE(char, block));
    XMLRPC_MEMBLOCK_FREE(char, block);
    return text;
}

std::string fault(int code, const std::string& message) {
    Env env;
    Env fault_env;
    xmlrpc_env_set_fault(&fault_env.env, code, message.c_str());
    xmlrpc_mem_block* block = XMLRPC_MEMBLOCK_NEW(char, &env.env, 0);
    if (env.failed())
        return std::string();
    xmlrpc_serialize_fault(&env.env, block, &fault_env.env);
    return take_block(block);
}

void set_member(Env& env, xmlrpc_value* strct, const char* name, Value value) {
    if (env.failed() || value == nullptr)
        return;
    xmlrpc_struct_set_value(&env.env, strct, name, value.get());
}

std::string status_response(int32_t code, const std::string& message,
                            const std::vector<std::string>* ids) {
    Env env;
    Value strct(xmlrpc_struct_new(&env.env));
    if (env.failed())
        return fault(XMLRPC_INTERNAL_ERROR, "out of memory");
    set_member(env, strct.get(), "statusCode", Value(xmlrpc_int_new(&env.env, code)));
    set_member(env, strct.get(), "statusMsg",
               Value(xmlrpc_string_new_lp(&env.env, message.size(), message.c_str())));
    if (ids != nullptr && !env.failed()) {
        Value array(xmlrpc_array_new(&env.env));
        for (const std::string& id : *ids) {
            if (env.failed())
                break;
            Value item(xmlrpc_string_new_lp(&env.env, id.size(), id.c_str()));
            if (!env.failed())
                xmlrpc_array_append_item(&env.env, array.get(), item.get());
        }
        set_member(env, strct.get(), "result", std::move(array));
    }
    if (env.failed())
        return fault(XMLRPC_INTERNAL_ERROR, "out of memory");
    xmlrpc_mem_block* block = XMLRPC_MEMBLOCK_NEW(char, &env.env, 0);
    if (env.failed())
        return fault(XMLRPC_INTERNAL_ERROR, "out of memory");
    xmlrpc_serialize_response(&env.env, block, strct.get());
    return take_block(block);
}

// The string parameter at `index`, or nothing.
bool string_param(xmlrpc_value* params, int index, std::string& out) {
    Env env;
    xmlrpc_value* item = nullptr;
    xmlrpc_array_read_item(&env.env, params, index, &item);
    if (env.failed())
        return false;
    Value holder(item);
    const char* text = nullptr;
    size_t length = 0;
    xmlrpc_read_string_lp(&env.env, item, &length, &text);
    if (env.failed())
        return false;
    out.assign(text, length);
    std::free(const_cast<char*>(text));
    return true;
}

}  // namespace

Answer answer_xmlrpc(Gateway& gateway, const std::string& document) {
    Answer answer;
    auto fail = [&](int code, const std::string& message) {
        answer.reply = fault(code, message);
        answer.note = "fault " + std::to_string(code) + ": " + message;
        return answer;
    };
    Env env;
    const char* method = nullptr;
    xmlrpc_value* params = nullptr;
    xmlrpc_parse_call(&env.env, document.data(), document.size(), &method, &params);
    if (env.failed())
        return fail(XMLRPC_PARSE_ERROR, "not an XML-RPC method call");
    Value params_holder(params);
    std::string method_name(method);
    std::free(const_cast<char*>(method));

    if (method_name != qlgate::protocol::kMethodListSenderIds) {
        return fail(XMLRPC_NO_SUCH_METHOD_ERROR, "no such method '" + method_name + "'");
    }
    std::string password;
    if (xmlrpc_array_size(&env.env, params) != 2 || env.failed() ||
        !string_param(params, 0, answer.username) || !string_param(params, 1, password)) {
        return fail(XMLRPC_TYPE_ERROR, method_name + " takes two strings: username, password");
    }
    Gateway::SenderIds result = gateway.sender_ids(answer.username, password);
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
