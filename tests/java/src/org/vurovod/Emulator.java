// SPDX-License-Identifier: Apache-2.0
package org.vurovod;

import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.TimeUnit;

/** vurovod-sim (the system property vurovod.sim) on its own pseudo-terminal, ready once it has named its port. */
public final class Emulator implements AutoCloseable {
    private static final String READY = "reader ready on ";

    private final Process process;
    public final String port;

    public Emulator(String... options) throws Exception {
        List<String> command = new ArrayList<>();
        command.add(System.getProperty("vurovod.sim"));
        command.addAll(Arrays.asList(options));
        process = new ProcessBuilder(command).redirectError(ProcessBuilder.Redirect.INHERIT).start();
        BufferedReader output = new BufferedReader(new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        String line;
        try {
            // A busy machine gets a minute for it.
            line = CompletableFuture.supplyAsync(() -> {
                try {
                    return output.readLine();
                } catch (IOException error) {
                    return null;
                }
            }).get(60, TimeUnit.SECONDS);
        } catch (Exception error) {
            close();
            throw error;
        }
        if (line == null || !line.startsWith(READY)) {
            close();
            throw new IllegalStateException("vurovod-sim " + String.join(" ", options) + " printed no ready line: " + line);
        }
        port = line.substring(READY.length());
    }

    @Override
    public void close() {
        process.destroy();
        try {
            if (!process.waitFor(30, TimeUnit.SECONDS)) {
                process.destroyForcibly().waitFor();
            }
        } catch (InterruptedException error) {
            process.destroyForcibly();
            Thread.currentThread().interrupt();
        }
    }

    public static byte[] hex(String text) {
        byte[] bytes = new byte[text.length() / 2];
        for (int i = 0; i < bytes.length; ++i) {
            bytes[i] = (byte) Integer.parseInt(text.substring(2 * i, 2 * i + 2), 16);
        }
        return bytes;
    }

    public static String hex(byte[] bytes) {
        StringBuilder text = new StringBuilder();
        for (byte b : bytes) {
            text.append(String.format("%02X", b & 0xFF));
        }
        return text.toString();
    }
}
