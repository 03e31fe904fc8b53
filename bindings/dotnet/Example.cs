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
            Submission sent = client.Send(new[] { "27820000001", "27820000999" },
                                          "Hello from .NET");
            Console.WriteLine("submission " + sent.BatchId + " " + sent.Status);

            var report = client.Report(sent.BatchId);
            for (int i = 0; i < 100 && !report.All(d => Client.IsFinal(d.Status)); ++i)
            {
                Thread.Sleep(100); // until every recipient's state is final
                report = client.Report(sent.BatchId);
            }
            foreach (Delivery d in report)
                Console.WriteLine(d.Number + " " + d.Status + " " + d.StatusText + " " + d.Time);

            foreach (InboundMessage m in client.Inbox(0))
                Console.WriteLine("inbox " + m.Id + " " + m.Sender + " " + m.Text);
            return 0;
        }
        catch (RequestException e) // nothing was sent
        {
            Console.Error.WriteLine("not sent (" + e.Code + "): " + e.Text);
        }
        catch (GatewayException e) // the exchange failed, or the gateway said no
        {
            Console.Error.WriteLine("failed (" + e.Code + "): " + e.Text);
        }
        return 1;
    }
}
