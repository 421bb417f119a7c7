/* A module that another test module imports from. */
__declspec(dllexport) int helper_value(void) { return 42; }
