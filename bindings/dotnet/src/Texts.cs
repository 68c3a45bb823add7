// SPDX-License-Identifier: Apache-2.0
using System;
using System.Collections.Generic;
using System.Text;

namespace Vurovod
{
    internal struct StatusWordRow
    {
        internal readonly int Sw1, Sw2, Code;
        internal readonly string Meaning;

        internal StatusWordRow(int sw1, int sw2, int code, string meaning)
        {
            Sw1 = sw1;
            Sw2 = sw2;
            Code = code;
            Meaning = meaning;
        }
    }

    internal struct ErrorRow
    {
        internal readonly int Code;
        internal readonly string Meaning;

        internal ErrorRow(int code, string meaning)
        {
            Code = code;
            Meaning = meaning;
        }
    }

    /// <summary>Result codes and status words: the library's texts and their
    /// English meanings.</summary>
    public static class Texts
    {
        /// <summary>The meaning of 0 and of 90 00.</summary>
        public const string Success = "success";

        private static readonly Dictionary<int, StatusWordRow> ByStatusWord = new Dictionary<int, StatusWordRow>();
        private static readonly Dictionary<int, string> ByCode = new Dictionary<int, string>();
        private static readonly Encoding Gb2312 = FindGb2312();

        static Texts()
        {
            // The first row of a status word wins, as the library searches in order.
            foreach (StatusWordRow row in Meanings.STATUS_WORDS) {
                int key = row.Sw1 << 8 | row.Sw2;
                if (!ByStatusWord.ContainsKey(key))
                    ByStatusWord.Add(key, row);
            }
            foreach (ErrorRow row in Meanings.ERRORS) {
                if (!ByCode.ContainsKey(row.Code))
                    ByCode.Add(row.Code, row.Meaning);
            }
        }

        // Mono and the .NET Framework know GB2312 (code page 936) at once;
        // .NET Core and later know it once System.Text.Encoding.CodePages'
        // provider is registered, which is done here when that assembly is there.
        private static Encoding FindGb2312()
        {
            try {
                return Encoding.GetEncoding(936);
            } catch (Exception) {
            }
            Type provider = Type.GetType("System.Text.CodePagesEncodingProvider, System.Text.Encoding.CodePages");
            var register = typeof(Encoding).GetMethod("RegisterProvider");
            var instance = provider == null ? null : provider.GetProperty("Instance");
            if (register != null && instance != null) {
                register.Invoke(null, new[] { instance.GetValue(null, null) });
                return Encoding.GetEncoding(936);
            }
            throw new NotSupportedException(
                "GB2312 (code page 936) is not available: on mono install libmono-i18n-cjk4.0-cil, " +
                "on .NET reference System.Text.Encoding.CodePages");
        }

        /// <summary>True for the codes that come with a reply, its data and status
        /// word: 0, a status-word code (1 to 255) and ERR_UNLISTED_STATUS.</summary>
        public static bool HasReply(int code)
        {
            return (code >= 0 && code <= Limits.MAX_STATUS_CODE) || code == ResultCodes.ERR_UNLISTED_STATUS;
        }

        /// <summary>The English meaning of a status word: "success" for 90 00,
        /// the table's meaning for a listed one, "unknown error" for any other.</summary>
        public static string StatusMeaning(int sw1, int sw2)
        {
            if (sw1 == 0x90 && sw2 == 0x00)
                return Success;
            StatusWordRow row;
            return ByStatusWord.TryGetValue((sw1 & 0xFF) << 8 | (sw2 & 0xFF), out row) ? row.Meaning : Meanings.UNLISTED;
        }

        /// <summary>The result code the library gives for a status word: 0 for
        /// 90 00, the table's code for a listed one, ERR_UNLISTED_STATUS for any
        /// other.</summary>
        public static int StatusCode(int sw1, int sw2)
        {
            if (sw1 == 0x90 && sw2 == 0x00)
                return 0;
            StatusWordRow row;
            return ByStatusWord.TryGetValue((sw1 & 0xFF) << 8 | (sw2 & 0xFF), out row) ? row.Code
                                                                                 : ResultCodes.ERR_UNLISTED_STATUS;
        }

        /// <summary>The status word a library text begins with, "[6A82]...",
        /// as SW1 &lt;&lt; 8 | SW2; null when it begins with none.</summary>
        public static int? StatusWordIn(string text)
        {
            if (text.Length < 6 || text[0] != '[' || text[5] != ']')
                return null;
            int value = 0;
            for (int i = 1; i < 5; ++i) {
                int digit = "0123456789ABCDEF".IndexOf(text[i]);
                if (digit < 0)
                    return null;
                value = value << 4 | digit;
            }
            return value;
        }

        /// <summary>The English meaning of a result code. A positive code is
        /// shared by several status words (231 by most of them), so for those the
        /// status word that text (the library's text for the code) begins with
        /// decides, when it is one that gives this code.</summary>
        public static string ResultMeaning(int code, string text = "")
        {
            if (code == 0)
                return Success;
            if (code == ResultCodes.ERR_UNLISTED_STATUS)
                return Meanings.UNLISTED;
            string meaning;
            if (code < 0)
                return ByCode.TryGetValue(code, out meaning) ? meaning : Meanings.UNKNOWN;
            int? statusWord = StatusWordIn(text ?? "");
            StatusWordRow row;
            if (statusWord.HasValue && ByStatusWord.TryGetValue(statusWord.Value, out row) && row.Code == code)
                return row.Meaning;
            var meanings = new HashSet<string>();
            foreach (StatusWordRow each in Meanings.STATUS_WORDS) {
                if (each.Code == code)
                    meanings.Add(each.Meaning);
            }
            if (meanings.Count == 1) {
                foreach (string only in meanings)
                    return only;
            }
            return meanings.Count > 0 ? "a listed status word other than success" : Meanings.UNKNOWN;
        }

        /// <summary>The library's text for a result code (zelkGetErrorInfo),
        /// decoded from GB2312: "[-11]IC卡通讯包校验和不正确", or for a
        /// status-word code the status message of the last non-success status
        /// word of any thread in the process, "[6A82]未找到文件".</summary>
        public static string ErrorText(int code)
        {
            // The library writes at most ERROR_TEXT_SIZE bytes.
            var buffer = new byte[Limits.ERROR_TEXT_SIZE];
            Native.GetErrorInfo(code, buffer);
            int length = Array.IndexOf(buffer, (byte)0);
            return Gb2312.GetString(buffer, 0, length < 0 ? buffer.Length : length);
        }
    }
}
