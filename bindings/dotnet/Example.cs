// Sends a message, waits for its delivery report, and reads the inbox.
//   mcs Example.cs Qlgate32.cs && mono Example.exe [HOST PORT]
using System;
using System.Linq;
using System.Threading;
using Qlgate32;

static class Example
{
    static int Main(string[] args)
    {
        string host = args.Length > 1 ? args[0] : "127.0.0.1"; // qlgate-sim's defaults
        int port = args.Length > 1 ? int.Parse(args[1]) : 5567;
        var client = new Client("demo", "demo-pass", host: host, port: port);
        try
        {
            Console.WriteLine("credits: " + client.Credits());
            Submission sent = null;
            uint? stopDupId = null; // the first try: a new identifier
            for (int attempt = 1; sent == null; ++attempt)
            {
                try
                {
                    sent = client.Send(new[] { "27820000001", "27820000999" }, "Hello from .NET",
                                       stopDupId: stopDupId);
                }
                catch (QlgateException e) when (e.MayHaveBeenSent && attempt < 3)
                {
                    stopDupId = e.StopDupId; // the gateway drops a repeat of this identifier
                }
            }
            Console.WriteLine("submission " + sent.BatchId + " " + sent.Status);

            var report = client.Report(sent.BatchId);
            for (int i = 0; i < 100 && !report.All(d => d.IsFinal); ++i)
            {
                Thread.Sleep(100); // until every recipient's state is final
                report = client.Report(sent.BatchId);
            }
            foreach (Delivery d in report)
                Console.WriteLine(d.Number + " " + (int)d.State + " " + d.StateText + " " + d.Time);

            foreach (InboundMessage m in client.Inbox(0))
                Console.WriteLine("inbox " + m.Id + " " + m.Sender + " " + m.Text);
            return 0;
        }
        catch (QlgateException e) // e.Message: the code, the text, and how to re-send
        {
            Console.Error.WriteLine("failed: " + e.Message);
        }
        return 1;
    }
}
