/* A module named as the device module that imports from kelmora_missing_dep,
   which doctor's tests leave out: a module that is there but cannot load.
   On Windows it imports from an API set name as well, which the loader
   resolves itself and doctor never names as missing. */
int kelmora_missing_dep(void);

#if defined(_WIN32)
int kelmora_api_set(void);
__declspec(dllexport) int kelmora_needs_dep(void) { return kelmora_missing_dep() + kelmora_api_set(); }
#else
__attribute__((visibility("default"))) int kelmora_needs_dep(void) { return kelmora_missing_dep(); }
#endif
