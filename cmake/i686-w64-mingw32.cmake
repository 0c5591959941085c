# Toolchain file: 32-bit Windows console programs with Debian's MinGW-w64
# cross compiler (g++-mingw-w64-i686, "posix" thread model), linked fully
# statically so the .exe needs no MinGW DLLs, only Windows' own.
#
#   scripts/build-libsodium-mingw
#   cmake --preset windows        (build-windows/, with this file)
#   cmake --build --preset windows
#
# Libraries (libsodium) are looked up only in the MinGW sysroot and in
# PWPROMPT_MINGW_PREFIX, where scripts/build-libsodium-mingw installs them;
# pkg-config never sees the host's .pc files.
#
# The posix variant is used because it is Debian's default alternative and the
# only one with std::thread/std::mutex in GCC 12; with -static its winpthread
# runtime is linked into the .exe like libgcc and libstdc++.

set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)

set(_pwprompt_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER ${_pwprompt_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_pwprompt_triple}-g++-posix)
set(CMAKE_RC_COMPILER ${_pwprompt_triple}-windres)
# For `cmake --install --strip` and the release archive; the compiler's
# name, with its -posix suffix, does not lead CMake to it.
set(CMAKE_STRIP ${_pwprompt_triple}-strip CACHE FILEPATH "")

# Where the cross-built libsodium lives: -DPWPROMPT_MINGW_PREFIX=..., else the
# environment variable of the same name, else the build script's default.
if(NOT PWPROMPT_MINGW_PREFIX)
  if(DEFINED ENV{PWPROMPT_MINGW_PREFIX} AND NOT "$ENV{PWPROMPT_MINGW_PREFIX}" STREQUAL "")
    set(_pwprompt_prefix "$ENV{PWPROMPT_MINGW_PREFIX}")
  elseif(DEFINED ENV{PWPROMPT_CACHE} AND NOT "$ENV{PWPROMPT_CACHE}" STREQUAL "")
    set(_pwprompt_prefix "$ENV{PWPROMPT_CACHE}/libsodium-${_pwprompt_triple}")
  else()
    set(_pwprompt_prefix "/var/cache/pwprompt/libsodium-${_pwprompt_triple}")
  endif()
  set(PWPROMPT_MINGW_PREFIX "${_pwprompt_prefix}" CACHE PATH
      "Install prefix of the libraries cross-built for ${_pwprompt_triple}")
endif()
# try_compile() projects re-read this file; hand them the same prefix.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PWPROMPT_MINGW_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_pwprompt_triple} "${PWPROMPT_MINGW_PREFIX}")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)   # build tools run on the host
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# Static build: never pick an import library (.dll.a) over an archive.
set(CMAKE_FIND_LIBRARY_SUFFIXES .a)

# pkg-config: search only the prefix's .pc files. The .pc files hold real
# absolute paths (not sysroot-relative ones), so no sysroot is prepended.
set(ENV{PKG_CONFIG_LIBDIR} "${PWPROMPT_MINGW_PREFIX}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
