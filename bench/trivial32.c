/* A trivial 32-bit program: the floor of the helper's start in the bridge's
 * bench, which starts it from the 64-bit bench program and waits for its
 * end. */
int main(void) { return 0; }
