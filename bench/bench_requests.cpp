// Building a batch body, encoding message texts and the trace's watch over an
// exchange, without any network.
#include <benchmark/benchmark.h>

#include <cstring>
#include <string>
#include <vector>

#include "interface/qlgate32.h"
#include "requests/send_batch.h"
#include "transport/trace.h"
#include "transport/url_encode.h"

namespace {

// A message of the usual kind: words, punctuation, now and then a quote.
std::string sample_message(int i) {
    std::string text = "Dear customer " + std::to_string(i) + ", your order #A-" +
                       std::to_string(i * 7) +
                       " is ready. Reply \"STOP\" to opt out; call 0800 123 456.";
    // Cut to one byte less than the message field, so that sample_items can copy the text whole
    // and still leave room for a terminator.
    return text.substr(0, sizeof(SMSAPI_BATCHITEM::message) - 1);
}

std::vector<SMSAPI_BATCHITEM> sample_items(int count) {
    std::vector<SMSAPI_BATCHITEM> items(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        SMSAPI_BATCHITEM& item = items[static_cast<std::size_t>(i)];
        // The copies below bring no terminator of their own; the zeros set here end both strings.
        std::memset(&item, 0, sizeof item);
        // The sum needs a 64-bit type. Each item gets its own number: 10000 items run from
        // 447700000000 to 447700009999, all of 12 digits.
        const std::string number = std::to_string(447700000000LL + i);
        const std::string message = sample_message(i);
        std::memcpy(item.msisdn, number.data(), number.size());
        std::memcpy(item.message, message.data(), message.size());
    }
    return items;
}

void BM_BuildBatchBody(benchmark::State& state) {
    const int count = static_cast<int>(state.range(0));
    const std::vector<SMSAPI_BATCHITEM> items = sample_items(count);
    qlgate::BatchOptions options;
    options.username = "user";
    options.password = "secret";
    options.sender = "4477";
    options.msg_class = 2;
    options.stop_dup_id = 51234;
    std::size_t body_size = 0;
    for (auto _ : state) {
        // A new body for each iteration, so its allocation and release are part of the measured
        // time.
        qlgate::SecretText body;
        bool built = qlgate::build_batch_body(options, items.data(), count, body);
        benchmark::DoNotOptimize(built);
        body_size = body.size();
        benchmark::DoNotOptimize(body.data());
    }
    state.SetItemsProcessed(state.iterations() * count);
    // Bytes are those of the finished body, not of the item array; the size is kept from the last
    // iteration.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body_size));
    state.counters["body_bytes"] = static_cast<double>(body_size);
}
BENCHMARK(BM_BuildBatchBody)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_UrlEncode(benchmark::State& state) {
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    const bool escape_quotes = state.range(1) != 0;
    std::string input;
    // Whole messages are appended until the length is reached or passed, then the resize trims the
    // excess: the input has exactly the length asked for, and may end inside a message.
    for (int i = 0; input.size() < length; ++i)
        input += sample_message(i) + "\r\n";
    input.resize(length);
    for (auto _ : state) {
        // Starts empty without a reserve, so growing the string counts towards the time.
        std::string output;
        bool encoded = qlgate::url_encode(input, output, escape_quotes);
        benchmark::DoNotOptimize(encoded);
        benchmark::DoNotOptimize(output.data());
    }
    // Counts input bytes, so runs with and without quote escaping compare directly however long
    // their output is.
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(length));
}
BENCHMARK(BM_UrlEncode)->Args({160, 0})->Args({160, 1})->Args({1 << 20, 0})->Args({1 << 20, 1});

// What every exchange pays for the trace when it is off (QLGATE32_TRACE
// unset): the watch's start, the mark before sending and its end.
void BM_TraceOff(benchmark::State& state) {
    const qlgate::net::Route route = qlgate::decide_route(qlgate::ConnectionSettings());
    qlgate::FormRequest request{"username=u&password=p", "/eapi/1.0/get_credits.mc"};
    qlgate::ExchangeReply reply;
    for (auto _ : state) {
        // Constructed and destroyed within each iteration, so both ends of the watch are timed;
        // route, request and reply are made once outside.
        qlgate::trace::ExchangeTrace trace(route, request, reply);
        trace.sending();
        benchmark::DoNotOptimize(&trace);
    }
}
BENCHMARK(BM_TraceOff);

}  // namespace

BENCHMARK_MAIN();
