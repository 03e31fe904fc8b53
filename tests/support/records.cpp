/*
 * Sets up a caller's records in layers: the library's defaults first, then the test's own values,
 * which the defaults would otherwise overwrite, and last the response buffer.
 */
#include "support/records.h"

namespace qlgate::test {

Records::Records(const std::string& host, int port, int buffer_size, const std::string& username,
                 const std::string& password) {
    smsapi_initialize_defaults(&network, SMSAPI_NETWORKCONFIGURATION_SIZE);
    smsapi_initialize_defaults(&account, SMSAPI_ACCOUNTINFO_SIZE);
    network.server_port = port;
    account.server_id = QLON_SERVER_CUSTOM;
    set_text(account.custom_host, host);
    set_text(account.username, username);
    set_text(account.password, password);
    resize_buffer(buffer_size);
}

void Records::resize_buffer(int size) {
    // One byte more than the library is told of: size 40 allocates 41, the last being a guard that
    // shows an overrun.
    buffer.assign(static_cast<std::size_t>(size > 0 ? size : 0) + 1, 'X');
    response.buffer = buffer.data();
    response.buffer_size = size;
    response.result_code = 12345;  // something a call must overwrite
}

}  // namespace qlgate::test
