// The bare cost of judging a wrong answer: crypto_pwhash_str_verify alone,
// without a process, a setting to load or a pause. Each call still maps
// Argon2's memory afresh and unmaps it on return, so the loop pays the first
// touch of every page on every call, as a fresh process does; the
// page-fault counter shows it, and first_touch times that share alone.
//
//   verify_bench [--benchmark_...] [HASH_FILE [ANSWER]]
//
// HASH_FILE defaults to $PWPROMPT_HASH_FILE, ANSWER to 583105.

#include <sys/mman.h>
#include <sys/resource.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <sodium.h>
#include <unistd.h>

namespace {

std::string hash;
std::string answer = "583105";

long minor_faults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

void verify_wrong_answer(benchmark::State& state) {
    const long faults = minor_faults();
    for (auto _ : state) {
        if (crypto_pwhash_str_verify(hash.c_str(), answer.data(), answer.size()) == 0) {
            state.SkipWithError("the answer matches the hash: it is not a wrong one");
            break;
        }
    }
    state.counters["faults_per_call"] =
        benchmark::Counter(static_cast<double>(minor_faults() - faults), benchmark::Counter::kAvgIterations);
}
// Wall time, as pwprompt is timed.
BENCHMARK(verify_wrong_answer)->Unit(benchmark::kMillisecond)->UseRealTime();

// The memory of the interactive limit mapped, each page written once and
// unmapped: what every verify pays before Argon2 computes anything.
void first_touch(benchmark::State& state) {
    const std::size_t size = crypto_pwhash_MEMLIMIT_INTERACTIVE;
    const long page = sysconf(_SC_PAGESIZE);
    const long faults = minor_faults();
    for (auto _ : state) {
        void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) {
            state.SkipWithError("mmap failed");
            break;
        }
        auto* bytes = static_cast<volatile unsigned char*>(memory);
        for (std::size_t at = 0; at < size; at += static_cast<std::size_t>(page)) {
            bytes[at] = 1;
        }
        munmap(memory, size);
    }
    state.counters["faults_per_call"] =
        benchmark::Counter(static_cast<double>(minor_faults() - faults), benchmark::Counter::kAvgIterations);
}
BENCHMARK(first_touch)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    const char* path = argc > 1 ? argv[1] : std::getenv("PWPROMPT_HASH_FILE");
    if (argc > 2) {
        answer = argv[2];
    }
    if (path == nullptr || *path == '\0') {
        std::fputs("verify_bench: name the hash file, as an argument or in PWPROMPT_HASH_FILE\n", stderr);
        return 2;
    }
    std::ifstream in(path);
    if (!std::getline(in, hash)) {
        std::fprintf(stderr, "verify_bench: %s: cannot be read\n", path);
        return 1;
    }
    if (!hash.empty() && hash.back() == '\r') {
        hash.pop_back();
    }
    if (sodium_init() < 0) {
        std::fputs("verify_bench: libsodium cannot be initialised\n", stderr);
        return 1;
    }
    // A hash that libsodium cannot decode is refused at once, and that
    // would make anything compared with it look slow.
    if (crypto_pwhash_str_needs_rehash(hash.c_str(), crypto_pwhash_OPSLIMIT_INTERACTIVE,
                                       crypto_pwhash_MEMLIMIT_INTERACTIVE) < 0) {
        std::fprintf(stderr, "verify_bench: %s: not an Argon2 hash libsodium can verify\n", path);
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
