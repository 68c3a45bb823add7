// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import static org.junit.jupiter.api.Assertions.assertEquals;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.stream.Stream;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/** Answers to reset: the shared table of cases (the system property vurovod.cases names its folder). */
class AtrTest {
    static Stream<Arguments> cases() throws IOException {
        return Files.readAllLines(Paths.get(System.getProperty("vurovod.cases"), "answers_to_reset.txt")).stream()
            .filter(line -> !line.isEmpty() && !line.startsWith("#"))
            .map(line -> line.split("\t", -1))
            .map(fields -> Arguments.of(fields[0], fields[1]));
    }

    @ParameterizedTest
    @MethodSource("cases")
    void everyCaseOfTheTableIsJudgedAsItSays(String answer, String verdict) {
        assertEquals(verdict, Atr.judge(Emulator.hex(answer))[0]);
    }
}
