/* The least a program can pay to judge one answer: load the hash, start
 * libsodium, verify once, exit. Unlike verify_bench's loop, it pays what
 * every fresh process pays, the first touch of Argon2's 64 MiB above all.
 *
 *   verify_once HASH_FILE ANSWER
 */
#include <stdio.h>
#include <string.h>

#include <sodium.h>

int main(int argc, char** argv) {
    char hash[4096];
    FILE* in = argc == 3 ? fopen(argv[1], "r") : NULL;
    if (in == NULL || fgets(hash, sizeof hash, in) == NULL) {
        fputs("usage: verify_once HASH_FILE ANSWER\n", stderr);
        return 2;
    }
    fclose(in);
    hash[strcspn(hash, "\r\n")] = '\0';
    if (sodium_init() < 0) {
        return 2;
    }
    return crypto_pwhash_str_verify(hash, argv[2], strlen(argv[2])) == 0 ? 0 : 1;
}
