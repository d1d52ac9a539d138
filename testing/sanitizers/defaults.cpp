// Linked into every test executable of a sanitized build (QX_SANITIZE), so the same options hold however
// the test runs: under CTest, at test discovery, or by hand. ASAN_OPTIONS, UBSAN_OPTIONS and LSAN_OPTIONS
// in the environment still override them.
//
// Any report fails the test: AddressSanitizer and UndefinedBehaviorSanitizer stop at the first one (the
// build also passes -fno-sanitize-recover=all) and exit with status 1.
//
// Leaks are checked. A test executable is a short process that ends normally, so memory still reachable
// only from lost pointers at its exit is a real fault (a coroutine frame never resumed nor destroyed, a
// shared_ptr cycle, a handle never closed). A suppression is only for another library's own allocation
// that it keeps for the life of the process on purpose, one line each with its reason; none names our code.

extern "C" {

const char* __asan_default_options() {
  return "halt_on_error=1:abort_on_error=0:detect_leaks=1:detect_stack_use_after_return=1:"
         "check_initialization_order=1:strict_init_order=1:strict_string_checks=1:"
         "alloc_dealloc_mismatch=1:new_delete_type_mismatch=1";
}

const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

const char* __lsan_default_suppressions() {
  // fontconfig 2.14's FcInit loses two small blocks (256 and 32 bytes) of the configuration it loads once
  // for the whole process; a program that only calls FcInit() shows them. font_families calls it.
  return "leak:libfontconfig.so\n";
}

}  // extern "C"
