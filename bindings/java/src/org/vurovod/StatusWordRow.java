// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

/** One row of the library's status-word table. */
final class StatusWordRow {
    final int sw1;
    final int sw2;
    final int code;
    final String meaning;

    StatusWordRow(int sw1, int sw2, int code, String meaning) {
        this.sw1 = sw1;
        this.sw2 = sw2;
        this.code = code;
        this.meaning = meaning;
    }
}
