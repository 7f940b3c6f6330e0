/* A file of a program that knows nothing of the library and happens to
 * define an object under one of its exported names (QLX_CLASHING_NAME), as
 * a user's unrelated file would. When the program ends it says whether the
 * object still holds what it was given: the library must not have touched
 * it, neither at load nor at its first calls nor at unload. */
#include <stdio.h>
#include <string.h>

#define QLX_TEXT "mine, not the library's"

/* Visible as an ordinary program's objects are (this tree builds with
 * hidden visibility). */
__attribute__((visibility("default"))) char QLX_CLASHING_NAME[64] = QLX_TEXT;

__attribute__((destructor)) static void ReportObject(void) {
    fprintf(stderr, "clashing object: %s\n", strcmp(QLX_CLASHING_NAME, QLX_TEXT) == 0 ? "intact" : "changed");
}
