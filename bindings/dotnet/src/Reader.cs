// SPDX-License-Identifier: Apache-2.0
using System;
using System.IO;
using System.Text;

namespace Vurovod
{
    /// <summary>A card's reply to a command APDU: the response data and the status word.</summary>
    public struct Response
    {
        public readonly byte[] Data;
        public readonly int Sw1;
        public readonly int Sw2;

        public Response(byte[] data, int sw1, int sw2)
        {
            Data = data;
            Sw1 = sw1;
            Sw2 = sw2;
        }

        /// <summary>SW1 &lt;&lt; 8 | SW2.</summary>
        public int StatusWord { get { return Sw1 << 8 | Sw2; } }
    }

    /// <summary>The card reader on a serial port, e.g. new Reader("/dev/ttyUSB0")
    /// or new Reader("COM3").
    ///
    /// Every call stands alone: the library opens the port, exchanges one
    /// command with the reader and closes the port again, so a Reader holds
    /// nothing open and needs no disposing. A call blocks until the reader
    /// answers; a reader that stays silent holds it for up to 300 s per reply
    /// byte. Calls on different ports may run at once from different threads;
    /// a port that is in use, by this process or another, fails at once with
    /// ERR_RECEIVE_TIMEOUT. Slots are 0 to 255.</summary>
    public sealed class Reader
    {
        private readonly byte[] portName;

        /// <summary>Throws ArgumentException for a port name with a NUL in it.</summary>
        public Reader(string port)
        {
            if (port == null)
                throw new ArgumentNullException("port");
            if (port.IndexOf('\0') >= 0)
                throw new ArgumentException("a port name cannot hold a NUL character", "port");
            Port = port;
            // The library opens the port with the platform's narrow-character
            // call: the ANSI code page on Windows, UTF-8 elsewhere.
            Encoding encoding = Environment.OSVersion.Platform == PlatformID.Win32NT ? Encoding.Default : Encoding.UTF8;
            byte[] name = encoding.GetBytes(port);
            portName = new byte[name.Length + 1];
            Array.Copy(name, portName, name.Length);
        }

        /// <summary>The port name as it was given.</summary>
        public string Port { get; private set; }

        public override string ToString()
        {
            return string.Format("Reader({0})", Port);
        }

        private static int SlotNumber(int slot)
        {
            if (slot < 0 || slot > 255)
                throw new ArgumentOutOfRangeException("slot", slot, "a slot number is 0 to 255");
            return slot;
        }

        private VurovodException Error(int result)
        {
            // A port that cannot be used gives ERR_RECEIVE_TIMEOUT at once, as a
            // reader that stays silent does after its time-outs: a missing
            // device is told apart here.
            string diagnosis = null;
            if (result == ResultCodes.ERR_RECEIVE_TIMEOUT && Environment.OSVersion.Platform == PlatformID.Unix &&
                !File.Exists(Port) && !Directory.Exists(Port))
                diagnosis = "no such device: " + Port;
            return VurovodException.FromCode(result, diagnosis);
        }

        /// <summary>Powers up the card in a slot and returns its answer (2 to
        /// 253 bytes). Throws VurovodException for every result other than 0:
        /// a status word other than 90 00 (a slot without a card gives 60 00,
        /// code 251) as well as a reply that never came or was spoilt; and with
        /// ERR_FORMAT for an answer that is no answer to reset (a line out of
        /// step can hand over another command's reply).</summary>
        public byte[] PowerUp(int slot = 0)
        {
            var atr = new byte[Limits.ATR_BUFFER_SIZE];
            uint length;
            int result = Native.PowerUp(SlotNumber(slot), atr, out length, portName);
            if (result != 0)
                throw Error(result);
            int size = (int)Math.Min(length, (uint)(Limits.ATR_BUFFER_SIZE - 1));
            string problem;
            string verdict = Atr.Verdict(atr, size, out problem);
            var answer = new byte[size];
            Array.Copy(atr, answer, size);
            if (verdict != "ok") {
                string shown = size == 0 ? "nothing" : BitConverter.ToString(answer).Replace('-', ' ');
                throw VurovodException.FromCode(
                    ResultCodes.ERR_FORMAT,
                    string.Format("the answer to power-up, {0}, is no answer to reset ({1}): " +
                                  "the line may be out of step with the reader; power up again", shown, problem));
            }
            return answer;
        }

        /// <summary>Powers down the card in a slot. Throws VurovodException for
        /// every result other than 0, as PowerUp does.</summary>
        public void PowerDown(int slot = 0)
        {
            int result = Native.PowerDown(SlotNumber(slot), portName);
            if (result != 0)
                throw Error(result);
        }

        /// <summary>Sends one short command APDU, CLA INS P1 P2 [Lc data] [Le],
        /// to the card in a slot and returns its reply. A malformed or
        /// extended-length APDU, or one with more than MAX_COMMAND_DATA data
        /// bytes, throws ArgumentException before anything is sent.
        ///
        /// Every valid reply is returned, whatever its status word: 6A 82 or
        /// 63 C2 are the card's answer, for the caller to judge
        /// (Texts.StatusMeaning gives their English meaning). Only a reply that
        /// never came or was spoilt throws VurovodException.</summary>
        public Response Transmit(byte[] apdu, int slot = 0)
        {
            Apdu command = Apdu.Parse(apdu);
            if (command.Data.Length > Limits.MAX_COMMAND_DATA)
                throw new ArgumentException(string.Format("a command carries at most {0} data bytes in one frame, this one {1}",
                                                          Limits.MAX_COMMAND_DATA, command.Data.Length), "apdu");
            var response = new byte[Limits.RESPONSE_BUFFER_SIZE];
            var status = new byte[Limits.STATUS_BLOCK_SIZE];
            byte length;
            int result = Native.Communication(SlotNumber(slot), command.Cla, command.Ins, command.P1, command.P2,
                                              command.Data.Length, command.Data, command.Le, response, out length,
                                              status, portName);
            if (!Texts.HasReply(result))
                throw Error(result);
            var data = new byte[Math.Min((int)length, response.Length)];
            Array.Copy(response, data, data.Length);
            return new Response(data, status[0], status[1]);
        }
    }
}
