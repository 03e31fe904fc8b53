// A program built against the installed NuGet package, beside its files as a
// build copies them (the assembly and the runtime's libqlgate32.so.1), run
// against qlgate-sim: a send, a lost reply re-sent with the identifier from
// the error, a wrong password. Environment: QLGATE_SIM_HOST, QLGATE_SIM_PORT.
using System;
using Qlgate32;
using static TestSupport;

static class PackageTest
{
    static int Main()
    {
        string host = Environment.GetEnvironmentVariable("QLGATE_SIM_HOST");
        int port = int.Parse(Environment.GetEnvironmentVariable("QLGATE_SIM_PORT"));
        simulator = "http://" + host + ":" + port;
        var client = new Client("demo", "demo-pass", host: host, port: port);

        Submission sent = client.Send("27820000001", "From the package");
        Check(sent.BatchId > 0 && SubmissionsWith(sent.StopDupId) == 1, "send: " + sent.Text);

        uint? resendWith = null;
        Control("/sim/faults", "drop_reply=1");
        try
        {
            client.Send("27820000001", "Exactly one");
            Check(false, "a lost reply: no exception");
        }
        catch (TransportException e) when (e.MayHaveBeenSent)
        {
            resendWith = e.StopDupId;
        }
        finally
        {
            Control("/sim/faults", "");
        }
        Check(resendWith.HasValue, "a lost reply: the identifier to re-send with");
        if (resendWith.HasValue)
        {
            Submission again = client.Send("27820000001", "Exactly one", stopDupId: resendWith);
            Check(again.StopDupId == resendWith.Value && SubmissionsWith(resendWith.Value) == 1,
                  "re-send: exactly one submission");
        }

        try
        {
            new Client("demo", "wrong", host: host, port: port).Credits();
            Check(false, "a wrong password: no exception");
        }
        catch (AuthenticationException e)
        {
            Check(e.Code == 23, "a wrong password: " + e.Message);
        }

        Console.WriteLine("library: " + (Native.UsesVersionedLibrary ? NativeMethodsVersioned.Library
                                                                       : NativeMethods.Library));
        return Summary();
    }
}
