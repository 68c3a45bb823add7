// SPDX-License-Identifier: Apache-2.0
// Calls each export through the import library. Only built and its imports
// read: the calls would need a reader.
#include "vurovod.h"

int main(int argc, char **) {
    if (argc > 0)
        return 0;
    unsigned char buffer[254];
    uint32_t length = 0;
    unsigned char respLength = 0;
    char text[29];
    return vuroVodPowerUp(0, buffer, &length, "COM1") + vuroVodPowerDown(0, "COM1") +
           vuroVodCommunication(0, 0, 0xA4, 0, 0, 0, nullptr, 0, buffer, &respLength, buffer + 20,
                                "COM1") +
           zelkGetErrorInfo(0, text);
}
