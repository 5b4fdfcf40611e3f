// Benchmarks of the common layer's containers and number texts: list append
// and walk against std::vector and std::list, node reuse after removal, and
// 64-bit decimal conversions against the C library's (time per operation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <list>
#include <vector>

#include "common/list.h"
#include "common/text_utils.h"

namespace {

// A directory-entry-sized record.
struct Record {
    char path[120];
    int64_t size;
};

void BM_ListAppendWalk(benchmark::State& state) {
    const auto count = state.range(0);
    Record record{};
    for (auto _ : state) {
        List* list = createList(sizeof(Record));
        for (int64_t i = 0; i < count; ++i) {
            record.size = i;
            append(list, &record);
        }
        int64_t sum = 0;
        for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
            sum += static_cast<Record*>(p)->size;
        benchmark::DoNotOptimize(sum);
        deleteList(list);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK(BM_ListAppendWalk)->Arg(10)->Arg(100)->Arg(1000);

// The same append-and-walk on the standard containers, for comparison.
template <class Container>
void BM_StdAppendWalk(benchmark::State& state) {
    const auto count = state.range(0);
    Record record{};
    for (auto _ : state) {
        Container list;
        for (int64_t i = 0; i < count; ++i) {
            record.size = i;
            list.push_back(record);
        }
        int64_t sum = 0;
        for (const Record& r : list) sum += r.size;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * count);
}
BENCHMARK_TEMPLATE(BM_StdAppendWalk, std::list<Record>)->Arg(10)->Arg(100)->Arg(1000);
BENCHMARK_TEMPLATE(BM_StdAppendWalk, std::vector<Record>)->Arg(10)->Arg(100)->Arg(1000);

// Removing the head and appending again reuses the freed node.
void BM_ListRemoveAppend(benchmark::State& state) {
    List* list = createList(sizeof(int64_t));
    for (int64_t i = 0; i < 100; ++i) append(list, &i);
    int64_t next = 100;
    for (auto _ : state) {
        const int64_t head = *static_cast<int64_t*>(getNext(list, nullptr));
        listRemove(list, &head);
        append(list, &next);
        ++next;
    }
    deleteList(list);
}
BENCHMARK(BM_ListRemoveAppend);

const int64_t kValues[] = {0, 7, -42, 1234567890, -9223372036854775807 - 1, 9223372036854775807};

void BM_DovInt64RoundTrip(benchmark::State& state) {
    char buffer[kDovInt64TextSize];
    for (auto _ : state) {
        for (int64_t v : kValues) {
            dovInt64toA(buffer, v);
            benchmark::DoNotOptimize(aToDovInt64(buffer));
        }
    }
    state.SetItemsProcessed(state.iterations() * std::size(kValues));
}
BENCHMARK(BM_DovInt64RoundTrip);

void BM_LibcInt64RoundTrip(benchmark::State& state) {
    char buffer[kDovInt64TextSize];
    for (auto _ : state) {
        for (int64_t v : kValues) {
            std::snprintf(buffer, sizeof buffer, "%lld", static_cast<long long>(v));
            benchmark::DoNotOptimize(std::strtoll(buffer, nullptr, 10));
        }
    }
    state.SetItemsProcessed(state.iterations() * std::size(kValues));
}
BENCHMARK(BM_LibcInt64RoundTrip);

}  // namespace

BENCHMARK_MAIN();
