# Toolchain file: 32-bit Linux (i386) programs with Debian's cross compiler
# (g++-i686-linux-gnu) against the i386 multiarch libraries, which an amd64
# kernel runs natively, so the whole suite runs on the build itself.
#
#   scripts/test-linux32
#   cmake --preset linux32 && cmake --build --preset linux32 && ctest --preset linux32

set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(CMAKE_C_COMPILER i686-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER i686-linux-gnu-g++)
set(CMAKE_LIBRARY_ARCHITECTURE i386-linux-gnu)

# Multiarch keeps both architectures under /usr: pkg-config sees only the
# i386 .pc files, and the architecture-independent ones.
set(ENV{PKG_CONFIG_LIBDIR} "/usr/lib/i386-linux-gnu/pkgconfig:/usr/share/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
