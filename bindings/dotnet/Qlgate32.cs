// qlgate32 for .NET: the records, the six exports and a small client.
//
// One file for every process bitness. The records are sequential structs:
// the marshaller aligns each field naturally, as the C compiler does, so the
// same declarations give the 32-bit layout (qlgate32.dll, the i386 library)
// in a 32-bit process and the 64-bit one (qlgate64.dll, the x86_64 library)
// in a 64-bit process. The padding of the 32-bit layout is declared; the
// further padding of the 64-bit layout is the marshaller's own.
//
// Texts in the records are ANSI as the marshaller sees it: UTF-8 on Linux
// and macOS, the system code page on Windows. The client checks that each
// value fits its field in that form before anything is sent.
using System;
using System.Collections.Generic;
using System.Globalization;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using System.Threading.Tasks;

namespace Qlgate32
{
    /// <summary>The text and result code of a call, in the caller's buffer.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_RESPONSE
    {
        /// <summary>In: the room of <c>buffer</c> in bytes; after -11 the size the text needs.</summary>
        public int buffer_size;
        /// <summary>The caller's text buffer: the reply, the balance or a failure text.</summary>
        public IntPtr buffer;
        /// <summary>The result code: 200 answered, negative refused before sending, -11 too small, other HTTP status or platform code.</summary>
        public int result_code;
    }

    /// <summary>How to reach the gateway: direct or through a proxy, HTTP or HTTPS, which port.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_NETWORKCONFIGURATION
    {
        /// <summary>Read by nothing.</summary>
        public byte reserved_flag;
        /// <summary>1: HTTPS, always on port 443.</summary>
        public byte use_https;
        /// <summary>Padding, as in C.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_2;
        /// <summary>The owner window of a proxy credential dialog (none is shown).</summary>
        public IntPtr window;
        /// <summary>0 the system settings, 1 direct (the default), 3 through <c>proxy_host</c>.</summary>
        public int access_type;
        /// <summary>The gateway's port; -1 each request's default.</summary>
        public int server_port;
        /// <summary>The proxy's port (access type 3).</summary>
        public int proxy_port;
        /// <summary>The proxy host (access type 3).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_host;
        /// <summary>The user name a proxy asks for.</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_username;
        /// <summary>The password a proxy asks for.</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_password;
    }

    /// <summary>The account and the gateway host.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_ACCOUNTINFO
    {
        /// <summary>The account, as the form field username (sent as it stands).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string username;
        /// <summary>The password, as the form field password (sent as it stands).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string password;
        /// <summary>Padding, as in C.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_322;
        /// <summary>The gateway host: a server id 1 to 8, or 9 for <c>custom_host</c>; 0 is refused (-7).</summary>
        public int server_id;
        /// <summary>The host with server id 9.</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string custom_host;
    }

    /// <summary>One message to one or more recipients.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_MESSAGEINFO
    {
        /// <summary>The recipients as the form value msisdn; not null (-9).</summary>
        [MarshalAs(UnmanagedType.LPStr)] public string msisdn;
        /// <summary>The text, at most 160 bytes; empty is refused (1208).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string message;
        /// <summary>A sender id; empty sends as repliable.</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string sender;
        /// <summary>1: a text of more than one part may go out concatenated.</summary>
        public byte allow_concat_text_sms;
        /// <summary>Padding, as in C.</summary>
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_422;
        /// <summary>Most parts of a concatenated text; 0 no limit.</summary>
        public int concat_text_sms_max_parts;
        /// <summary>1: deliver at <c>send_time</c>.</summary>
        public byte scheduled;
        /// <summary>YYYYMMDDHHMMSS, local time (with <c>scheduled</c>).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 15)] public string send_time;
        /// <summary>The message class, 2 by default.</summary>
        public int msg_class;
        /// <summary>The duplicate-stop identifier: the gateway takes one submission per identifier; 0 is refused (-10).</summary>
        public uint stop_dup_id;
    }

    /// <summary>One item of a batch: a number and its text.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_BATCHITEM
    {
        /// <summary>The recipients as the form value msisdn; not null (-9).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 21)] public string msisdn;
        /// <summary>The text, at most 160 bytes; empty is refused (1208).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string message;
    }

    /// <summary>A batch of individually addressed messages.</summary>
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_BATCHINFO
    {
        /// <summary><c>item_count</c> SMSAPI_BATCHITEM records, back to back.</summary>
        public IntPtr items;
        /// <summary>The number of items, at least 1 (-5).</summary>
        public int item_count;
        /// <summary>A sender id; empty sends as repliable.</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string sender;
        /// <summary>1: deliver at <c>send_time</c>.</summary>
        public byte scheduled;
        /// <summary>YYYYMMDDHHMMSS, local time (with <c>scheduled</c>).</summary>
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 15)] public string send_time;
        /// <summary>The message class, 2 by default.</summary>
        public int msg_class;
        /// <summary>The duplicate-stop identifier: the gateway takes one submission per identifier; 0 is refused (-10).</summary>
        public uint stop_dup_id;
    }

    // The exports of the 32-bit DLL and of the Linux library (either bitness).
    /// <summary>The exports of qlgate32 (qlgate32.dll, libqlgate32.so).</summary>
    public static class NativeMethods
    {
        /// <summary>The library the declarations name.</summary>
        public const string Library = "qlgate32";

        /// <summary>Fills a record with its defaults, told apart by <paramref name="record_size"/>; false for a null record or another size.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_initialize_defaults(IntPtr record, int record_size);

        /// <summary>The account's balance; true when the gateway answered 200.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getcredits(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_RESPONSE response);

        /// <summary>Submits one message; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_sendsms(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_MESSAGEINFO message,
            ref SMSAPI_RESPONSE response);

        /// <summary>Submits a batch; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_sendbatch(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_BATCHINFO batch,
            ref SMSAPI_RESPONSE response);

        /// <summary>The delivery report of a batch; batch id 0 is refused with the response untouched.</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getreport(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, int batch_id, ref SMSAPI_RESPONSE response);

        /// <summary>The messages received after an id (0: all).</summary>
        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getinbox(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, int last_retrieved_id, ref SMSAPI_RESPONSE response);
    }

    // The exports of the Linux library by its versioned name, the one file
    // that the runtime package installs (the unversioned libqlgate32.so that
    // DllImport("qlgate32") finds comes only with the dev package).
    /// <summary>The exports by the versioned name libqlgate32.so.1.</summary>
    public static class NativeMethodsVersioned
    {
        /// <summary>The library the declarations name.</summary>
        public const string Library = "libqlgate32.so.1";

        /// <summary>Fills a record with its defaults, told apart by its size; false for a null record or another size.</summary>
        [DllImport(Library, EntryPoint = "smsapi_initialize_defaults", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool InitializeDefaults(IntPtr record, int record_size);

        /// <summary>The account's balance; true when the gateway answered 200.</summary>
        [DllImport(Library, EntryPoint = "smsapi_getcredits", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_RESPONSE r);

        /// <summary>Submits one message; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, EntryPoint = "smsapi_sendsms", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r);

        /// <summary>Submits a batch; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, EntryPoint = "smsapi_sendbatch", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r);

        /// <summary>The delivery report of a batch; batch id 0 is refused with the response untouched.</summary>
        [DllImport(Library, EntryPoint = "smsapi_getreport", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);

        /// <summary>The messages received after an id (0: all).</summary>
        [DllImport(Library, EntryPoint = "smsapi_getinbox", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);
    }

    // The exports of qlgate64.dll, for a 64-bit process on Windows.
    /// <summary>The exports of qlgate64.dll.</summary>
    public static class NativeMethods64
    {
        /// <summary>The library the declarations name.</summary>
        public const string Library = "qlgate64";

        /// <summary>Fills a record with its defaults, told apart by its size; false for a null record or another size.</summary>
        [DllImport(Library, EntryPoint = "smsapi_initialize_defaults", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool InitializeDefaults(IntPtr record, int record_size);

        /// <summary>The account's balance; true when the gateway answered 200.</summary>
        [DllImport(Library, EntryPoint = "smsapi_getcredits", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_RESPONSE r);

        /// <summary>Submits one message; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, EntryPoint = "smsapi_sendsms", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r);

        /// <summary>Submits a batch; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        [DllImport(Library, EntryPoint = "smsapi_sendbatch", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r);

        /// <summary>The delivery report of a batch; batch id 0 is refused with the response untouched.</summary>
        [DllImport(Library, EntryPoint = "smsapi_getreport", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);

        /// <summary>The messages received after an id (0: all).</summary>
        [DllImport(Library, EntryPoint = "smsapi_getinbox", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);
    }

    // The library of this process: qlgate64.dll in a 64-bit Windows process,
    // qlgate32.dll in a 32-bit one; elsewhere libqlgate32.so.1 of the
    // process's bitness, or libqlgate32.so when there is no versioned file.
    /// <summary>The exports of this process's library (see the comment above).</summary>
    public static class Native
    {
        /// <summary>Whether the calls go to qlgate64.dll (a 64-bit Windows process).</summary>
        public static readonly bool Uses64BitDll =
            IntPtr.Size == 8 && Environment.OSVersion.Platform == PlatformID.Win32NT;

        /// <summary>Whether the calls go to libqlgate32.so.1 (NativeMethodsVersioned).</summary>
        public static readonly bool UsesVersionedLibrary = FindsVersionedLibrary();

        static bool FindsVersionedLibrary()
        {
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
                return false;
            try
            {
                NativeMethodsVersioned.InitializeDefaults(IntPtr.Zero, 0); // no record: false
                return true;
            }
            catch (DllNotFoundException)
            {
                return false; // NativeMethods' own search, which names the library if it fails
            }
        }

        /// <summary>Fills a record with its defaults, told apart by its size; false for a null record or another size.</summary>
        public static bool InitializeDefaults(IntPtr record, int size)
        {
            return Uses64BitDll ? NativeMethods64.InitializeDefaults(record, size)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.InitializeDefaults(record, size)
                                        : NativeMethods.smsapi_initialize_defaults(record, size);
        }

        // Fills a record with the library's defaults, told apart by its size.
        /// <summary>A record filled with the library's defaults; InvalidOperationException when the library is of another bitness.</summary>
        public static T Defaults<T>() where T : struct
        {
            int size = Marshal.SizeOf(typeof(T));
            IntPtr memory = Marshal.AllocHGlobal(size);
            try
            {
                if (!InitializeDefaults(memory, size))
                    throw new InvalidOperationException(typeof(T).Name + " of " + size +
                        " bytes refused: the library is not of this process's bitness");
                return (T)Marshal.PtrToStructure(memory, typeof(T));
            }
            finally
            {
                Marshal.FreeHGlobal(memory);
            }
        }

        /// <summary>The account's balance; true when the gateway answered 200.</summary>
        public static bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                      ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetCredits(ref n, ref a, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetCredits(ref n, ref a, ref r)
                                        : NativeMethods.smsapi_getcredits(ref n, ref a, ref r);
        }

        /// <summary>Submits one message; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        public static bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                   ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.SendSms(ref n, ref a, ref m, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.SendSms(ref n, ref a, ref m, ref r)
                                        : NativeMethods.smsapi_sendsms(ref n, ref a, ref m, ref r);
        }

        /// <summary>Submits a batch; true when the gateway answered 200 (its reply may still be a refusal).</summary>
        public static bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.SendBatch(ref n, ref a, ref b, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.SendBatch(ref n, ref a, ref b, ref r)
                                        : NativeMethods.smsapi_sendbatch(ref n, ref a, ref b, ref r);
        }

        /// <summary>The delivery report of a batch; batch id 0 is refused with the response untouched.</summary>
        public static bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     int batchId, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetReport(ref n, ref a, batchId, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetReport(ref n, ref a, batchId, ref r)
                                        : NativeMethods.smsapi_getreport(ref n, ref a, batchId, ref r);
        }

        /// <summary>The messages received after an id (0: all).</summary>
        public static bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                    int afterId, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetInbox(ref n, ref a, afterId, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetInbox(ref n, ref a, afterId, ref r)
                                        : NativeMethods.smsapi_getinbox(ref n, ref a, afterId, ref r);
        }
    }

    /// <summary>
    /// A call that did not do what was asked. <see cref="Code"/> is the library's result code or
    /// the gateway's status (null when this client refused a value itself), <see cref="Text"/>
    /// its text (never null).
    /// </summary>
    public class QlgateException : Exception
    {
        /// <summary>An error with its code and text; for a submission, its identifier.</summary>
        public QlgateException(int? code, string text, bool mayHaveBeenSent = false,
                               uint? stopDupId = null)
            : base(Shown(code, text, mayHaveBeenSent, stopDupId))
        {
            Code = code;
            Text = text ?? "";
            MayHaveBeenSent = mayHaveBeenSent;
            StopDupId = stopDupId;
        }

        static string Shown(int? code, string text, bool mayHaveBeenSent, uint? stopDupId)
        {
            string shown = code.HasValue ? "(" + code + ") " + text : text;
            if (mayHaveBeenSent && stopDupId.HasValue)
                shown += " (the gateway may have received it: send it again with stopDupId " +
                         stopDupId.Value + ")";
            return shown;
        }

        /// <summary>The result code or gateway status; null for a value this client refused.</summary>
        public int? Code { get; private set; }

        /// <summary>The library's or the gateway's text for <see cref="Code"/>.</summary>
        public string Text { get; private set; }

        /// <summary>
        /// True when the request failed after it went out, so the gateway may have taken it.
        /// Send a submission again with <see cref="StopDupId"/>: the gateway drops an identifier
        /// it has already taken, so the message is not delivered twice.
        /// </summary>
        public bool MayHaveBeenSent { get; private set; }

        /// <summary>The identifier the failed submission went with; null for a query.</summary>
        public uint? StopDupId { get; private set; }
    }

    /// <summary>
    /// Refused before anything was sent: the library's result code (negative, 1208 for an empty
    /// text, 122 for a proxy value too long), or null for a value too long for its field.
    /// </summary>
    public class RequestRefusedException : QlgateException
    {
        /// <summary>A refusal with its code and text.</summary>
        public RequestRefusedException(int? code, string text, uint? stopDupId = null)
            : base(code, text, false, stopDupId) { }
    }

    /// <summary>
    /// The gateway answered and refused the request: <see cref="QlgateException.Code"/> is its
    /// status (the kinds below for 23, 24 and 25).
    /// </summary>
    public class GatewayException : QlgateException
    {
        /// <summary>A refusal with the gateway's status and text.</summary>
        public GatewayException(int code, string text, uint? stopDupId = null)
            : base(code, text, false, stopDupId) { }
    }

    /// <summary>23: the user name or password is wrong.</summary>
    public class AuthenticationException : GatewayException
    {
        /// <summary>The gateway's refusal.</summary>
        public AuthenticationException(int code, string text, uint? stopDupId = null)
            : base(code, text, stopDupId) { }
    }

    /// <summary>24: the gateway refused a value (its text says which), for instance a text
    /// that takes more parts than allowed.</summary>
    public class DataRejectedException : GatewayException
    {
        /// <summary>The gateway's refusal.</summary>
        public DataRejectedException(int code, string text, uint? stopDupId = null)
            : base(code, text, stopDupId) { }
    }

    /// <summary>25: the account has not enough credits; nothing was charged.</summary>
    public class InsufficientCreditException : GatewayException
    {
        /// <summary>The gateway's refusal.</summary>
        public InsufficientCreditException(int code, string text, uint? stopDupId = null)
            : base(code, text, stopDupId) { }
    }

    /// <summary>
    /// The exchange failed: <see cref="QlgateException.Code"/> is the platform's error code
    /// (12002 time-out, 12029 no connection, 12030 and 12031 broken off, 12152 no valid answer)
    /// or the HTTP status when it was not 200. See <see cref="QlgateException.MayHaveBeenSent"/>.
    /// </summary>
    public class TransportException : QlgateException
    {
        /// <summary>A failed exchange.</summary>
        public TransportException(int code, string text, bool mayHaveBeenSent, uint? stopDupId = null)
            : base(code, text, mayHaveBeenSent, stopDupId) { }
    }

    /// <summary>
    /// The gateway answered 200 with a reply that is not in its form, or (-11) one too long for
    /// the buffer. After a submission the gateway may have taken it:
    /// <see cref="QlgateException.MayHaveBeenSent"/> is then true.
    /// </summary>
    public class ReplyException : QlgateException
    {
        /// <summary>An answer that could not be read.</summary>
        public ReplyException(int code, string text, bool mayHaveBeenSent = false,
                              uint? stopDupId = null)
            : base(code, text, mayHaveBeenSent, stopDupId) { }
    }

    /// <summary>What the gateway said to a submission.</summary>
    public sealed class Submission
    {
        /// <summary>The gateway's number of the submission, what <see cref="Client.Report(int)"/> takes.</summary>
        public int BatchId { get; internal set; }

        /// <summary>IN_PROGRESS, or SCHEDULED for a later send time.</summary>
        public string Status { get; internal set; }

        /// <summary>The reply as the gateway wrote it.</summary>
        public string Text { get; internal set; }

        /// <summary>The identifier the submission went with.</summary>
        public uint StopDupId { get; internal set; }
    }

    /// <summary>
    /// A recipient's delivery state, the gateway's status code. The gateway may send a code
    /// not named here: test with <see cref="Client.IsFinal(DeliveryState)"/>, not by name.
    /// </summary>
    public enum DeliveryState
    {
        /// <summary>0: in progress.</summary>
        InProgress = 0,
        /// <summary>1: scheduled for later delivery.</summary>
        Scheduled = 1,
        /// <summary>10: delivered to the mobile network; the phone's receipt may follow.</summary>
        DeliveredToNetwork = 10,
        /// <summary>11: delivered to the phone.</summary>
        Delivered = 11,
        /// <summary>12: delivered upstream, unacknowledged: still in progress.</summary>
        DeliveredUnacknowledged = 12,
        /// <summary>22: internal fatal error.</summary>
        InternalError = 22,
        /// <summary>23: authentication failure.</summary>
        AuthenticationFailed = 23,
        /// <summary>24: data validation failed.</summary>
        DataRejected = 24,
        /// <summary>25: not enough credits.</summary>
        InsufficientCredit = 25,
        /// <summary>26: upstream credits not available.</summary>
        UpstreamCreditUnavailable = 26,
        /// <summary>27: daily quota exceeded.</summary>
        DailyQuotaExceeded = 27,
        /// <summary>28: upstream quota exceeded.</summary>
        UpstreamQuotaExceeded = 28,
        /// <summary>29: sending cancelled.</summary>
        Cancelled = 29,
        /// <summary>30: test complete.</summary>
        TestComplete = 30,
        /// <summary>31: unroutable, possibly an invalid number.</summary>
        Unroutable = 31,
        /// <summary>32: blocked.</summary>
        Blocked = 32,
        /// <summary>33: failed, censored.</summary>
        Censored = 33,
        /// <summary>40: temporarily unavailable; the gateway does not retry: send again later.</summary>
        TemporarilyUnavailable = 40,
        /// <summary>50: delivery failed.</summary>
        Failed = 50,
        /// <summary>51: delivery to the phone failed.</summary>
        PhoneFailed = 51,
        /// <summary>52: delivery to the network failed.</summary>
        NetworkFailed = 52,
        /// <summary>53: expired.</summary>
        Expired = 53,
        /// <summary>54: failed on the remote network.</summary>
        RemoteNetworkFailed = 54,
        /// <summary>57: failed, the phone is possibly off or its SIM card full.</summary>
        PhoneOffOrFull = 57,
        /// <summary>60: transient upstream failure.</summary>
        UpstreamFailureTransient = 60,
        /// <summary>61: upstream status update.</summary>
        UpstreamUpdateTransient = 61,
        /// <summary>62: upstream cancel failed.</summary>
        UpstreamCancelFailedTransient = 62,
        /// <summary>64: delayed, the phone is off or out of range: retried later.</summary>
        Delayed = 64,
        /// <summary>70: unknown upstream status; a later report may know.</summary>
        Unknown = 70,
    }

    /// <summary>One recipient's line of a delivery report.</summary>
    public sealed class Delivery
    {
        /// <summary>The recipient's number.</summary>
        public string Number { get; internal set; }

        /// <summary>The recipient's state.</summary>
        public DeliveryState State { get; internal set; }

        /// <summary>The gateway's text of the state.</summary>
        public string StateText { get; internal set; }

        /// <summary>When the recipient entered the state, local time (Kind Local); null when
        /// the gateway wrote no time.</summary>
        public DateTime? Time { get; internal set; }

        /// <summary>The recipient's own reference, &lt;batch id&gt;.&lt;n&gt;.</summary>
        public string Ref { get; internal set; }

        /// <summary>The credits charged for this recipient (one per part).</summary>
        public int Parts { get; internal set; }

        /// <summary>Whether the gateway moves this state on no more.</summary>
        public bool IsFinal { get { return Client.IsFinal(State); } }
    }

    /// <summary>A message the account received.</summary>
    public sealed class InboundMessage
    {
        /// <summary>Pass the highest as the next <c>afterId</c> of <see cref="Client.Inbox(int)"/>.</summary>
        public int Id { get; internal set; }

        /// <summary>The sender's number.</summary>
        public string Sender { get; internal set; }

        /// <summary>The text, decoded.</summary>
        public string Text { get; internal set; }

        /// <summary>When it was received, local time (Kind Local).</summary>
        public DateTime Time { get; internal set; }

        /// <summary>The address it was sent to.</summary>
        public string To { get; internal set; }

        /// <summary>The batch id of the account's latest submission to the sender, 0 for none.</summary>
        public int ReplyTo { get; internal set; }
    }

    /// <summary>The alphabet a text goes out in.</summary>
    public enum SmsEncoding
    {
        /// <summary>The GSM 03.38 default alphabet and its extension table, in septets.</summary>
        Gsm7,
        /// <summary>Any other character: UCS-2, in UTF-16 units.</summary>
        Ucs2,
    }

    /// <summary>How many parts a text takes, as the gateway counts and charges them.</summary>
    public sealed class SmsParts
    {
        /// <summary>The alphabet.</summary>
        public SmsEncoding Encoding { get; internal set; }

        /// <summary>Septets (GSM-7) or UTF-16 units (UCS-2).</summary>
        public int Units { get; internal set; }

        /// <summary>Parts, 0 for an empty text. More than 1 needs allowConcatenation.</summary>
        public int Parts { get; internal set; }

        /// <summary>Units one part holds: 160 or 70 alone, 153 or 67 each when concatenated.</summary>
        public int UnitsPerPart { get; internal set; }
    }

    /// <summary>
    /// A gateway account and how to reach it; every method is one request (a query whose reply
    /// outgrows its buffer is asked again, a submission never). Safe to use from several threads.
    /// Reference arguments may be null only where their documentation says so. Errors are
    /// <see cref="QlgateException"/>s by kind, and <see cref="ArgumentNullException"/> for a
    /// null that is not allowed.
    /// </summary>
    /// <remarks>
    /// The <c>...Async</c> methods run the call on the thread pool. The library's calls block and
    /// cannot be stopped midway: the token cancels a call that has not started yet (the task is
    /// then cancelled and nothing was sent); a call under way runs to its end (the library's
    /// time-out is 240 s) and the task ends with its outcome, so a submission's batch id is never
    /// lost to a cancellation.
    /// </remarks>
    public sealed class Client
    {
        /// <summary>The server id of a gateway host named by <c>host</c>.</summary>
        public const int ServerCustom = 9;
        const int BufferTooSmall = -11, Ok = 200, MessageEncode = 1208, ProxyTooLong = 122;
        const int AuthenticationFailure = 23, DataValidation = 24, InsufficientCredits = 25;
        // Failures that can come after the request went out; a connection never
        // made (12029), a name not resolved (12007) and every refusal before
        // sending leave nothing at the gateway.
        static readonly int[] AfterSending = { 12002, 12030, 12031, 12152 };
        const int OutOfMemory = 14;
        const string OutOfMemorySent =
            "Out of memory after the request was sent: the gateway may have received it.";
        // The queries are asked again with the size the library needs; a
        // submission is sent once, into a buffer that holds any reply to one.
        const int QueryBuffer = 64 * 1024, SubmissionBuffer = 1024 * 1024, QueryAttempts = 4;

        delegate bool Request(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                              ref SMSAPI_RESPONSE r);

        readonly string user, password, host, proxyHost, proxyUser, proxyPassword;
        readonly int serverId, port, proxyPort;
        readonly bool https;

        /// <summary>
        /// A client of the account <paramref name="user"/> on the gateway host chosen by
        /// <paramref name="serverId"/> (1 to 8), or on <paramref name="host"/> (not null: server
        /// id 9). <paramref name="port"/> -1 is each request's default; <paramref name="proxy"/>
        /// is "host:port" or null for none; the proxy user and password may be null.
        /// </summary>
        /// <exception cref="ArgumentException">A host with another server id, or a proxy not
        /// "host:port".</exception>
        /// <exception cref="RequestRefusedException">A value too long for its field.</exception>
        public Client(string user, string password, int serverId = 0, string host = null,
                      int port = -1, bool https = false, string proxy = null,
                      string proxyUser = null, string proxyPassword = null)
        {
            if (host != null && serverId != 0 && serverId != ServerCustom)
                throw new ArgumentException("host is the custom host (server id 9)");
            this.user = user;
            this.password = password;
            this.serverId = host != null ? ServerCustom : serverId;
            this.host = host ?? "";
            this.port = port;
            this.https = https;
            if (proxy != null)
            {
                int colon = proxy.LastIndexOf(':');
                int number;
                if (colon < 1 || !int.TryParse(proxy.Substring(colon + 1), NumberStyles.None,
                                               CultureInfo.InvariantCulture, out number) ||
                    number < 1 || number > 65535)
                    throw new ArgumentException("proxy must be \"host:port\"", "proxy");
                proxyHost = proxy.Substring(0, colon);
                proxyPort = number;
            }
            this.proxyUser = proxyUser ?? "";
            this.proxyPassword = proxyPassword ?? "";
            SMSAPI_NETWORKCONFIGURATION network;
            SMSAPI_ACCOUNTINFO account;
            Records(out network, out account); // a bad value fails here, not in a call
        }

        // The library sends these values as they stand and the gateway
        // decodes them: encoded, any character arrives as itself.
        static string Form(string value)
        {
            return Uri.EscapeDataString(value ?? "");
        }

        // The bytes the marshaller puts into a record's text field.
        static byte[] AnsiBytes(string value)
        {
            IntPtr ansi = Marshal.StringToHGlobalAnsi(value);
            try
            {
                int length = 0;
                while (Marshal.ReadByte(ansi, length) != 0)
                    ++length;
                var bytes = new byte[length];
                Marshal.Copy(ansi, bytes, 0, length);
                return bytes;
            }
            finally
            {
                Marshal.FreeHGlobal(ansi);
            }
        }

        static string Fit(string value, int room, string what)
        {
            if (value.IndexOf('\0') >= 0)
                throw new RequestRefusedException(null, what + " holds a zero character");
            int length = AnsiBytes(value).Length;
            if (length >= room)
                throw new RequestRefusedException(null, what + " takes " + length +
                                                        " bytes; its field holds " + (room - 1));
            return value;
        }

        void Records(out SMSAPI_NETWORKCONFIGURATION network, out SMSAPI_ACCOUNTINFO account)
        {
            network = Native.Defaults<SMSAPI_NETWORKCONFIGURATION>();
            network.use_https = (byte)(https ? 1 : 0);
            network.server_port = port;
            if (proxyHost != null)
            {
                network.access_type = 3;
                network.proxy_host = Fit(proxyHost, 256, "the proxy host");
                network.proxy_port = proxyPort;
                network.proxy_username = Fit(proxyUser, 256, "the proxy user");
                network.proxy_password = Fit(proxyPassword, 256, "the proxy password");
            }
            account = Native.Defaults<SMSAPI_ACCOUNTINFO>();
            account.username = Fit(Form(user), 161, "the user name");
            account.password = Fit(Form(password), 161, "the password");
            account.server_id = serverId;
            account.custom_host = Fit(host, 256, "the host");
        }

        /// <summary>
        /// Whether a failed call's result code and text leave open that the gateway took the
        /// request: a time-out, a connection that broke off, an answer that was none, or memory
        /// that ran out after sending. The same rule as the qlgate tool's re-send advice.
        /// </summary>
        public static bool MayHaveBeenSent(int resultCode, string text)
        {
            return Array.IndexOf(AfterSending, resultCode) >= 0 ||
                   (resultCode == OutOfMemory && text == OutOfMemorySent);
        }

        // A call's failure as its kind of exception.
        static QlgateException Failure(int code, string text, uint? stopDupId)
        {
            if (code < 0 || code == MessageEncode || code == ProxyTooLong)
                return new RequestRefusedException(code, text, stopDupId);
            return new TransportException(code, text, MayHaveBeenSent(code, text), stopDupId);
        }

        // The gateway's refusal status as its kind of exception.
        static GatewayException Refusal(int status, string text, uint? stopDupId)
        {
            switch (status)
            {
                case AuthenticationFailure:
                    return new AuthenticationException(status, text, stopDupId);
                case DataValidation:
                    return new DataRejectedException(status, text, stopDupId);
                case InsufficientCredits:
                    return new InsufficientCreditException(status, text, stopDupId);
                default:
                    return new GatewayException(status, text, stopDupId);
            }
        }

        // One call: its truth value, and the response's code, text and size.
        bool Call(Request request, int size, CancellationToken cancellation, out int code,
                  out string text, out int needed)
        {
            SMSAPI_NETWORKCONFIGURATION network;
            SMSAPI_ACCOUNTINFO account;
            Records(out network, out account);
            cancellation.ThrowIfCancellationRequested(); // the last moment before the request
            IntPtr buffer = Marshal.AllocHGlobal(size);
            try
            {
                var response = new SMSAPI_RESPONSE { buffer = buffer, buffer_size = size };
                IntPtr record = Marshal.AllocHGlobal(Marshal.SizeOf(response));
                try
                {
                    Marshal.StructureToPtr(response, record, false);
                    Native.InitializeDefaults(record, Marshal.SizeOf(response));
                    response = (SMSAPI_RESPONSE)Marshal.PtrToStructure(record,
                                                                       typeof(SMSAPI_RESPONSE));
                }
                finally
                {
                    Marshal.FreeHGlobal(record);
                }
                bool answered = request(ref network, ref account, ref response);
                code = response.result_code;
                needed = response.buffer_size;
                int length = 0;
                while (length < size - 1 && Marshal.ReadByte(buffer, length) != 0)
                    ++length;
                var bytes = new byte[length];
                Marshal.Copy(buffer, bytes, 0, length);
                text = Encoding.UTF8.GetString(bytes);
                return answered;
            }
            finally
            {
                Marshal.FreeHGlobal(buffer);
            }
        }

        // A read-only query, asked again with more room while its text does not fit.
        bool Query(Request request, CancellationToken cancellation, out string text)
        {
            int size = QueryBuffer;
            for (int attempt = 0; attempt < QueryAttempts; ++attempt)
            {
                int code, needed;
                bool answered = Call(request, size, cancellation, out code, out text, out needed);
                if (code != BufferTooSmall)
                {
                    if (code != Ok)
                        throw Failure(code, text, null);
                    return answered;
                }
                size = Math.Max(needed, size * 2);
            }
            throw new ReplyException(BufferTooSmall, "the reply kept growing past " + size);
        }

        Submission Submit(Request request, uint stopDupId, CancellationToken cancellation)
        {
            int code, needed;
            string text;
            bool answered = Call(request, SubmissionBuffer, cancellation, out code, out text,
                                 out needed);
            // The gateway answered: it may hold the submission whatever its reply
            // was, so a reply that cannot be read says so.
            if (code == BufferTooSmall && answered)
                throw new ReplyException(code, "the submission was taken, but its reply of " +
                                         (needed - 1) + " bytes did not fit", true, stopDupId);
            if (code != Ok)
                throw Failure(code, text, stopDupId);
            string[] status = StatusLine(text, stopDupId);
            int batchId;
            if (!int.TryParse(status[2], NumberStyles.Integer, CultureInfo.InvariantCulture,
                              out batchId))
                throw new ReplyException(Ok, "unexpected reply: " + text, true, stopDupId);
            return new Submission { BatchId = batchId, Status = status[1], Text = text,
                                    StopDupId = stopDupId };
        }

        // The first line's three fields, or the gateway's refusal.
        static string[] StatusLine(string reply, uint? stopDupId)
        {
            string[] fields = reply.Split('\n')[0].Split('|');
            int code;
            bool numbered = int.TryParse(fields[0], NumberStyles.Integer,
                                         CultureInfo.InvariantCulture, out code);
            if (numbered && fields.Length == 2)
                throw Refusal(code, fields[1], stopDupId);
            if (!numbered || fields.Length != 3)
                throw new ReplyException(Ok, "unexpected reply: " + reply, stopDupId.HasValue,
                                         stopDupId);
            return fields;
        }

        static List<string[]> Lines(string reply, int fieldCount)
        {
            StatusLine(reply, null);
            var lines = new List<string[]>();
            string[] all = reply.Split('\n');
            for (int i = 1; i < all.Length; ++i)
            {
                if (all[i].Length == 0)
                    continue;
                string[] fields = all[i].Split('|');
                if (fields.Length != fieldCount)
                    throw new ReplyException(Ok, "unexpected line: " + all[i]);
                lines.Add(fields);
            }
            return lines;
        }

        // The gateway writes local time without a zone.
        static DateTime Time(string text, string line)
        {
            DateTime time;
            if (!DateTime.TryParseExact(text, "yyyy-MM-dd HH:mm:ss", CultureInfo.InvariantCulture,
                                        DateTimeStyles.AssumeLocal, out time))
                throw new ReplyException(Ok, "unexpected line: " + line);
            return time;
        }

        static int Number(string text, string line)
        {
            int number;
            if (!int.TryParse(text, NumberStyles.Integer, CultureInfo.InvariantCulture, out number))
                throw new ReplyException(Ok, "unexpected line: " + line);
            return number;
        }

        // A record's send_time and scheduled flag: the gateway takes local time.
        static string SendTime(DateTime? at, out byte scheduled)
        {
            scheduled = (byte)(at.HasValue ? 1 : 0);
            if (!at.HasValue)
                return "";
            DateTime local = at.Value.Kind == DateTimeKind.Utc ? at.Value.ToLocalTime() : at.Value;
            return local.ToString("yyyyMMddHHmmss", CultureInfo.InvariantCulture);
        }

        static Task<T> Start<T>(Func<T> call, CancellationToken cancellation)
        {
            return Task.Run(call, cancellation);
        }

        /// <summary>The account's credit balance.</summary>
        /// <exception cref="QlgateException">By kind: see the class.</exception>
        public decimal Credits()
        {
            return Credits(CancellationToken.None);
        }

        /// <summary><see cref="Credits()"/> on the thread pool (see the class for cancellation).</summary>
        public Task<decimal> CreditsAsync(CancellationToken cancellationToken = default(CancellationToken))
        {
            return Start(() => Credits(cancellationToken), cancellationToken);
        }

        decimal Credits(CancellationToken cancellation)
        {
            string text;
            bool answered;
            try
            {
                answered = Query(NativeGetCredits, cancellation, out text);
            }
            catch (TransportException failed) // the balance query writes no failure text
            {
                throw new TransportException(failed.Code.Value, "the exchange with the gateway failed",
                                             failed.MayHaveBeenSent);
            }
            decimal balance;
            if (!answered) // the gateway's refusal, or a reply that is no number
                StatusLine(text, null);
            if (!answered || !decimal.TryParse(text, NumberStyles.Number,
                                               CultureInfo.InvariantCulture, out balance))
                throw new ReplyException(Ok, "unexpected reply: " + text);
            return balance;
        }

        static bool NativeGetCredits(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     ref SMSAPI_RESPONSE r)
        {
            return Native.GetCredits(ref n, ref a, ref r);
        }

        /// <summary>
        /// Sends <paramref name="text"/> to the comma-separated <paramref name="recipients"/>;
        /// see <see cref="Send(IEnumerable{string}, string, string, DateTime?, bool, int, uint?)"/>.
        /// </summary>
        public Submission Send(string recipients, string text, string sender = null,
                               DateTime? at = null, bool allowConcatenation = false,
                               int maxParts = 0, uint? stopDupId = null)
        {
            if (recipients == null)
                throw new ArgumentNullException("recipients");
            return Send(recipients.Split(','), text, sender, at, allowConcatenation, maxParts,
                        stopDupId);
        }

        /// <summary>
        /// Sends one text (at most 160 bytes in the record) to the recipients.
        /// </summary>
        /// <param name="recipients">The numbers; not null, none null.</param>
        /// <param name="text">The text; not null.</param>
        /// <param name="sender">A registered sender id, or null to send as repliable.</param>
        /// <param name="at">When to deliver (UTC or local), or null for now.</param>
        /// <param name="allowConcatenation">Let a text of more than one part (see
        /// <see cref="CountParts"/>) go out as a concatenated message.</param>
        /// <param name="maxParts">Most parts allowed; 0 for no limit.</param>
        /// <param name="stopDupId">The identifier of the submission, or null for a new one. To
        /// send again after an error whose <see cref="QlgateException.MayHaveBeenSent"/> is
        /// true, pass that error's <see cref="QlgateException.StopDupId"/>: the gateway drops a
        /// repeat and answers as it did the first time.</param>
        /// <returns>The batch id, status and identifier.</returns>
        /// <exception cref="ArgumentNullException">A null that is not allowed.</exception>
        /// <exception cref="QlgateException">By kind: see the class.</exception>
        public Submission Send(IEnumerable<string> recipients, string text, string sender = null,
                               DateTime? at = null, bool allowConcatenation = false,
                               int maxParts = 0, uint? stopDupId = null)
        {
            return Send(recipients, text, sender, at, allowConcatenation, maxParts, stopDupId,
                        CancellationToken.None);
        }

        /// <summary><see cref="Send(string, string, string, DateTime?, bool, int, uint?)"/> on
        /// the thread pool (see the class for cancellation).</summary>
        public Task<Submission> SendAsync(string recipients, string text, string sender = null,
                                          DateTime? at = null, bool allowConcatenation = false,
                                          int maxParts = 0, uint? stopDupId = null,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            if (recipients == null)
                throw new ArgumentNullException("recipients");
            return SendAsync(recipients.Split(','), text, sender, at, allowConcatenation, maxParts,
                             stopDupId, cancellationToken);
        }

        /// <summary><see cref="Send(IEnumerable{string}, string, string, DateTime?, bool, int, uint?)"/>
        /// on the thread pool (see the class for cancellation).</summary>
        public Task<Submission> SendAsync(IEnumerable<string> recipients, string text,
                                          string sender = null, DateTime? at = null,
                                          bool allowConcatenation = false, int maxParts = 0,
                                          uint? stopDupId = null,
                                          CancellationToken cancellationToken = default(CancellationToken))
        {
            return Start(() => Send(recipients, text, sender, at, allowConcatenation, maxParts,
                                    stopDupId, cancellationToken), cancellationToken);
        }

        Submission Send(IEnumerable<string> recipients, string text, string sender, DateTime? at,
                        bool allowConcatenation, int maxParts, uint? stopDupId,
                        CancellationToken cancellation)
        {
            if (recipients == null)
                throw new ArgumentNullException("recipients");
            if (text == null)
                throw new ArgumentNullException("text");
            var numbers = new List<string>();
            foreach (string number in recipients)
            {
                if (number == null)
                    throw new ArgumentNullException("recipients", "a recipient is null");
                string trimmed = number.Trim();
                if (trimmed.Length == 0 || trimmed.IndexOf(',') >= 0)
                    throw new RequestRefusedException(null, "recipients must be numbers");
                numbers.Add(Form(trimmed));
            }
            if (numbers.Count == 0)
                throw new RequestRefusedException(null, "no recipients");
            var message = Native.Defaults<SMSAPI_MESSAGEINFO>();
            if (stopDupId.HasValue)
                message.stop_dup_id = stopDupId.Value;
            message.msisdn = string.Join(",", numbers.ToArray());
            message.message = Fit(text, 161, "the text");
            message.sender = Fit(Form(sender), 256, "the sender");
            message.send_time = SendTime(at, out message.scheduled);
            message.allow_concat_text_sms = (byte)(allowConcatenation ? 1 : 0);
            message.concat_text_sms_max_parts = maxParts;
            return Submit((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                           ref SMSAPI_RESPONSE r) => Native.SendSms(ref n, ref a, ref message, ref r),
                          message.stop_dup_id, cancellation);
        }

        /// <summary>
        /// Sends each item's text (the value, at most 160 bytes, one part: a batch cannot be
        /// concatenated) to its number (the key) in one submission.
        /// </summary>
        /// <param name="items">Number and text pairs; not null, neither null.</param>
        /// <param name="sender">A registered sender id, or null to send as repliable.</param>
        /// <param name="at">When to deliver (UTC or local), or null for now.</param>
        /// <param name="stopDupId">As for <see cref="Send(IEnumerable{string}, string, string,
        /// DateTime?, bool, int, uint?)"/>.</param>
        /// <exception cref="ArgumentNullException">A null that is not allowed.</exception>
        /// <exception cref="QlgateException">By kind: see the class.</exception>
        public Submission SendBatch(IEnumerable<KeyValuePair<string, string>> items,
                                    string sender = null, DateTime? at = null,
                                    uint? stopDupId = null)
        {
            return SendBatch(items, sender, at, stopDupId, CancellationToken.None);
        }

        /// <summary><see cref="SendBatch(IEnumerable{KeyValuePair{string, string}}, string,
        /// DateTime?, uint?)"/> on the thread pool (see the class for cancellation).</summary>
        public Task<Submission> SendBatchAsync(IEnumerable<KeyValuePair<string, string>> items,
                                               string sender = null, DateTime? at = null,
                                               uint? stopDupId = null,
                                               CancellationToken cancellationToken = default(CancellationToken))
        {
            return Start(() => SendBatch(items, sender, at, stopDupId, cancellationToken),
                         cancellationToken);
        }

        Submission SendBatch(IEnumerable<KeyValuePair<string, string>> items, string sender,
                             DateTime? at, uint? stopDupId, CancellationToken cancellation)
        {
            if (items == null)
                throw new ArgumentNullException("items");
            var records = new List<SMSAPI_BATCHITEM>();
            foreach (var item in items)
            {
                string what = "item " + (records.Count + 1) + "'s ";
                if (item.Key == null || item.Value == null)
                    throw new ArgumentNullException("items", what + (item.Key == null ? "number" : "text") +
                                                             " is null");
                records.Add(new SMSAPI_BATCHITEM {
                    msisdn = Fit(Form(item.Key.Trim()), 21, what + "number"),
                    message = Fit(item.Value, 161, what + "text")
                });
            }
            if (records.Count == 0)
                throw new RequestRefusedException(null, "a batch needs at least one item");
            int stride = Marshal.SizeOf(typeof(SMSAPI_BATCHITEM));
            IntPtr array = Marshal.AllocHGlobal(stride * records.Count);
            try
            {
                for (int i = 0; i < records.Count; ++i)
                    Marshal.StructureToPtr(records[i], array + i * stride, false);
                var batch = Native.Defaults<SMSAPI_BATCHINFO>();
                if (stopDupId.HasValue)
                    batch.stop_dup_id = stopDupId.Value;
                batch.items = array;
                batch.item_count = records.Count;
                batch.sender = Fit(Form(sender), 256, "the sender");
                batch.send_time = SendTime(at, out batch.scheduled);
                return Submit((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                               ref SMSAPI_RESPONSE r) => Native.SendBatch(ref n, ref a, ref batch, ref r),
                              batch.stop_dup_id, cancellation);
            }
            finally
            {
                Marshal.FreeHGlobal(array);
            }
        }

        /// <summary>
        /// Whether a delivery state is final: delivered, refused or failed at the gateway,
        /// temporarily unavailable, failed on the way. 0, 1, 10, 12, 64, the transient and
        /// unknown states and any code not listed are not: poll until every recipient's is
        /// final, within a limit of your own (10 and 70 may never change).
        /// </summary>
        public static bool IsFinal(DeliveryState state)
        {
            return IsFinal((int)state);
        }

        /// <summary>Whether a delivery status code is final; see <see cref="IsFinal(DeliveryState)"/>.</summary>
        public static bool IsFinal(int status)
        {
            return status == 11 || (status >= 22 && status <= 33) || status == 40 ||
                   (status >= 50 && status <= 54) || status == 57;
        }

        /// <summary>The delivery report of a submission, one line per recipient.</summary>
        /// <exception cref="QlgateException">By kind: see the class.</exception>
        public List<Delivery> Report(int batchId)
        {
            return Report(batchId, CancellationToken.None);
        }

        /// <summary><see cref="Report(int)"/> on the thread pool (see the class for cancellation).</summary>
        public Task<List<Delivery>> ReportAsync(int batchId,
                                                CancellationToken cancellationToken = default(CancellationToken))
        {
            return Start(() => Report(batchId, cancellationToken), cancellationToken);
        }

        List<Delivery> Report(int batchId, CancellationToken cancellation)
        {
            if (batchId == 0)
                throw new RequestRefusedException(null, "batch id 0 names no submission");
            string text;
            Query((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                   ref SMSAPI_RESPONSE r) => Native.GetReport(ref n, ref a, batchId, ref r),
                  cancellation, out text);
            var report = new List<Delivery>();
            foreach (string[] f in Lines(text, 6))
            {
                string line = string.Join("|", f);
                report.Add(new Delivery { State = (DeliveryState)Number(f[0], line), Number = f[1],
                                          StateText = f[2],
                                          Time = f[3].Length == 0 ? (DateTime?)null : Time(f[3], line),
                                          Ref = f[4], Parts = Number(f[5], line) });
            }
            return report;
        }

        /// <summary>The messages received after <paramref name="afterId"/> (0: all), oldest first.</summary>
        /// <exception cref="QlgateException">By kind: see the class.</exception>
        public List<InboundMessage> Inbox(int afterId = 0)
        {
            return Inbox(afterId, CancellationToken.None);
        }

        /// <summary><see cref="Inbox(int)"/> on the thread pool (see the class for cancellation).</summary>
        public Task<List<InboundMessage>> InboxAsync(int afterId = 0,
                                                     CancellationToken cancellationToken = default(CancellationToken))
        {
            return Start(() => Inbox(afterId, cancellationToken), cancellationToken);
        }

        List<InboundMessage> Inbox(int afterId, CancellationToken cancellation)
        {
            string text;
            Query((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                   ref SMSAPI_RESPONSE r) => Native.GetInbox(ref n, ref a, afterId, ref r),
                  cancellation, out text);
            var inbox = new List<InboundMessage>();
            foreach (string[] f in Lines(text, 6))
            {
                string line = string.Join("|", f);
                inbox.Add(new InboundMessage { Id = Number(f[0], line), Sender = f[1],
                                               Text = Uri.UnescapeDataString(f[2]),
                                               Time = Time(f[3], line), To = f[4],
                                               ReplyTo = Number(f[5], line) });
            }
            return inbox;
        }

        /// <summary>
        /// How many parts <paramref name="text"/> (not null) takes and in which alphabet, counted
        /// on the bytes that go into the record as the gateway counts them (and the qlgate tool):
        /// valid UTF-8 as it stands, any other byte as its Windows-1252 character.
        /// </summary>
        public static SmsParts CountParts(string text)
        {
            if (text == null)
                throw new ArgumentNullException("text");
            return SmsCount.Count(SmsCount.Decode(AnsiBytes(text)));
        }
    }

    // The gateway's count of parts.
    static class SmsCount
    {
        const int Gsm7Single = 160, Gsm7Concat = 153, Ucs2Single = 70, Ucs2Concat = 67;

        // The GSM 03.38 default alphabet by position; 0x1B, the escape to the
        // extension table, stands in its place and is no character of its own.
        const string Basic =
            "@\u00a3$\u00a5\u00e8\u00e9\u00f9\u00ec\u00f2\u00c7\n\u00d8\u00f8\r\u00c5\u00e5" +
            "\u0394_\u03a6\u0393\u039b\u03a9\u03a0\u03a8\u03a3\u0398\u039e\u001b\u00c6\u00e6\u00df\u00c9" +
            " !\"#\u00a4%&'()*+,-./0123456789:;<=>?" +
            "\u00a1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00c4\u00d6\u00d1\u00dc\u00a7" +
            "\u00bfabcdefghijklmnopqrstuvwxyz\u00e4\u00f6\u00f1\u00fc\u00e0";
        // Each is sent as the escape and one more septet.
        const string Extension = "\f^{}\\[~]|\u20ac";

        // Windows-1252 at 0x80 to 0x9F; the unassigned bytes keep their C1 code points.
        static readonly int[] Cp1252High = {
            0x20ac, 0x81, 0x201a, 0x192, 0x201e, 0x2026, 0x2020, 0x2021,
            0x2c6, 0x2030, 0x160, 0x2039, 0x152, 0x8d, 0x17d, 0x8f,
            0x90, 0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,
            0x2dc, 0x2122, 0x161, 0x203a, 0x153, 0x9d, 0x17e, 0x178 };

        // The valid UTF-8 sequence at `at` and its length; 0 when none starts there.
        static int Sequence(byte[] bytes, int at, out int value)
        {
            int lead = bytes[at], length, lowest;
            value = 0;
            if (lead < 0x80)
            {
                value = lead;
                return 1;
            }
            if (lead >= 0xc2 && lead <= 0xdf)
            {
                length = 2;
                value = lead & 0x1f;
                lowest = 0x80;
            }
            else if (lead >= 0xe0 && lead <= 0xef)
            {
                length = 3;
                value = lead & 0x0f;
                lowest = 0x800;
            }
            else if (lead >= 0xf0 && lead <= 0xf4)
            {
                length = 4;
                value = lead & 0x07;
                lowest = 0x10000;
            }
            else
                return 0;
            if (at + length > bytes.Length)
                return 0;
            for (int i = 1; i < length; ++i)
            {
                if ((bytes[at + i] & 0xc0) != 0x80)
                    return 0;
                value = (value << 6) | (bytes[at + i] & 0x3f);
            }
            if (value < lowest || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff))
                return 0;
            return length;
        }

        internal static List<int> Decode(byte[] bytes)
        {
            var chars = new List<int>(bytes.Length);
            for (int at = 0; at < bytes.Length;)
            {
                int c;
                int length = Sequence(bytes, at, out c);
                if (length == 0)
                {
                    c = bytes[at] >= 0x80 && bytes[at] < 0xa0 ? Cp1252High[bytes[at] - 0x80] : bytes[at];
                    length = 1;
                }
                chars.Add(c);
                at += length;
            }
            return chars;
        }

        // Septets of a character in GSM-7, 0 when the alphabet lacks it.
        static int Septets(int c)
        {
            if (c == 0x1b || c > 0xffff)
                return 0;
            if (Basic.IndexOf((char)c) >= 0)
                return 1;
            return Extension.IndexOf((char)c) >= 0 ? 2 : 0;
        }

        internal static SmsParts Count(List<int> chars)
        {
            bool gsm = chars.TrueForAll(c => Septets(c) != 0);
            Func<int, int> units = c => gsm ? Septets(c) : c >= 0x10000 ? 2 : 1;
            var result = new SmsParts { Encoding = gsm ? SmsEncoding.Gsm7 : SmsEncoding.Ucs2,
                                        UnitsPerPart = gsm ? Gsm7Single : Ucs2Single };
            foreach (int c in chars)
                result.Units += units(c);
            if (chars.Count == 0)
                return result;
            if (result.Units <= result.UnitsPerPart)
            {
                result.Parts = 1;
                return result;
            }
            // Concatenated: filled part by part, a two-unit character moving on whole.
            result.UnitsPerPart = gsm ? Gsm7Concat : Ucs2Concat;
            int used = 0;
            result.Parts = 1;
            foreach (int c in chars)
            {
                int size = units(c);
                if (used + size > result.UnitsPerPart)
                {
                    ++result.Parts;
                    used = 0;
                }
                used += size;
            }
            return result;
        }
    }
}
