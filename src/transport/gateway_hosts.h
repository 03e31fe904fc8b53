// The built-in gateway hosts, one per QLON_SERVER role.
#ifndef QLGATE32_TRANSPORT_GATEWAY_HOSTS_H
#define QLGATE32_TRANSPORT_GATEWAY_HOSTS_H

#include <cstdint>

namespace qlgate {

struct GatewayHost {
    int32_t server_id;
    const char* role;  // short name, as the command-line tool spells it
    const char* host;
};

// server_id 1 to 8, in that order.
constexpr GatewayHost kGatewayHosts[] = {
    {1, "south-africa", "gateway.quillon.co.za"},
    {2, "uk", "gateway.quillon.co.uk"},
    {3, "usa", "usa.quillon.com"},
    {4, "germany", "gateway.quillon.de"},
    {5, "spain", "gateway.quillon.es"},
    {6, "international", "gateway.quillon.com"},
    {7, "uk-community", "community.quillon.co.uk"},
    {8, "community", "community.quillon.com"},
};

}  // namespace qlgate

#endif
