# The shipped POSIX launcher's compiler and linker settings: no exceptions or RTTI, and the C++
# runtime linked in, so that it needs no particular libstdc++ on the user's system. A tree that
# ships its launcher (KESTREL_DIST_DIR set: the posix preset) builds the launcher and the
# framework it is built from with kestrel_shipped_posix_settings; the native trees, which build
# the tests, build them as the tests need.
add_library(kestrel_shipped_posix_settings INTERFACE)
target_compile_options(kestrel_shipped_posix_settings INTERFACE
  "$<$<COMPILE_LANGUAGE:CXX>:-fno-exceptions;-fno-rtti>")
target_link_options(kestrel_shipped_posix_settings INTERFACE -static-libstdc++ -static-libgcc -Wl,--as-needed)
