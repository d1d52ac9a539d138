# System libraries, all from Debian's -dev packages (scripts/install-deps.sh).
find_package(Threads REQUIRED)
find_package(OpenSSL 3 REQUIRED)
find_package(GTest REQUIRED)
include(GoogleTest)
find_package(PkgConfig REQUIRED)
find_package(nlohmann_json 3 REQUIRED)

# Standalone Asio is header-only.
add_library(qx_asio INTERFACE)
target_compile_definitions(qx_asio INTERFACE ASIO_STANDALONE ASIO_NO_DEPRECATED)
target_link_libraries(qx_asio INTERFACE Threads::Threads)
