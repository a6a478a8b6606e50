// Under LeakSanitizer, the render tests read tests/render/lsan.supp; other
// builds never call this.
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0:suppressions=" QUOR_RENDER_LSAN_SUPPRESSIONS;
}
