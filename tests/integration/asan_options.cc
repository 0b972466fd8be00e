// The memory bounds of these tests are about what the program keeps. Under
// AddressSanitizer freed blocks wait in a quarantine (256 MB by default) and
// would count as kept; a small one still catches use after free.
#ifdef __SANITIZE_ADDRESS__
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=8"; }
#endif
