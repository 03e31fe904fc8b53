// The six exports over random records, with replies taken from the input.
// Holds the frame to its promises: nothing written past buffer_size, nothing
// read past a record, every exchange closed, no exception out of an export.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_internet.h"
#include "interface/qlgate32.h"

namespace {

// A record on the heap of exactly its size, filled from the input, so that a
// read past its end is caught.
template <typename T>
std::unique_ptr<T> record(FuzzedDataProvider& input) {
    auto value = std::make_unique<T>();
    std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof(T));
    if (!bytes.empty())
        std::memcpy(value.get(), bytes.data(), bytes.size());
    if (input.ConsumeBool())  // often start from the defaults
        smsapi_initialize_defaults(value.get(), sizeof(T));
    return value;
}

// Common values in place of random ones, so that the requests get sent.
void make_usable(FuzzedDataProvider& input, SMSAPI_NETWORKCONFIGURATION& network,
                 SMSAPI_ACCOUNTINFO& account) {
    if (input.ConsumeBool())
        network.access_type = input.PickValueInArray({0, 1, 3});
    if (input.ConsumeBool())
        account.server_id = input.ConsumeIntegralInRange<int32_t>(1, 9);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FuzzedDataProvider input(data, size);
    const int which = input.ConsumeIntegralInRange<int>(0, 5);

    const bool null_network = input.ConsumeProbability<float>() < 0.03f;
    const bool null_account = input.ConsumeProbability<float>() < 0.03f;
    const bool null_record = input.ConsumeProbability<float>() < 0.03f;
    const bool null_response = input.ConsumeProbability<float>() < 0.03f;
    auto network = record<SMSAPI_NETWORKCONFIGURATION>(input);
    auto account = record<SMSAPI_ACCOUNTINFO>(input);
    make_usable(input, *network, *account);

    // The response buffer: its real size, and a buffer_size of at most that.
    const int32_t capacity = input.ConsumeIntegralInRange<int32_t>(0, 8192);
    const bool null_buffer = input.ConsumeProbability<float>() < 0.05f;
    std::vector<char> buffer(static_cast<size_t>(capacity));
    if (!buffer.empty())
        std::memset(buffer.data(), 0x5a, buffer.size());
    SMSAPI_RESPONSE response{};
    response.buffer = null_buffer ? nullptr : buffer.data();
    response.buffer_size = null_buffer ? input.ConsumeIntegral<int32_t>()
                                       : input.ConsumeIntegralInRange<int32_t>(-4, capacity);
    const int32_t buffer_size = null_buffer ? 0 : response.buffer_size;

    std::string msisdn;
    std::vector<SMSAPI_BATCHITEM> items;
    std::unique_ptr<SMSAPI_MESSAGEINFO> message;
    std::unique_ptr<SMSAPI_BATCHINFO> batch;
    int32_t number = input.ConsumeBool() ? input.ConsumeIntegral<int32_t>() : 0;
    if (which == 1) {
        message = record<SMSAPI_MESSAGEINFO>(input);
        msisdn = input.ConsumeRandomLengthString(512);
        message->msisdn = input.ConsumeProbability<float>() < 0.05f ? nullptr : msisdn.c_str();
    } else if (which == 2) {
        batch = record<SMSAPI_BATCHINFO>(input);
        items.resize(input.ConsumeIntegralInRange<size_t>(0, 12));
        for (SMSAPI_BATCHITEM& item : items) {
            std::vector<uint8_t> bytes = input.ConsumeBytes<uint8_t>(sizeof item);
            if (!bytes.empty())
                std::memcpy(&item, bytes.data(), bytes.size());
        }
        batch->items = items.empty() ? nullptr : items.data();
        if (!items.empty())  // the caller owns the count: never more than the array
            batch->item_count = input.ConsumeIntegralInRange<int32_t>(-1, int32_t(items.size()));
    }

    qlgate::fuzz::answer_from(&input);
    const SMSAPI_NETWORKCONFIGURATION* n = null_network ? nullptr : network.get();
    const SMSAPI_ACCOUNTINFO* a = null_account ? nullptr : account.get();
    SMSAPI_RESPONSE* r = null_response ? nullptr : &response;
    SMSAPI_BOOL ok = 0;
    switch (which) {
        case 0:
            ok = smsapi_getcredits(n, a, r);
            break;
        case 1:
            ok = smsapi_sendsms(n, a, null_record ? nullptr : message.get(), r);
            break;
        case 2:
            ok = smsapi_sendbatch(n, a, null_record ? nullptr : batch.get(), r);
            break;
        case 3:
            ok = smsapi_getreport(n, a, number, r);
            break;
        case 4:
            ok = smsapi_getinbox(n, a, number, r);
            break;
        default: {
            // A record of any size; a response record clears its own buffer.
            static const int32_t sizes[] = {12, 182, 288, 452, 584, 788, 0, -1, 13};
            int32_t record_size = input.PickValueInArray(sizes);
            std::vector<char> raw(788);
            if (record_size == 12)
                std::memcpy(raw.data(), &response, sizeof response);
            ok = smsapi_initialize_defaults(null_record ? nullptr : raw.data(), record_size);
            break;
        }
    }
    qlgate::fuzz::answer_from(nullptr);

    if (ok != 0 && ok != 1)
        std::abort();
    if (qlgate::fuzz::open_exchanges() != 0)
        std::abort();  // an exchange left open
    // Nothing past buffer_size (as it was on entry) was touched.
    for (int32_t i = buffer_size < 0 ? 0 : buffer_size; i < capacity; ++i) {
        if (buffer[static_cast<size_t>(i)] != 0x5a)
            std::abort();
    }
    if (which != 5 && r != nullptr && ok && response.result_code != 200 &&
        response.result_code != -11)
        std::abort();  // true means the gateway answered 200
    return 0;
}
