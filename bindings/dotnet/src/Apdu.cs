// SPDX-License-Identifier: Apache-2.0
using System;

namespace Vurovod
{
    /// <summary>A short command APDU (ISO/IEC 7816-4) in the fields the reader
    /// is sent. Le is 0 both when the APDU has none (cases 1 and 3) and when it
    /// is 00 (256 bytes wanted): the reader is always sent an Le byte.</summary>
    public sealed class Apdu
    {
        public int Cla { get; private set; }
        public int Ins { get; private set; }
        public int P1 { get; private set; }
        public int P2 { get; private set; }
        public byte[] Data { get; private set; }
        public int Le { get; private set; }

        private static readonly byte[] NoData = new byte[0];

        private Apdu(byte[] apdu, byte[] data, int le)
        {
            Cla = apdu[0];
            Ins = apdu[1];
            P1 = apdu[2];
            P2 = apdu[3];
            Data = data;
            Le = le;
        }

        /// <summary>Case 1 is CLA INS P1 P2; case 2 adds Le; case 3 adds Lc and
        /// Lc data bytes (Lc 1 to 255); case 4 adds Lc, the data and Le. An
        /// extended-length APDU and any other layout throw ArgumentException.</summary>
        public static Apdu Parse(byte[] apdu)
        {
            if (apdu == null)
                throw new ArgumentNullException("apdu");
            int size = apdu.Length;
            if (size < 4)
                throw new ArgumentException(string.Format("an APDU has at least 4 bytes (CLA INS P1 P2), this one {0}", size), "apdu");
            if (size == 4)
                return new Apdu(apdu, NoData, 0);
            if (size == 5)
                return new Apdu(apdu, NoData, apdu[4]);
            int lc = apdu[4];
            if (lc == 0)
                throw new ArgumentException("extended-length APDUs are not supported: the reader takes short APDUs only", "apdu");
            if (size != 5 + lc && size != 6 + lc)
                throw new ArgumentException(string.Format("malformed APDU: Lc {0} needs {1} or {2} bytes, this one has {3}",
                                                          lc, 5 + lc, 6 + lc, size), "apdu");
            var data = new byte[lc];
            Array.Copy(apdu, 5, data, 0, lc);
            return new Apdu(apdu, data, size == 6 + lc ? apdu[size - 1] : 0);
        }
    }
}
