# The launcher's bytes follow from its sources alone: every clean build of one commit, in any
# folder and at any time, links the same file, so anyone can check a release against the sources.
#
# The link time stamp is the commit's date rather than a constant. The header then still says
# roughly how old the program is, and crash reports and symbol stores, which key on the stamp,
# still tell releases apart; yet the stamp changes only when the sources do. SOURCE_DATE_EPOCH
# from the environment comes first, as packagers expect; otherwise git gives the date of HEAD
# (uncommitted changes build with that date too). GNU ld takes the stamp from SOURCE_DATE_EPOCH
# and writes the header checksum to match, so the linked file is complete as it stands, and
# taking a signature off the shipped file gives these bytes back exactly.

if(DEFINED ENV{SOURCE_DATE_EPOCH})
  set(KESTREL_SOURCE_DATE_EPOCH $ENV{SOURCE_DATE_EPOCH})
else()
  find_package(Git QUIET)
  if(GIT_FOUND)
    execute_process(COMMAND ${GIT_EXECUTABLE} log -1 --format=%ct
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE KESTREL_SOURCE_DATE_EPOCH OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    # A commit or a checkout appends to HEAD's log: configure again, so the stamp follows.
    execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --path-format=absolute --git-path logs/HEAD
      WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
      OUTPUT_VARIABLE head_log OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(head_log AND EXISTS ${head_log})
      set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${head_log})
    endif()
  endif()
endif()
if(NOT KESTREL_SOURCE_DATE_EPOCH MATCHES "^[0-9]+$")
  # Sources without their history (an archive): a fixed stamp keeps the build reproducible.
  message(WARNING "No commit date (not a git checkout, and SOURCE_DATE_EPOCH is unset): "
                  "the launcher's link time stamp is 0")
  set(KESTREL_SOURCE_DATE_EPOCH 0)
endif()

# The date this tree links with, for whoever checks a build against another (the reproducibility
# test builds again with it). Written only when it changes, and the launcher depends on it, so a
# new date relinks without relying on the generator to compare link commands.
set(KESTREL_SOURCE_DATE_EPOCH_FILE ${CMAKE_BINARY_DIR}/source-date-epoch)
file(CONFIGURE OUTPUT ${KESTREL_SOURCE_DATE_EPOCH_FILE} CONTENT "${KESTREL_SOURCE_DATE_EPOCH}\n")

# Nothing of the compiler's version or of the folder the sources sit in reaches an object:
# -fno-ident drops the compiler's identification string, the prefix maps rewrite the paths that
# __FILE__ and debug information would carry. The shipped settings give them to every object of
# the launcher.
set(KESTREL_REPRODUCIBLE_COMPILE_OPTIONS
    "$<$<COMPILE_LANGUAGE:C,CXX>:-fno-ident;-ffile-prefix-map=${PROJECT_SOURCE_DIR}=.;-ffile-prefix-map=${CMAKE_BINARY_DIR}=build>")

function(kestrel_reproducible_executable target)
  set(with_epoch ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${KESTREL_SOURCE_DATE_EPOCH})
  set_target_properties(${target} PROPERTIES
    C_LINKER_LAUNCHER "${with_epoch}" CXX_LINKER_LAUNCHER "${with_epoch}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${KESTREL_SOURCE_DATE_EPOCH_FILE})
endfunction()
