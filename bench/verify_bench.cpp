// The bare cost of judging a wrong answer: crypto_pwhash_str_verify alone,
// without a process, a setting to load or a pause, so that pwprompt's own
// time for the same answer shows what the program adds.
//
//   verify_bench [--benchmark_...] [HASH_FILE [ANSWER]]
//
// HASH_FILE defaults to $PWPROMPT_HASH_FILE, ANSWER to 583105.

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>
#include <sodium.h>

namespace {

std::string hash;
std::string answer = "583105";

void verify_wrong_answer(benchmark::State& state) {
    for (auto _ : state) {
        if (crypto_pwhash_str_verify(hash.c_str(), answer.data(), answer.size()) == 0) {
            state.SkipWithError("the answer matches the hash: it is not a wrong one");
            break;
        }
    }
}
// Wall time, as hyperfine measures pwprompt.
BENCHMARK(verify_wrong_answer)->Unit(benchmark::kMillisecond)->UseRealTime();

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
