// Drives the C# binding against the library and the simulated device: both
// exports, their codes as enums, the exception's meaning, and the bytes of
// every file written. Run in an empty folder, with VEDORUR_SIM_DISK set and
// the library and the simulator on the loader's path.
using System;
using System.IO;
using System.Linq;
using Kelmora;

static class Check
{
    static int failures = 0;

    static void Expect(bool ok, string what)
    {
        if (ok) return;
        Console.Error.WriteLine("csharp binding: " + what);
        ++failures;
    }

    static void ExpectFile(string path, byte[] data)
    {
        Expect(File.Exists(path) && File.ReadAllBytes(path).SequenceEqual(data),
               path + " does not hold the expected bytes");
    }

    static int Main()
    {
        byte[] record = new byte[144];
        byte[] tag = { 0x0A, 0x0B, 0x00, 0x7F };
        tag.CopyTo(record, 0);
        for (int i = 0; i < 140; ++i) record[4 + i] = (byte)((i * 7 + 3) % 256);
        byte[] payload = record.Skip(4).ToArray();
        byte[] followUp = new byte[128];
        for (int i = 0; i < 128; ++i) followUp[i] = (byte)((i * 11 + 0x0D) % 256);
        File.WriteAllBytes("record.bin", record);
        File.WriteAllBytes("follow.bin", followUp);
        string disk = Environment.GetEnvironmentVariable("VEDORUR_SIM_DISK");

        DiskResult d = KelmoraVedorur.WriteFileToDisk("cs", record, 144, "record.bin", "out/");
        Expect(d == DiskResult.Ok, "disk: " + d);
        ExpectFile("out/cs_0a0b007f_response.txt", payload);
        d = KelmoraVedorur.WriteFileToDisk("cs", record, 100, "record.bin", "out/");
        Expect(d == DiskResult.Arguments && (int)d == -1, "disk, length 100: " + d);
        d = KelmoraVedorur.WriteFileToDisk("cs", record, 144, "missing.bin", "out/");
        Expect(d == DiskResult.OpenPcFile, "disk, no PC file: " + d);
        try
        {
            KelmoraVedorur.Check(d);
            Expect(false, "Check did not throw");
        }
        catch (KelmoraException e)
        {
            Expect(e.Code == -2 && e.Function == "write_file_to_disk" &&
                   e.Message.Contains("cannot be opened"), "exception: " + e.Message);
        }

        DongleResult g = KelmoraVedorur.WriteFileToDongle("cs", record, 144, "record.bin",
                                                          "0:\\request\\", 2, 1);
        Expect(g == DongleResult.Ok, "dongle, mode 2: " + g);
        ExpectFile(Path.Combine(disk, "request", "cs_0a0b007f_request.txt"), payload);
        g = KelmoraVedorur.WriteFileToDongle("cs", record, 144, "record.bin", "0:\\response\\", 1,
                                             0xFFFFFFFF);
        Expect(g == DongleResult.Ok, "dongle, mode 1: " + g);
        ExpectFile(Path.Combine(disk, "response", "cs_0a0b007f_response.txt"), payload);
        g = KelmoraVedorur.WriteFileToDongle("csf", followUp, 128, "follow.bin", "0:\\request\\",
                                             0, 1);
        Expect(g == DongleResult.Ok, "dongle, mode 0: " + g);
        ExpectFile(Path.Combine(disk, "request", "csf_0a0b007f_request.txt"), followUp);
        g = KelmoraVedorur.WriteFileToDongle("cs", record, 144, "record.bin", "0:\\request\\", 2,
                                             0);
        Expect(g == DongleResult.Arguments, "dongle, open_arg 0: " + g);
        g = KelmoraVedorur.WriteFileToDongle("cs", new byte[144], 144, "record.bin",
                                             "0:\\request\\", 2, 1);
        // One value, two names: the enum cannot tell them apart, the meaning lists both.
        Expect(g == DongleResult.RecordMismatch && g == DongleResult.OpenDisk,
               "dongle, other buffer: " + g);
        string meaning = KelmoraVedorur.Meaning("write_file_to_dongle", (int)g);
        Expect(meaning.Contains("differ") && meaning.Contains("SHOpen"), "meaning: " + meaning);

        if (failures != 0) return 1;
        Console.WriteLine("csharp binding: all checks passed");
        return 0;
    }
}
