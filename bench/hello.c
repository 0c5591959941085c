/* The least a program that prints a line can cost: the floor that
   pwprompt's start-up and end are compared with. */
#include <stdio.h>

int main(void) {
    puts("hello");
    return 0;
}
