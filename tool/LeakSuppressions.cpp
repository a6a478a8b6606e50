// Built into quor only under the sanitizers. Cairo draws text through
// fontconfig, and HEVC videos are encoded by x265; both keep some
// allocations for the life of the process without a pointer to them, so
// LeakSanitizer would report them at every exit of a command that draws or
// encodes. Only allocations made inside those libraries match.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\nleak:libx265.so\n"; }
extern "C" const char* __lsan_default_options() { return "print_suppressions=0"; }
