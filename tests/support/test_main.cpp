// The main of every test program: short exchange time-outs, and the test CA
// as the trust store, before any test runs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/test_ca.h"
#include "transport/exchange.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qlgate::set_exchange_timeout_ms(3000);
    setenv("SSL_CERT_FILE", qlgate::test::shared_ca().ca_file().c_str(), 1);
    return RUN_ALL_TESTS();
}
