/* A module that needs_dep.c's module imports from; doctor's tests leave it
   out of the folder, so that the other cannot load. */
#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int kelmora_missing_dep(void) { return 1; }
