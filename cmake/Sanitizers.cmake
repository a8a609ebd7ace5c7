# AddressSanitizer and UndefinedBehaviorSanitizer for the natively built code and its tests, in a
# tree configured with KESTREL_SANITIZE; elsewhere kestrel_sanitizers adds nothing. The framework's
# headers carry it to everything built on them, and a sanitized object needs the sanitizers'
# runtime wherever it is linked.
add_library(kestrel_sanitizers INTERFACE)
if(KESTREL_SANITIZE)
  target_compile_options(kestrel_sanitizers INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(kestrel_sanitizers INTERFACE -fsanitize=address,undefined)
endif()
