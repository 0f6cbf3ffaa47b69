# shellcheck shell=bash
# Sourced by scripts/package and scripts/test: Debian's compiler and linker flags as a
# CMake cache script, so that a build folder configured with it (`cmake -C FILE`) makes
# the binaries the package holds.
#
#   write_package_flags FILE
#   package_flags_args SOURCE BUILD   writes BUILD/package-flags.cmake from the source
#                                     tree and prints cmake's argument that reads it
#
# The flags are dpkg-buildflags' with hardening=+all (stack protector, fortified
# functions, read-only relocations, bind now), as a package built by Debian's own tools
# would have them. No -g: the binaries are stripped, and there is no debug-symbol
# package. -Wdate-time is left out: the framework's Time::getCompilationDate reads
# __DATE__ on purpose, and GCC takes those dates from SOURCE_DATE_EPOCH. dpkg-buildflags
# maps the current folder out of the binaries' paths: call it from the source tree.

# (the words of a flag list but -g and -Wdate-time)
package_flags_kept() {
    local w out=()
    for w in $1; do [ "$w" = -g ] || [ "$w" = -Wdate-time ] || out+=("$w"); done
    echo "${out[*]}"
}

write_package_flags() { # file
    local CFLAGS CXXFLAGS CPPFLAGS LDFLAGS
    eval "$(DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh |
        sed -n 's/^export \(\(C\|CXX\|CPP\|LD\)FLAGS=\)/\1/p')"
    mkdir -p "$(dirname "$1")"
    cat >"$1" <<FLAGS
set(CMAKE_C_FLAGS "$(package_flags_kept "$CPPFLAGS $CFLAGS")" CACHE STRING "" FORCE)
set(CMAKE_CXX_FLAGS "$(package_flags_kept "$CPPFLAGS $CXXFLAGS")" CACHE STRING "" FORCE)
set(CMAKE_EXE_LINKER_FLAGS "$LDFLAGS" CACHE STRING "" FORCE)
set(CMAKE_SHARED_LINKER_FLAGS "$LDFLAGS" CACHE STRING "" FORCE)
set(CMAKE_MODULE_LINKER_FLAGS "$LDFLAGS" CACHE STRING "" FORCE)
FLAGS
}

package_flags_args() { # source tree, build folder
    (cd "$1" && write_package_flags "$2/package-flags.cmake")
    echo "-C $2/package-flags.cmake"
}
