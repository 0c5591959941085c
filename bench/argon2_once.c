/* What a user of the reference Argon2 library pays to judge one answer in
 * a fresh process: load the hash, verify once, exit. The peer of
 * verify_once, which does the same with libsodium.
 *
 *   argon2_once HASH_FILE ANSWER
 */
#include <stdio.h>
#include <string.h>

#include <argon2.h>

int main(int argc, char** argv) {
    char hash[4096];
    FILE* in = argc == 3 ? fopen(argv[1], "r") : NULL;
    if (in == NULL || fgets(hash, sizeof hash, in) == NULL) {
        fputs("usage: argon2_once HASH_FILE ANSWER\n", stderr);
        return 2;
    }
    fclose(in);
    hash[strcspn(hash, "\r\n")] = '\0';
    switch (argon2id_verify(hash, argv[2], strlen(argv[2]))) {
    case ARGON2_OK:
        return 0;
    case ARGON2_VERIFY_MISMATCH:
        return 1;
    default:
        /* A hash it cannot decode is refused at once, and would make the
           library look fast. */
        return 2;
    }
}
