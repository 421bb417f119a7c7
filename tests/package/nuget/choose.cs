// Prints the DLL the binding's default search takes from each folder given,
// for a 32-bit and a 64-bit process: "FOLDER x86|x64 PATH" (PATH "-" when
// none). Compiled with the binding the package installed.
using System;
using Kelmora;

static class Choose
{
    static int Main(string[] folders)
    {
        foreach (string folder in folders)
            foreach (bool is64 in new[] { false, true })
                Console.WriteLine(folder + (is64 ? " x64 " : " x86 ") +
                                  (KelmoraVedorur.ChooseLibrary(folder, is64) ?? "-"));
        return 0;
    }
}
