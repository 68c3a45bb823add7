// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

/** One row of the library's table of the codes that are not status words. */
final class ErrorRow {
    final int code;
    final String meaning;

    ErrorRow(int code, String meaning) {
        this.code = code;
        this.meaning = meaning;
    }
}
