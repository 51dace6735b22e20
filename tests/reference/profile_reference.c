/* Runs kernel32's own profile functions on a batch of calls read from stdin,
 * so the tests can hold our stand-in against them.
 *
 * One call per line, fields split by single blanks, each field's bytes written
 * as themselves except that a blank, a backslash and anything outside printable
 * ASCII is "\xHH", and an empty field is "\x":
 *   get SECTION KEY DEFAULT SIZE FILE  ->  "get RETURNED BUFFER"
 *   put SECTION KEY VALUE FILE         ->  "put RESULT"
 *   bytes FILE                         ->  "bytes CONTENTS" or "bytes absent"
 * BUFFER is the buffer up to its first NUL; a buffer that holds no NUL within
 * SIZE prints "unterminated". Anything else prints "error ..." and stops. */
#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

enum { kMaxFields = 6, kMaxLine = 1 << 20 };

static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

/* Decodes the field in place; its length is returned through `length`. */
static int Unescape(char* field, size_t* length) {
    if (strcmp(field, "\\x") == 0) { /* the empty text */
        *field = '\0';
        *length = 0;
        return 1;
    }
    char* out = field;
    for (const char* in = field; *in != '\0'; ++in) {
        if (*in == '\\') {
            if (in[1] != 'x' || HexDigit(in[2]) < 0 || HexDigit(in[3]) < 0) return 0;
            *out++ = (char)(HexDigit(in[2]) * 16 + HexDigit(in[3]));
            in += 3;
        } else {
            *out++ = *in;
        }
    }
    *out = '\0';
    *length = (size_t)(out - field);
    return 1;
}

static void PrintEscaped(const char* bytes, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = (unsigned char)bytes[i];
        if (c > ' ' && c < 0x7F && c != '\\') {
            putchar(c);
        } else {
            printf("\\x%02X", c);
        }
    }
}

static void PrintFile(const char* path) {
    FILE* file = fopen(path, "rb");
    if (file == NULL) {
        fputs("bytes absent\n", stdout);
        return;
    }
    fputs("bytes ", stdout);
    char chunk[4096];
    size_t got;
    int any = 0;
    while ((got = fread(chunk, 1, sizeof chunk, file)) > 0) {
        PrintEscaped(chunk, got);
        any = 1;
    }
    fclose(file);
    /* An empty file still needs a field. */
    fputs(any ? "\n" : "\\x\n", stdout);
}

int main(void) {
    static char line[kMaxLine];
    /* A whole-file dump must not be translated to CRLF on the way out. */
    setvbuf(stdout, NULL, _IOFBF, 1 << 16);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stdin), _O_BINARY);
    while (fgets(line, sizeof line, stdin) != NULL) {
        size_t end = strlen(line);
        while (end > 0 && (line[end - 1] == '\n' || line[end - 1] == '\r')) line[--end] = '\0';
        if (end == 0) continue;
        char* fields[kMaxFields] = {0};
        size_t lengths[kMaxFields];
        int count = 0;
        for (char* token = strtok(line, " "); token != NULL; token = strtok(NULL, " ")) {
            if (count == kMaxFields || !Unescape(token, &lengths[count])) {
                puts("error field");
                return 2;
            }
            fields[count++] = token;
        }
        if (count == 0) continue;
        if (strcmp(fields[0], "get") == 0 && count == 6) {
            const DWORD size = (DWORD)strtoul(fields[4], NULL, 10);
            char* buffer = malloc(size + 1);
            if (buffer == NULL) return 3;
            memset(buffer, 0x7F, size + 1);
            const DWORD returned =
                GetPrivateProfileStringA(fields[1], fields[2], fields[3], buffer, size, fields[5]);
            const char* nul = memchr(buffer, '\0', size);
            printf("get %lu ", (unsigned long)returned);
            if (nul == NULL) {
                fputs("unterminated", stdout);
            } else if (nul == buffer) {
                fputs("\\x", stdout); /* an empty buffer still needs a field */
            } else {
                PrintEscaped(buffer, (size_t)(nul - buffer));
            }
            putchar('\n');
            free(buffer);
        } else if (strcmp(fields[0], "put") == 0 && count == 5) {
            const BOOL stored = WritePrivateProfileStringA(fields[1], fields[2], fields[3], fields[4]);
            printf("put %d\n", stored ? 1 : 0);
        } else if (strcmp(fields[0], "bytes") == 0 && count == 2) {
            PrintFile(fields[1]);
        } else {
            puts("error command");
            return 2;
        }
    }
    fflush(stdout);
    return 0;
}
