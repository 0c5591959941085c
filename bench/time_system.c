/* Preloaded into pwprompt, it times each system() call from inside the
 * program, so the pause is timed where users meet it: right after the
 * answer was judged. Each call appends its wall time in nanoseconds, one
 * line, to the file named by PWPROMPT_BENCH_SYSTEM_TIMES.
 *
 *   LD_PRELOAD=libtime_system.so PWPROMPT_BENCH_SYSTEM_TIMES=FILE pwprompt
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

/* The shell and the pause it runs are timed as they run without it. */
__attribute__((constructor)) static void leave_children_alone(void) {
    unsetenv("LD_PRELOAD");
}

static long long now(void) {
    struct timespec at;
    clock_gettime(CLOCK_MONOTONIC, &at);
    return at.tv_sec * 1000000000LL + at.tv_nsec;
}

int system(const char* command) {
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "system");
    if (real == NULL) {
        return -1;
    }
    const long long start = now();
    const int status = real(command);
    const long long took = now() - start;
    const char* path = getenv("PWPROMPT_BENCH_SYSTEM_TIMES");
    FILE* out = path != NULL ? fopen(path, "a") : NULL;
    if (out != NULL) {
        fprintf(out, "%lld\n", took);
        fclose(out);
    }
    return status;
}
