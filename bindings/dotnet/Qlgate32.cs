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

namespace Qlgate32
{
    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_RESPONSE
    {
        public int buffer_size;
        public IntPtr buffer;
        public int result_code;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_NETWORKCONFIGURATION
    {
        public byte reserved_flag;
        public byte use_https;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_2;
        public IntPtr window;
        public int access_type;
        public int server_port;
        public int proxy_port;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_host;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_username;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string proxy_password;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_ACCOUNTINFO
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string username;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string password;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_322;
        public int server_id;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string custom_host;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_MESSAGEINFO
    {
        [MarshalAs(UnmanagedType.LPStr)] public string msisdn;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string message;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string sender;
        public byte allow_concat_text_sms;
        [MarshalAs(UnmanagedType.ByValArray, SizeConst = 2)] public byte[] padding_422;
        public int concat_text_sms_max_parts;
        public byte scheduled;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 15)] public string send_time;
        public int msg_class;
        public uint stop_dup_id;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_BATCHITEM
    {
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 21)] public string msisdn;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 161)] public string message;
    }

    [StructLayout(LayoutKind.Sequential, CharSet = CharSet.Ansi)]
    public struct SMSAPI_BATCHINFO
    {
        public IntPtr items; // item_count SMSAPI_BATCHITEM records, back to back
        public int item_count;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 256)] public string sender;
        public byte scheduled;
        [MarshalAs(UnmanagedType.ByValTStr, SizeConst = 15)] public string send_time;
        public int msg_class;
        public uint stop_dup_id;
    }

    // The exports of the 32-bit DLL and of the Linux library (either bitness).
    public static class NativeMethods
    {
        public const string Library = "qlgate32";

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_initialize_defaults(IntPtr record, int record_size);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getcredits(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_RESPONSE response);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_sendsms(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_MESSAGEINFO message,
            ref SMSAPI_RESPONSE response);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_sendbatch(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, ref SMSAPI_BATCHINFO batch,
            ref SMSAPI_RESPONSE response);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getreport(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, int batch_id, ref SMSAPI_RESPONSE response);

        [DllImport(Library, CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool smsapi_getinbox(ref SMSAPI_NETWORKCONFIGURATION network,
            ref SMSAPI_ACCOUNTINFO account, int last_retrieved_id, ref SMSAPI_RESPONSE response);
    }

    // The exports of the Linux library by its versioned name, the one file
    // that the runtime package installs (the unversioned libqlgate32.so that
    // DllImport("qlgate32") finds comes only with the dev package).
    public static class NativeMethodsVersioned
    {
        public const string Library = "libqlgate32.so.1";

        [DllImport(Library, EntryPoint = "smsapi_initialize_defaults", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool InitializeDefaults(IntPtr record, int record_size);

        [DllImport(Library, EntryPoint = "smsapi_getcredits", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_sendsms", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_sendbatch", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_getreport", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_getinbox", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);
    }

    // The exports of qlgate64.dll, for a 64-bit process on Windows.
    public static class NativeMethods64
    {
        public const string Library = "qlgate64";

        [DllImport(Library, EntryPoint = "smsapi_initialize_defaults", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool InitializeDefaults(IntPtr record, int record_size);

        [DllImport(Library, EntryPoint = "smsapi_getcredits", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_sendsms", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_sendbatch", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_getreport", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);

        [DllImport(Library, EntryPoint = "smsapi_getinbox", CallingConvention = CallingConvention.Cdecl)]
        [return: MarshalAs(UnmanagedType.U1)]
        public static extern bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n,
            ref SMSAPI_ACCOUNTINFO a, int id, ref SMSAPI_RESPONSE r);
    }

    // The library of this process: qlgate64.dll in a 64-bit Windows process,
    // qlgate32.dll in a 32-bit one; elsewhere libqlgate32.so.1 of the
    // process's bitness, or libqlgate32.so when there is no versioned file.
    public static class Native
    {
        public static readonly bool Uses64BitDll =
            IntPtr.Size == 8 && Environment.OSVersion.Platform == PlatformID.Win32NT;

        // Whether the calls go to libqlgate32.so.1 (NativeMethodsVersioned).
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

        public static bool InitializeDefaults(IntPtr record, int size)
        {
            return Uses64BitDll ? NativeMethods64.InitializeDefaults(record, size)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.InitializeDefaults(record, size)
                                        : NativeMethods.smsapi_initialize_defaults(record, size);
        }

        // Fills a record with the library's defaults, told apart by its size.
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

        public static bool GetCredits(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                      ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetCredits(ref n, ref a, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetCredits(ref n, ref a, ref r)
                                        : NativeMethods.smsapi_getcredits(ref n, ref a, ref r);
        }

        public static bool SendSms(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                   ref SMSAPI_MESSAGEINFO m, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.SendSms(ref n, ref a, ref m, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.SendSms(ref n, ref a, ref m, ref r)
                                        : NativeMethods.smsapi_sendsms(ref n, ref a, ref m, ref r);
        }

        public static bool SendBatch(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     ref SMSAPI_BATCHINFO b, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.SendBatch(ref n, ref a, ref b, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.SendBatch(ref n, ref a, ref b, ref r)
                                        : NativeMethods.smsapi_sendbatch(ref n, ref a, ref b, ref r);
        }

        public static bool GetReport(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     int batchId, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetReport(ref n, ref a, batchId, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetReport(ref n, ref a, batchId, ref r)
                                        : NativeMethods.smsapi_getreport(ref n, ref a, batchId, ref r);
        }

        public static bool GetInbox(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                    int afterId, ref SMSAPI_RESPONSE r)
        {
            return Uses64BitDll ? NativeMethods64.GetInbox(ref n, ref a, afterId, ref r)
                 : UsesVersionedLibrary ? NativeMethodsVersioned.GetInbox(ref n, ref a, afterId, ref r)
                                        : NativeMethods.smsapi_getinbox(ref n, ref a, afterId, ref r);
        }
    }

    // A call that did not do what was asked: the result code and its text.
    public class QlgateException : Exception
    {
        public QlgateException(int? code, string text)
            : base(code.HasValue ? "(" + code + ") " + text : text)
        {
            Code = code;
            Text = text;
        }

        public int? Code { get; private set; }
        public string Text { get; private set; }
    }

    // Refused before anything was sent: the library's result code, or null
    // when the client refused a value (too long for its field).
    public class RequestException : QlgateException
    {
        public RequestException(int? code, string text) : base(code, text) { }
    }

    // The exchange failed (HTTP status or platform error code), or the
    // gateway refused the request (its status code).
    public class GatewayException : QlgateException
    {
        public GatewayException(int code, string text) : base(code, text) { }
    }

    public sealed class Submission
    {
        public int BatchId { get; internal set; }
        public string Status { get; internal set; } // IN_PROGRESS, SCHEDULED
        public string Text { get; internal set; }   // the reply as the gateway wrote it
    }

    public sealed class Delivery
    {
        public string Number { get; internal set; }
        public int Status { get; internal set; } // the gateway's code: 11 delivered
        public string StatusText { get; internal set; }
        public DateTime Time { get; internal set; } // local time
    }

    public sealed class InboundMessage
    {
        public int Id { get; internal set; } // pass the highest as the next afterId
        public string Sender { get; internal set; }
        public string Text { get; internal set; }
        public DateTime Time { get; internal set; }
        public string To { get; internal set; }
        public int ReplyTo { get; internal set; }
    }

    // A gateway account and how to reach it; every method is one request.
    public sealed class Client
    {
        public const int ServerCustom = 9;
        const int BufferTooSmall = -11, Ok = 200, MessageEncode = 1208, ProxyTooLong = 122;
        // The queries are asked again with the size the library needs; a
        // submission is sent once, into a buffer that holds any reply to one.
        const int QueryBuffer = 64 * 1024, SubmissionBuffer = 1024 * 1024, QueryAttempts = 4;

        delegate bool Request(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                              ref SMSAPI_RESPONSE r);

        readonly string user, password, host, proxyHost, proxyUser, proxyPassword;
        readonly int serverId, port, proxyPort;
        readonly bool https;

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

        static int AnsiLength(string value)
        {
            IntPtr ansi = Marshal.StringToHGlobalAnsi(value);
            try
            {
                int length = 0;
                while (Marshal.ReadByte(ansi, length) != 0)
                    ++length;
                return length;
            }
            finally
            {
                Marshal.FreeHGlobal(ansi);
            }
        }

        static string Fit(string value, int room, string what)
        {
            if (value.IndexOf('\0') >= 0)
                throw new RequestException(null, what + " holds a zero character");
            int length = AnsiLength(value);
            if (length >= room)
                throw new RequestException(null, what + " takes " + length +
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

        static void Fail(int code, string text)
        {
            if (code < 0 || code == MessageEncode || code == ProxyTooLong)
                throw new RequestException(code, text);
            throw new GatewayException(code, text);
        }

        // One call: its truth value, and the response's code, text and size.
        bool Call(Request request, int size, out int code, out string text, out int needed)
        {
            SMSAPI_NETWORKCONFIGURATION network;
            SMSAPI_ACCOUNTINFO account;
            Records(out network, out account);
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
        bool Query(Request request, out string text)
        {
            int size = QueryBuffer;
            for (int attempt = 0; attempt < QueryAttempts; ++attempt)
            {
                int code, needed;
                bool answered = Call(request, size, out code, out text, out needed);
                if (code != BufferTooSmall)
                {
                    if (code != Ok)
                        Fail(code, text);
                    return answered;
                }
                size = Math.Max(needed, size * 2);
            }
            throw new GatewayException(BufferTooSmall, "the reply kept growing past " + size);
        }

        Submission Submit(Request request)
        {
            int code, needed;
            string text;
            bool answered = Call(request, SubmissionBuffer, out code, out text, out needed);
            if (code == BufferTooSmall && answered)
                throw new GatewayException(code, "the submission was taken, but its reply of " +
                                           (needed - 1) + " bytes did not fit; it is not sent again");
            if (code != Ok)
                Fail(code, text);
            string[] status = StatusLine(text);
            int batchId;
            if (!int.TryParse(status[2], NumberStyles.Integer, CultureInfo.InvariantCulture,
                              out batchId))
                throw new GatewayException(Ok, "unexpected reply: " + text);
            return new Submission { BatchId = batchId, Status = status[1], Text = text };
        }

        // The first line's three fields, or GatewayException for a refusal.
        static string[] StatusLine(string reply)
        {
            string[] fields = reply.Split('\n')[0].Split('|');
            int code;
            bool numbered = int.TryParse(fields[0], NumberStyles.Integer,
                                         CultureInfo.InvariantCulture, out code);
            if (numbered && fields.Length == 2)
                throw new GatewayException(code, fields[1]);
            if (!numbered || fields.Length != 3)
                throw new GatewayException(Ok, "unexpected reply: " + reply);
            return fields;
        }

        static List<string[]> Lines(string reply, int fieldCount)
        {
            StatusLine(reply);
            var lines = new List<string[]>();
            string[] all = reply.Split('\n');
            for (int i = 1; i < all.Length; ++i)
            {
                if (all[i].Length == 0)
                    continue;
                string[] fields = all[i].Split('|');
                if (fields.Length != fieldCount)
                    throw new GatewayException(Ok, "unexpected line: " + all[i]);
                lines.Add(fields);
            }
            return lines;
        }

        static DateTime Time(string text)
        {
            return DateTime.ParseExact(text, "yyyy-MM-dd HH:mm:ss", CultureInfo.InvariantCulture);
        }

        static int Number(string text)
        {
            return int.Parse(text, NumberStyles.Integer, CultureInfo.InvariantCulture);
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

        public decimal Credits()
        {
            string text;
            bool answered;
            try
            {
                answered = Query(NativeGetCredits, out text);
            }
            catch (GatewayException failed) // the balance query writes no failure text
            {
                throw new GatewayException(failed.Code.Value, "the exchange with the gateway failed");
            }
            if (!answered) // the gateway's refusal, or a reply that is no number
            {
                StatusLine(text);
                throw new GatewayException(Ok, "unexpected reply: " + text);
            }
            return decimal.Parse(text, NumberStyles.Number, CultureInfo.InvariantCulture);
        }

        static bool NativeGetCredits(ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                                     ref SMSAPI_RESPONSE r)
        {
            return Native.GetCredits(ref n, ref a, ref r);
        }

        public Submission Send(string recipients, string text, string sender = null,
                               DateTime? at = null)
        {
            if (recipients == null)
                throw new ArgumentNullException("recipients");
            return Send(recipients.Split(','), text, sender, at);
        }

        public Submission Send(IEnumerable<string> recipients, string text, string sender = null,
                               DateTime? at = null)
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
                    throw new RequestException(null, "recipients must be numbers");
                numbers.Add(Form(trimmed));
            }
            if (numbers.Count == 0)
                throw new RequestException(null, "no recipients");
            var message = Native.Defaults<SMSAPI_MESSAGEINFO>();
            message.msisdn = string.Join(",", numbers.ToArray());
            message.message = Fit(text, 161, "the text");
            message.sender = Fit(Form(sender), 256, "the sender");
            message.send_time = SendTime(at, out message.scheduled);
            return Submit((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                           ref SMSAPI_RESPONSE r) => Native.SendSms(ref n, ref a, ref message, ref r));
        }

        public Submission SendBatch(IEnumerable<KeyValuePair<string, string>> items,
                                    string sender = null, DateTime? at = null)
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
                throw new RequestException(null, "a batch needs at least one item");
            int stride = Marshal.SizeOf(typeof(SMSAPI_BATCHITEM));
            IntPtr array = Marshal.AllocHGlobal(stride * records.Count);
            try
            {
                for (int i = 0; i < records.Count; ++i)
                    Marshal.StructureToPtr(records[i], array + i * stride, false);
                var batch = Native.Defaults<SMSAPI_BATCHINFO>();
                batch.items = array;
                batch.item_count = records.Count;
                batch.sender = Fit(Form(sender), 256, "the sender");
                batch.send_time = SendTime(at, out batch.scheduled);
                return Submit((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                               ref SMSAPI_RESPONSE r) => Native.SendBatch(ref n, ref a, ref batch, ref r));
            }
            finally
            {
                Marshal.FreeHGlobal(array);
            }
        }

        // Whether a delivery status is final (docs/api.md, Delivery states):
        // delivered, refused or failed at the gateway, temporarily
        // unavailable, failed on the way. 0, 1, 64 and the transient and
        // unknown states are not: poll until every recipient's is final.
        public static bool IsFinal(int status)
        {
            return status == 11 || (status >= 22 && status <= 33) || status == 40 ||
                   (status >= 50 && status <= 54) || status == 57;
        }

        public List<Delivery> Report(int batchId)
        {
            if (batchId == 0)
                throw new RequestException(null, "batch id 0 names no submission");
            string text;
            Query((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                   ref SMSAPI_RESPONSE r) => Native.GetReport(ref n, ref a, batchId, ref r), out text);
            var report = new List<Delivery>();
            foreach (string[] f in Lines(text, 6))
                report.Add(new Delivery { Number = f[1], Status = Number(f[0]), StatusText = f[2],
                                          Time = Time(f[3]) });
            return report;
        }

        public List<InboundMessage> Inbox(int afterId = 0)
        {
            string text;
            Query((ref SMSAPI_NETWORKCONFIGURATION n, ref SMSAPI_ACCOUNTINFO a,
                   ref SMSAPI_RESPONSE r) => Native.GetInbox(ref n, ref a, afterId, ref r), out text);
            var inbox = new List<InboundMessage>();
            foreach (string[] f in Lines(text, 6))
                inbox.Add(new InboundMessage { Id = Number(f[0]), Sender = f[1],
                                               Text = Uri.UnescapeDataString(f[2]), Time = Time(f[3]),
                                               To = f[4], ReplyTo = Number(f[5]) });
            return inbox;
        }
    }
}
