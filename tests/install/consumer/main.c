// SPDX-License-Identifier: Apache-2.0
/* Asks the installed library for the text of a result code. */
#include <stdio.h>
#include <string.h>

#include <vurovod.h>

int main(void) {
    /* "[-11]" and "IC卡通讯包校验和不正确" in GB2312 */
    static const char expected[] = "[-11]IC\xBF\xA8\xCD\xA8\xD1\xB6\xB0\xFC\xD0\xA3\xD1\xE9"
                                   "\xBA\xCD\xB2\xBB\xD5\xFD\xC8\xB7";
    char text[29];
    const int code = zelkGetErrorInfo(ERR_CHECKSUM, text);
    if (code != ERR_CHECKSUM || strcmp(text, expected) != 0) {
        fprintf(stderr, "zelkGetErrorInfo(-11) gave %d and an unexpected text\n", code);
        return 1;
    }
    puts("zelkGetErrorInfo(-11): ok");
    return 0;
}
