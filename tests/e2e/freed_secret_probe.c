/* Preloaded into a tool by the tests: every block the program frees (or that
 * realloc leaves) is scanned for the text in QLGATE_TEST_SECRET, and each
 * block that holds it adds a line to the file QLGATE_TEST_SECRET_REPORT.
 * Nothing here allocates. */
#define _GNU_SOURCE
#include <fcntl.h>
#include <malloc.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

void* __libc_malloc(size_t size);
void __libc_free(void* block);

static const char* g_secret;
static size_t g_secret_length;
static int g_report = -1;

__attribute__((constructor)) static void start_probe(void) {
    const char* secret = getenv("QLGATE_TEST_SECRET");
    const char* report = getenv("QLGATE_TEST_SECRET_REPORT");
    if (secret == NULL || *secret == '\0' || report == NULL)
        return;
    g_report = open(report, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    g_secret_length = strlen(secret);
    g_secret = secret;
}

void free(void* block) {
    if (block != NULL && g_secret != NULL && g_report >= 0 &&
        memmem(block, malloc_usable_size(block), g_secret, g_secret_length) != NULL) {
        static const char kLine[] = "a freed block held the secret\n";
        ssize_t ignored = write(g_report, kLine, sizeof kLine - 1);
        (void)ignored;
    }
    __libc_free(block);
}

/* Always moves, so that the old block passes through free(). */
void* realloc(void* block, size_t size) {
    if (block == NULL)
        return __libc_malloc(size);
    if (size == 0) {
        free(block);
        return NULL;
    }
    void* moved = __libc_malloc(size);
    if (moved == NULL)
        return NULL;
    size_t held = malloc_usable_size(block);
    memcpy(moved, block, held < size ? held : size);
    free(block);
    return moved;
}
