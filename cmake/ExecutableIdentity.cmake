# The resources that Windows and the shell read from the launcher's file: the manifest, the
# version block and the icon. The names are kept here once, for the version block and for the
# signature's description alike.

set(KESTREL_COMPANY_NAME "Kestrel Imaging")
set(KESTREL_PRODUCT_NAME "Kestrel Scan Launcher")
set(KESTREL_COPYRIGHT "Copyright (C) 2026 Kestrel Imaging. All rights reserved.")

function(kestrel_executable_identity target)
  set(source_dir ${PROJECT_SOURCE_DIR}/resources)
  set(generated_dir ${CMAKE_CURRENT_BINARY_DIR}/${target}_identity)

  # The common-controls assembly must be the process's own architecture: Windows refuses to
  # start a 64-bit process whose manifest asks for the x86 one.
  if(CMAKE_SIZEOF_VOID_P EQUAL 4)
    set(KESTREL_MANIFEST_ARCHITECTURE x86)
  else()
    set(KESTREL_MANIFEST_ARCHITECTURE amd64)
  endif()
  configure_file(${source_dir}/LauncherKestrel.manifest.in ${generated_dir}/LauncherKestrel.manifest @ONLY)
  configure_file(${source_dir}/ProductIdentity.h.in ${generated_dir}/ProductIdentity.h @ONLY)

  add_custom_command(OUTPUT ${generated_dir}/LauncherKestrel.ico
    COMMAND ${Python3_EXECUTABLE} ${source_dir}/draw_icon.py ${generated_dir}/LauncherKestrel.ico
    DEPENDS ${source_dir}/draw_icon.py
    VERBATIM)

  # windres hands the script's name and every include folder to its preprocessor through the
  # shell, quoted only in part, so an apostrophe, an ampersand or a parenthesis in the checkout's
  # path would break that command. It compiles the script here instead, in the script's own
  # folder and by its bare name: the header, the manifest and the icon that it names lie beside
  # it, where the preprocessor and windres look first.
  configure_file(${source_dir}/LauncherKestrel.rc ${generated_dir}/LauncherKestrel.rc COPYONLY)
  set(resource_object ${generated_dir}/LauncherKestrel.res.obj)
  add_custom_command(OUTPUT ${resource_object}
    COMMAND ${CMAKE_RC_COMPILER} -O coff "-D$<JOIN:$<TARGET_PROPERTY:${target},COMPILE_DEFINITIONS>,;-D>"
            -i LauncherKestrel.rc -o LauncherKestrel.res.obj
    DEPENDS ${generated_dir}/LauncherKestrel.rc ${generated_dir}/ProductIdentity.h
            ${generated_dir}/LauncherKestrel.manifest ${generated_dir}/LauncherKestrel.ico
    WORKING_DIRECTORY ${generated_dir}
    COMMAND_EXPAND_LISTS
    VERBATIM)
  target_sources(${target} PRIVATE ${resource_object})
endfunction()
