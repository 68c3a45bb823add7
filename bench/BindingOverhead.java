// SPDX-License-Identifier: Apache-2.0
// The Java binding's calls against the stub library (the system property
// vurovod.library), and the same exports through a bare JNA direct mapping
// with every argument prepared once.
//   java -cp ... BindingOverhead CALLS RUNS
// prints "call<TAB>bare µs<TAB>binding µs" (medians of the runs) for each call.
import com.sun.jna.NativeLibrary;
import java.util.Arrays;
import org.vurovod.Reader;
import org.vurovod.VurovodException;

public final class BindingOverhead {
    private BindingOverhead() {}

    static final class Bare {
        private Bare() {}

        static {
            com.sun.jna.Native.register(Bare.class, NativeLibrary.getInstance(System.getProperty("vurovod.library")));
        }

        static native int vuroVodCommunication(int slot, int cla, int ins, int p1, int p2, int lc, byte[] data,
                                               int le, byte[] resp, byte[] respLen, byte[] status, byte[] port);

        static native int vuroVodPowerUp(int slot, byte[] atr, int[] atrLen, byte[] port);

        static native int vuroVodPowerDown(int slot, byte[] port);
    }

    interface Call {
        void run() throws VurovodException;
    }

    private static double perCallUs(Call call, long calls, int runs) throws VurovodException {
        double[] perCall = new double[runs];
        for (int run = 0; run < runs; ++run) {
            System.gc();
            long start = System.nanoTime();
            for (long i = 0; i < calls; ++i) {
                call.run();
            }
            perCall[run] = (System.nanoTime() - start) / 1000.0 / calls;
        }
        Arrays.sort(perCall);
        return perCall[runs / 2];
    }

    public static void main(String[] args) throws VurovodException {
        long calls = Long.parseLong(args[0]);
        int runs = Integer.parseInt(args[1]);
        byte[] port = "/dev/ttyS0\0".getBytes(java.nio.charset.StandardCharsets.US_ASCII);
        byte[] select = {0x00, (byte) 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00};
        byte[] data = {0x3F, 0x00};
        byte[] resp = new byte[253];
        byte[] respLen = new byte[1];
        byte[] status = new byte[20];
        byte[] atr = new byte[254];
        int[] atrLen = new int[1];
        Reader reader = new Reader("/dev/ttyS0");
        if (reader.transmit(select).data().length != 253 || reader.powerUp().length != 4) {
            System.out.println("FAILED: the binding did not return what the stub answered");
            System.exit(1);
        }
        Object[][] rows = {
            {"transmit, 253-byte response",
             (Call) () -> Bare.vuroVodCommunication(0, 0, 0xA4, 0, 0, 2, data, 0, resp, respLen, status, port),
             (Call) () -> reader.transmit(select)},
            {"power_up, 4-byte answer", (Call) () -> Bare.vuroVodPowerUp(0, atr, atrLen, port),
             (Call) () -> reader.powerUp()},
            {"power_down", (Call) () -> Bare.vuroVodPowerDown(0, port), (Call) () -> reader.powerDown()},
        };
        for (Object[] row : rows) {
            // Warmed up first, so that the JIT has compiled both paths.
            perCallUs((Call) row[1], calls / 4 + 1, 1);
            perCallUs((Call) row[2], calls / 4 + 1, 1);
            System.out.printf("%s\t%.3f\t%.3f%n", row[0], perCallUs((Call) row[1], calls, runs),
                              perCallUs((Call) row[2], calls, runs));
        }
    }
}
