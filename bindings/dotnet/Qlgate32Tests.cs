// Tests of Qlgate32.cs in Mono: the layout of every record against the C
// compiler's (qlgate-layout), then the client against qlgate-sim.
// Environment: QLGATE_LAYOUT, QLGATE_CLI (the qlgate tool), QLGATE_SIM_HOST, QLGATE_SIM_PORT;
// the simulator has an account poor:poor-pass without credits.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.IO;
using System.Linq;
using System.Net;
using System.Net.Sockets;
using System.Runtime.InteropServices;
using System.Text;
using System.Text.RegularExpressions;
using System.Threading;
using System.Threading.Tasks;
using Qlgate32;
using static TestSupport;

static class Qlgate32Tests
{
    static void Expect<T>(Action call, Func<T, bool> matches, string what) where T : Exception
    {
        try
        {
            call();
            Check(false, what + ": no exception");
        }
        catch (T e)
        {
            Check(matches(e), what + ": " + e.Message);
        }
    }

    class CField { public string Name; public int Offset, Size; }

    // qlgate-layout's JSON: records with their size and fields in order.
    static Dictionary<string, KeyValuePair<int, List<CField>>> CLayout()
    {
        var start = new ProcessStartInfo(Environment.GetEnvironmentVariable("QLGATE_LAYOUT")) {
            UseShellExecute = false, RedirectStandardOutput = true };
        string json;
        using (Process layout = Process.Start(start))
        {
            json = layout.StandardOutput.ReadToEnd();
            layout.WaitForExit();
        }
        var records = new Dictionary<string, KeyValuePair<int, List<CField>>>();
        var record = new Regex("\"(\\w+)\": \\{\"size\": (\\d+), \"fields\": \\[([^\\]]*)\\]");
        var field = new Regex("\\{\"name\": \"(\\w+)\", \"offset\": (\\d+), \"size\": (\\d+)\\}");
        foreach (Match r in record.Matches(json))
        {
            var fields = r.Groups[3].Value;
            records[r.Groups[1].Value] = new KeyValuePair<int, List<CField>>(
                int.Parse(r.Groups[2].Value),
                field.Matches(fields).Cast<Match>().Select(f => new CField {
                    Name = f.Groups[1].Value, Offset = int.Parse(f.Groups[2].Value),
                    Size = int.Parse(f.Groups[3].Value) }).ToList());
        }
        return records;
    }

    static void TestLayout()
    {
        var c = CLayout();
        Type[] types = { typeof(SMSAPI_RESPONSE), typeof(SMSAPI_NETWORKCONFIGURATION),
                         typeof(SMSAPI_ACCOUNTINFO), typeof(SMSAPI_MESSAGEINFO),
                         typeof(SMSAPI_BATCHITEM), typeof(SMSAPI_BATCHINFO) };
        Check(c.Count == types.Length, "qlgate-layout lists " + c.Count + " records");
        foreach (Type type in types)
        {
            var record = c[type.Name];
            Check(Marshal.SizeOf(type) == record.Key,
                  type.Name + " size " + Marshal.SizeOf(type) + ", C " + record.Key);
            // Every C field that is not padding is here, at its offset; every
            // padding field here starts where one of C's does (the rest of the
            // 64-bit padding is the marshaller's own).
            foreach (CField f in record.Value.Where(f => !f.Name.StartsWith("padding_")))
            {
                bool found = type.GetField(f.Name) != null;
                Check(found && (int)Marshal.OffsetOf(type, f.Name) == f.Offset,
                      type.Name + "." + f.Name + " at " + f.Offset);
            }
            foreach (var ours in type.GetFields().Where(f => f.Name.StartsWith("padding_")))
            {
                int offset = (int)Marshal.OffsetOf(type, ours.Name);
                Check(record.Value.Any(f => f.Name.StartsWith("padding_") && f.Offset == offset),
                      type.Name + "." + ours.Name + " at " + offset + " is padding in C");
            }
        }
        foreach (Type type in types.Where(t => t != typeof(SMSAPI_BATCHITEM)))
        {
            IntPtr memory = Marshal.AllocHGlobal(Marshal.SizeOf(type));
            Check(Native.InitializeDefaults(memory, Marshal.SizeOf(type)),
                  "the library takes " + type.Name + " by its size");
            Marshal.FreeHGlobal(memory);
        }
    }

    static List<Delivery> FinalReport(Client client, int batchId)
    {
        for (int i = 0; ; ++i)
        {
            var report = client.Report(batchId);
            if (report.All(d => d.IsFinal) || i == 100)
                return report;
            Thread.Sleep(50);
        }
    }

    static void TestClient(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        Check(client.Credits() == 5000m, "credits");

        Submission sent = client.Send(new[] { "27820000111", "+27820000999" }, "Grüße €",
                                      sender: "DEMO");
        Check(sent.Status == "IN_PROGRESS" && sent.Text == "0|IN_PROGRESS|" + sent.BatchId,
              "send: " + sent.Text);
        Check(SubmissionsWith(sent.StopDupId) == 1, "send: the identifier it went with");
        var report = FinalReport(client, sent.BatchId);
        Check(report.Count == 2 && report[0].Number == "27820000111" &&
              report[0].State == DeliveryState.Delivered && report[1].Number == "+27820000999" &&
              report[1].State == DeliveryState.Failed && report[1].StateText == "Delivery failed",
              "report: " + string.Join("; ", report.Select(d => d.Number + " " + d.State)));
        Check(report.Select(d => d.Ref).SequenceEqual(new[] { sent.BatchId + ".1", sent.BatchId + ".2" }) &&
              report.All(d => d.Parts == 1), "report: ref and parts");
        Check(report.All(d => d.Time.HasValue && d.Time.Value.Kind == DateTimeKind.Local &&
                              Math.Abs((d.Time.Value - DateTime.Now).TotalMinutes) < 10),
              "report: times in local time");

        uint batchId = 4000000000u; // past int's range: the gateway reads it signed
        Submission batch = client.SendBatch(new[] {
            new KeyValuePair<string, string>("27820000111", "Hello Ann"),
            new KeyValuePair<string, string>("27820000112", "Hello \"Bob\"") }, stopDupId: batchId);
        Check(batch.StopDupId == batchId && SubmissionsWith(batchId) == 1, "batch: its identifier");
        Check(client.Report(batch.BatchId).Select(d => d.Number).SequenceEqual(
                  new[] { "27820000111", "27820000112" }), "batch report");

        Submission later = client.Send("27820000111", "Later", at: DateTime.UtcNow.AddHours(1));
        Check(later.Status == "SCHEDULED", "scheduled: " + later.Text);

        var inbox = client.Inbox();
        Check(inbox.Count == 2 && inbox[0].Sender == "27820000001" &&
              inbox[0].Text == "Yes, please" && inbox[1].Text == "a|b\nc 100% Grüße €",
              "inbox: " + string.Join("; ", inbox.Select(m => m.Sender + " " + m.Text)));
        Check(inbox[0].Time.Kind == DateTimeKind.Local &&
              Math.Abs((inbox[0].Time - DateTime.Now).TotalMinutes) < 10, "inbox: local time");
        Check(client.Inbox(inbox[0].Id).Count == 1, "inbox after the first message");
        Check(client.Credits() == 4995m, "credits after five messages");
    }

    // Each failure as its kind, with its code; nothing charged for any.
    static void TestErrorKinds(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        int closedPort;
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        closedPort = ((IPEndPoint)listener.LocalEndpoint).Port;
        listener.Stop(); // nothing listens there now
        var cases = new[] {
            Tuple.Create("a wrong password", (Action)(() => new Client("demo", "wrong", host: host,
                                                                        port: port).Credits()),
                         typeof(AuthenticationException), (int?)23, false),
            Tuple.Create("a wrong password in a send",
                         (Action)(() => new Client("demo", "wrong", host: host, port: port)
                                            .Send("27820000111", "x")),
                         typeof(AuthenticationException), (int?)23, false),
            Tuple.Create("a number that is none", (Action)(() => client.Send("12ab", "x")),
                         typeof(DataRejectedException), (int?)24, false),
            Tuple.Create("no credits", (Action)(() => new Client("poor", "poor-pass", host: host,
                                                                  port: port).Send("27820000111", "x")),
                         typeof(InsufficientCreditException), (int?)25, false),
            Tuple.Create("an unknown batch", (Action)(() => client.Report(999999)),
                         typeof(DataRejectedException), (int?)24, false),
            Tuple.Create("no server chosen", (Action)(() => new Client("demo", "demo-pass",
                                                                        port: port).Credits()),
                         typeof(RequestRefusedException), (int?)-7, false),
            Tuple.Create("a text over 160 bytes", (Action)(() => client.Send("27820000111",
                                                                              new string('x', 161))),
                         typeof(RequestRefusedException), (int?)null, false),
            Tuple.Create("an empty text", (Action)(() => client.Send("27820000111", "")),
                         typeof(RequestRefusedException), (int?)1208, false),
            Tuple.Create("identifier 0", (Action)(() => client.Send("27820000111", "x", stopDupId: 0)),
                         typeof(RequestRefusedException), (int?)-10, false),
            // Never connected: nothing can have reached the gateway.
            Tuple.Create("no gateway there", (Action)(() => new Client("demo", "demo-pass", host: host,
                                                                        port: closedPort)
                                                              .Send("27820000111", "x")),
                         typeof(TransportException), (int?)12029, false),
        };
        foreach (var c in cases)
        {
            try
            {
                c.Item2();
                Check(false, c.Item1 + ": no exception");
            }
            catch (QlgateException e)
            {
                Check(e.GetType() == c.Item3 && e.Code == c.Item4 && e.MayHaveBeenSent == c.Item5 &&
                      e.Text.Length > 0 && e.Message.Contains(e.Text),
                      c.Item1 + ": " + e.GetType().Name + " " + e.Message);
            }
        }
        Check(client.Credits() == 4995m, "nothing charged for the refusals");

        // An HTTP error: the gateway's answer, so it did not take the request.
        Control("/sim/faults", "status=503");
        try
        {
            client.Send("27820000111", "x");
            Check(false, "HTTP 503: no exception");
        }
        catch (TransportException e)
        {
            Check(e.Code == 503 && !e.MayHaveBeenSent && e.StopDupId.HasValue, "HTTP 503: " + e.Message);
        }
        finally
        {
            Control("/sim/faults", "");
        }
    }

    // The answer is lost after the simulator took the submission: the error
    // says so and carries the identifier; the re-send with it makes no second.
    static void TestResend(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        uint? resendWith = null;
        Control("/sim/faults", "drop_reply=1");
        try
        {
            client.Send("27820000001", "Exactly one");
            Check(false, "a lost reply: no exception");
        }
        catch (TransportException e)
        {
            Check(e.MayHaveBeenSent && e.StopDupId.HasValue &&
                  e.Message.Contains("stopDupId " + e.StopDupId), "a lost reply: " + e.Message);
            if (e.MayHaveBeenSent)
                resendWith = e.StopDupId;
        }
        finally
        {
            Control("/sim/faults", "");
        }
        Check(resendWith.HasValue && SubmissionsWith(resendWith.Value) == 1,
              "a lost reply: the simulator took it");
        if (!resendWith.HasValue)
            return;
        int before = Submissions().Count;
        Submission again = client.Send("27820000001", "Exactly one", stopDupId: resendWith);
        Check(again.StopDupId == resendWith.Value && again.BatchId > 0, "re-send: " + again.Text);
        Check(Submissions().Count == before && SubmissionsWith(resendWith.Value) == 1,
              "re-send: exactly one submission");

        // A connection closed before the request was answered: it may have
        // arrived (the client cannot tell this from a lost reply).
        Control("/sim/faults", "drop=1");
        try
        {
            client.SendBatch(new[] { new KeyValuePair<string, string>("27820000001", "x") });
            Check(false, "a dropped connection: no exception");
        }
        catch (TransportException e)
        {
            Check(e.MayHaveBeenSent && e.StopDupId.HasValue, "a dropped connection: " + e.Message);
        }
        finally
        {
            Control("/sim/faults", "");
        }
    }

    // A loopback server that answers every request with HTTP 200 and `body`,
    // for replies the simulator never gives; stops after `requests`.
    static Thread Answering(string body, int requests, out int port)
    {
        var listener = new TcpListener(IPAddress.Loopback, 0);
        listener.Start();
        port = ((IPEndPoint)listener.LocalEndpoint).Port;
        var thread = new Thread(() => {
            try
            {
                for (int i = 0; i < requests; ++i)
                    using (TcpClient connection = listener.AcceptTcpClient())
                    using (NetworkStream stream = connection.GetStream())
                    {
                        var request = new StringBuilder();
                        int length = -1;
                        while (length < 0 || request.Length < length)
                        {
                            int next = stream.ReadByte();
                            if (next < 0)
                                break;
                            request.Append((char)next);
                            string text = request.ToString();
                            int end = text.IndexOf("\r\n\r\n");
                            if (length < 0 && end >= 0)
                            {
                                Match size = Regex.Match(text, "Content-Length: *(\\d+)",
                                                         RegexOptions.IgnoreCase);
                                length = end + 4 + (size.Success ? int.Parse(size.Groups[1].Value) : 0);
                            }
                        }
                        byte[] reply = Encoding.ASCII.GetBytes(
                            "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
                            body.Length + "\r\nConnection: close\r\n\r\n" + body);
                        stream.Write(reply, 0, reply.Length);
                    }
            }
            finally
            {
                listener.Stop();
            }
        });
        thread.Start();
        return thread;
    }

    // A 200 answer that is no reply of the gateway's: after a submission the
    // gateway may hold it, so the error says so; after a query it need not.
    static void TestUnreadableReply(string host)
    {
        int port;
        Thread server = Answering("<html>Service unavailable</html>", 2, out port);
        var client = new Client("demo", "demo-pass", host: host, port: port);
        try
        {
            client.Send("27820000111", "x", stopDupId: 77);
            Check(false, "an unreadable reply to a send: no exception");
        }
        catch (ReplyException e)
        {
            Check(e.Code == 200 && e.MayHaveBeenSent && e.StopDupId == 77,
                  "an unreadable reply to a send: " + e.Message);
        }
        try
        {
            client.Report(5);
            Check(false, "an unreadable report: no exception");
        }
        catch (ReplyException e)
        {
            Check(e.Code == 200 && !e.MayHaveBeenSent && !e.StopDupId.HasValue,
                  "an unreadable report: " + e.Message);
        }
        server.Join();
    }

    // The longest Cyrillic text a record holds (80 letters, 160 bytes in
    // UTF-8) takes two parts: sent only with concatenation allowed and enough
    // parts. A longer one (the 300 letters of the issue) cannot be sent at all.
    static void TestMultiPart(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        string text = new string('Ж', 80);
        SmsParts parts = Client.CountParts(text);
        Check(parts.Parts == 2 && parts.Encoding == SmsEncoding.Ucs2 && parts.Units == 80,
              "80 Cyrillic letters: " + parts.Parts + " parts");
        Expect<RequestRefusedException>(() => client.Send("27820000111", new string('Ж', 81)),
                                        e => e.Code == null, "81 Cyrillic letters do not fit");
        Expect<DataRejectedException>(() => client.Send("27820000111", text),
                                      e => e.Text.Contains("allow_concat_text_sms"),
                                      "two parts without concatenation");
        Expect<DataRejectedException>(() => client.Send("27820000111", text, allowConcatenation: true,
                                                        maxParts: 1),
                                      e => e.Code == 24, "two parts, one allowed");
        decimal before = client.Credits();
        Submission sent = client.Send("27820000111", text, allowConcatenation: true, maxParts: 2);
        var report = client.Report(sent.BatchId);
        Check(report.Count == 1 && report[0].Parts == 2, "two parts: charged per part");
        Check(client.Credits() == before - 2, "two parts: two credits");
    }

    // The same count as the qlgate tool's (send --dry-run --json), text by text.
    static void TestCountParts()
    {
        string cli = Environment.GetEnvironmentVariable("QLGATE_CLI");
        string[] texts = {
            "Hello", "Grüße €", new string('a', 160), new string('a', 150) + "{}[]~",
            new string('a', 151) + "{}[]~", new string('€', 53),
            new string('[', 80), new string('[', 81), new string('[', 153),
            new string('a', 152) + "[" + new string('a', 7), "Ж" + new string('a', 134),
            new string('Ж', 70), new string('Ж', 71), new string('Ж', 79), "Ж" + new string('a', 100),
            string.Concat(Enumerable.Repeat("\U0001F600", 35)), new string('Ж', 66) + "\U0001F600" + "ЖЖ",
            "line\nbreak\r\nand tab\t", "@£$¥èéùìòÇØøÅåΔ_ΦΓΛΩΠΨΣΘΞÆæßÉ¤¡ÄÖÑÜ§¿äöñüà", "\f^{}\\[~]|",
            "ç", "Ç", "`",
        };
        foreach (string text in texts)
        {
            var start = new ProcessStartInfo(cli, "--json --host 127.0.0.1 --user demo send --dry-run 27820000001 -") {
                UseShellExecute = false, RedirectStandardInput = true, RedirectStandardOutput = true };
            start.EnvironmentVariables["QLGATE_PASSWORD"] = "unused";
            string json;
            using (Process tool = Process.Start(start))
            {
                byte[] bytes = new UTF8Encoding(false).GetBytes(text);
                tool.StandardInput.BaseStream.Write(bytes, 0, bytes.Length);
                tool.StandardInput.Close();
                json = tool.StandardOutput.ReadToEnd();
                tool.WaitForExit();
            }
            SmsParts ours = Client.CountParts(text);
            string shown = "\"parts\":" + ours.Parts + ",\"alphabet\":\"" +
                           (ours.Encoding == SmsEncoding.Gsm7 ? "GSM-7" : "UCS-2") + "\",\"units\":" +
                           ours.Units + ",";
            Check(json.Contains(shown), "count of " + text.Length + " characters " +
                                        text.Substring(0, Math.Min(10, text.Length)) + ": " + shown +
                                        " against " + json.Split(new[] { ",\"dry_run\"" }, 2, StringSplitOptions.None)[0]);
        }
        SmsParts none = Client.CountParts("");
        Check(none.Parts == 0 && none.Units == 0, "an empty text takes no part");
    }

    // The ...Async calls: the same results; a token cancelled before the
    // call starts sends nothing.
    static void TestAsync(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        Submission sent = client.SendAsync("27820000111", "Async").Result;
        Check(client.ReportAsync(sent.BatchId).Result.Count == 1, "async send and report");
        Check(client.InboxAsync().Result.Count == 2 && client.CreditsAsync().Result > 0,
              "async inbox and credits");
        int before = Submissions().Count;
        var cancelled = new CancellationTokenSource();
        cancelled.Cancel();
        var tasks = new Task[] {
            client.SendAsync("27820000111", "Never", cancellationToken: cancelled.Token),
            client.SendBatchAsync(new[] { new KeyValuePair<string, string>("27820000111", "Never") },
                                  cancellationToken: cancelled.Token),
            client.CreditsAsync(cancelled.Token),
        };
        foreach (Task task in tasks)
        {
            try
            {
                task.Wait();
            }
            catch (AggregateException)
            {
            }
            Check(task.IsCanceled, "cancelled before the call: " + task.Status);
        }
        Check(Submissions().Count == before, "cancelled: nothing sent");
        try
        {
            client.SendAsync("12ab", "x").Wait();
            Check(false, "async refusal: no exception");
        }
        catch (AggregateException e)
        {
            Check(e.InnerException is DataRejectedException, "async refusal: " + e.InnerException);
        }
    }

    // A null argument is the caller's fault, named; nothing is sent.
    static void TestNullArguments(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
        int before = Submissions().Count;
        var cases = new KeyValuePair<string, Action>[] {
            new KeyValuePair<string, Action>("recipients", () => client.Send((string)null, "x")),
            new KeyValuePair<string, Action>("recipients", () => client.Send((string[])null, "x")),
            new KeyValuePair<string, Action>("recipients",
                                             () => client.Send(new[] { "27820000111", null }, "x")),
            new KeyValuePair<string, Action>("text", () => client.Send("27820000111", null)),
            new KeyValuePair<string, Action>("text",
                                             () => client.Send(new[] { "27820000111" }, null)),
            new KeyValuePair<string, Action>("items", () => client.SendBatch(null)),
            new KeyValuePair<string, Action>("items", () => client.SendBatch(new[] {
                new KeyValuePair<string, string>("27820000111", null) })),
            new KeyValuePair<string, Action>("items", () => client.SendBatch(new[] {
                new KeyValuePair<string, string>(null, "x") })),
            new KeyValuePair<string, Action>("text", () => Client.CountParts(null)),
        };
        foreach (var c in cases)
            Expect<ArgumentNullException>(c.Value, e => e.ParamName == c.Key, "null " + c.Key);
        Check(Submissions().Count == before, "nothing sent for the null arguments");
    }

    static void TestFinalStates()
    {
        int[] final = { 11, 22, 23, 24, 25, 29, 31, 33, 40, 50, 51, 52, 53, 54, 57 };
        int[] notFinal = { -1, 0, 1, 10, 12, 21, 34, 55, 60, 61, 62, 64, 70, 71 };
        foreach (int status in final)
            Check(Client.IsFinal(status) && Client.IsFinal((DeliveryState)status), status + " is final");
        foreach (int status in notFinal)
            Check(!Client.IsFinal(status) && !Client.IsFinal((DeliveryState)status),
                  status + " is not final");
    }

    static int Main()
    {
        Console.WriteLine("process: " + IntPtr.Size * 8 + "-bit");
        TestLayout();
        string host = Environment.GetEnvironmentVariable("QLGATE_SIM_HOST");
        int port = int.Parse(Environment.GetEnvironmentVariable("QLGATE_SIM_PORT"));
        simulator = "http://" + host + ":" + port;
        TestClient(host, port);
        TestErrorKinds(host, port);
        TestResend(host, port);
        TestUnreadableReply(host);
        TestMultiPart(host, port);
        TestCountParts();
        TestAsync(host, port);
        TestNullArguments(host, port);
        TestFinalStates();
        Console.WriteLine("library: " + (Native.UsesVersionedLibrary ? NativeMethodsVersioned.Library
                                                                       : NativeMethods.Library));
        return Summary();
    }
}
