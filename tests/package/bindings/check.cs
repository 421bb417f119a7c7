// Drives the C# binding against the library and the simulated device: both
// exports, their codes as enums, meanings narrowed by the mode (also under a
// culture whose minus sign is not '-'), the bytes of every file written, the
// buffers and strings refused before a call, the marshalling attributes, and
// the DLL chosen on Windows. Run in an empty folder, with VEDORUR_SIM_DISK
// set, the library and the simulator on the loader's path, and
// KELMORA_TEST_LOG naming the library's failure log.
using System;
using System.Globalization;
using System.IO;
using System.Linq;
using System.Reflection;
using System.Runtime.InteropServices;
using System.Threading;
using Kelmora;

static class Check
{
    static int failures = 0;
    static readonly byte[] record = new byte[144];
    static readonly byte[] followUp = new byte[128];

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

    static long LogSize()
    {
        string log = Environment.GetEnvironmentVariable("KELMORA_TEST_LOG");
        return File.Exists(log) ? new FileInfo(log).Length : 0;
    }

    // The meanings of the named codes of an export, joined as Describe joins
    // them. (By name: an enum value that several names share has no one name.)
    static string MeaningsOf(string function, params string[] names)
    {
        return string.Join("; or ", names.Select(name => KelmoraVedorur.Codes
            .Single(row => row.Function == function && row.Name == name).Meaning));
    }

    static string DongleMeanings(params string[] names)
    {
        return MeaningsOf(KelmoraVedorur.DongleFunction, names);
    }

    static void MainPaths(string disk, byte[] payload)
    {
        DiskResult d = KelmoraVedorur.WriteFileToDisk("cs", record, 144, "record.bin", "out/");
        Expect(d == DiskResult.Ok, "disk: " + d);
        ExpectFile("out/cs_0a0b007f_response.txt", payload);
        d = KelmoraVedorur.WriteFileToDisk("cs", record, 100, "record.bin", "out/");
        Expect(d == DiskResult.Arguments, "disk, length 100: " + d);
        d = KelmoraVedorur.WriteFileToDisk("cs", record, 144, "missing.bin", "out/");
        Expect(d == DiskResult.OpenPcFile, "disk, no PC file: " + d);
        try
        {
            KelmoraVedorur.Check(d);
            Expect(false, "Check did not throw");
        }
        catch (KelmoraException e)
        {
            Expect(e.Code == -2 && e.Function == "write_file_to_disk" && e.Mode == null &&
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
    }

    // A mode-2 -4 is the transfer record's mismatch or SHOpen, never the
    // follow-up record's; the exception says so in any culture.
    static void Meanings()
    {
        DongleResult g = KelmoraVedorur.WriteFileToDongle("cs", new byte[144], 144, "record.bin",
                                                          "0:\\request\\", 2, 1);
        Expect(g == DongleResult.RecordMismatch && g == DongleResult.OpenDisk,
               "dongle, other buffer: " + (int)g);
        string expected = DongleMeanings("RecordMismatch", "OpenDisk");
        Expect(KelmoraVedorur.Describe(g, 2) == expected, "mode 2: " + KelmoraVedorur.Describe(g, 2));
        try
        {
            KelmoraVedorur.Check(g, 2);
            Expect(false, "Check did not throw");
        }
        catch (KelmoraException e)
        {
            Expect(e.Mode == 2 && e.Message == "write_file_to_dongle returned -4 in mode 2: " + expected,
                   "exception: " + e.Message);
        }

        var cases = new[]
        {
            new { Function = KelmoraVedorur.DongleFunction, Code = -4, Mode = (int?)0,
                  Expected = DongleMeanings("FollowUpMismatch", "OpenDisk") },
            new { Function = KelmoraVedorur.DongleFunction, Code = -4, Mode = (int?)null,
                  Expected = DongleMeanings("RecordMismatch", "FollowUpMismatch", "OpenDisk") },
            new { Function = KelmoraVedorur.DongleFunction, Code = -3, Mode = (int?)-7,
                  Expected = DongleMeanings("ReadRecord", "NoDevices") },
            new { Function = KelmoraVedorur.DongleFunction, Code = -1, Mode = (int?)0,
                  Expected = DongleMeanings("Arguments", "NoFileTable", "NoCreateFile") },
            // The disk export has no mode: a mode given narrows nothing.
            new { Function = KelmoraVedorur.DiskFunction, Code = -4, Mode = (int?)0,
                  Expected = MeaningsOf(KelmoraVedorur.DiskFunction, "RecordMismatch") },
            new { Function = KelmoraVedorur.DongleFunction, Code = -42, Mode = (int?)2,
                  Expected = "not a result code of write_file_to_dongle in mode 2" },
        };
        foreach (var c in cases)
        {
            string got = KelmoraVedorur.Describe(c.Function, c.Code, c.Mode);
            Expect(got == c.Expected, "Describe(" + c.Function + ", " + c.Code + ", " + c.Mode +
                   "): " + got);
        }
    }

    // A buffer shorter than what the library reads is refused before the
    // call (nothing logged); other lengths reach the library's own -1.
    static void Buffers()
    {
        var cases = new[]
        {
            new { Dongle = false, Size = 100, Length = 144, Mode = 0, Expected = (int?)null },
            new { Dongle = false, Size = 143, Length = 144, Mode = 0, Expected = (int?)null },
            new { Dongle = false, Size = 100, Length = 100, Mode = 0, Expected = (int?)-1 },
            new { Dongle = false, Size = 150, Length = 144, Mode = 0, Expected = (int?)0 },
            new { Dongle = true, Size = 128, Length = 144, Mode = 2, Expected = (int?)null },
            new { Dongle = true, Size = 143, Length = 144, Mode = 1, Expected = (int?)null },
            new { Dongle = true, Size = 128, Length = 128, Mode = 2, Expected = (int?)-1 },
            new { Dongle = true, Size = 127, Length = 128, Mode = 0, Expected = (int?)null },
            new { Dongle = true, Size = 127, Length = 144, Mode = 0, Expected = (int?)null },
            // Mode 0 reads 128 bytes whatever the length; 144 sent fail the size check.
            new { Dongle = true, Size = 128, Length = 144, Mode = 0, Expected = (int?)-10 },
        };
        long before = LogSize();
        foreach (var c in cases.Where(c => c.Expected == null))
        {
            byte[] buffer = new byte[c.Size];
            Array.Copy(c.Mode == 0 && c.Dongle ? followUp : record, buffer, Math.Min(c.Size, 128));
            try
            {
                if (c.Dongle)
                    KelmoraVedorur.WriteFileToDongle("csb", buffer, c.Length, "record.bin",
                                                     "0:\\request\\", c.Mode, 1);
                else
                    KelmoraVedorur.WriteFileToDisk("csb", buffer, c.Length, "record.bin", "out/");
                Expect(false, "a " + c.Size + "-byte buffer, length " + c.Length + ", mode " +
                       c.Mode + ": not refused");
            }
            catch (ArgumentException e)
            {
                Expect(e.ParamName == "buffer", "the exception names " + e.ParamName);
            }
        }
        Expect(LogSize() == before, "a refused buffer reached the library (it logged)");
        foreach (var c in cases.Where(c => c.Expected != null))
        {
            byte[] source = c.Dongle && c.Mode == 0 ? followUp : record;
            byte[] buffer = new byte[c.Size];
            Array.Copy(source, buffer, Math.Min(c.Size, source.Length));
            int got = c.Dongle
                ? (int)KelmoraVedorur.WriteFileToDongle("csb", buffer, c.Length,
                                                        c.Mode == 0 ? "follow.bin" : "record.bin",
                                                        "0:\\request\\", c.Mode, 1)
                : (int)KelmoraVedorur.WriteFileToDisk("csb", buffer, c.Length, "record.bin", "out/");
            Expect(got == c.Expected, "a " + c.Size + "-byte buffer, length " + c.Length +
                   ", mode " + c.Mode + ": " + got + ", expected " + c.Expected);
        }

        // A NUL would end the name early: the file would land elsewhere.
        try
        {
            KelmoraVedorur.WriteFileToDisk("cs\0x", record, 144, "record.bin", "out/");
            Expect(false, "a name with a NUL: not refused");
        }
        catch (ArgumentException e)
        {
            Expect(e.ParamName == "name", "a name with a NUL: the exception names " + e.ParamName);
        }
    }

    // On Windows the marshaller turns a character the code page cannot hold
    // into a best-fit look-alike unless told not to; the library is never
    // searched for in the current directory. The attribute that reflection
    // rebuilds reads "no best fit" also where nothing was said (the
    // assembly's default, which is best fit), so the P/Invoke flags are read
    // as stored, through Mono's own accessor.
    static void Attributes()
    {
        const int BestFitMask = 0x0030, BestFitDisabled = 0x0020;
        const int ThrowMask = 0x3000, ThrowEnabled = 0x1000;
        foreach (string name in new[] { "write_file_to_disk", "write_file_to_dongle" })
        {
            MethodInfo method = typeof(KelmoraVedorur).GetMethod(
                name, BindingFlags.NonPublic | BindingFlags.Static);
            var import = (DllImportAttribute)method
                .GetCustomAttributes(typeof(DllImportAttribute), false).Single();
            Expect(import.CallingConvention == CallingConvention.Cdecl &&
                   import.CharSet == CharSet.Ansi && import.ExactSpelling &&
                   import.EntryPoint == name, name + ": DllImport is not as it must be");
            MethodInfo stored = method.GetType().GetMethod(
                "GetPInvoke", BindingFlags.NonPublic | BindingFlags.Instance);
            Expect(stored != null, "no Mono accessor GetPInvoke: cannot read the P/Invoke flags");
            if (stored == null) continue;
            var outputs = new object[3];
            stored.Invoke(method, outputs);
            int flags = Convert.ToInt32(outputs[0], CultureInfo.InvariantCulture);
            Expect((flags & BestFitMask) == BestFitDisabled && (flags & ThrowMask) == ThrowEnabled,
                   name + ": P/Invoke flags 0x" + flags.ToString("x", CultureInfo.InvariantCulture) +
                   " (best fit must be off, an unmappable character must throw)");
            var paths = (DefaultDllImportSearchPathsAttribute)method
                .GetCustomAttributes(typeof(DefaultDllImportSearchPathsAttribute), false).Single();
            Expect(paths.Paths == DllImportSearchPath.SafeDirectories,
                   name + ": searched in " + paths.Paths);
        }
    }

    // The DLL an x86 or x64 process takes from the program's folder.
    static void Choice()
    {
        string rt64 = Path.Combine("runtimes", "win-x64", "native");
        string rt86 = Path.Combine("runtimes", "win-x86", "native");
        var cases = new[]
        {
            new { Present = new[] { "x64", "x86", ".", rt64, rt86 }, Is64 = true, Chosen = "x64" },
            new { Present = new[] { "x64", "x86", ".", rt64, rt86 }, Is64 = false, Chosen = "x86" },
            // A 64-bit process never takes the 32-bit DLL.
            new { Present = new[] { "x86", "." }, Is64 = true, Chosen = "." },
            new { Present = new[] { "x64" }, Is64 = false, Chosen = (string)null },
            new { Present = new string[0], Is64 = true, Chosen = (string)null },
            // .NET's layout of a build for any runtime; beside the program
            // (a build for one runtime) comes first.
            new { Present = new[] { rt64, rt86 }, Is64 = true, Chosen = rt64 },
            new { Present = new[] { rt64, rt86 }, Is64 = false, Chosen = rt86 },
            new { Present = new[] { ".", rt64, rt86 }, Is64 = true, Chosen = "." },
            new { Present = new[] { rt64, "x86" }, Is64 = false, Chosen = "x86" },
            new { Present = new[] { rt86 }, Is64 = true, Chosen = (string)null },
        };
        foreach (var c in cases)
        {
            string folder = Path.Combine(Path.GetTempPath(), "kelmora-choice-" + Guid.NewGuid());
            foreach (string sub in c.Present)
            {
                Directory.CreateDirectory(Path.Combine(folder, sub));
                File.WriteAllBytes(Path.Combine(folder, sub, "kelmora_vedorur.dll"), new byte[0]);
            }
            string got = KelmoraVedorur.ChooseLibrary(folder, c.Is64);
            string want = c.Chosen == null
                ? null : Path.GetFullPath(Path.Combine(folder, c.Chosen, "kelmora_vedorur.dll"));
            Expect((got == null ? null : Path.GetFullPath(got)) == want,
                   string.Join(",", c.Present) + (c.Is64 ? ", x64: " : ", x86: ") + got);
            if (Directory.Exists(folder)) Directory.Delete(folder, true);
        }
    }

    static int Main()
    {
        byte[] tag = { 0x0A, 0x0B, 0x00, 0x7F };
        tag.CopyTo(record, 0);
        for (int i = 0; i < 140; ++i) record[4 + i] = (byte)((i * 7 + 3) % 256);
        byte[] payload = record.Skip(4).ToArray();
        for (int i = 0; i < 128; ++i) followUp[i] = (byte)((i * 11 + 0x0D) % 256);
        File.WriteAllBytes("record.bin", record);
        File.WriteAllBytes("follow.bin", followUp);

        MainPaths(Environment.GetEnvironmentVariable("VEDORUR_SIM_DISK"), payload);
        Meanings();
        Buffers();
        Attributes();
        Choice();
        // A culture whose minus sign is U+2212: meanings and messages still
        // hold the plain "-4".
        var culture = (CultureInfo)CultureInfo.InvariantCulture.Clone();
        culture.NumberFormat.NegativeSign = "\u2212";
        Thread.CurrentThread.CurrentCulture = culture;
        Expect((-1).ToString() == "\u22121", "the culture's minus sign is not U+2212");
        Meanings();

        if (failures != 0) return 1;
        Console.WriteLine("csharp binding: all checks passed");
        return 0;
    }
}
