/* What a searcher with the hash does on one processor: verify guesses
 * against it, one after the other, for a number of seconds. Prints how many
 * verifications ended in that time.
 *
 *   verify_loop HASH_FILE SECONDS
 */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <sodium.h>

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + (double)t.tv_nsec * 1e-9;
}

int main(int argc, char** argv) {
    char hash[4096];
    FILE* in = argc == 3 ? fopen(argv[1], "r") : NULL;
    if (in == NULL || fgets(hash, sizeof hash, in) == NULL || sodium_init() < 0) {
        fputs("usage: verify_loop HASH_FILE SECONDS\n", stderr);
        return 2;
    }
    fclose(in);
    hash[strcspn(hash, "\r\n")] = '\0';
    const double end = now() + atof(argv[2]);
    unsigned long count = 0;
    char guess[16];
    while (now() < end) {
        snprintf(guess, sizeof guess, "%06lu", count % 1000000);
        if (crypto_pwhash_str_verify(hash, guess, strlen(guess)) == 0) {
            /* the right one costs the same */
        }
        ++count;
    }
    printf("%lu\n", count);
    return 0;
}
