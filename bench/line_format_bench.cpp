// The log's line formatter against vsnprintf on the same lines, in the same
// run: typical log lines (texts, integers, a pointer, a size), and a line
// with a conversion the formatter hands on to vsnprintf, which shows what
// that costs.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>

#include "log/line_format.h"

namespace {

using Formatter = int (*)(char *, size_t, const char *, va_list);

// Shared by every case, with no lock, so the cases must stay single-threaded. Each formatter gets
// its full size as the bound, and each call overwrites the line before.
char g_line[512];

// Turns the arguments into the va_list a Formatter takes. Kept out of line so that both formatters
// are reached through a real variadic call; the format attribute has the compiler check the
// callers' arguments against the string.
__attribute__((noinline, format(printf, 2, 3))) int Format(Formatter formatter, const char *format, ...) {
    va_list args;
    va_start(args, format);
    int n = formatter(g_line, sizeof g_line, format, args);
    va_end(args);
    return n;
}

// Only its address is used, as the %p argument.
int g_object;

template <Formatter F>
void BM_QueueLine(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) {
        // The mask keeps the message count in 0..1023 while the size keeps growing: n = 1025
        // prints 1 message and size 5121.
        benchmark::DoNotOptimize(Format(F, "QueuePut: queue %s, %d messages, handle %p, size %zu", "events",
                                        static_cast<int>(n & 1023), static_cast<void *>(&g_object),
                                        static_cast<size_t>(4096 + n)));
        // Stepped apart from the call, because n appears twice among its arguments, whose
        // evaluation order is not fixed.
        ++n;
        // Makes the compiler treat g_line as read, so the stores into it can't be dropped.
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <Formatter F>
void BM_CountLine(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(Format(F, "QueuePut: enqueued message, total message count is now %u", n++));
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

template <Formatter F>
void BM_PaddedLine(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) {
        // Exercises zero padding, left alignment and a minimum width: n = 70000 gives set 0, id
        // 0x1170, "uint32" plus two spaces, and count 70000.
        benchmark::DoNotOptimize(Format(F, "SMSDOConfigAddData: set %u id 0x%04x type %-8s count %5lu", n & 7,
                                        n & 0xffff, "uint32", static_cast<unsigned long>(n)));
        ++n;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// A conversion of vsnprintf's own at the end: the formatter's part, then
// vsnprintf on the rest.
template <Formatter F>
void BM_FallbackLine(benchmark::State &state) {
    unsigned n = 0;
    for (auto _ : state) {
        // The load runs from 0.50 to 7.50 in steps of one, all exact in binary.
        benchmark::DoNotOptimize(Format(F, "QueueStats: queue %s, %d messages, load %.2f", "events",
                                        static_cast<int>(n & 1023), 0.5 + (n & 7)));
        ++n;
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Gives vsnprintf the exact Formatter type, so it can be a template argument like FormatLine.
int Vsnprintf(char *buf, size_t size, const char *format, va_list args) {
    return std::vsnprintf(buf, size, format, args);
}

// Both cases of a pair share the name before the slash, so one --benchmark_filter picks them
// together.
BENCHMARK_TEMPLATE(BM_QueueLine, qlx::log::FormatLine)->Name("BM_QueueLine/FormatLine");
BENCHMARK_TEMPLATE(BM_QueueLine, Vsnprintf)->Name("BM_QueueLine/Peer_vsnprintf");
BENCHMARK_TEMPLATE(BM_CountLine, qlx::log::FormatLine)->Name("BM_CountLine/FormatLine");
BENCHMARK_TEMPLATE(BM_CountLine, Vsnprintf)->Name("BM_CountLine/Peer_vsnprintf");
BENCHMARK_TEMPLATE(BM_PaddedLine, qlx::log::FormatLine)->Name("BM_PaddedLine/FormatLine");
BENCHMARK_TEMPLATE(BM_PaddedLine, Vsnprintf)->Name("BM_PaddedLine/Peer_vsnprintf");
BENCHMARK_TEMPLATE(BM_FallbackLine, qlx::log::FormatLine)->Name("BM_FallbackLine/FormatLine");
BENCHMARK_TEMPLATE(BM_FallbackLine, Vsnprintf)->Name("BM_FallbackLine/Peer_vsnprintf");

}  // namespace

BENCHMARK_MAIN();
