# System libraries, all from Debian's -dev packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Standalone Asio is header-only.
# Asio decides whether aligned_alloc exists from a libstdc++ macro that is only defined once a standard header
# has been included, so a file that includes asio.hpp first used to get ::operator new where the others get
# aligned_alloc and free: memory recycled across files was freed by the wrong function. Stating it here
# gives every file the same choice.
# Coroutine frames come from the global operator new and go back to the global operator delete: with
# Asio's frame recycling, GCC 12 inlines the promise's operator new down to aligned_alloc and then flags
# the promise's operator delete as mismatched.
add_library(qx_asio INTERFACE)
target_compile_definitions(qx_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED ASIO_HAS_STD_ALIGNED_ALLOC=1
                                             ASIO_DISABLE_AWAITABLE_FRAME_RECYCLING)
target_link_libraries(qx_asio INTERFACE Threads::Threads)
