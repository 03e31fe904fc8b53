// The internet seam of the fuzz build: every send, status and body chunk is
// taken from the fuzz input, and no byte goes to the network.
#ifndef QLGATE32_FUZZ_FUZZ_INTERNET_H
#define QLGATE32_FUZZ_FUZZ_INTERNET_H

#include <fuzzer/FuzzedDataProvider.h>

namespace qlgate::fuzz {

// The input the next exchanges answer from (null: every send fails).
void answer_from(FuzzedDataProvider* input);

// Exchanges opened and not yet closed.
int open_exchanges();

}  // namespace qlgate::fuzz

#endif
