// A .NET program that does nothing: doctor reads its CLR header.
class Host {
    static void Main() {}
}
