// Benchmarks of the common layer's containers and number texts: list append
// and walk against std::vector and std::list, node reuse after removal,
// sorting 1 KiB directory-entry records against std::stable_sort, removal by
// contents against std::list (N = 10 to 10,000), and 64-bit decimal
// conversions against the C library's (time per operation).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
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

// A directory listing's record: a name in 1 KiB, as the upload reads them.
using DirEntry = std::array<char, 1024>;

// count staged-file names in the order a directory might give them.
std::vector<DirEntry> stagedNames(int64_t count) {
    static const char* const kinds[] = {"wex_fullhw_", "wex_hw_", "wex_local_sw_",
                                        "wex_remote_sw_", "wex_use_", "wex_dep_"};
    std::vector<DirEntry> names(static_cast<std::size_t>(count));
    std::uint32_t seed = 39;
    for (auto& name : names) {
        seed = seed * 1664525u + 1013904223u;
        name.fill('\0');
        std::snprintf(name.data(), name.size(), "%s%u_%u.xml", kinds[seed % 6],
                      1700000000u + (seed >> 8) % 100000u, seed % 997u);
    }
    return names;
}

int compareNames(const void* a, const void* b) {
    return std::strcmp(static_cast<const char*>(a), static_cast<const char*>(b));
}

constexpr int64_t kGrowthCounts[] = {10, 100, 1000, 10000};

// Each pass puts the unsorted names back (the same copy on both sides) and sorts.
void BM_ListSort(benchmark::State& state) {
    const std::vector<DirEntry> names = stagedNames(state.range(0));
    List* list = createList(sizeof(DirEntry));
    for (const DirEntry& name : names) append(list, name.data());
    for (auto _ : state) {
        std::size_t i = 0;
        for (void* p = getNext(list, nullptr); p != nullptr; p = getNext(list, p))
            std::memcpy(p, names[i++].data(), sizeof(DirEntry));
        listSort(list, compareNames);
        benchmark::DoNotOptimize(getNext(list, nullptr));
    }
    deleteList(list);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_ListSort)->ArgsProduct({{std::begin(kGrowthCounts), std::end(kGrowthCounts)}});

void BM_StdStableSort(benchmark::State& state) {
    const std::vector<DirEntry> names = stagedNames(state.range(0));
    std::vector<DirEntry> sorted(names.size());
    for (auto _ : state) {
        std::copy(names.begin(), names.end(), sorted.begin());
        std::stable_sort(sorted.begin(), sorted.end(), [](const DirEntry& a, const DirEntry& b) {
            return std::strcmp(a.data(), b.data()) < 0;
        });
        benchmark::DoNotOptimize(sorted.data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_StdStableSort)->ArgsProduct({{std::begin(kGrowthCounts), std::end(kGrowthCounts)}});

// Removing the record in the middle by its contents and appending it again:
// the records from the middle on come round in turn, so every removal walks
// half the list.
void BM_ListRemoveByContents(benchmark::State& state) {
    const std::vector<DirEntry> names = stagedNames(state.range(0));
    List* list = createList(sizeof(DirEntry));
    for (const DirEntry& name : names) append(list, name.data());
    std::size_t next = names.size() / 2;
    for (auto _ : state) {
        const DirEntry& name = names[next];
        listRemove(list, name.data());
        append(list, name.data());
        next = next + 1 < names.size() ? next + 1 : names.size() / 2;
    }
    deleteList(list);
}
BENCHMARK(BM_ListRemoveByContents)
    ->ArgsProduct({{std::begin(kGrowthCounts), std::end(kGrowthCounts)}});

void BM_StdListRemoveByContents(benchmark::State& state) {
    const std::vector<DirEntry> names = stagedNames(state.range(0));
    std::list<DirEntry> list(names.begin(), names.end());
    std::size_t next = names.size() / 2;
    for (auto _ : state) {
        const DirEntry& name = names[next];
        const auto it = std::find_if(list.begin(), list.end(), [&](const DirEntry& e) {
            return std::memcmp(e.data(), name.data(), sizeof(DirEntry)) == 0;
        });
        if (it != list.end()) list.erase(it);
        list.push_back(name);
        next = next + 1 < names.size() ? next + 1 : names.size() / 2;
    }
}
BENCHMARK(BM_StdListRemoveByContents)
    ->ArgsProduct({{std::begin(kGrowthCounts), std::end(kGrowthCounts)}});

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
