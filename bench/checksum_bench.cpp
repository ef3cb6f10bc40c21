// Throughput of the checksum kernel on a buffer already in memory, beside memcpy of the same buffer.
#include "update/files/file_entry.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

namespace
{

// Fills the buffer from a xorshift generator with a fixed seed, so each run measures the same
// bytes. The seed must not be zero, since shifts and XORs of zero stay zero.
std::vector<unsigned char> MakeBuffer(std::size_t nLength)
{
    std::vector<unsigned char> buffer(nLength);
    uint32_t x = 2463534242u;
    for (unsigned char& c : buffer)
    {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<unsigned char>(x);
    }
    return buffer;
}

void BM_ChecksumAdd(benchmark::State& state)
{
    const std::vector<unsigned char> buffer = MakeBuffer(static_cast<std::size_t>(state.range(0)));
    uint32_t nSum = 0;
    for (auto _ : state)
    {
        // Feeding the last sum into the next call chains the iterations, so none is a plain repeat
        // of another.
        nSum = ChecksumAdd(nSum, buffer.data(), buffer.size());
        benchmark::DoNotOptimize(nSum);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

void BM_Memcpy(benchmark::State& state)
{
    const std::vector<unsigned char> buffer = MakeBuffer(static_cast<std::size_t>(state.range(0)));
    std::vector<unsigned char> copy(buffer.size());
    for (auto _ : state)
    {
        std::memcpy(copy.data(), buffer.data(), buffer.size());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}

} // namespace

// 16387 is 16 KiB plus three bytes, a length that is no multiple of four; 256 KiB and 16 MiB are
// also timed with memcpy.
BENCHMARK(BM_ChecksumAdd)->Arg(16 << 10)->Arg(256 << 10)->Arg(16 << 20)->Arg(16387);
BENCHMARK(BM_Memcpy)->Arg(256 << 10)->Arg(16 << 20);

BENCHMARK_MAIN();
