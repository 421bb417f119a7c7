/* A small Windows file standing in for one of a deployment: built as a
   program, or as a DLL (whose exports stand_in.def names when it is the
   library). Doctor only reads it. */
int write_file_to_disk(void) { return 0; }
int write_file_to_dongle(void) { return 0; }
int main(void) { return 0; }
