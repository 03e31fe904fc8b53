// The main of the programs that link the library's units: exchanges bounded
// by a short time-out, so a fault cannot hold the run for minutes.
#include <gtest/gtest.h>

#include "transport/exchange.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    qlgate::set_exchange_timeout_ms(5000);
    return RUN_ALL_TESTS();
}
