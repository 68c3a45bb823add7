// SPDX-License-Identifier: Apache-2.0
using System;
using System.Runtime.InteropServices;

namespace Vurovod
{
    /// <summary>The library's four exports. On 32-bit Windows they are
    /// stdcall, everywhere else the platform's default (cdecl): each is
    /// declared both ways and the process's platform picks one, once.</summary>
    internal static class Native
    {
        // "vurovod" is vurovod.dll on Windows and libvurovod.so elsewhere.
        private const string Library = "vurovod";

        internal static readonly bool Stdcall =
            Environment.OSVersion.Platform == PlatformID.Win32NT && IntPtr.Size == 4;

        private static class StdcallExports
        {
            [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                       EntryPoint = "vuroVodPowerUp", ExactSpelling = true)]
            internal static extern int PowerUp(int slot, byte[] atr, out uint atrLen, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                       EntryPoint = "vuroVodPowerDown", ExactSpelling = true)]
            internal static extern int PowerDown(int slot, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                       EntryPoint = "vuroVodCommunication", ExactSpelling = true)]
            internal static extern int Communication(int slot, int cla, int ins, int p1, int p2,
                                                     int lc, byte[] data, int le, byte[] resp,
                                                     out byte respLen, byte[] status, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.StdCall,
                       EntryPoint = "zelkGetErrorInfo", ExactSpelling = true)]
            internal static extern int GetErrorInfo(int code, byte[] text);
        }

        private static class CdeclExports
        {
            [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
                       EntryPoint = "vuroVodPowerUp", ExactSpelling = true)]
            internal static extern int PowerUp(int slot, byte[] atr, out uint atrLen, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
                       EntryPoint = "vuroVodPowerDown", ExactSpelling = true)]
            internal static extern int PowerDown(int slot, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
                       EntryPoint = "vuroVodCommunication", ExactSpelling = true)]
            internal static extern int Communication(int slot, int cla, int ins, int p1, int p2,
                                                     int lc, byte[] data, int le, byte[] resp,
                                                     out byte respLen, byte[] status, byte[] port);

            [DllImport(Library, CallingConvention = CallingConvention.Cdecl,
                       EntryPoint = "zelkGetErrorInfo", ExactSpelling = true)]
            internal static extern int GetErrorInfo(int code, byte[] text);
        }

        // Every buffer is a byte[]: blittable, pinned for the call, never copied.
        internal static int PowerUp(int slot, byte[] atr, out uint atrLen, byte[] port)
        {
            return Stdcall ? StdcallExports.PowerUp(slot, atr, out atrLen, port)
                           : CdeclExports.PowerUp(slot, atr, out atrLen, port);
        }

        internal static int PowerDown(int slot, byte[] port)
        {
            return Stdcall ? StdcallExports.PowerDown(slot, port) : CdeclExports.PowerDown(slot, port);
        }

        internal static int Communication(int slot, int cla, int ins, int p1, int p2, int lc,
                                          byte[] data, int le, byte[] resp, out byte respLen,
                                          byte[] status, byte[] port)
        {
            return Stdcall
                ? StdcallExports.Communication(slot, cla, ins, p1, p2, lc, data, le, resp,
                                               out respLen, status, port)
                : CdeclExports.Communication(slot, cla, ins, p1, p2, lc, data, le, resp,
                                             out respLen, status, port);
        }

        internal static int GetErrorInfo(int code, byte[] text)
        {
            return Stdcall ? StdcallExports.GetErrorInfo(code, text) : CdeclExports.GetErrorInfo(code, text);
        }
    }
}
