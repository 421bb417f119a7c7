// C# declarations of kelmora_vedorur.dll (P/Invoke), for .NET Framework,
// .NET and Mono. The process must be 32-bit on Windows: build for x86.
//
//   byte[] record = File.ReadAllBytes("record.bin");
//   DiskResult r = KelmoraVedorur.WriteFileToDisk("dev1", record, 144, "record.bin", @"C:\out\");
//   KelmoraVedorur.Check(r);   // throws KelmoraException unless r is Ok
//
// Both functions are __cdecl (CallingConvention.Cdecl); strings go as ANSI
// (the process's code page on Windows); the record is a byte array, passed
// as a pointer to its first byte.
using System;
using System.Runtime.InteropServices;

namespace Kelmora
{
    // BEGIN generated from src/diag/failures.h by docs/generate (do not edit)
    /// <summary>Results of write_file_to_disk.</summary>
    public enum DiskResult
    {
        /// <summary>success</summary>
        Ok = 0,
        /// <summary>an argument is null, length is not 144, or the output name would exceed 255 characters</summary>
        Arguments = -1,
        /// <summary>the PC file cannot be opened for reading</summary>
        OpenPcFile = -2,
        /// <summary>the PC file holds fewer than 144 bytes</summary>
        ReadPcFile = -3,
        /// <summary>the PC file's first 144 bytes differ from the caller's buffer</summary>
        RecordMismatch = -4,
        /// <summary>the response file cannot be created in the output folder</summary>
        OpenOutput = -5,
        /// <summary>the 140 payload bytes did not all reach the response file (for example a full disk)</summary>
        WriteOutput = -6,
    }

    /// <summary>Results of write_file_to_dongle.</summary>
    public enum DongleResult
    {
        /// <summary>success</summary>
        Ok = 0,
        /// <summary>an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters</summary>
        Arguments = -1,
        /// <summary>the PC file cannot be opened for reading</summary>
        OpenPcFile = -2,
        /// <summary>the PC file holds fewer than 144 bytes (modes other than 0)</summary>
        ReadRecord = -3,
        /// <summary>the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)</summary>
        RecordMismatch = -4,
        /// <summary>the PC file holds fewer than 128 bytes (mode 0)</summary>
        ReadFollowUp = -3,
        /// <summary>the PC file's first 128 bytes differ from the caller's buffer (mode 0)</summary>
        FollowUpMismatch = -4,
        /// <summary>the device library VEDorur is not found, or it has no DllGetClassObject</summary>
        DeviceLoad = -10,
        /// <summary>the device library supplies no file operations (table 5)</summary>
        NoFileTable = -1,
        /// <summary>the device library could not start a connection (SHInit failed or is missing)</summary>
        DeviceInit = -9,
        /// <summary>no dongle was found (SHEnumDevices)</summary>
        NoDevices = -3,
        /// <summary>the dongle's virtual disk could not be opened with open_arg (SHOpen)</summary>
        OpenDisk = -4,
        /// <summary>the device library's file operations have no SHCreateFile</summary>
        NoCreateFile = -1,
        /// <summary>the file could not be created on the virtual disk (SHCreateFile)</summary>
        CreateFile = -6,
        /// <summary>the bytes could not be written to the file on the virtual disk (SHWriteFile)</summary>
        WriteFile = -8,
        /// <summary>the file on the virtual disk does not measure the bytes sent (128 or 140)</summary>
        FileSize = -10,
        /// <summary>the file on the virtual disk could not be closed (SHCloseHandle)</summary>
        CloseFile = -7,
        /// <summary>the virtual disk could not be closed (SHClose)</summary>
        CloseDisk = -5,
    }

    public static partial class KelmoraVedorur
    {
        // Every code of each export: function, code, name, meaning.
        static readonly string[][] Codes =
        {
            new[] { "write_file_to_disk", "0", "Ok", "success" },
            new[] { "write_file_to_disk", "-1", "Arguments", "an argument is null, length is not 144, or the output name would exceed 255 characters" },
            new[] { "write_file_to_disk", "-2", "OpenPcFile", "the PC file cannot be opened for reading" },
            new[] { "write_file_to_disk", "-3", "ReadPcFile", "the PC file holds fewer than 144 bytes" },
            new[] { "write_file_to_disk", "-4", "RecordMismatch", "the PC file's first 144 bytes differ from the caller's buffer" },
            new[] { "write_file_to_disk", "-5", "OpenOutput", "the response file cannot be created in the output folder" },
            new[] { "write_file_to_disk", "-6", "WriteOutput", "the 140 payload bytes did not all reach the response file (for example a full disk)" },
            new[] { "write_file_to_dongle", "0", "Ok", "success" },
            new[] { "write_file_to_dongle", "-1", "Arguments", "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters" },
            new[] { "write_file_to_dongle", "-2", "OpenPcFile", "the PC file cannot be opened for reading" },
            new[] { "write_file_to_dongle", "-3", "ReadRecord", "the PC file holds fewer than 144 bytes (modes other than 0)" },
            new[] { "write_file_to_dongle", "-4", "RecordMismatch", "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)" },
            new[] { "write_file_to_dongle", "-3", "ReadFollowUp", "the PC file holds fewer than 128 bytes (mode 0)" },
            new[] { "write_file_to_dongle", "-4", "FollowUpMismatch", "the PC file's first 128 bytes differ from the caller's buffer (mode 0)" },
            new[] { "write_file_to_dongle", "-10", "DeviceLoad", "the device library VEDorur is not found, or it has no DllGetClassObject" },
            new[] { "write_file_to_dongle", "-1", "NoFileTable", "the device library supplies no file operations (table 5)" },
            new[] { "write_file_to_dongle", "-9", "DeviceInit", "the device library could not start a connection (SHInit failed or is missing)" },
            new[] { "write_file_to_dongle", "-3", "NoDevices", "no dongle was found (SHEnumDevices)" },
            new[] { "write_file_to_dongle", "-4", "OpenDisk", "the dongle's virtual disk could not be opened with open_arg (SHOpen)" },
            new[] { "write_file_to_dongle", "-1", "NoCreateFile", "the device library's file operations have no SHCreateFile" },
            new[] { "write_file_to_dongle", "-6", "CreateFile", "the file could not be created on the virtual disk (SHCreateFile)" },
            new[] { "write_file_to_dongle", "-8", "WriteFile", "the bytes could not be written to the file on the virtual disk (SHWriteFile)" },
            new[] { "write_file_to_dongle", "-10", "FileSize", "the file on the virtual disk does not measure the bytes sent (128 or 140)" },
            new[] { "write_file_to_dongle", "-7", "CloseFile", "the file on the virtual disk could not be closed (SHCloseHandle)" },
            new[] { "write_file_to_dongle", "-5", "CloseDisk", "the virtual disk could not be closed (SHClose)" },
        };
    }
    // END generated

    public static partial class KelmoraVedorur
    {
        // "kelmora_vedorur.dll" on Windows; Mono finds libkelmora_vedorur.so
        // by the same name on Linux.
        const string Library = "kelmora_vedorur";

        [DllImport(Library, EntryPoint = "write_file_to_disk",
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   ExactSpelling = true)]
        static extern int write_file_to_disk(
            [MarshalAs(UnmanagedType.LPStr)] string name, byte[] buffer, int length,
            [MarshalAs(UnmanagedType.LPStr)] string pcFilePath,
            [MarshalAs(UnmanagedType.LPStr)] string folder);

        [DllImport(Library, EntryPoint = "write_file_to_dongle",
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   ExactSpelling = true)]
        static extern int write_file_to_dongle(
            [MarshalAs(UnmanagedType.LPStr)] string name, byte[] buffer, int length,
            [MarshalAs(UnmanagedType.LPStr)] string pcFilePath,
            [MarshalAs(UnmanagedType.LPStr)] string folder, int mode, uint openArg);

        // Writes the payload of the transfer record `buffer` (144 bytes, equal
        // to the start of the file pcFilePath) to <folder><name>_<tag>_response.txt.
        public static DiskResult WriteFileToDisk(string name, byte[] buffer, int length,
                                                 string pcFilePath, string folder)
        {
            return (DiskResult)write_file_to_disk(name, buffer, length, pcFilePath, folder);
        }

        // Writes a record to the dongle: mode 0 a 128-byte follow-up record,
        // mode 1 a transfer record as a response, other modes as a request.
        public static DongleResult WriteFileToDongle(string name, byte[] buffer, int length,
                                                     string pcFilePath, string folder,
                                                     int mode, uint openArg)
        {
            return (DongleResult)write_file_to_dongle(name, buffer, length, pcFilePath, folder,
                                                      mode, openArg);
        }

        // What a code of a function means: one or more causes, joined by
        // " or " where one value has several (the failure log tells which).
        public static string Meaning(string function, int code)
        {
            string meaning = null;
            foreach (string[] row in Codes)
                if (row[0] == function && int.Parse(row[1]) == code)
                    meaning = meaning == null ? row[3] : meaning + "; or " + row[3];
            return meaning ?? "not a result code of " + function;
        }

        public static void Check(DiskResult result)
        {
            if (result != DiskResult.Ok)
                throw new KelmoraException("write_file_to_disk", (int)result);
        }

        public static void Check(DongleResult result)
        {
            if (result != DongleResult.Ok)
                throw new KelmoraException("write_file_to_dongle", (int)result);
        }
    }

    // A failed call: the function, its code, and what the code means.
    public class KelmoraException : Exception
    {
        public string Function { get; }
        public int Code { get; }

        public KelmoraException(string function, int code)
            : base(function + " returned " + code + ": " + KelmoraVedorur.Meaning(function, code))
        {
            Function = function;
            Code = code;
        }
    }
}
