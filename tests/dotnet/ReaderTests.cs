// SPDX-License-Identifier: Apache-2.0
// The .NET binding against the emulator: answers, status words, the
// library's texts and their meanings, reply failures and a missing port.
//   mono ReaderTests.exe SIM ANSWERS_TO_RESET
// (ANSWERS_TO_RESET: tests/cases/answers_to_reset.txt, the shared table of cases)
// Prints each failure and closes with "N passed, N failed".
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Threading;
using Vurovod;

internal sealed class Emulator : IDisposable
{
    private const string Ready = "reader ready on ";
    private readonly Process process;
    public readonly string Port;

    public Emulator(string sim, params string[] options)
    {
        var start = new ProcessStartInfo(sim, string.Join(" ", options)) {
            UseShellExecute = false, RedirectStandardOutput = true,
        };
        process = Process.Start(start);
        // Its first line names the port; a busy machine gets a minute for it.
        string line = null;
        var reader = new Thread(() => line = process.StandardOutput.ReadLine());
        reader.Start();
        if (!reader.Join(TimeSpan.FromSeconds(60)) || line == null || !line.StartsWith(Ready)) {
            Dispose();
            throw new InvalidOperationException("vurovod-sim " + start.Arguments + " printed no ready line: " + line);
        }
        Port = line.Substring(Ready.Length);
    }

    public void Dispose()
    {
        if (!process.HasExited)
            process.Kill();
        process.WaitForExit();
        process.Dispose();
    }
}

internal static class ReaderTests
{
    private static string sim;
    private static int passed, failed;

    private static readonly byte[] SelectMf = Hex("00A40000023F00");
    private static readonly byte[] SelectEf = Hex("00A40000021001");

    private static byte[] Hex(string hex)
    {
        return Enumerable.Range(0, hex.Length / 2).Select(i => Convert.ToByte(hex.Substring(2 * i, 2), 16)).ToArray();
    }

    private static string Show(byte[] bytes)
    {
        return BitConverter.ToString(bytes).Replace("-", "");
    }

    private static void Expect(bool condition, string what)
    {
        if (!condition)
            throw new Exception(what);
    }

    private static void Equal<T>(T expected, T actual, string what)
    {
        if (!EqualityComparer<T>.Default.Equals(expected, actual))
            throw new Exception(string.Format("{0}: expected {1}, got {2}", what, expected, actual));
    }

    private static VurovodException Throws(Action call)
    {
        try {
            call();
        } catch (VurovodException error) {
            return error;
        }
        throw new Exception("no VurovodException");
    }

    private static void Case(string name, Action test)
    {
        try {
            test();
            ++passed;
        } catch (Exception error) {
            ++failed;
            Console.WriteLine("FAILED {0}: {1}", name, error);
        }
    }

    private static void WithReader(string[] options, Action<Reader> test)
    {
        using (var emulator = new Emulator(sim, options))
            test(new Reader(emulator.Port));
    }

    private static int Main(string[] args)
    {
        sim = args[0];

        Case("power up returns the answer, power down nothing", () => WithReader(new string[0], reader => {
            Equal("3B021450", Show(reader.PowerUp(0)), "slot 0");
            Equal("3B021450", Show(reader.PowerUp(1)), "slot 1");
            reader.PowerDown(0);
        }));

        foreach (string atr in new[] { "3B00", string.Concat(Enumerable.Repeat("3B", Limits.MAX_RESPONSE)) }) {
            Case("an answer of " + atr.Length / 2 + " bytes", () => WithReader(new[] { "--atr", atr }, reader =>
                Equal(atr, Show(reader.PowerUp()), "answer")));
        }

        // (answer given, as shown): what is no answer to reset fails with ERR_FORMAT.
        foreach (var row in new[] { Tuple.Create("3B", "3B"), Tuple.Create("18FF11", "18 02 11"), Tuple.Create("9000", "90 00") }) {
            Case("no answer to reset " + row.Item1, () => WithReader(new[] { "--atr", row.Item1 }, reader => {
                VurovodException error = Throws(() => reader.PowerUp());
                Equal(ResultCodes.ERR_FORMAT, error.Code, "code");
                Expect(error.Message.Contains("the answer to power-up, " + row.Item2 + ", is no answer to reset"), error.Message);
            }));
        }

        // (APDU, data, SW) after SELECT EF 1001, the emulator's file of 300 bytes.
        var transmits = new[] {
            Tuple.Create("00A4040008F05655524F564F44", "", 0x9000),   // case 3
            Tuple.Create("00A4040008F05655524F564F4400", "", 0x9000), // case 4: Le is not data
            Tuple.Create("00B0000005", Show(System.Text.Encoding.ASCII.GetBytes("vurov")), 0x9000),
            Tuple.Create("00200000", "", 0x63C3),                     // case 1: unlisted status word
            Tuple.Create("00A40000023F01", "", 0x6A82),
            Tuple.Create("0020000003999999", "", 0x63C2),
            Tuple.Create("00CA000000", "", 0x6D00),
            Tuple.Create("00B0010080", Show(Enumerable.Range(256 - 19, 300 - 256).Select(i => (byte)i).ToArray()), 0x6282),
        };
        foreach (var row in transmits) {
            Case("transmit " + row.Item1, () => WithReader(new string[0], reader => {
                reader.PowerUp();
                reader.Transmit(SelectEf);
                Response response = reader.Transmit(Hex(row.Item1));
                Equal(row.Item2, Show(response.Data), "data");
                Equal(row.Item3.ToString("X4"), response.StatusWord.ToString("X4"), "status word");
            }));
        }

        Case("the longest response comes whole", () => WithReader(new string[0], reader => {
            reader.PowerUp();
            reader.Transmit(SelectEf);
            Response response = reader.Transmit(Hex("00B0000000"));
            Equal(Limits.MAX_RESPONSE, response.Data.Length, "length");
            Equal("vurovod sample file", System.Text.Encoding.ASCII.GetString(response.Data, 0, 19), "start");
        }));

        Case("an unpowered card gives the reader's status", () => WithReader(new string[0], reader => {
            Response response = reader.Transmit(SelectMf, 1);
            Equal(0x6006, response.StatusWord, "status word");
            Equal("card not powered", Texts.StatusMeaning(response.Sw1, response.Sw2), "meaning");
        }));

        foreach (string call in new[] { "PowerUp", "PowerDown" }) {
            Case(call + " on an empty slot", () => WithReader(new[] { "--empty", "1" }, reader => {
                VurovodException error = Throws(() => { if (call == "PowerUp") reader.PowerUp(1); else reader.PowerDown(1); });
                Equal(251, error.Code, "code");
                Equal("[6000]无卡插入", error.Text, "text");
                Equal("no card inserted", error.ResultMeaning, "meaning");
                Equal((int?)0x6000, error.StatusWord, "status word");
                Expect(error.Message.Contains("251") && error.Message.Contains("no card inserted"), error.Message);
            }));
        }

        var calls = new Dictionary<string, Action<Reader>> {
            { "PowerUp", reader => reader.PowerUp(0) },
            { "PowerDown", reader => reader.PowerDown(0) },
            { "Transmit", reader => reader.Transmit(SelectMf) },
        };
        // (fault, code, text, meaning)
        var failures = new[] {
            Tuple.Create("nul", -3, "[-3]用户中断", "the reader broke off its reply (it sent EOT or NUL)"),
            Tuple.Create("eot", -3, "[-3]用户中断", "the reader broke off its reply (it sent EOT or NUL)"),
            Tuple.Create("bad-check", -11, "[-11]IC卡通讯包校验和不正确", "IC card packet checksum wrong"),
            Tuple.Create("wrong-len", -12, "[-12]IC卡通讯包格式不正确", "IC card packet format wrong"),
            Tuple.Create("hangup=3", -2, "[-2]接收数据超时", "receiving data timed out"),
        };
        foreach (var call in calls) {
            foreach (var row in failures) {
                Case(call.Key + " with the fault " + row.Item1, () => WithReader(new[] { "--fault", row.Item1 }, reader => {
                    VurovodException error = Throws(() => call.Value(reader));
                    Equal(row.Item2, error.Code, "code");
                    Equal(row.Item3, error.Text, "text");
                    Equal(row.Item4, error.ResultMeaning, "meaning");
                    Equal(null, error.StatusWord, "status word");
                }));
            }
            Case(call.Key + " on a missing port", () => {
                string port = Path.Combine(Path.GetTempPath(), "vurovod-no-such-port-" + Guid.NewGuid());
                VurovodException error = Throws(() => call.Value(new Reader(port)));
                Equal(ResultCodes.ERR_RECEIVE_TIMEOUT, error.Code, "code");
                Equal("no such device: " + port, error.Diagnosis, "diagnosis");
            });
        }

        // Refused before the library is called: no port is needed.
        foreach (string apdu in new[] { "", "00A400", "00B00000000100", "00A40000023F", "00A40000023F000000",
                                        "00A40400F8" + new string('0', 2 * 248) }) {
            Case("the APDU " + (apdu.Length > 20 ? apdu.Substring(0, 10) + "..." : apdu) + " is refused", () => {
                try {
                    new Reader("/nonexistent").Transmit(Hex(apdu));
                } catch (ArgumentException) {
                    return;
                }
                throw new Exception("not refused");
            });
        }

        // The shared table of answers to reset: each judged as it says.
        foreach (string line in File.ReadAllLines(args[1])) {
            if (line.Length == 0 || line[0] == '#')
                continue;
            string[] fields = line.Split('\t');
            Case("the answer " + (fields[0].Length == 0 ? "(empty)" : fields[0]), () => {
                byte[] answer = Hex(fields[0]);
                string reason;
                Equal(fields[1], Atr.Verdict(answer, answer.Length, out reason), "verdict");
            });
        }

        // Meanings of codes that several status words share: the text decides.
        Case("a shared code's meaning follows its status word", () => {
            Equal("file not found", Texts.ResultMeaning(0xE7, "[6A82]"), "231 with 6A82");
            Equal("a listed status word other than success", Texts.ResultMeaning(0xE7, ""), "231 alone");
            Equal("IC card packet checksum wrong", Texts.ResultMeaning(ResultCodes.ERR_CHECKSUM), "-11");
        });

        // (SW1, SW2, result code): what the library returns for a status word.
        foreach (var row in new[] { Tuple.Create(0x90, 0x00, 0), Tuple.Create(0x60, 0x00, 251),
                                    Tuple.Create(0x6A, 0x82, 231), Tuple.Create(0x6D, 0x00, ResultCodes.ERR_UNLISTED_STATUS) }) {
            Case(string.Format("the code of {0:X2}{1:X2}", row.Item1, row.Item2), () =>
                Equal(row.Item3, Texts.StatusCode(row.Item1, row.Item2), "code"));
        }

        Console.WriteLine("{0} passed, {1} failed", passed, failed);
        return failed == 0 ? 0 : 1;
    }
}
