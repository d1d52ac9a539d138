# QX_SANITIZE: every target built with AddressSanitizer and UndefinedBehaviorSanitizer, in a build
# folder of its own (scripts/test.sh uses build-asan). Undefined behaviour stops the program at the
# first report instead of printing and going on, so a test cannot pass over one.
option(QX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(QX_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # GCC 12's instrumented code makes -Wmaybe-uninitialized report libstdc++'s own std::regex states; the
  # normal build keeps the warning.
  add_compile_options(-Wno-maybe-uninitialized)
  add_link_options(-fsanitize=address,undefined)
endif()

# The GoogleTest executables, which the sanitized run builds and runs (label "unit").
add_custom_target(qx_unit_tests)
