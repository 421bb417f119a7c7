/* A module built under an API set's name, api-ms-win-kelmora-test-l1-1-0.dll,
   for needs_dep.c's module to import from; doctor's tests leave it out. */
__declspec(dllexport) int kelmora_api_set(void) { return 0; }
