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
  # Instrumented code is eight times the size of plain code, mostly the sanitizers' per-global and per-check
  # records and their relocations: the layers are shared libraries here, so each test program loads one copy
  # instead of holding its own (a static db/ or commands/ test program was 200 to 300 MB), and relative
  # relocations are packed.
  set(QX_LIBRARY_TYPE SHARED)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  add_link_options(-Wl,-z,pack-relative-relocs)
endif()
if(NOT QX_LIBRARY_TYPE)
  set(QX_LIBRARY_TYPE STATIC)
endif()

# The GoogleTest executables, which the sanitized run builds and runs (label "unit").
add_custom_target(qx_unit_tests)
