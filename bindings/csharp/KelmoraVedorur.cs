// C# declarations of kelmora_vedorur.dll (P/Invoke), for .NET Framework,
// .NET and Mono, for 32-bit and 64-bit processes (also "Any CPU").
//
//   byte[] record = File.ReadAllBytes("record.bin");
//   DiskResult r = KelmoraVedorur.WriteFileToDisk("dev1", record, 144, "record.bin", @"C:\out\");
//   KelmoraVedorur.Check(r);   // throws KelmoraException unless r is Ok
//
// Both functions are __cdecl (CallingConvention.Cdecl). Strings go in the
// process's ANSI code page on Windows, and a character that it cannot hold
// throws ArgumentException (no best-fit look-alike); a string with a NUL
// throws too. The record is a byte array, passed as a pointer to its first
// byte; one shorter than what the library reads for the length and mode
// throws ArgumentException before the call.
//
// On Windows the first call loads, by full path, x64\kelmora_vedorur.dll or
// x86\kelmora_vedorur.dll in the program's folder, by the process's pointer
// size, else kelmora_vedorur.dll beside the program, else .NET's
// runtimes\win-x64\native\ or runtimes\win-x86\native\kelmora_vedorur.dll;
// Load(path) names another file. Elsewhere the runtime finds
// libkelmora_vedorur.so by name.
using System;
using System.ComponentModel;
using System.Globalization;
using System.IO;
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
        /// <summary>64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)</summary>
        /// <remarks>-11 is also HelperEnded; use this name as the label for -11 (Describe tells the
        /// meanings apart). ToString() may give any of the names of this value.</remarks>
        HelperStart = -11,
        /// <summary>64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)</summary>
        /// <remarks>Equals HelperStart; use HelperStart as the label (Describe tells the meanings
        /// apart). ToString() may give any of the names of this value.</remarks>
        HelperEnded = -11,
    }

    /// <summary>Results of write_file_to_dongle.</summary>
    public enum DongleResult
    {
        /// <summary>success</summary>
        Ok = 0,
        /// <summary>an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters</summary>
        /// <remarks>-1 is also NoFileTable and NoCreateFile; use this name as the label for -1 (Describe
        /// tells the meanings apart). ToString() may give any of the names of this value.</remarks>
        Arguments = -1,
        /// <summary>the PC file cannot be opened for reading</summary>
        OpenPcFile = -2,
        /// <summary>the PC file holds fewer than 144 bytes (modes other than 0)</summary>
        /// <remarks>-3 is also ReadFollowUp and NoDevices; use this name as the label for -3 (Describe
        /// tells the meanings apart). ToString() may give any of the names of this value.</remarks>
        ReadRecord = -3,
        /// <summary>the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)</summary>
        /// <remarks>-4 is also FollowUpMismatch and OpenDisk; use this name as the label for -4
        /// (Describe tells the meanings apart). ToString() may give any of the names of this
        /// value.</remarks>
        RecordMismatch = -4,
        /// <summary>the PC file holds fewer than 128 bytes (mode 0)</summary>
        /// <remarks>Equals ReadRecord; use ReadRecord as the label (Describe tells the meanings apart).
        /// ToString() may give any of the names of this value.</remarks>
        ReadFollowUp = -3,
        /// <summary>the PC file's first 128 bytes differ from the caller's buffer (mode 0)</summary>
        /// <remarks>Equals RecordMismatch; use RecordMismatch as the label (Describe tells the meanings
        /// apart). ToString() may give any of the names of this value.</remarks>
        FollowUpMismatch = -4,
        /// <summary>the device library VEDorur is not found, or it has no DllGetClassObject</summary>
        /// <remarks>-10 is also FileSize; use this name as the label for -10 (Describe tells the
        /// meanings apart). ToString() may give any of the names of this value.</remarks>
        DeviceLoad = -10,
        /// <summary>the device library supplies no file operations (table 5)</summary>
        /// <remarks>Equals Arguments; use Arguments as the label (Describe tells the meanings apart).
        /// ToString() may give any of the names of this value.</remarks>
        NoFileTable = -1,
        /// <summary>the device library could not start a connection (SHInit failed or is missing)</summary>
        DeviceInit = -9,
        /// <summary>no dongle was found (SHEnumDevices)</summary>
        /// <remarks>Equals ReadRecord; use ReadRecord as the label (Describe tells the meanings apart).
        /// ToString() may give any of the names of this value.</remarks>
        NoDevices = -3,
        /// <summary>the dongle's virtual disk could not be opened with open_arg (SHOpen)</summary>
        /// <remarks>Equals RecordMismatch; use RecordMismatch as the label (Describe tells the meanings
        /// apart). ToString() may give any of the names of this value.</remarks>
        OpenDisk = -4,
        /// <summary>the device library's file operations have no SHCreateFile</summary>
        /// <remarks>Equals Arguments; use Arguments as the label (Describe tells the meanings apart).
        /// ToString() may give any of the names of this value.</remarks>
        NoCreateFile = -1,
        /// <summary>the file could not be created on the virtual disk (SHCreateFile)</summary>
        CreateFile = -6,
        /// <summary>the bytes could not be written to the file on the virtual disk (SHWriteFile)</summary>
        WriteFile = -8,
        /// <summary>the file on the virtual disk does not measure the bytes sent (128 or 140)</summary>
        /// <remarks>Equals DeviceLoad; use DeviceLoad as the label (Describe tells the meanings apart).
        /// ToString() may give any of the names of this value.</remarks>
        FileSize = -10,
        /// <summary>the file on the virtual disk could not be closed (SHCloseHandle)</summary>
        CloseFile = -7,
        /// <summary>the virtual disk could not be closed (SHClose)</summary>
        CloseDisk = -5,
        /// <summary>64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)</summary>
        /// <remarks>-11 is also HelperEnded; use this name as the label for -11 (Describe tells the
        /// meanings apart). ToString() may give any of the names of this value.</remarks>
        HelperStart = -11,
        /// <summary>64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)</summary>
        /// <remarks>Equals HelperStart; use HelperStart as the label (Describe tells the meanings
        /// apart). ToString() may give any of the names of this value.</remarks>
        HelperEnded = -11,
    }

    public static partial class KelmoraVedorur
    {
        // Every code of each export: function, code, name, the modes it can
        // happen in, meaning.
        internal static readonly CodeRow[] Codes =
        {
            new CodeRow("write_file_to_disk", 0, "Ok", Modes.Any,
                "success"),
            new CodeRow("write_file_to_disk", -1, "Arguments", Modes.Any,
                "an argument is null, length is not 144, or the output name would exceed 255 characters"),
            new CodeRow("write_file_to_disk", -2, "OpenPcFile", Modes.Any,
                "the PC file cannot be opened for reading"),
            new CodeRow("write_file_to_disk", -3, "ReadPcFile", Modes.Any,
                "the PC file holds fewer than 144 bytes"),
            new CodeRow("write_file_to_disk", -4, "RecordMismatch", Modes.Any,
                "the PC file's first 144 bytes differ from the caller's buffer"),
            new CodeRow("write_file_to_disk", -5, "OpenOutput", Modes.Any,
                "the response file cannot be created in the output folder"),
            new CodeRow("write_file_to_disk", -6, "WriteOutput", Modes.Any,
                "the 140 payload bytes did not all reach the response file (for example a full disk)"),
            new CodeRow("write_file_to_disk", -11, "HelperStart", Modes.Any,
                "64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)"),
            new CodeRow("write_file_to_disk", -11, "HelperEnded", Modes.Any,
                "64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)"),
            new CodeRow("write_file_to_dongle", 0, "Ok", Modes.Any,
                "success"),
            new CodeRow("write_file_to_dongle", -1, "Arguments", Modes.Any,
                "an argument is null, open_arg is 0, length is neither 144 nor 128, length is 128 outside mode 0, or the device path would exceed 255 characters"),
            new CodeRow("write_file_to_dongle", -2, "OpenPcFile", Modes.Any,
                "the PC file cannot be opened for reading"),
            new CodeRow("write_file_to_dongle", -3, "ReadRecord", Modes.OtherThan0,
                "the PC file holds fewer than 144 bytes (modes other than 0)"),
            new CodeRow("write_file_to_dongle", -4, "RecordMismatch", Modes.OtherThan0,
                "the PC file's first 144 bytes differ from the caller's buffer (modes other than 0)"),
            new CodeRow("write_file_to_dongle", -3, "ReadFollowUp", Modes.Only0,
                "the PC file holds fewer than 128 bytes (mode 0)"),
            new CodeRow("write_file_to_dongle", -4, "FollowUpMismatch", Modes.Only0,
                "the PC file's first 128 bytes differ from the caller's buffer (mode 0)"),
            new CodeRow("write_file_to_dongle", -10, "DeviceLoad", Modes.Any,
                "the device library VEDorur is not found, or it has no DllGetClassObject"),
            new CodeRow("write_file_to_dongle", -1, "NoFileTable", Modes.Any,
                "the device library supplies no file operations (table 5)"),
            new CodeRow("write_file_to_dongle", -9, "DeviceInit", Modes.Any,
                "the device library could not start a connection (SHInit failed or is missing)"),
            new CodeRow("write_file_to_dongle", -3, "NoDevices", Modes.Any,
                "no dongle was found (SHEnumDevices)"),
            new CodeRow("write_file_to_dongle", -4, "OpenDisk", Modes.Any,
                "the dongle's virtual disk could not be opened with open_arg (SHOpen)"),
            new CodeRow("write_file_to_dongle", -1, "NoCreateFile", Modes.Any,
                "the device library's file operations have no SHCreateFile"),
            new CodeRow("write_file_to_dongle", -6, "CreateFile", Modes.Any,
                "the file could not be created on the virtual disk (SHCreateFile)"),
            new CodeRow("write_file_to_dongle", -8, "WriteFile", Modes.Any,
                "the bytes could not be written to the file on the virtual disk (SHWriteFile)"),
            new CodeRow("write_file_to_dongle", -10, "FileSize", Modes.Any,
                "the file on the virtual disk does not measure the bytes sent (128 or 140)"),
            new CodeRow("write_file_to_dongle", -7, "CloseFile", Modes.Any,
                "the file on the virtual disk could not be closed (SHCloseHandle)"),
            new CodeRow("write_file_to_dongle", -5, "CloseDisk", Modes.Any,
                "the virtual disk could not be closed (SHClose)"),
            new CodeRow("write_file_to_dongle", -11, "HelperStart", Modes.Any,
                "64-bit DLL only: its helper kelmora_vedorur32.exe could not be started or reached (missing beside the DLL, or the system refused)"),
            new CodeRow("write_file_to_dongle", -11, "HelperEnded", Modes.Any,
                "64-bit DLL only: its helper kelmora_vedorur32.exe ended before it answered (the record may or may not have been written)"),
        };
    }
    // END generated

    public static partial class KelmoraVedorur
    {
        public const string DiskFunction = "write_file_to_disk";
        public const string DongleFunction = "write_file_to_dongle";

        // The bytes of the buffer the library reads: the transfer record for
        // the disk export and for the dongle in modes other than 0, the
        // follow-up record in mode 0.
        const int TransferRecordSize = 144;
        const int FollowUpRecordSize = 128;

        // The dongle modes in which a code's meaning can happen.
        internal enum Modes { Any, Only0, OtherThan0 }

        internal sealed class CodeRow
        {
            internal readonly string Function;
            internal readonly int Code;
            internal readonly string Name;
            internal readonly Modes InModes;
            internal readonly string Meaning;

            internal CodeRow(string function, int code, string name, Modes inModes, string meaning)
            {
                Function = function;
                Code = code;
                Name = name;
                InModes = inModes;
                Meaning = meaning;
            }
        }

        // "kelmora_vedorur.dll" on Windows; Mono finds libkelmora_vedorur.so
        // by the same name on Linux.
        const string Library = "kelmora_vedorur";

        // Never a best-fit look-alike for a character the code page cannot
        // hold: the file would land under another name. The library is
        // never searched for in the current directory (the attribute came
        // with .NET Framework 4.5: NET40 leaves it out for 4.0, the last
        // version for Windows XP).
        [DllImport(Library, EntryPoint = "write_file_to_disk",
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
#if !NET40
        [DefaultDllImportSearchPaths(DllImportSearchPath.SafeDirectories)]
#endif
        static extern int write_file_to_disk(
            [MarshalAs(UnmanagedType.LPStr)] string name, byte[] buffer, int length,
            [MarshalAs(UnmanagedType.LPStr)] string pcFilePath,
            [MarshalAs(UnmanagedType.LPStr)] string folder);

        [DllImport(Library, EntryPoint = "write_file_to_dongle",
                   CallingConvention = CallingConvention.Cdecl, CharSet = CharSet.Ansi,
                   ExactSpelling = true, BestFitMapping = false, ThrowOnUnmappableChar = true)]
#if !NET40
        [DefaultDllImportSearchPaths(DllImportSearchPath.SafeDirectories)]
#endif
        static extern int write_file_to_dongle(
            [MarshalAs(UnmanagedType.LPStr)] string name, byte[] buffer, int length,
            [MarshalAs(UnmanagedType.LPStr)] string pcFilePath,
            [MarshalAs(UnmanagedType.LPStr)] string folder, int mode, uint openArg);

        // ---- loading ---------------------------------------------------------

        [DllImport("kernel32.dll", EntryPoint = "LoadLibraryExW", CharSet = CharSet.Unicode,
                   ExactSpelling = true, SetLastError = true)]
        static extern IntPtr LoadLibraryEx(string path, IntPtr file, uint flags);

        // Resolves the DLL's own imports from its folder.
        const uint LoadWithAlteredSearchPath = 0x8;

        static readonly object loadLock = new object();
        // The full path loaded; "" where the runtime's own search finds the
        // library; null before the first call.
        static volatile string loaded;

        static bool OnWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        // The DLL a process of this pointer size takes from `folder`:
        // x64\ or x86\kelmora_vedorur.dll (the zip's layout, and the NuGet
        // package's in a .NET Framework project), else kelmora_vedorur.dll
        // (a .NET build for one runtime), else .NET's
        // runtimes\win-x64\native\ or runtimes\win-x86\native\ (a .NET
        // build for any runtime); null when none exists.
        internal static string ChooseLibrary(string folder, bool is64BitProcess)
        {
            string own = Path.Combine(folder, is64BitProcess ? "x64" : "x86", "kelmora_vedorur.dll");
            if (File.Exists(own)) return own;
            string beside = Path.Combine(folder, "kelmora_vedorur.dll");
            if (File.Exists(beside)) return beside;
            string runtimes = Path.Combine(folder, "runtimes", is64BitProcess ? "win-x64" : "win-x86",
                                           "native", "kelmora_vedorur.dll");
            return File.Exists(runtimes) ? runtimes : null;
        }

        // Loads the module now: Windows then binds the calls below to it, as
        // a module already loaded is found by its name.
        static void LoadFrom(string path)
        {
            if (LoadLibraryEx(path, IntPtr.Zero, LoadWithAlteredSearchPath) == IntPtr.Zero)
            {
                int error = Marshal.GetLastWin32Error();
                throw new DllNotFoundException(path + ": " + new Win32Exception(error).Message);
            }
            loaded = path;
        }

        static void EnsureLoaded()
        {
            if (loaded != null) return;
            lock (loadLock)
            {
                if (loaded != null) return;
                string path = OnWindows
                    ? ChooseLibrary(AppDomain.CurrentDomain.BaseDirectory, IntPtr.Size == 8)
                    : null;
                if (path != null)
                    LoadFrom(path);
                else
                    loaded = "";
            }
        }

        // Loads the library from `path` (Windows), before the first call;
        // later calls go to that file.
        public static void Load(string path)
        {
            if (path == null) throw new ArgumentNullException("path");
            if (!OnWindows)
                throw new PlatformNotSupportedException(
                    "Load(path) is for Windows; elsewhere the loader finds libkelmora_vedorur.so");
            string full = Path.GetFullPath(path);
            lock (loadLock)
            {
                if (loaded == null)
                    LoadFrom(full);
                else if (!string.Equals(loaded, full, StringComparison.OrdinalIgnoreCase))
                    throw new InvalidOperationException(
                        "the library is already loaded" + (loaded == "" ? "" : " from " + loaded));
            }
        }

        // The file the calls go to; null before the first call, "" where the
        // runtime's own search found it.
        public static string LoadedFrom
        {
            get { return loaded; }
        }

        // ---- checks before a call ----------------------------------------------

        // The bytes of the buffer that the library reads for `length` (and
        // `mode`, null for the disk export); 0 where it refuses the length
        // without reading (other lengths, 128 outside mode 0).
        internal static int ReadSize(int length, int? mode)
        {
            if (mode == 0 && (length == TransferRecordSize || length == FollowUpRecordSize))
                return FollowUpRecordSize;
            return length == TransferRecordSize ? TransferRecordSize : 0;
        }

        static void CheckBuffer(byte[] buffer, int length, int? mode)
        {
            if (buffer == null) return;  // the library refuses it with -1
            int needed = ReadSize(length, mode);
            if (buffer.Length < needed)
                throw new ArgumentException(string.Format(CultureInfo.InvariantCulture,
                    "the buffer holds {0} bytes; with length {1}{2} the library reads {3}",
                    buffer.Length, length,
                    mode.HasValue ? " in mode " + mode.Value.ToString(CultureInfo.InvariantCulture) : "",
                    needed), "buffer");
        }

        // The library would read a string only up to a NUL: the file would
        // land under another name.
        static void CheckText(string text, string parameter)
        {
            if (text != null && text.IndexOf('\0') >= 0)
                throw new ArgumentException("the string holds a NUL character", parameter);
        }

        // ---- the calls -----------------------------------------------------------

        // Writes the payload of the transfer record `buffer` (144 bytes, equal
        // to the start of the file pcFilePath) to <folder><name>_<tag>_response.txt.
        public static DiskResult WriteFileToDisk(string name, byte[] buffer, int length,
                                                 string pcFilePath, string folder)
        {
            CheckBuffer(buffer, length, null);
            CheckText(name, "name");
            CheckText(pcFilePath, "pcFilePath");
            CheckText(folder, "folder");
            EnsureLoaded();
            return (DiskResult)write_file_to_disk(name, buffer, length, pcFilePath, folder);
        }

        // Writes a record to the dongle: mode 0 a 128-byte follow-up record,
        // mode 1 a transfer record as a response, other modes as a request.
        public static DongleResult WriteFileToDongle(string name, byte[] buffer, int length,
                                                     string pcFilePath, string folder,
                                                     int mode, uint openArg)
        {
            CheckBuffer(buffer, length, mode);
            CheckText(name, "name");
            CheckText(pcFilePath, "pcFilePath");
            CheckText(folder, "folder");
            EnsureLoaded();
            return (DongleResult)write_file_to_dongle(name, buffer, length, pcFilePath, folder,
                                                      mode, openArg);
        }

        // ---- what a code means -----------------------------------------------------

        static bool InModes(Modes modes, int? mode)
        {
            if (!mode.HasValue || modes == Modes.Any) return true;
            return (mode.Value == 0) == (modes == Modes.Only0);
        }

        // What a code of a function means: its causes joined by "; or " where
        // one value has several (the failure log tells which), only those that
        // can happen in `mode` when it is given (a -4 of a mode-2 call is
        // never a follow-up record's mismatch).
        public static string Describe(string function, int code, int? mode = null)
        {
            string text = null;
            foreach (CodeRow row in Codes)
                if (row.Function == function && row.Code == code && InModes(row.InModes, mode))
                    text = text == null ? row.Meaning : text + "; or " + row.Meaning;
            if (text != null) return text;
            return "not a result code of " + function +
                   (mode.HasValue ? " in mode " + mode.Value.ToString(CultureInfo.InvariantCulture) : "");
        }

        public static string Describe(DiskResult result)
        {
            return Describe(DiskFunction, (int)result);
        }

        public static string Describe(DongleResult result, int? mode = null)
        {
            return Describe(DongleFunction, (int)result, mode);
        }

        // Describe without a mode.
        public static string Meaning(string function, int code)
        {
            return Describe(function, code);
        }

        public static void Check(DiskResult result)
        {
            if (result != DiskResult.Ok)
                throw new KelmoraException(DiskFunction, (int)result);
        }

        public static void Check(DongleResult result, int? mode = null)
        {
            if (result != DongleResult.Ok)
                throw new KelmoraException(DongleFunction, (int)result, mode);
        }
    }

    // A failed call: the function, its code, the dongle mode where known, and
    // what the code means in that mode.
    public class KelmoraException : Exception
    {
        public string Function { get; private set; }
        public int Code { get; private set; }
        public int? Mode { get; private set; }

        public KelmoraException(string function, int code, int? mode = null)
            : base(function + " returned " + code.ToString(CultureInfo.InvariantCulture) +
                   (mode.HasValue ? " in mode " + mode.Value.ToString(CultureInfo.InvariantCulture) : "") +
                   ": " + KelmoraVedorur.Describe(function, code, mode))
        {
            Function = function;
            Code = code;
            Mode = mode;
        }
    }
}
