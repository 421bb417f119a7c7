/* A module of another machine type, named as the device module. */
__declspec(dllexport) int tiny64(void) { return 64; }
