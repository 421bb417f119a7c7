/* A program linked by the test of THIRD-PARTY.txt with GNU ld: the C
 * runtime's start-up code and number formatting, and with -DWITH_WINSOCK
 * an import of ws2_32.dll, which the table of third-party parts does not
 * know. */
#ifdef WITH_WINSOCK
#include <winsock2.h>
#endif
#include <stdio.h>

int main(int argc, char **argv) {
    (void)argv;
#ifdef WITH_WINSOCK
    WSADATA data;
    if (argc > 5) {
        WSAStartup(0x202, &data);
    }
#endif
    printf("%g\n", argc * 1.5);
    return 0;
}
