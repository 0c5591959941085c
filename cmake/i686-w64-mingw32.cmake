# Toolchain file: 32-bit Windows console programs with Debian's MinGW-w64
# cross compiler (g++-mingw-w64-i686, "posix" thread model), linked fully
# statically so the .exe needs no MinGW DLLs, only Windows' own.
#
#   scripts/build-libsodium-mingw && scripts/build-zxcvbn-mingw
#   cmake --preset windows        (build-windows/, with this file)
#   cmake --build --preset windows
#
# Libraries are looked up only in the MinGW sysroot and in the prefixes
# where scripts/build-libsodium-mingw and scripts/build-zxcvbn-mingw install
# them; pkg-config never sees the host's .pc files.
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

# Where the cross-built libraries live, each in a prefix of its own:
# -DPWPROMPT_MINGW_PREFIX=... (libsodium) and -DPWPROMPT_ZXCVBN_PREFIX=...,
# else the environment variables of the same names, else the build scripts'
# defaults under PWPROMPT_CACHE.
if(DEFINED ENV{PWPROMPT_CACHE} AND NOT "$ENV{PWPROMPT_CACHE}" STREQUAL "")
  set(_pwprompt_cache "$ENV{PWPROMPT_CACHE}")
else()
  set(_pwprompt_cache "/var/cache/pwprompt")
endif()
foreach(_pwprompt_library IN ITEMS MINGW:libsodium ZXCVBN:zxcvbn)
  string(REPLACE ":" ";" _pwprompt_library "${_pwprompt_library}")
  list(GET _pwprompt_library 0 _pwprompt_key)
  list(GET _pwprompt_library 1 _pwprompt_name)
  if(NOT PWPROMPT_${_pwprompt_key}_PREFIX)
    if(DEFINED ENV{PWPROMPT_${_pwprompt_key}_PREFIX} AND NOT "$ENV{PWPROMPT_${_pwprompt_key}_PREFIX}" STREQUAL "")
      set(_pwprompt_prefix "$ENV{PWPROMPT_${_pwprompt_key}_PREFIX}")
    else()
      set(_pwprompt_prefix "${_pwprompt_cache}/${_pwprompt_name}-${_pwprompt_triple}")
    endif()
    set(PWPROMPT_${_pwprompt_key}_PREFIX "${_pwprompt_prefix}" CACHE PATH
        "Install prefix of ${_pwprompt_name} cross-built for ${_pwprompt_triple}")
  endif()
endforeach()
# try_compile() projects re-read this file; hand them the same prefixes.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES PWPROMPT_MINGW_PREFIX PWPROMPT_ZXCVBN_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${_pwprompt_triple} "${PWPROMPT_MINGW_PREFIX}" "${PWPROMPT_ZXCVBN_PREFIX}")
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
