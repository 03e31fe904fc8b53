// Tests of Qlgate32.cs in Mono: the layout of every record against the C
// compiler's (qlgate-layout), then the client against qlgate-sim.
// Environment: QLGATE_LAYOUT, QLGATE_SIM_HOST, QLGATE_SIM_PORT.
using System;
using System.Collections.Generic;
using System.Diagnostics;
using System.Linq;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
using System.Threading;
using Qlgate32;

static class Qlgate32Tests
{
    static int passed, failed;

    static void Check(bool condition, string what)
    {
        if (condition)
            ++passed;
        else
        {
            ++failed;
            Console.WriteLine("FAILED: " + what);
        }
    }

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
            if (report.All(d => Client.IsFinal(d.Status)) || i == 100)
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
        var report = FinalReport(client, sent.BatchId);
        Check(report.Count == 2 && report[0].Number == "27820000111" && report[0].Status == 11 &&
              report[1].Number == "+27820000999" && report[1].Status == 50 &&
              report[1].StatusText == "Delivery failed",
              "report: " + string.Join("; ", report.Select(d => d.Number + " " + d.Status)));

        Submission batch = client.SendBatch(new[] {
            new KeyValuePair<string, string>("27820000111", "Hello Ann"),
            new KeyValuePair<string, string>("27820000112", "Hello \"Bob\"") });
        Check(client.Report(batch.BatchId).Select(d => d.Number).SequenceEqual(
                  new[] { "27820000111", "27820000112" }), "batch report");

        Submission later = client.Send("27820000111", "Later", at: DateTime.UtcNow.AddHours(1));
        Check(later.Status == "SCHEDULED", "scheduled: " + later.Text);

        var inbox = client.Inbox();
        Check(inbox.Count == 2 && inbox[0].Sender == "27820000001" &&
              inbox[0].Text == "Yes, please" && inbox[1].Text == "a|b\nc 100% Grüße €",
              "inbox: " + string.Join("; ", inbox.Select(m => m.Sender + " " + m.Text)));
        Check(client.Inbox(inbox[0].Id).Count == 1, "inbox after the first message");
        Check(client.Credits() == 4995m, "credits after five messages");

        Expect<GatewayException>(() => new Client("demo", "wrong", host: host, port: port).Credits(),
                                 e => e.Code == 23, "a wrong password");
        Expect<RequestException>(() => new Client("demo", "demo-pass", port: port).Credits(),
                                 e => e.Code == -7, "no server chosen");
        Expect<RequestException>(() => client.Send("27820000111", new string('x', 161)),
                                 e => e.Code == null, "a text over 160 bytes");
        Expect<RequestException>(() => client.Send("27820000111", ""), e => e.Code == 1208,
                                 "an empty text");
        Check(client.Credits() == 4995m, "nothing charged for the refusals");
    }

    // A null argument is the caller's fault, named; nothing is sent.
    static void TestNullArguments(string host, int port)
    {
        var client = new Client("demo", "demo-pass", host: host, port: port);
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
        };
        foreach (var c in cases)
            Expect<ArgumentNullException>(c.Value, e => e.ParamName == c.Key, "null " + c.Key);
        Check(client.Credits() == 4995m, "nothing sent for the null arguments");
    }

    static void TestFinalStates()
    {
        int[] final = { 11, 22, 23, 24, 25, 29, 31, 33, 40, 50, 51, 52, 53, 54, 57 };
        int[] notFinal = { -1, 0, 1, 10, 12, 21, 34, 55, 60, 61, 62, 64, 70, 71 };
        foreach (int status in final)
            Check(Client.IsFinal(status), status + " is final");
        foreach (int status in notFinal)
            Check(!Client.IsFinal(status), status + " is not final");
    }

    static int Main()
    {
        Console.WriteLine("process: " + IntPtr.Size * 8 + "-bit");
        TestLayout();
        string host = Environment.GetEnvironmentVariable("QLGATE_SIM_HOST");
        int port = int.Parse(Environment.GetEnvironmentVariable("QLGATE_SIM_PORT"));
        TestClient(host, port);
        TestNullArguments(host, port);
        TestFinalStates();
        Console.WriteLine("library: " + (Native.UsesVersionedLibrary ? NativeMethodsVersioned.Library
                                                                       : NativeMethods.Library));
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }
}
