// The gateway's XML-RPC interface, as far as the library uses it.
#ifndef QLGATE_SIM_XMLRPC_H
#define QLGATE_SIM_XMLRPC_H

#include <string>

#include "sim/sim_model.h"

namespace qlsim {

// Answers one method call document: userApi.listSenderIds(username,
// password) gives a struct {statusCode, statusMsg, result}; anything else a
// fault.
Answer answer_xmlrpc(Gateway& gateway, const std::string& document);

}  // namespace qlsim

#endif
