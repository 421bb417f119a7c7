/* A module that loads only where helper.dll can be found: beside it, or in
 * the system folders. */
__declspec(dllimport) int helper_value(void);
__declspec(dllexport) int needs_helper_value(void) { return helper_value(); }
