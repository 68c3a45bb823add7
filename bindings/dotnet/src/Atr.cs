// SPDX-License-Identifier: Apache-2.0
namespace Vurovod
{
    /// <summary>Whether what a reader gave for a power-up is an answer to reset
    /// (ISO/IEC 7816-3), judged as the client and the PC/SC driver judge it:
    /// TS 3B or 3F, then T0, the interface bytes T0 and each TDi announce, the
    /// historical bytes and, for any protocol but T=0, the check byte TCK.</summary>
    internal static class Atr
    {
        private static int BitCount(int y)
        {
            int count = 0;
            for (; y != 0; y >>= 1)
                count += y & 1;
            return count;
        }

        // The bytes the answer announces; where a TDi lies beyond its end, more than it has.
        private static int AnnouncedLength(byte[] atr, int length)
        {
            int historical = atr[1] & 0x0F;
            int y = atr[1] >> 4;
            int at = 2;
            bool checkByte = false;
            while (true) {
                int interfaceBytes = BitCount(y);
                if ((y & 0x8) == 0) {
                    at += interfaceBytes;
                    break;
                }
                int td = at + interfaceBytes - 1;
                at += interfaceBytes;
                if (td >= length)
                    return at + historical;
                if ((atr[td] & 0x0F) != 0)
                    checkByte = true;
                y = atr[td] >> 4;
            }
            return at + historical + (checkByte ? 1 : 0);
        }

        /// <summary>The verdict on an answer: "ok", "too-short" (fewer than TS
        /// and T0), "not-ts" (TS neither 3B nor 3F) or "bytes-missing" (fewer
        /// bytes than T0 and the TDi announce); reason, for all but "ok", in words.</summary>
        internal static string Verdict(byte[] atr, int length, out string reason)
        {
            reason = null;
            if (length < 2) {
                reason = string.Format("{0} byte{1}, fewer than TS and T0", length, length == 1 ? "" : "s");
                return "too-short";
            }
            if (atr[0] != 0x3B && atr[0] != 0x3F) {
                reason = string.Format("TS is {0:X2}, not 3B or 3F", atr[0]);
                return "not-ts";
            }
            int announced = AnnouncedLength(atr, length);
            if (announced > length) {
                reason = string.Format("T0 and its interface bytes announce {0} bytes, there are {1}", announced, length);
                return "bytes-missing";
            }
            return "ok";
        }
    }
}
