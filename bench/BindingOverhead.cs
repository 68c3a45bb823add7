// SPDX-License-Identifier: Apache-2.0
// The .NET binding's calls against the stub library, and the same exports
// called through a bare P/Invoke with every argument prepared once.
//   mono BindingOverhead.exe CALLS RUNS
// prints "call<TAB>bare µs<TAB>binding µs" (medians of the runs) for each call.
using System;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using Vurovod;

internal static class BindingOverhead
{
    [DllImport("vurovod", CallingConvention = CallingConvention.Cdecl)]
    private static extern int vuroVodCommunication(int slot, int cla, int ins, int p1, int p2, int lc, byte[] data,
                                                   int le, byte[] resp, out byte respLen, byte[] status, byte[] port);

    [DllImport("vurovod", CallingConvention = CallingConvention.Cdecl)]
    private static extern int vuroVodPowerUp(int slot, byte[] atr, out uint atrLen, byte[] port);

    [DllImport("vurovod", CallingConvention = CallingConvention.Cdecl)]
    private static extern int vuroVodPowerDown(int slot, byte[] port);

    private static double PerCallUs(Action call, long calls, int runs)
    {
        var perCall = new double[runs];
        for (int run = 0; run < runs; ++run) {
            GC.Collect();
            var clock = Stopwatch.StartNew();
            for (long i = 0; i < calls; ++i)
                call();
            perCall[run] = clock.Elapsed.TotalMilliseconds * 1000 / calls;
        }
        return perCall.OrderBy(x => x).ElementAt(runs / 2);
    }

    private static int Main(string[] args)
    {
        long calls = long.Parse(args[0]);
        int runs = int.Parse(args[1]);
        byte[] port = System.Text.Encoding.ASCII.GetBytes("/dev/ttyS0\0");
        byte[] select = { 0x00, 0xA4, 0x00, 0x00, 0x02, 0x3F, 0x00 };
        byte[] data = { 0x3F, 0x00 };
        var resp = new byte[253];
        var status = new byte[20];
        var atr = new byte[254];
        byte respLen;
        uint atrLen;
        var reader = new Reader("/dev/ttyS0");
        if (reader.Transmit(select).Data.Length != 253 || reader.PowerUp().Length != 4) {
            Console.WriteLine("FAILED: the binding did not return what the stub answered");
            return 1;
        }
        var rows = new[] {
            Tuple.Create("transmit, 253-byte response",
                         (Action)(() => vuroVodCommunication(0, 0, 0xA4, 0, 0, 2, data, 0, resp, out respLen, status, port)),
                         (Action)(() => reader.Transmit(select))),
            Tuple.Create("power_up, 4-byte answer", (Action)(() => vuroVodPowerUp(0, atr, out atrLen, port)),
                         (Action)(() => reader.PowerUp())),
            Tuple.Create("power_down", (Action)(() => vuroVodPowerDown(0, port)), (Action)(() => reader.PowerDown())),
        };
        foreach (var row in rows) {
            // Once through, so that every method is compiled before it is timed.
            PerCallUs(row.Item2, calls / 10 + 1, 1);
            PerCallUs(row.Item3, calls / 10 + 1, 1);
            Console.WriteLine("{0}\t{1:F3}\t{2:F3}", row.Item1, PerCallUs(row.Item2, calls, runs),
                              PerCallUs(row.Item3, calls, runs));
        }
        return 0;
    }
}
