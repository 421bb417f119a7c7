/* A module named as the device module that imports from kelmora_missing_dep,
   which doctor's tests leave out: a module that is there but cannot load. */
int kelmora_missing_dep(void);

#if defined(_WIN32)
__declspec(dllexport)
#else
__attribute__((visibility("default")))
#endif
int kelmora_needs_dep(void) { return kelmora_missing_dep(); }
