# The resources that Windows and the shell read from the launcher's file: the manifest, the
# version block and the icon. The names are kept here once, for the version block and for the
# signature's description alike.

set(KESTREL_COMPANY_NAME "Kestrel Imaging")
set(KESTREL_PRODUCT_NAME "Kestrel Scan Launcher")
set(KESTREL_COPYRIGHT "Copyright (C) 2026 Kestrel Imaging. All rights reserved.")

# Debian's own interpreter draws the icon, as it runs every other tool of the build: one found
# first on PATH (a virtual environment, pyenv) is none that the build record could name.
find_program(KESTREL_PYTHON NAMES python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)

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
    COMMAND ${KESTREL_PYTHON} ${source_dir}/draw_icon.py ${generated_dir}/LauncherKestrel.ico
    DEPENDS ${source_dir}/draw_icon.py
    VERBATIM)

  # The script is compiled from beside what it names: windres looks for the header, the manifest
  # and the icon in the script's own folder first. An include path would not do: windres hands
  # it to its preprocessor's shell with only blanks escaped, and an apostrophe in the checkout's
  # path breaks that command. windres does not see the files as dependencies, hence
  # OBJECT_DEPENDS.
  set(resource_script ${generated_dir}/LauncherKestrel.rc)
  configure_file(${source_dir}/LauncherKestrel.rc ${resource_script} COPYONLY)
  set_source_files_properties(${resource_script} PROPERTIES
    OBJECT_DEPENDS "${generated_dir}/LauncherKestrel.ico;${generated_dir}/LauncherKestrel.manifest")
  target_sources(${target} PRIVATE ${resource_script} ${generated_dir}/LauncherKestrel.ico)
endfunction()
