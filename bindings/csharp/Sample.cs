// A host in C#: writes a transfer record to a folder on the PC, sends it to
// the dongle as a request and its follow-up record after it, and says what
// a failure means.
//
//   csc Sample.cs KelmoraVedorur.cs     (or add both files to a project)
//   Sample.exe [OPEN_ARG]
//
// Run it in an empty folder. On Windows the DLL is taken from x86\ or x64\
// beside the program, by the process's bitness (README.md). OPEN_ARG is the
// value your dongle is opened with (default 1). Without a dongle, put the
// simulated VEDorur.dll (the zip's tools\ folder) beside the DLL and set
// VEDORUR_SIM_DISK to a folder: the dongle's files land there.
using System;
using System.Globalization;
using System.IO;
using Kelmora;

static class Sample
{
    static int Main(string[] args)
    {
        uint openArg = args.Length > 0 ? uint.Parse(args[0], CultureInfo.InvariantCulture) : 1;
        // A transfer record: a 4-byte tag (0a 0b 00 7f names the files), then
        // 140 bytes of payload. The PC file holds the same bytes.
        byte[] record = new byte[144];
        record[0] = 0x0A; record[1] = 0x0B; record[2] = 0x00; record[3] = 0x7F;
        for (int i = 0; i < 140; ++i) record[4 + i] = (byte)i;
        byte[] followUp = new byte[128];
        for (int i = 0; i < 128; ++i) followUp[i] = (byte)(128 + i);
        File.WriteAllBytes("record.bin", record);
        File.WriteAllBytes("follow-up.bin", followUp);

        try
        {
            // The folder is a prefix of the file name: it ends with a separator.
            KelmoraVedorur.Check(KelmoraVedorur.WriteFileToDisk(
                "sample", record, 144, "record.bin", "out" + Path.DirectorySeparatorChar));
            Console.WriteLine("sample: wrote " + Path.Combine("out", "sample_0a0b007f_response.txt"));
            KelmoraVedorur.Check(KelmoraVedorur.WriteFileToDongle(
                "sample", record, 144, "record.bin", "0:\\request\\", 2, openArg), 2);
            KelmoraVedorur.Check(KelmoraVedorur.WriteFileToDongle(
                "sample-follow", followUp, 128, "follow-up.bin", "0:\\request\\", 0, openArg), 0);
            Console.WriteLine("sample: sent the record and its follow-up to the dongle's 0:\\request\\");
        }
        catch (KelmoraException e)
        {
            // For example: write_file_to_dongle returned -10 in mode 2: the
            // device library VEDorur is not found, ...; or the file on the
            // virtual disk ... The line the library added to its failure log
            // tells which.
            Console.Error.WriteLine("sample: " + e.Message);
            return 1;
        }
        Console.WriteLine("sample: the library was loaded from " +
                          (KelmoraVedorur.LoadedFrom == "" ? "the runtime's search"
                                                           : KelmoraVedorur.LoadedFrom));
        return 0;
    }
}
