// SPDX-License-Identifier: Apache-2.0
using System;

namespace Vurovod
{
    /// <summary>A call to the reader failed. Code is the library's result code;
    /// StatusWord the status word behind a status-word code (SW1 &lt;&lt; 8 |
    /// SW2, null for the library's own codes); Text the library's own text for
    /// it (GB2312 from zelkGetErrorInfo, decoded); Meaning its English meaning;
    /// Diagnosis, where set, what was seen to be wrong.</summary>
    [Serializable]
    public class VurovodException : Exception
    {
        public int Code { get; private set; }
        public int? StatusWord { get; private set; }
        public string Text { get; private set; }
        public string ResultMeaning { get; private set; }
        public string Diagnosis { get; private set; }

        public VurovodException(int code, int? statusWord, string text, string meaning, string diagnosis)
            : base(diagnosis != null ? string.Format("{0} (result {1}, {2})", diagnosis, code, text)
                                     : string.Format("result {0}: {1} ({2})", code, meaning, text))
        {
            Code = code;
            StatusWord = statusWord;
            Text = text;
            ResultMeaning = meaning;
            Diagnosis = diagnosis;
        }

        /// <summary>The exception for a result code, with the library's text and its meaning.</summary>
        public static VurovodException FromCode(int code, string diagnosis = null)
        {
            string text = Texts.ErrorText(code);
            int? statusWord = code > 0 || code == ResultCodes.ERR_UNLISTED_STATUS ? Texts.StatusWordIn(text) : null;
            return new VurovodException(code, statusWord, text, Texts.ResultMeaning(code, text), diagnosis);
        }
    }
}
