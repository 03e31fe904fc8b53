// What the .NET test programs share: a tally of checks, and the simulator's
// control requests (loopback only).
using System;
using System.Collections.Generic;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Net;
using System.Text;

static class TestSupport
{
    public static int passed, failed;

    public static void Check(bool condition, string what)
    {
        if (condition)
            ++passed;
        else
        {
            ++failed;
            Console.WriteLine("FAILED: " + what);
        }
    }

    // The tally as the test runners print it; the exit status.
    public static int Summary()
    {
        Console.WriteLine(passed + " passed, " + failed + " failed");
        return failed == 0 ? 0 : 1;
    }

    public static string simulator;

    // A control request to the simulator, its reply.
    public static string Control(string path, string body = null)
    {
        var request = (HttpWebRequest)WebRequest.Create(simulator + path);
        request.Proxy = null;
        if (body != null)
        {
            request.Method = "POST";
            request.ContentType = "application/x-www-form-urlencoded";
            byte[] bytes = Encoding.ASCII.GetBytes(body);
            using (Stream stream = request.GetRequestStream())
                stream.Write(bytes, 0, bytes.Length);
        }
        using (var response = request.GetResponse())
        using (var reader = new StreamReader(response.GetResponseStream()))
            return reader.ReadToEnd();
    }

    // The simulator's submissions: batch|user|kind|stop_dup_id|recipients|credits.
    public static List<string[]> Submissions()
    {
        return Control("/sim/submissions").Split('\n').Skip(1).Where(l => l.Length > 0)
            .Select(l => l.Split('|')).ToList();
    }

    public static int SubmissionsWith(uint stopDupId)
    {
        // The gateway reads the identifier as a signed number.
        string id = ((int)stopDupId).ToString(CultureInfo.InvariantCulture);
        return Submissions().Count(f => f[3] == id);
    }
}
