# The compiler's warnings for every program and library the project builds, each of which links
# kestrel_warnings; the Windows headers do not pass -Wpedantic. They are errors only where
# CMAKE_COMPILE_WARNING_AS_ERROR is on, as CI sets it (the Makefile, with CI=true): a newer
# compiler's new warning then stops CI, but not a newcomer's `make`.
add_library(kestrel_warnings INTERFACE)
target_compile_options(kestrel_warnings INTERFACE -Wall -Wextra $<$<NOT:$<BOOL:${WIN32}>>:-Wpedantic>)
